// SPDX-License-Identifier: MIT
// The schedule in force: words 2r and 2r+1 are the round key of the r-th
// round applied. Bits 29-24, 21-16, 13-8 and 5-0 of word 2r hold the six
// key bits that meet S-boxes 1, 3, 5 and 7; word 2r+1 those of 2, 4, 6, 8.
#pragma once

#include <stdint.h>

extern uint32_t active_schedule[32];
