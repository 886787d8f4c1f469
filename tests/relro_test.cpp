// SPDX-License-Identifier: MIT
// The read-only relocations of each program (pwrecord, pwrecord-write),
// looked at in the running process: while it waits for input, its
// GNU_RELRO range (from its program headers, moved by the load bias that
// /proc/PID/maps shows) must have no writable page. musl's static start-up
// leaves the range writable; the programs protect it themselves
// (app/process_protection.cpp).

#include <elf.h>
#include <link.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "password_programs.hpp"
#include "test_support/files.hpp"
#include "test_support/run_program.hpp"
#include "test_support/waiting_process.hpp"

namespace {

struct Mapping {
    uintptr_t start = 0, end = 0;
    std::string permissions;
};

// The mappings of the file at path in the process pid, lowest first.
std::vector<Mapping> mappings_of(pid_t pid, const std::string& path) {
    std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    std::vector<Mapping> found;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        if (name != path) continue;
        const std::size_t dash = range.find('-');
        found.push_back({static_cast<uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16)),
                         static_cast<uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16)), permissions});
    }
    return found;
}

class ReadOnlyRelocations : public testing::TestWithParam<PasswordProgram> {};

TEST_P(ReadOnlyRelocations, ReadOnlyWhileWaiting) {
    if (!started_directly())
        GTEST_SKIP() << "the program runs under an emulator or a launcher, whose maps are not the program's";
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(GetParam().path.c_str(), resolved), nullptr);
    const std::string program = resolved;

    // The program's headers, of this test's own ELF class (the build makes
    // both for one processor).
    const std::string image = read_file(program);
    ElfW(Ehdr) header;
    ASSERT_GE(image.size(), sizeof header);
    std::memcpy(&header, image.data(), sizeof header);
    ASSERT_EQ(header.e_phentsize, sizeof(ElfW(Phdr)));
    ASSERT_GE(image.size(), header.e_phoff + header.e_phnum * sizeof(ElfW(Phdr)));
    bool has_relro = false;
    ElfW(Phdr) relro{};
    uintptr_t lowest_load = UINTPTR_MAX;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_GNU_RELRO) {
            has_relro = true;
            relro = segment;
        }
        if (segment.p_type == PT_LOAD && segment.p_vaddr < lowest_load) lowest_load = segment.p_vaddr;
    }
    if (!has_relro) GTEST_SKIP() << "the program has no GNU_RELRO segment (.ci/check-hardening requires one)";

    TemporaryDirectory directory("pwrecord-relro");
    WaitingProcess waiting(GetParam().command(directory.path), "secret1\n", static_cast<uid_t>(-1), directory.path,
                           false);
    std::vector<Mapping> mappings;
    try {
        mappings = mappings_of(waiting.pid(), program);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "cannot read the maps of the waiting program, which is not dumpable (root may): "
                     << error.what();
    }
    ASSERT_FALSE(mappings.empty()) << "no mapping of " << program;
    // The control: its data is writable, so the maps are read right.
    bool any_writable = false;
    for (const Mapping& mapping : mappings) any_writable |= mapping.permissions.find('w') != std::string::npos;
    ASSERT_TRUE(any_writable) << "no mapping of the program is writable: the test would show nothing";

    const uintptr_t page_mask = ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
    const uintptr_t bias = mappings.front().start - (lowest_load & page_mask);
    const uintptr_t start = (bias + relro.p_vaddr) & page_mask;
    const uintptr_t end = (bias + relro.p_vaddr + relro.p_memsz) & page_mask;
    ASSERT_LT(start, end) << "the GNU_RELRO range holds no whole page";
    uintptr_t covered = 0;
    for (const Mapping& mapping : mappings) {
        if (mapping.end <= start || mapping.start >= end) continue;
        EXPECT_EQ(mapping.permissions.find('w'), std::string::npos)
            << std::hex << "the RELRO range " << start << "-" << end << " is writable in " << mapping.start << "-"
            << mapping.end << " " << mapping.permissions;
        covered += std::min(mapping.end, end) - std::max(mapping.start, start);
    }
    EXPECT_EQ(covered, end - start) << "the RELRO range is not all mapped from the program";
}

INSTANTIATE_TEST_SUITE_P(Programs, ReadOnlyRelocations, testing::ValuesIn(password_programs()), program_test_name);

}  // namespace
