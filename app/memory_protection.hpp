// SPDX-License-Identifier: MIT
// Keeping the passwords this process holds away from other processes and
// core files.
#pragma once

// Called before the first byte of input is read.
void protect_memory();
