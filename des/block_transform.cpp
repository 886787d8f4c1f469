// SPDX-License-Identifier: MIT
// One DES block under the schedule in force.
#include <stdint.h>

#include "des/active_schedule.hpp"
#include "des/combined_sbox.hpp"
#include "des/des.hpp"

using namespace des_tables;

namespace {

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
