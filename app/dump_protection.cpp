// SPDX-License-Identifier: MIT
#include "app/dump_protection.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

void make_undumpable() {
    // No core file, and no tracer or /proc/PID/mem without CAP_SYS_PTRACE.
    // Should a seccomp filter refuse it, the core limit still holds.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    // For core writers that ignore the flag (qemu-user dumps its guest).
    const rlimit no_core_file{0, 0};
    setrlimit(RLIMIT_CORE, &no_core_file);

    // No mlock: it made a run 5 to 8% slower (docs/performance.md) for stack
    // bytes that hold a password only until the record is encrypted.
}
