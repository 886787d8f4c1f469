/* SPDX-License-Identifier: MIT */
/* The floor of the whole-run benchmark: the least any process can do for
   this job. No C library and no start-up code at all: it reads its input
   once, keeps up to 8 bytes of it, writes 8 bytes and exits, in raw x86-64
   system calls. Benchmark code only; it is never installed. */

static long system_call(long number, long first, long second, long third) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(first), "S"(second), "d"(third)
                     : "rcx", "r11", "memory");
    return result;
}

enum { SYS_READ = 0, SYS_WRITE = 1, SYS_EXIT_GROUP = 231 };

void _start(void) {
    char input[256];
    char record[8] = {0};
    const long got = system_call(SYS_READ, 0, (long)input, sizeof input);
    for (long i = 0; i < got && i < 8; ++i) record[i] = input[i];
    const long written = system_call(SYS_WRITE, 1, (long)record, sizeof record);
    system_call(SYS_EXIT_GROUP, written == (long)sizeof record ? 0 : 1, 0, 0);
    for (;;) {}
}
