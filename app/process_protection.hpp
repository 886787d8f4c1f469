// SPDX-License-Identifier: MIT
// Protecting the process before it reads a password.
#pragma once

// Keeps the passwords this process will hold out of core files and away
// from debuggers of other processes (not dumpable, core file limit 0), and
// makes the program's relocations read-only where the C library's start-up
// leaves them writable (musl's static start-up). Called first in main. A
// refusal of any of it (only a seccomp filter refuses these calls) changes
// nothing else: the run goes on without that protection, as the messages
// are fixed and have no word for it.
void protect_process();
