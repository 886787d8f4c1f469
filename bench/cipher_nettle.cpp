// SPDX-License-Identifier: MIT
// Nettle's DES, the second peer.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>

#include <nettle/des.h>

#include "test_support/default_key.hpp"

namespace {

void nettle_crypt_block(benchmark::State& state) {
    des_ctx context;
    // The schedule is made once, before the loop, so that only encryption is timed.
    des_set_key(&context, default_password_file_key);
    std::uint8_t block[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
    for (auto _ : state) {
        // The 8 is a length in bytes, one block; working in place makes each call depend on the
        // previous one's output.
        des_encrypt(&context, 8, block, block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(nettle_crypt_block)->Name("crypt_block/nettle");

void nettle_set_key(benchmark::State& state) {
    std::uint8_t varied[8];
    std::memcpy(varied, default_password_file_key, sizeof varied);
    des_ctx context;
    for (auto _ : state) {
        des_set_key(&context, varied);
        benchmark::DoNotOptimize(context);
        // The next pass gets a different key, so its schedule must be derived anew; the byte wraps
        // from 255 to 0.
        ++varied[0];
    }
}
BENCHMARK(nettle_set_key)->Name("set_key/nettle");

}  // namespace
