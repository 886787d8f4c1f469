/* SPDX-License-Identifier: MIT */
/* The limit of the whole-run benchmark: the least a static program can do
   for this job. It reads its input once, keeps up to 8 bytes of it, and
   writes 8 bytes; no line handling, no cipher, no wiping. */
#include <unistd.h>

int main(void) {
    char input[256];
    char record[8] = {0};
    const ssize_t got = read(STDIN_FILENO, input, sizeof input);
    for (ssize_t i = 0; i < got && i < 8; ++i) record[i] = input[i];
    return write(STDOUT_FILENO, record, sizeof record) == (ssize_t)sizeof record ? 0 : 1;
}
