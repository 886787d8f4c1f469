// SPDX-License-Identifier: MIT
// Delivering the password record.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes the record to output_path: "-" is standard output, which is
// closed once written, anything else a file that is created owner-only
// (mode 600), or made owner-only before it is emptied and written. On any
// failure, a failed close included, writes "Cannot write password file
// <output_path>" to standard error and returns false.
bool write_password_record(const char* output_path, const uint8_t* record, size_t length);
