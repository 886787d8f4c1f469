// SPDX-License-Identifier: MIT
// Between this cipher's key-bit order and the standard's: a key byte with
// its bits reversed.
#pragma once

#include <cstdint>

constexpr std::uint8_t reverse_bits(std::uint8_t byte) {
    std::uint8_t reversed = 0;
    for (int i = 0; i < 8; ++i) reversed = static_cast<std::uint8_t>(reversed | ((byte >> i) & 1) << (7 - i));
    return reversed;
}

static_assert(reverse_bits(0x01) == 0x80 && reverse_bits(0x5b) == 0xda);

// The key in the standard's bit order that a key of this cipher
// corresponds to, and the other way round: each byte with its bits
// reversed. reversed may be key itself.
constexpr void reverse_key_bits(const std::uint8_t key[8], std::uint8_t reversed[8]) {
    for (int i = 0; i < 8; ++i) reversed[i] = reverse_bits(key[i]);
}
