// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/password_record.hpp"
#include "app/record_output.hpp"
#include "test_support/descriptors.hpp"
#include "test_support/files.hpp"

// This test program has its own close in front of the C library's (linked
// with -Wl,--wrap=close): it closes, then fails with EIO, for a descriptor
// of the file named here, as a file system that reports a write error only
// at close (NFS, a FUSE flush) does.
std::string failing_close_path;

// Its fchmod likewise fails with EPERM for the file named here, as it does
// for a file that someone else owns and lets us write.
std::string failing_fchmod_path;

namespace {

bool names(int fd, const std::string& path) {
    if (path.empty()) return false;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length > 0 && std::string(target, static_cast<std::size_t>(length)) == path;
}

}  // namespace

extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd) {
    if (names(fd, failing_close_path)) {
        __real_close(fd);
        errno = EIO;
        return -1;
    }
    return __real_close(fd);
}

extern "C" int __real_fchmod(int fd, mode_t mode);
extern "C" int __wrap_fchmod(int fd, mode_t mode) {
    if (names(fd, failing_fchmod_path)) {
        errno = EPERM;
        return -1;
    }
    return __real_fchmod(fd, mode);
}

namespace {

// A record of two blocks, as the program builds it under this build's key.
std::string two_block_record() {
    const char first[PASSWORD_BUFFER_SIZE] = "secret";
    const char second[PASSWORD_BUFFER_SIZE] = "second";
    std::uint8_t bytes[PASSWORD_RECORD_MAX];
    const std::size_t length = build_password_record(first, second, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

class NamedDestination : public ::testing::Test {
protected:
    static mode_t mode_of(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    static void put(const std::string& path, const std::string& content, mode_t mode) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        write_whole(fd, content);
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // Writes the record and returns what it said on standard error.
    std::string write_expecting(const std::string& path, std::size_t length, bool success) const {
        const auto* record = reinterpret_cast<const std::uint8_t*>(expected_record.data());
        StderrCapture errors;
        EXPECT_EQ(write_password_record(path.c_str(), record, length), success) << path;
        return errors.text();
    }

    const std::string expected_record = two_block_record();
    const TemporaryDirectory directory{"pwrecord-output"};
    const std::string directory_ = directory.path;
    const std::string path_ = directory_ + "/record";
};

TEST_F(NamedDestination, ANewFileIsOwnerOnlyWhateverTheUmask) {
    const mode_t saved = umask(0);
    const std::string errors = write_expecting(path_, 16, true);
    umask(saved);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(mode_of(path_), 0600u);
    EXPECT_EQ(read_file(path_), expected_record);
}

TEST_F(NamedDestination, AnExistingFileIsMadeOwnerOnlyAndReplaced) {
    put(path_, "an older and longer content", 0644);
    EXPECT_EQ(write_expecting(path_, 8, true), "");
    EXPECT_EQ(mode_of(path_), 0600u);
    EXPECT_EQ(read_file(path_), expected_record.substr(0, 8));
}

TEST_F(NamedDestination, AnUnopenablePathIsReported) {
    const std::string unopenable[] = {directory_ + "/missing/record", directory_};
    for (const auto& path : unopenable)
        EXPECT_EQ(write_expecting(path, 16, false), "Cannot write password file " + path + "\n");
}

TEST_F(NamedDestination, AFailedWriteIsReportedAndADeviceKeepsItsMode) {
    const mode_t before = mode_of("/dev/full");
    EXPECT_EQ(write_expecting("/dev/full", 16, false), "Cannot write password file /dev/full\n");
    EXPECT_EQ(mode_of("/dev/full"), before);
}

TEST_F(NamedDestination, AShortWriteIsReported) {
    // A file size limit of 4 bytes: the write stops half-way, then fails.
    rlimit saved_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_limit;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string errors = write_expecting(path_, 8, false);
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(errors, "Cannot write password file " + path_ + "\n");
    EXPECT_EQ(read_file(path_), expected_record.substr(0, 4));
}

TEST_F(NamedDestination, AFailedCloseIsReported) {
    failing_close_path = path_;
    const std::string errors = write_expecting(path_, 16, false);
    failing_close_path.clear();
    EXPECT_EQ(errors, "Cannot write password file " + path_ + "\n");
    EXPECT_EQ(read_file(path_), expected_record) << "the write itself went through";
}

TEST_F(NamedDestination, AFileThatCannotBeMadeOwnerOnlyIsLeftAsItWas) {
    put(path_, "an older content", 0644);
    failing_fchmod_path = path_;
    const std::string errors = write_expecting(path_, 16, false);
    failing_fchmod_path.clear();
    EXPECT_EQ(errors, "Cannot write password file " + path_ + "\n");
    EXPECT_EQ(read_file(path_), "an older content") << "the record went into a file others may read";
    EXPECT_EQ(mode_of(path_), 0644u);
}

}  // namespace
