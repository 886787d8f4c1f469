// SPDX-License-Identifier: MIT
// The cipher under arbitrary keys, directions and blocks, checked against
// OpenSSL's DES under the bit-reversed key, and for the properties that
// hold for every key: decryption undoes encryption, the top bit of each key
// byte has no effect, and a loaded schedule transforms like the set one.
#include <cstdint>
#include <cstring>

#include "des/des.hpp"
#include "fuzz_check.hpp"
#include "test_support/bit_order.hpp"
#include "test_support/standard_des.hpp"

namespace {

// The fuzzer's bytes, in this order.
struct CipherInput {
    std::uint8_t key[8];
    std::uint8_t direction[4];  // any int, as a caller may pass it
    std::uint8_t block[8];
    std::uint8_t top_bits;  // which key bytes get their top bit flipped
};

bool same_block(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 8) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size != sizeof(CipherInput)) return -1;
    CipherInput in;
    std::memcpy(&in, data, sizeof in);
    int direction;
    std::memcpy(&direction, in.direction, sizeof direction);
    const bool encrypt = direction != DES_DECRYPT;

    std::uint8_t output[8];
    des_set_key(in.key, direction);
    des_crypt_block(in.block, output);

    std::uint8_t standard_key[8];
    reverse_key_bits(in.key, standard_key);
    std::uint8_t standard_output[8];
    standard_des(standard_key, in.block, standard_output, encrypt);
    FUZZ_CHECK(same_block(output, standard_output));

    // The schedule of this key, loaded after another key was set, gives the
    // same transform; so does transforming in place.
    std::uint32_t schedule[32];
    std::memcpy(schedule, active_schedule, sizeof schedule);
    const std::uint8_t other_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    des_set_key(other_key, DES_ENCRYPT);
    des_load_schedule(schedule);
    std::uint8_t in_place[8];
    std::memcpy(in_place, in.block, 8);
    des_crypt_block(in_place, in_place);
    FUZZ_CHECK(same_block(in_place, output));

    // The other direction under the same key undoes the transform.
    des_set_key(in.key, encrypt ? DES_DECRYPT : DES_ENCRYPT);
    std::uint8_t back[8];
    des_crypt_block(output, back);
    FUZZ_CHECK(same_block(back, in.block));

    // Flipping the top bit of any key bytes changes nothing.
    std::uint8_t flipped_key[8];
    for (int i = 0; i < 8; ++i) flipped_key[i] = static_cast<std::uint8_t>(in.key[i] ^ (((in.top_bits >> i) & 1) << 7));
    des_set_key(flipped_key, direction);
    std::uint8_t flipped_output[8];
    des_crypt_block(in.block, flipped_output);
    FUZZ_CHECK(same_block(flipped_output, output));
    return 0;
}
