// SPDX-License-Identifier: MIT
// Read-only relocations (RELRO) in a static program whose C library's
// start-up does not apply them.
#pragma once

// Makes the program's PT_GNU_RELRO range read-only: the global offset
// table, the constructor and destructor arrays and the dynamic section,
// written by the start-up's relocation and only read after it. Called first
// in main, before any input is read.
void make_relro_read_only();
