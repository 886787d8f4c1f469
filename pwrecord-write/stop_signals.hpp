// SPDX-License-Identifier: MIT
// HUP, INT and TERM during a write: before the password file is in place
// they end the run with nothing of it left behind; after, they change
// nothing.
#pragma once

#include <signal.h>

// From here on, the signals end the run with status 1 and the message
// that it was stopped (dir_name: DIR as a message shows it), the terminal
// as it was found, until hold_stop_signals.
void stop_on_signals(const char* dir_name);

// The signals wait from here on, and the run looks for them before its
// rename, where it can still give up with nothing left behind.
void hold_stop_signals();

// Whether one of them came while they were held.
bool stop_signal_pending();
