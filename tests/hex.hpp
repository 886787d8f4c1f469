// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline std::string to_hex(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<const std::uint8_t*>(data)[i];
        // High half first, so 0x0a becomes "0a"; each byte gives exactly two digits.
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

inline std::string to_hex(std::string_view bytes) { return to_hex(bytes.data(), bytes.size()); }

// Eight bytes from 16 hex digits, either case.
inline std::array<std::uint8_t, 8> block_from_hex(std::string_view hex) {
    // Setting bit 0x20 turns a capital into its small letter, so 'A' and 'a' both give 10. Other
    // characters are not rejected.
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::array<std::uint8_t, 8> block{};
    // Reads characters 0 to 15, so the text must have at least 16; "4a" becomes 4 << 4 | 10, which
    // is 0x4a.
    for (std::size_t i = 0; i < 8; ++i)
        block[i] = static_cast<std::uint8_t>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
    return block;
}
