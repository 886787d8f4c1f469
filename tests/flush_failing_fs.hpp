// SPDX-License-Identifier: MIT
// A file system that reports a write error only when the file is closed,
// as NFS or a FUSE server does with a full disk or an exceeded quota: a
// FUSE file system served from a thread of the test, with two files.
#pragma once

#include <optional>
#include <string>
#include <thread>

#include "test_support/files.hpp"

struct fuse;

class FlushFailingMount {
public:
    // Mounts on a fresh folder. mounted() is false, and why() says why,
    // where the machine cannot mount it (no /dev/fuse, no right to mount).
    FlushFailingMount();
    ~FlushFailingMount();
    FlushFailingMount(const FlushFailingMount&) = delete;
    FlushFailingMount& operator=(const FlushFailingMount&) = delete;

    bool mounted() const { return fs_ != nullptr; }
    const std::string& why() const { return why_; }

    // Both files exist and are empty at first. What is written to "failing"
    // is dropped at the next close, which fails with EIO; what is written
    // to "working" is kept at the next close, which succeeds.
    std::string failing_path() const { return directory_->path + "/failing"; }
    std::string working_path() const { return directory_->path + "/working"; }

private:
    std::optional<TemporaryDirectory> directory_;  // the mount point, removed after the unmount
    std::string why_;
    fuse* fs_ = nullptr;
    std::thread server_;
};
