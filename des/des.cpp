// SPDX-License-Identifier: MIT
// The cipher at run time: the round function's tables, one block under the
// schedule in force, and the two ways of putting a schedule in force.
#include <stdint.h>

#include "des/des.hpp"
#include "des/fips_tables.hpp"
#include "des/key_schedule.hpp"

using namespace des_tables;

namespace {

// Rotations by any n: the count is taken modulo 32 on both sides, so that
// no shift is by 32 (undefined for a 32-bit word) when n is 0.
constexpr uint32_t rotate_left(uint32_t word, unsigned n) { return (word << (n & 31)) | (word >> ((32 - n) & 31)); }
constexpr uint32_t rotate_right(uint32_t word, unsigned n) { return (word >> (n & 31)) | (word << ((32 - n) & 31)); }
static_assert(rotate_left(0x80000001u, 1) == 0x00000003u && rotate_right(0x80000001u, 1) == 0xc0000000u);
static_assert(rotate_left(0x12345678u, 0) == 0x12345678u && rotate_right(0x12345678u, 32) == 0x12345678u);

// The round function's tables: each S-box merged with the permutation P,
// derived at compile time from the standard's tables. S-boxes are numbered
// 1 to 8, as the standard numbers them.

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

constexpr CombinedSboxes combined_sbox = [] {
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

uint32_t load_big_endian(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

void store_big_endian(uint32_t word, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(word >> 24);
    bytes[1] = static_cast<uint8_t>(word >> 16);
    bytes[2] = static_cast<uint8_t>(word >> 8);
    bytes[3] = static_cast<uint8_t>(word);
}

// Swaps the bits of b selected by mask with the bits of a that sit n places
// higher: the building block of the initial and final permutations.
void exchange(uint32_t& a, uint32_t& b, unsigned n, uint32_t mask) {
    const uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// The cipher function of a half (rotated left by one bit) under one round
// key, k0 and k1. Rotated right by 4, the half lines the expansion's groups
// for S-boxes 1, 3, 5 and 7 up with the low six bits of each byte; as it
// stands it does the same for S-boxes 2, 4, 6 and 8. So the expansion
// needs no table.
uint32_t feistel(uint32_t half, uint32_t k0, uint32_t k1) {
    const uint32_t odd = rotate_right(half, 4) ^ k0;
    const uint32_t even = half ^ k1;
    const uint32_t odd_boxes = sbox_p(1, odd, 24) | sbox_p(3, odd, 16) | sbox_p(5, odd, 8) | sbox_p(7, odd, 0);
    const uint32_t even_boxes = sbox_p(2, even, 24) | sbox_p(4, even, 16) | sbox_p(6, even, 8) | sbox_p(8, even, 0);
    return odd_boxes | even_boxes;
}

}  // namespace

uint32_t active_schedule[32];

void des_load_schedule(const uint32_t schedule[32]) {
    for (int i = 0; i < 32; ++i) active_schedule[i] = schedule[i];
}

void des_set_key(const uint8_t key[8], int direction) {
    // Installed only once all 32 words are computed.
    const DesSchedule schedule = des_key_schedule(key, direction);
    des_load_schedule(schedule.words);
}

void des_crypt_block(const uint8_t input[8], uint8_t output[8]) {
    uint32_t left = load_big_endian(input);
    uint32_t right = load_big_endian(input + 4);

    // The initial permutation as five exchanges of bit groups between the
    // halves (the rows and columns of the standard's 8x8 bit table are
    // transposed in steps of 4, 16, 2 and 8, then 1), leaving both halves
    // rotated left by one bit.
    exchange(left, right, 4, 0x0f0f0f0fu);   // the high nibbles of left with the low nibbles of right
    exchange(left, right, 16, 0x0000ffffu);  // the high half of left with the low half of right
    exchange(right, left, 2, 0x33333333u);   // bits 3-2 of each nibble of right with bits 1-0 of left's
    exchange(right, left, 8, 0x00ff00ffu);   // bytes 3 and 1 of right with bytes 2 and 0 of left
    right = rotate_left(right, 1);
    exchange(left, right, 0, 0xaaaaaaaau);  // the odd-numbered bits of the two halves trade places
    left = rotate_left(left, 1);

    // Sixteen rounds, two at a time, so that the halves need no swap.
    const uint32_t* keys = active_schedule;
    for (int double_round = 0; double_round < 8; ++double_round, keys += 4) {
        left ^= feistel(right, keys[0], keys[1]);
        right ^= feistel(left, keys[2], keys[3]);
    }

    // The final permutation: the initial one's steps undone in reverse
    // order, with the halves' roles swapped, which also swaps the halves.
    right = rotate_right(right, 1);
    exchange(left, right, 0, 0xaaaaaaaau);  // the odd-numbered bits trade places back
    left = rotate_right(left, 1);
    exchange(left, right, 8, 0x00ff00ffu);   // bytes 3 and 1 of left with bytes 2 and 0 of right
    exchange(left, right, 2, 0x33333333u);   // bits 3-2 of each nibble of left with bits 1-0 of right's
    exchange(right, left, 16, 0x0000ffffu);  // the high half of right with the low half of left
    exchange(right, left, 4, 0x0f0f0f0fu);   // the high nibbles of right with the low nibbles of left

    store_big_endian(right, output);
    store_big_endian(left, output + 4);
}
