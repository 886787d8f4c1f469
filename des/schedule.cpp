// SPDX-License-Identifier: MIT
// The schedule in force, and the two ways of putting one in force.
#include "des/active_schedule.hpp"
#include "des/des.hpp"
#include "des/key_schedule.hpp"

uint32_t active_schedule[32];

void des_load_schedule(const uint32_t schedule[32]) {
    for (int i = 0; i < 32; ++i) active_schedule[i] = schedule[i];
}

void des_set_key(const uint8_t key[8], int direction) {
    // Installed only once all 32 words are computed.
    const DesSchedule schedule = des_key_schedule(key, direction);
    des_load_schedule(schedule.words);
}
