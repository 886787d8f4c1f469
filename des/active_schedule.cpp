/*
 * Holds the one schedule that block transforms read.
 */
#include "active_schedule.hpp"

#include <cstddef>
#include <cstdint>

#include "des.hpp"

std::uint32_t active_schedule[32];

void des_load_schedule(const std::uint32_t schedule[32]) {
    // Copies the words, so the caller's array need not outlive the call.
    for (std::size_t i = 0; i < 32; ++i) active_schedule[i] = schedule[i];
}
