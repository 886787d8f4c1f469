#include <bit>
#include <cstdint>
#include <cstring>

#include "active_schedule.hpp"
#include "combined_sbox.hpp"
#include "des.hpp"

using namespace des_tables;

namespace {

std::uint32_t load_big_endian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// Stores both halves as big-endian words: out[0..3] = first, out[4..7] =
// second. Byte by byte, g++ 12 merges the eight stores into one built up
// by shifts; swapping each half on a little-endian machine and copying it
// out gives one byte swap and one store per half. The copy is the native
// order, so it is right on either byte order.
void store_big_endian_pair(std::uint32_t first, std::uint32_t second, std::uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        first = __builtin_bswap32(first);
        second = __builtin_bswap32(second);
    }
    std::memcpy(out, &first, 4);
    std::memcpy(out + 4, &second, 4);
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

// Hands a word through an empty asm, which the compiler must assume may
// change it: g++ can then no longer re-chain the steps of a round into one
// sequence of eight, which would put all eight after the last lookup.
std::uint32_t opaque(std::uint32_t word) {
    asm("" : "+r"(word));
    return word;
}

// One round: target XOR the cipher function of half, a half rotated left
// by one bit. The right rotation by 4 lines the expansion's groups for
// S-boxes 1, 3, 5, 7 up with the low six bits of each byte; the unrotated
// half does the same for S-boxes 2, 4, 6, 8. So the expansion needs no
// table. The even groups' lookups are a step nearer the half than the odd
// ones (no rotation), and S-box 7's needs no shift: those go into the target
// first, so that only two steps remain after the last lookup comes in.
std::uint32_t mix_round(std::uint32_t target, std::uint32_t half, std::uint32_t k0, std::uint32_t k1) {
    const std::uint32_t odd = rotate_right(half, 4) ^ k0;
    const std::uint32_t even = half ^ k1;
    const std::uint32_t s26 = opaque(combined_sbox[1][(even >> 24) & 0x3f] | combined_sbox[5][(even >> 8) & 0x3f]);
    const std::uint32_t s48 = opaque(combined_sbox[3][(even >> 16) & 0x3f] | combined_sbox[7][even & 0x3f]);
    const std::uint32_t early = opaque(opaque(target ^ opaque(s26 | s48)) ^ combined_sbox[6][odd & 0x3f]);
    const std::uint32_t s13 = opaque(combined_sbox[0][(odd >> 24) & 0x3f] | combined_sbox[2][(odd >> 16) & 0x3f]);
    return opaque(early ^ combined_sbox[4][(odd >> 8) & 0x3f]) ^ s13;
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

    // Unrolled, the schedule's words become fixed offsets and the rounds
    // can overlap; g++ leaves the loop rolled by itself.
    const std::uint32_t* keys = active_schedule;
#pragma GCC unroll 8
    for (int round = 0; round < 8; ++round, keys += 4) {
        left = mix_round(left, right, keys[0], keys[1]);
        right = mix_round(right, left, keys[2], keys[3]);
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

    store_big_endian_pair(right, left, output);
}
