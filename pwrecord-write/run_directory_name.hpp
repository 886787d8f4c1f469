// SPDX-License-Identifier: MIT
// The names of the runs' own directories in DIR: "passwd." and six random
// letters, which a later run recognises to clean up after a killed one.
#pragma once

#include <stddef.h>

inline constexpr size_t RUN_DIRECTORY_NAME_SIZE = 16;

// A fresh name; from run to run they differ, and a taken one is only
// tried again.
void make_run_directory_name(char (&name)[RUN_DIRECTORY_NAME_SIZE]);

// Whether name is one that make_run_directory_name could give.
bool is_run_directory_name(const char* name);
