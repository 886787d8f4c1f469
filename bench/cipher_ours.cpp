// SPDX-License-Identifier: MIT
// Our cipher's two operations, measured the same way as the peers' in
// cipher_openssl.cpp and cipher_nettle.cpp: each in its own translation
// unit, since the peers' headers give DES_ENCRYPT and des_set_key other
// meanings.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>

#include "des/des.hpp"
#include "test_support/default_key.hpp"

namespace {

void ours_crypt_block(benchmark::State& state) {
    des_set_key(default_password_file_key, DES_ENCRYPT);
    std::uint8_t block[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
    // Each block is the last one's output, so the blocks cannot overlap.
    for (auto _ : state) {
        des_crypt_block(block, block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(ours_crypt_block)->Name("crypt_block/pwrecord");

void ours_set_key(benchmark::State& state) {
    std::uint8_t varied[8];
    std::memcpy(varied, default_password_file_key, sizeof varied);
    for (auto _ : state) {
        des_set_key(varied, DES_ENCRYPT);
        benchmark::ClobberMemory();
        ++varied[0];
    }
}
BENCHMARK(ours_set_key)->Name("set_key/pwrecord");

}  // namespace

BENCHMARK_MAIN();
