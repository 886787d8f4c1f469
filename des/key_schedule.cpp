#include <cstddef>
#include <cstdint>

#include "active_schedule.hpp"
#include "des.hpp"
#include "key_schedule.hpp"

std::uint32_t active_schedule[32];

void des_set_key(const std::uint8_t key[8], int direction) {
    // Installed only once all 32 words are computed.
    const auto schedule = des_key_schedule(key, direction);
    des_load_schedule(schedule.data());
}

void des_load_schedule(const std::uint32_t schedule[32]) {
    for (std::size_t i = 0; i < 32; ++i) active_schedule[i] = schedule[i];
}
