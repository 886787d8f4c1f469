// SPDX-License-Identifier: MIT
// Our cipher's two operations, measured the same way as the peers' in
// cipher_openssl.cpp and cipher_nettle.cpp: each in its own translation
// unit, since the peers' headers give DES_ENCRYPT and des_set_key other
// meanings.
#include <benchmark/benchmark.h>
#include <cstdint>

#include "des/des.hpp"

namespace {

const std::uint8_t key[8] = {0x5b, 0xa8, 0xf0, 0x7d, 0x31, 0xc9, 0x4e, 0x26};

void ours_crypt_block(benchmark::State& state) {
    des_set_key(key, DES_ENCRYPT);
    std::uint8_t block[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
    // Each block is the last one's output, so the blocks cannot overlap.
    for (auto _ : state) {
        des_crypt_block(block, block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(ours_crypt_block)->Name("crypt_block/pwrecord");

void ours_set_key(benchmark::State& state) {
    std::uint8_t varied[8] = {0x5b, 0xa8, 0xf0, 0x7d, 0x31, 0xc9, 0x4e, 0x26};
    for (auto _ : state) {
        des_set_key(varied, DES_ENCRYPT);
        benchmark::ClobberMemory();
        ++varied[0];
    }
}
BENCHMARK(ours_set_key)->Name("set_key/pwrecord");

}  // namespace

BENCHMARK_MAIN();
