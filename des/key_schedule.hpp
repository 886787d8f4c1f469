// SPDX-License-Identifier: MIT
// The key schedule as a constexpr function, so that a key fixed when the
// program is built has its schedule computed by the compiler; des_set_key
// runs the same function at run time. The tables that only the schedule
// uses are derived here too, at compile time, from the standard's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "des/des.hpp"
#include "des/fips_tables.hpp"

// The 32 words of a schedule, as des_load_schedule takes them.
struct DesSchedule {
    uint32_t words[32];
};

namespace des_tables {

template <size_t N> struct BytePositions { uint8_t at[N]; };

// The standard counts bit positions from 1; these count from 0.
template <size_t N> constexpr BytePositions<N> zero_based(const uint8_t (&positions)[N]) {
    BytePositions<N> result{};
    for (size_t i = 0; i < N; ++i) result.at[i] = static_cast<uint8_t>(positions[i] - 1);
    return result;
}

// Key bit numbers 0 to 63 that feed C and D.
inline constexpr auto pc1 = zero_based(fips_pc1);

// Positions 0 to 55 in C followed by D that form the round key.
inline constexpr auto pc2 = zero_based(fips_pc2);

// Key bit b sits in byte b / 8 under this mask: the least significant bit
// first, the reverse of the standard's order.
inline constexpr uint16_t key_bit_mask[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// Round i rotates the unrotated C and D by the sum of the first i + 1
// shifts, so each round key comes straight from the spread key.
inline constexpr auto rotation_totals = [] {
    BytePositions<16> totals{};
    unsigned sum = 0;
    for (size_t i = 0; i < 16; ++i) totals.at[i] = static_cast<uint8_t>(sum += fips_key_shifts[i]);
    return totals;
}();

// The bit of a raw round-key half that PC-2 output j (of 24) lands in.
constexpr uint32_t subkey_bit(size_t j) { return 0x800000u >> j; }

static_assert(rotation_totals.at[8] == 15 && rotation_totals.at[15] == 28);
static_assert(pc1.at[0] == 56 && pc2.at[47] == 31);

// The most significant bit of a key byte (b mod 8 == 7) never feeds the
// schedule: it plays the part of the standard's parity bit.
static_assert([] {
    for (auto b : pc1.at)
        if (b % 8 == 7) return false;
    return true;
}());

// Moves the four 6-bit groups of a raw half (bits 23 to 0, groups one after
// another) into the round's layout: groups 1 and 3 of each half go to one
// word, 2 and 4 to the other, each group in the low six bits of a byte.
constexpr void arrange_round_key(uint32_t raw0, uint32_t raw1, uint32_t* words) {
    words[0] = ((raw0 & 0x00fc0000u) << 6) | ((raw0 & 0x00000fc0u) << 10) | ((raw1 & 0x00fc0000u) >> 10) |
               ((raw1 & 0x00000fc0u) >> 6);
    words[1] = ((raw0 & 0x0003f000u) << 12) | ((raw0 & 0x0000003fu) << 16) | ((raw1 & 0x0003f000u) >> 4) |
               (raw1 & 0x0000003fu);
}

}  // namespace des_tables

// The 32 words that des_set_key(key, direction) makes the schedule in force.
constexpr DesSchedule des_key_schedule(const uint8_t* key, int direction) {
    using namespace des_tables;
    // One byte per bit, 0 or 1: C is positions 0 to 27, D 28 to 55.
    uint8_t spread[56] = {};
    for (size_t j = 0; j < 56; ++j) spread[j] = (key[pc1.at[j] / 8] & key_bit_mask[pc1.at[j] % 8]) != 0;

    uint32_t raw[32] = {};
    for (size_t i = 0; i < 16; ++i) {
        const size_t m = direction == DES_DECRYPT ? 2 * (15 - i) : 2 * i;

        // C and D, each rotated left on its own by this round's total.
        uint8_t rotated[56] = {};
        for (size_t j = 0; j < 56; ++j) {
            const size_t half_end = j < 28 ? 28 : 56;
            size_t from = j + rotation_totals.at[i];
            if (from >= half_end) from -= 28;
            rotated[j] = spread[from];
        }

        raw[m] = raw[m + 1] = 0;
        for (size_t j = 0; j < 24; ++j) {
            if (rotated[pc2.at[j]]) raw[m] |= subkey_bit(j);
            if (rotated[pc2.at[j + 24]]) raw[m + 1] |= subkey_bit(j);
        }
    }

    DesSchedule arranged{};
    for (size_t r = 0; r < 16; ++r) arrange_round_key(raw[2 * r], raw[2 * r + 1], &arranged.words[2 * r]);
    return arranged;
}
