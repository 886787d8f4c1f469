// SPDX-License-Identifier: MIT
// The programs of this project that read a password, for the tests that
// look at each of them running: started as the tests start pwrecord
// (through the emulator or launcher, if any), pwrecord-write with DIR a
// directory of the test's own. The test's build gives pwrecord-write's path
// (PWRECORD_WRITE_PATH).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/run_program.hpp"

struct PasswordProgram {
    std::string name;  // its file's name
    std::string path;  // as the build made it
    bool takes_dir;    // pwrecord-write: DIR, the directory it writes its file into
    // The lines of input it reads at most: pwrecord a password and a second
    // one, pwrecord-write one, after which nothing may follow.
    std::size_t lines;

    // The command that starts it, or the copy of it at program, with dir as
    // its DIR.
    std::vector<std::string> command(const std::string& dir, const std::string& program = {}) const {
        std::vector<std::string> words = pwrecord_command();
        words.back() = program.empty() ? path : program;
        if (takes_dir) words.push_back(dir);
        return words;
    }
};

inline std::vector<PasswordProgram> password_programs() {
    return {
        {"pwrecord", pwrecord_program(), false, 2},
        {"pwrecord-write", PWRECORD_WRITE_PATH, true, 1},
    };
}

inline void PrintTo(const PasswordProgram& program, std::ostream* out) { *out << program.name; }

// The name of a test of each program: the program's, '-' as '_'.
inline std::string program_test_name(const testing::TestParamInfo<PasswordProgram>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}
