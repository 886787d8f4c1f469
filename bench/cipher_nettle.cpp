// SPDX-License-Identifier: MIT
// Nettle's DES, the second peer.
#include <benchmark/benchmark.h>
#include <cstdint>

#include <nettle/des.h>

namespace {

void nettle_crypt_block(benchmark::State& state) {
    const std::uint8_t key[8] = {0x5b, 0xa8, 0xf0, 0x7d, 0x31, 0xc9, 0x4e, 0x26};
    des_ctx context;
    des_set_key(&context, key);
    std::uint8_t block[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
    for (auto _ : state) {
        des_encrypt(&context, 8, block, block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(nettle_crypt_block)->Name("crypt_block/nettle");

void nettle_set_key(benchmark::State& state) {
    std::uint8_t varied[8] = {0x5b, 0xa8, 0xf0, 0x7d, 0x31, 0xc9, 0x4e, 0x26};
    des_ctx context;
    for (auto _ : state) {
        des_set_key(&context, varied);
        benchmark::DoNotOptimize(context);
        ++varied[0];
    }
}
BENCHMARK(nettle_set_key)->Name("set_key/nettle");

}  // namespace
