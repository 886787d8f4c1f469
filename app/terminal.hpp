// SPDX-License-Identifier: MIT
// The terminal that a password is typed at: the echo off while it is read,
// its settings put back on every way out.
#pragma once

// Whether fd is a terminal. If it is, its settings as they are now are kept
// for restore_terminal. One tcgetattr, which only a character device needs.
bool find_terminal(int fd);

// What ends the run on SIGHUP, SIGINT and SIGTERM while the echo is off.
enum class EndSignals : unsigned char {
    caller,          // the caller's handler, which calls restore_terminal first
    default_action,  // the settings put back, then the signal's default action
};

// Turns the echo off at the terminal that find_terminal found, but for the
// line feed of Enter (ECHONL), so that an answer still ends its line. Until
// restore_terminal, a stop (SIGTSTP, SIGTTIN) puts the settings back first,
// and the continue, in the foreground, turns the echo off again and writes
// the awaited prompt again. Returns false, with nothing changed, when the
// settings cannot be set.
bool hide_typing(EndSignals end_signals);

// Writes the prompt to the terminal (to standard error where the terminal
// was opened for reading only); its answer is awaited until answered.
void ask(const char* prompt);

// The answer is in. line_fed: Enter ended it, whose line feed the terminal
// echoed; else (the end of input, a read error) a line feed is written.
void answered(bool line_fed);

// Puts the settings back as find_terminal found them, if they were changed,
// ending the line of an awaited prompt first; errno is kept. Safe in a
// signal handler.
void restore_terminal();
