// SPDX-License-Identifier: MIT
// Linked as the programs are, this program makes one system call first in
// main that neither program makes, getppid: what a trace of it shows before
// that call is the C library's start-up (and the loader's), which the
// system-call sweep leaves out of what it expects of the programs.
#include <unistd.h>

int main() { return getppid() > 0 ? 0 : 1; }
