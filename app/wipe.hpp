// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>
#include <string.h>

// Overwrites a secret with zero bytes. explicit_bzero, unlike memset, is
// not dropped by the optimizer when the buffer is never read again.
inline void wipe_secret(void* secret, size_t size) { explicit_bzero(secret, size); }
