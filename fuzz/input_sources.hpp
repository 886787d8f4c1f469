// SPDX-License-Identifier: MIT
// Descriptors that hold a fuzzer's input, as standard input would: a pipe,
// which cannot seek, and a file in memory, which can.
#pragma once

#include <cstddef>
#include <string_view>

// The input size both kinds can hold: a pipe holds 64 KiB before a writer
// would have to wait for its reader.
inline constexpr std::size_t INPUT_SOURCE_MAX = 60000;

enum class Source { pipe, memory_file };

// A descriptor open for reading at the first byte of input, which it holds
// whole; at most INPUT_SOURCE_MAX bytes.
int open_input_source(Source kind, std::string_view input);
