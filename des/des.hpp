// SPDX-License-Identifier: MIT
// Single-block DES with one process-wide key schedule.
//
// The key's bits are numbered from the least significant bit of each byte,
// where the standard starts at the most significant one: encrypting under
// key K here equals standard DES under the key whose bytes are each
// bit-reversed. Whatever reads our output must use the same convention.
#pragma once

#include <stdint.h>

inline constexpr int DES_ENCRYPT = 0;
inline constexpr int DES_DECRYPT = 1;

// The schedule in force: words 2r and 2r+1 are the round key of the r-th
// round applied. Bits 29-24, 21-16, 13-8 and 5-0 of word 2r hold the six
// key bits that meet S-boxes 1, 3, 5 and 7; word 2r+1 those of 2, 4, 6, 8.
extern uint32_t active_schedule[32];

// Derives the schedule from an 8-byte key and makes it the one in force
// (des/key_schedule.hpp derives it at compile time, for des_load_schedule).
// DES_DECRYPT stores the rounds in reverse; any other value encrypts.
void des_set_key(const uint8_t key[8], int direction);

// Makes a ready-made schedule (32 words, laid out as active_schedule) the
// one in force.
void des_load_schedule(const uint32_t schedule[32]);

// Transforms one block under the schedule in force. Input and output may be
// the same 8 bytes.
void des_crypt_block(const uint8_t input[8], uint8_t output[8]);
