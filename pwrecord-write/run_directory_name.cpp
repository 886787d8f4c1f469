// SPDX-License-Identifier: MIT
#include "pwrecord-write/run_directory_name.hpp"

#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace {

// 64 letters, so that a random byte picks one with its low six bits.
constexpr char NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof NAME_LETTERS - 1 == 64);
constexpr char DIRECTORY_PREFIX[] = "passwd.";
constexpr size_t DIRECTORY_PREFIX_LENGTH = sizeof DIRECTORY_PREFIX - 1;
constexpr size_t DIRECTORY_LETTERS = 6;
static_assert(DIRECTORY_PREFIX_LENGTH + DIRECTORY_LETTERS < RUN_DIRECTORY_NAME_SIZE);

}  // namespace

void make_run_directory_name(char (&name)[RUN_DIRECTORY_NAME_SIZE]) {
    unsigned char random[DIRECTORY_LETTERS] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Early in a boot: any name that differs from run to run will do,
        // as a taken name is only tried again.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long mixed =
            static_cast<unsigned long>(now.tv_nsec) * 2654435761UL ^ static_cast<unsigned long>(getpid());
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    memcpy(name, DIRECTORY_PREFIX, DIRECTORY_PREFIX_LENGTH);
    for (size_t i = 0; i < sizeof random; ++i) name[DIRECTORY_PREFIX_LENGTH + i] = NAME_LETTERS[random[i] % 64];
    name[DIRECTORY_PREFIX_LENGTH + DIRECTORY_LETTERS] = '\0';
}

bool is_run_directory_name(const char* name) {
    if (strncmp(name, DIRECTORY_PREFIX, DIRECTORY_PREFIX_LENGTH) != 0) return false;
    for (size_t i = 0; i < DIRECTORY_LETTERS; ++i) {
        const char letter = name[DIRECTORY_PREFIX_LENGTH + i];
        if (letter == '\0' || strchr(NAME_LETTERS, letter) == nullptr) return false;
    }
    return name[DIRECTORY_PREFIX_LENGTH + DIRECTORY_LETTERS] == '\0';
}
