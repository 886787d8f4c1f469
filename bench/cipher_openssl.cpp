// SPDX-License-Identifier: MIT
// OpenSSL's libcrypto DES, the first peer.
#include <benchmark/benchmark.h>

// The DES_* interface is deprecated in OpenSSL 3 but is its plain
// single-block DES.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>

#include "test_support/default_key.hpp"

namespace {

void openssl_crypt_block(benchmark::State& state) {
    // (not const: OpenSSL 3 declares const_DES_cblock without const)
    DES_cblock key;
    std::memcpy(key, default_password_file_key, sizeof key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock block = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
    for (auto _ : state) {
        DES_ecb_encrypt(&block, &block, &schedule, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(openssl_crypt_block)->Name("crypt_block/openssl");

void openssl_set_key(benchmark::State& state) {
    DES_cblock varied;
    std::memcpy(varied, default_password_file_key, sizeof varied);
    DES_key_schedule schedule;
    for (auto _ : state) {
        DES_set_key_unchecked(&varied, &schedule);
        benchmark::DoNotOptimize(schedule);
        ++varied[0];
    }
}
BENCHMARK(openssl_set_key)->Name("set_key/openssl");

}  // namespace
