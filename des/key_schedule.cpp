#include "des.hpp"
#include "key_schedule.hpp"

// Kept apart from the schedule in force, so that a program with its key
// fixed at build time links none of this.
void des_set_key(const std::uint8_t key[8], int direction) {
    // Installed only once all 32 words are computed.
    const auto schedule = des_key_schedule(key, direction);
    des_load_schedule(schedule.data());
}
