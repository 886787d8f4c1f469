// SPDX-License-Identifier: MIT
// Keeping the passwords this process holds out of core files and away from
// debuggers of other processes.
#pragma once

// Makes the process not dumpable and its core file limit 0. Called before
// the first byte of input is read.
void make_undumpable();
