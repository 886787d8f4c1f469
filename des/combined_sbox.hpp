// The round function's tables: each S-box merged with the permutation P,
// derived at compile time from the standard's tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fips_tables.hpp"

namespace des_tables {

constexpr std::uint32_t rotate_left(std::uint32_t word, unsigned n) {
    return (word << n) | (word >> (32 - n));
}

// Applies P to a word whose bit 1 (in the standard's numbering) is bit 31.
constexpr std::uint32_t permute_p(std::uint32_t word) {
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < 32; ++i)
        if (word & (0x80000000u >> (fips_p[i] - 1))) result |= 0x80000000u >> i;
    return result;
}

// Entry v of S-box k (0 to 7): the row is bits 5 and 0 of v, the column
// bits 4 to 1; the 4-bit result is put in nibble k (nibble 0 being bits
// 31 to 28), passed through P and rotated left by one bit, because the
// rounds keep both halves rotated that way.
constexpr std::uint32_t combined_sbox_entry(std::size_t k, unsigned v) {
    const unsigned row = ((v >> 4) & 2) | (v & 1);
    const unsigned column = (v >> 1) & 0xf;
    const std::uint32_t nibble = std::uint32_t{fips_sbox[k][row][column]} << (28 - 4 * k);
    return rotate_left(permute_p(nibble), 1);
}

inline constexpr auto combined_sbox = [] {
    std::array<std::array<std::uint32_t, 64>, 8> tables{};
    for (std::size_t k = 0; k < 8; ++k)
        for (unsigned v = 0; v < 64; ++v) tables[k][v] = combined_sbox_entry(k, v);
    return tables;
}();

// By hand: S1(0) = 14 sets input bits 1, 2, 3; P moves them to 9, 17, 23,
// that is 0x00808200, rotated to 0x01010400. S8(0) = 13 sets bits 29, 30,
// 32, which P moves to 5, 27, 21: 0x08000820, rotated to 0x10001040.
static_assert(combined_sbox[0][0] == 0x01010400u);
static_assert(combined_sbox[7][0] == 0x10001040u);

}  // namespace des_tables
