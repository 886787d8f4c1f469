// SPDX-License-Identifier: MIT
#include "test_support/standard_des.hpp"

// The DES_* interface is deprecated in OpenSSL 3 but is the plain
// single-block DES we want to compare with.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

void standard_des(const std::uint8_t key[8], const std::uint8_t input[8], std::uint8_t output[8], bool encrypt) {
    DES_cblock key_block;
    DES_cblock in_block;
    DES_cblock out_block;
    for (int i = 0; i < 8; ++i) {
        key_block[i] = key[i];
        in_block[i] = input[i];
    }
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key_block, &schedule);
    DES_ecb_encrypt(&in_block, &out_block, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    for (int i = 0; i < 8; ++i) output[i] = out_block[i];
}
