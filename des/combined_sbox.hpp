// SPDX-License-Identifier: MIT
// The round function's tables: each S-box merged with the permutation P,
// derived at compile time from the standard's tables. S-boxes are numbered
// 1 to 8, as the standard numbers them.
#pragma once

#include <stdint.h>

#include "des/fips_tables.hpp"

namespace des_tables {

// Rotations by any n: the count is taken modulo 32 on both sides, so that
// no shift is by 32 (undefined for a 32-bit word) when n is 0.
constexpr uint32_t rotate_left(uint32_t word, unsigned n) { return (word << (n & 31)) | (word >> ((32 - n) & 31)); }
constexpr uint32_t rotate_right(uint32_t word, unsigned n) { return (word >> (n & 31)) | (word << ((32 - n) & 31)); }
static_assert(rotate_left(0x80000001u, 1) == 0x00000003u && rotate_right(0x80000001u, 1) == 0xc0000000u);
static_assert(rotate_left(0x12345678u, 0) == 0x12345678u && rotate_right(0x12345678u, 32) == 0x12345678u);

// Applies P to a word whose bit 1 (in the standard's numbering) is bit 31.
constexpr uint32_t permute_p(uint32_t word) {
    uint32_t result = 0;
    for (unsigned i = 0; i < 32; ++i)
        if (word & (0x80000000u >> (fips_p[i] - 1))) result |= 0x80000000u >> i;
    return result;
}

// Entry v of S-box k: the row is bits 5 and 0 of v, the column bits 4 to 1;
// the 4-bit result is put in nibble k (nibble 1 being bits 31 to 28),
// passed through P and rotated left by one bit, because the rounds keep
// both halves rotated that way.
constexpr uint32_t combined_sbox_entry(unsigned k, unsigned v) {
    const unsigned row = ((v >> 4) & 2) | (v & 1);
    const unsigned column = (v >> 1) & 0xf;
    const uint32_t nibble = uint32_t{fips_sbox[k - 1][row][column]} << (32 - 4 * k);
    return rotate_left(permute_p(nibble), 1);
}

struct CombinedSboxes {
    uint32_t table[8][64];  // table[k - 1] is S-box k's
};

inline constexpr CombinedSboxes combined_sbox = [] {
    CombinedSboxes tables{};
    for (unsigned k = 1; k <= 8; ++k)
        for (unsigned v = 0; v < 64; ++v) tables.table[k - 1][v] = combined_sbox_entry(k, v);
    return tables;
}();

// S-box k, merged with P, at the six bits of word from bit shift up.
constexpr uint32_t sbox_p(unsigned k, uint32_t word, unsigned shift) {
    return combined_sbox.table[k - 1][(word >> shift) & 0x3f];
}

// By hand: S1(0) = 14 sets input bits 1, 2, 3; P moves them to 9, 17, 23,
// that is 0x00808200, rotated to 0x01010400. S8(0) = 13 sets bits 29, 30,
// 32, which P moves to 5, 27, 21: 0x08000820, rotated to 0x10001040.
static_assert(sbox_p(1, 0, 0) == 0x01010400u);
static_assert(sbox_p(8, 0, 0) == 0x10001040u);

}  // namespace des_tables
