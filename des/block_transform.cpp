#include <cstdint>

#include "active_schedule.hpp"
#include "combined_sbox.hpp"
#include "des.hpp"

using namespace des_tables;

namespace {

std::uint32_t load_big_endian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

void store_big_endian(std::uint32_t word, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}

constexpr std::uint32_t rotate_right(std::uint32_t word, unsigned n) {
    return (word >> n) | (word << (32 - n));
}

// Swaps the bits of b selected by mask with the bits of a that sit n places
// higher: the building block of the initial and final permutations.
void exchange(std::uint32_t& a, std::uint32_t& b, unsigned n, std::uint32_t mask) {
    const std::uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// The cipher function of one round on a half rotated left by one bit. The
// right rotation by 4 lines the expansion's groups for S-boxes 1, 3, 5, 7
// up with the low six bits of each byte; the unrotated half does the same
// for S-boxes 2, 4, 6, 8. So the expansion needs no table.
std::uint32_t feistel(std::uint32_t half, std::uint32_t k0, std::uint32_t k1) {
    std::uint32_t w = rotate_right(half, 4) ^ k0;
    std::uint32_t f = combined_sbox[0][(w >> 24) & 0x3f] | combined_sbox[2][(w >> 16) & 0x3f] |
                      combined_sbox[4][(w >> 8) & 0x3f] | combined_sbox[6][w & 0x3f];
    w = half ^ k1;
    f |= combined_sbox[1][(w >> 24) & 0x3f] | combined_sbox[3][(w >> 16) & 0x3f] |
         combined_sbox[5][(w >> 8) & 0x3f] | combined_sbox[7][w & 0x3f];
    return f;
}

}  // namespace

void des_crypt_block(const std::uint8_t input[8], std::uint8_t output[8]) {
    std::uint32_t left = load_big_endian(input);
    std::uint32_t right = load_big_endian(input + 4);

    // Initial permutation, leaving both halves rotated left by one bit. The
    // last step swaps the odd bits of the two halves.
    exchange(left, right, 4, 0x0f0f0f0fu);
    exchange(left, right, 16, 0x0000ffffu);
    exchange(right, left, 2, 0x33333333u);
    exchange(right, left, 8, 0x00ff00ffu);
    right = rotate_left(right, 1);
    std::uint32_t t = (left ^ right) & 0xaaaaaaaau;
    left ^= t;
    right ^= t;
    left = rotate_left(left, 1);

    const std::uint32_t* keys = active_schedule;
    for (int round = 0; round < 8; ++round, keys += 4) {
        left ^= feistel(right, keys[0], keys[1]);
        right ^= feistel(left, keys[2], keys[3]);
    }

    // Final permutation: the initial one undone, with the halves swapped.
    right = rotate_right(right, 1);
    t = (left ^ right) & 0xaaaaaaaau;
    left ^= t;
    right ^= t;
    left = rotate_right(left, 1);
    exchange(left, right, 8, 0x00ff00ffu);
    exchange(left, right, 2, 0x33333333u);
    exchange(right, left, 16, 0x0000ffffu);
    exchange(right, left, 4, 0x0f0f0f0fu);

    store_big_endian(right, output);
    store_big_endian(left, output + 4);
}
