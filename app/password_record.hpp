// SPDX-License-Identifier: MIT
// The password record: one DES block per password, 8 or 16 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/password_input.hpp"

// A password fills one DES block of 8 bytes, which is why the line input
// cuts it to PASSWORD_MAX.
inline constexpr size_t PASSWORD_BLOCK_SIZE = PASSWORD_MAX;
inline constexpr size_t PASSWORD_RECORD_MAX = 2 * PASSWORD_BLOCK_SIZE;

// Builds the record in place: each password's characters up to its
// terminator, zero-padded to a block and encrypted under password_file_key.
// second is null when there is no second password. Returns the record's
// length, 16 with a second password, else 8.
size_t build_password_record(const char first[PASSWORD_BUFFER_SIZE], const char* second,
                             uint8_t record[PASSWORD_RECORD_MAX]);
