// SPDX-License-Identifier: MIT
// Tables of the key schedule, derived at compile time from the standard's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "des/fips_tables.hpp"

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

}  // namespace des_tables
