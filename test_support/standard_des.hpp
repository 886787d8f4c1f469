// SPDX-License-Identifier: MIT
// Standard DES (FIPS 46-3) from OpenSSL's libcrypto, the independent peer
// the fuzzers check the cipher against and the program tests compute the
// records of another key with. OpenSSL's headers stay in standard_des.cpp:
// they give DES_ENCRYPT and des_set_key other meanings.
#pragma once

#include <cstdint>

// One block of DES in ECB mode under key, the key's bits numbered as the
// standard numbers them (reverse_key_bits, in test_support/bit_order.hpp,
// turns a key of our cipher into that order).
void standard_des(const std::uint8_t key[8], const std::uint8_t input[8], std::uint8_t output[8], bool encrypt);
