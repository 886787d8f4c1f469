// SPDX-License-Identifier: MIT
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "app/password_record.hpp"

namespace {

TEST(PasswordRecord, TakesEachPasswordUpToItsTerminatorWhateverFollows) {
    // The same passwords, once in clean buffers and a zeroed record, once
    // with bytes after their terminators and a record full of old bytes:
    // the blocks must not see the difference.
    const char clean_first[PASSWORD_BUFFER_SIZE] = "ab";
    const char clean_second[PASSWORD_BUFFER_SIZE] = "";
    const char dirty_first[PASSWORD_BUFFER_SIZE] = {'a', 'b', '\0', 'X', 'X', 'X', 'X', 'X', '\0'};
    const char dirty_second[PASSWORD_BUFFER_SIZE] = {'\0', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', '\0'};
    std::uint8_t expected[PASSWORD_RECORD_MAX] = {};
    ASSERT_EQ(build_password_record(clean_first, clean_second, expected), PASSWORD_RECORD_MAX);
    std::uint8_t record[PASSWORD_RECORD_MAX];
    std::memset(record, 0xaa, sizeof record);
    EXPECT_EQ(build_password_record(dirty_first, dirty_second, record), PASSWORD_RECORD_MAX);
    EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);

    std::memset(record, 0xaa, sizeof record);
    EXPECT_EQ(build_password_record(dirty_first, nullptr, record), PASSWORD_BLOCK_SIZE);
    EXPECT_EQ(std::memcmp(record, expected, PASSWORD_BLOCK_SIZE), 0);
}

}  // namespace
