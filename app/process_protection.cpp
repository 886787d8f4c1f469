// SPDX-License-Identifier: MIT
#include "app/process_protection.hpp"

#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// glibc's static start-up and its dynamic loader make the program's
// PT_GNU_RELRO range (the global offset table, the constructor and
// destructor arrays, the dynamic section: written by the relocation, only
// read after it) read-only themselves; musl's dynamic loader does too, its
// static start-up not, so on musl the program does it.
#ifndef __GLIBC__
// The address of the program's dynamic section as the linker placed it, or
// none (0) in a plain static program, which has none.
extern "C" __attribute__((weak, visibility("hidden"))) const ElfW(Dyn) _DYNAMIC[];

void make_relro_read_only() {
    const auto* const headers = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const size_t count = static_cast<size_t>(getauxval(AT_PHNUM));
    const ElfW(Phdr)* relro = nullptr;
    // The load bias, as musl's start-up finds it: from the program
    // headers' own entry where there is one, else from the dynamic section
    // (a static-pie program linked by ld has no PT_PHDR); a plain static
    // program is not moved.
    uintptr_t bias = 0;
    for (size_t i = 0; i < count; ++i) {
        const ElfW(Phdr)& header = headers[i];
        if (header.p_type == PT_GNU_RELRO) relro = &header;
        if (header.p_type == PT_PHDR) bias = reinterpret_cast<uintptr_t>(headers) - header.p_vaddr;
        if (header.p_type == PT_DYNAMIC && _DYNAMIC != nullptr) {
            bias = reinterpret_cast<uintptr_t>(_DYNAMIC) - header.p_vaddr;
        }
    }
    if (relro == nullptr) return;
    // Both ends rounded down, as glibc does: the page that holds the end of
    // the range may hold writable data after it (where the linker's page is
    // smaller than the kernel's), and musl's mprotect would round the end up.
    const uintptr_t page_mask = ~(static_cast<uintptr_t>(getauxval(AT_PAGESZ)) - 1);
    const uintptr_t start = (bias + relro->p_vaddr) & page_mask;
    const uintptr_t end = (bias + relro->p_vaddr + relro->p_memsz) & page_mask;
    if (start == end) return;
    // The call cannot fail on a range the program has mapped. The range is
    // a second line of defence, against a write through a fault that the
    // program does not have.
    mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ);
}
#endif

}  // namespace

void protect_process() {
#ifndef __GLIBC__
    make_relro_read_only();
#endif

    // No core file, and no tracer or /proc/PID/mem without CAP_SYS_PTRACE.
    // Should a seccomp filter refuse it, the core limit still holds.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    // For core writers that ignore the flag (qemu-user dumps its guest).
    const rlimit no_core_file{0, 0};
    setrlimit(RLIMIT_CORE, &no_core_file);

    // No mlock: it made a run 5 to 8% slower (docs/performance.md) for stack
    // bytes that hold a password only until the record is encrypted.
}
