// SPDX-License-Identifier: MIT
// The fixture of the tests through gdb.
#pragma once

#include <gtest/gtest.h>

#include "test_support/gdb_session.hpp"

// The program makes itself non-dumpable before it reads a byte, so that
// only a tracer with CAP_SYS_PTRACE may read or write its memory: the
// debugger tests need it and are skipped openly without it.
class DebuggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!may_trace_protected_processes())
            GTEST_SKIP()
                << "needs CAP_SYS_PTRACE: the program is not dumpable, so only a privileged tracer may read it";
    }
};
