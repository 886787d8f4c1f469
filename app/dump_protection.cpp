// SPDX-License-Identifier: MIT
#include "app/dump_protection.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

void make_undumpable() {
    // Not dumpable: the kernel writes no core file of this process, and no
    // process without CAP_SYS_PTRACE may attach to it or open its
    // /proc/PID/mem. With these arguments the call cannot fail on Linux;
    // should a seccomp filter refuse it, the run goes on as any program
    // that does not ask would: the messages are fixed and have no word for
    // it, the core limit below still keeps the passwords off the disk, and
    // a process of the same user has other ways in.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    // A core handler that ignores the flag (qemu's user-mode emulator
    // writes its guest's core files itself) still honours the limit.
    // Lowering a limit always succeeds.
    const rlimit no_core_file{0, 0};
    setrlimit(RLIMIT_CORE, &no_core_file);

    // The pages are not locked against swap: mlock or mlockall made a
    // whole run 5 to 8% slower (docs/performance.md), and the passwords
    // live on one stack page only until the record is encrypted. Swap that
    // must hold no secret is to be encrypted, for every program's sake.
}
