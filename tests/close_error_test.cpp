// SPDX-License-Identifier: MIT
// Standard output on a file system that reports a failed write only when
// the file is closed: the program must close it and say so, as cat, dd and
// tee do, and a provisioning script must not move an empty file into place.

#include <string>

#include <gtest/gtest.h>

#include "flush_failing_fs.hpp"
#include "test_support/run_program.hpp"

namespace {

TEST(StandardOutput, AWriteErrorShownOnlyAtCloseFailsTheRun) {
    FlushFailingMount mount;
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    const std::string record = run_pwrecord({"secret\nsecond\n"}).output;
    ASSERT_EQ(record.size(), 16u);

    const struct {
        const char* name;
        std::string path;
        std::string errors;
        int status;
        std::string kept;
    } cases[] = {
        {"the close fails", mount.failing_path(), "Cannot write password file -\n", 1, ""},
        {"the close succeeds", mount.working_path(), "", 0, record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::Run run{"secret\nsecond\n"};
        run.output_kind = Output::named_file;
        run.output_path = c.path;
        const Outcome outcome = run_pwrecord(run);
        EXPECT_EQ(outcome.errors, c.errors);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.output, c.kept);
    }
}

}  // namespace
