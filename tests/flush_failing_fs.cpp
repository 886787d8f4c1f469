// SPDX-License-Identifier: MIT
#define FUSE_USE_VERSION 31
#include "flush_failing_fs.hpp"

#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

namespace {

// A file's bytes: those kept by a close, and those written since.
struct File {
    std::string kept;
    // Appended to by write_file and emptied by flush_file; read_file never serves these bytes.
    std::string pending;
};

// Only the server thread touches them, between the mount and the unmount.
File failing;
File working;

// FUSE hands over paths that start at the mount point, hence the leading slash. Null means no such
// file, which the callbacks turn into ENOENT.
File* file_at(std::string_view path) {
    if (path == "/failing") return &failing;
    if (path == "/working") return &working;
    return nullptr;
}

int get_attributes(const char* path, struct stat* status, fuse_file_info*) {
    *status = {};
    status->st_uid = getuid();
    status->st_gid = getgid();
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    const File* file = file_at(path);
    if (file == nullptr) return -ENOENT;
    status->st_mode = S_IFREG | 0644;
    status->st_nlink = 1;
    // Bytes not yet flushed count too: after a write of 5 bytes to an empty file the size is 5,
    // though a read finds nothing until the flush.
    status->st_size = static_cast<off_t>(file->kept.size() + file->pending.size());
    return 0;
}

int open_file(const char* path, fuse_file_info*) { return file_at(path) != nullptr ? 0 : -ENOENT; }

int truncate_file(const char* path, off_t size, fuse_file_info*) {
    File* file = file_at(path);
    if (file == nullptr) return -ENOENT;
    if (size != 0) return -EOPNOTSUPP;
    *file = {};
    return 0;
}

int write_file(const char* path, const char* bytes, size_t size, off_t, fuse_file_info*) {
    File* file = file_at(path);
    if (file == nullptr) return -ENOENT;
    // The offset is not looked at: bytes are joined in the order they arrive, which matches the
    // file only for a writer that goes from start to end.
    file->pending.append(bytes, size);
    return static_cast<int>(size);
}

int read_file(const char* path, char* bytes, size_t size, off_t offset, fuse_file_info*) {
    const File* file = file_at(path);
    if (file == nullptr) return -ENOENT;
    const std::string& kept = file->kept;
    // At or past the end, 0 means end of file; returning here also keeps the unsigned subtraction
    // below from wrapping. With 10 bytes kept, a read of 4096 at offset 8 gives 2.
    if (static_cast<size_t>(offset) >= kept.size()) return 0;
    const size_t count = std::min(size, kept.size() - static_cast<size_t>(offset));
    std::memcpy(bytes, kept.data() + offset, count);
    return static_cast<int>(count);
}

// Called at every close of a descriptor of the file.
int flush_file(const char* path, fuse_file_info*) {
    File* file = file_at(path);
    if (file == nullptr) return -ENOENT;
    // Noted before the clearing below. Only a close with bytes pending fails: after a write the
    // first flush answers EIO and the next one 0, and a descriptor that was only read closes
    // without error.
    const bool wrote = !file->pending.empty();
    if (file == &failing) {
        file->pending.clear();
        return wrote ? -EIO : 0;
    }
    file->kept += file->pending;
    file->pending.clear();
    return 0;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.getattr = get_attributes;
    ops.open = open_file;
    ops.truncate = truncate_file;
    ops.write = write_file;
    ops.read = read_file;
    ops.flush = flush_file;
    return ops;
}

}  // namespace

// Each early return leaves fs_ null and a reason in why_, so mounted() is false and the destructor
// has nothing to undo.
FlushFailingMount::FlushFailingMount() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = "no /dev/fuse to mount a FUSE file system with";
        return;
    }
    try {
        directory_.emplace("pwrecord-fuse");
    } catch (const std::exception& error) {
        why_ = error.what();
        return;
    }
    // The two files are globals and outlive a mount, so a later mount in the same process would
    // otherwise start with the bytes of the earlier one.
    failing = {};
    working = {};
    char program_name[] = "flush_failing_fs";
    char* argv[] = {program_name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    const fuse_operations ops = operations();
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);  // fuse_new may have added to them
    if (fs == nullptr || fuse_mount(fs, directory_->path.c_str()) != 0) {
        why_ = "this machine does not let the test mount a FUSE file system";
        // fuse_new may have succeeded and only the mount failed; the handle is then released here,
        // because the destructor returns early while fs_ is null.
        if (fs != nullptr) fuse_destroy(fs);
        directory_.reset();
        return;
    }
    fs_ = fs;
    // fuse_loop handles one request at a time, so the callbacks need no lock. The lambda holds the
    // handle itself and does not touch this object.
    server_ = std::thread([fs] { fuse_loop(fs); });
}

FlushFailingMount::~FlushFailingMount() {
    if (fs_ == nullptr) return;
    // The unmount ends the connection, which ends the loop.
    fuse_exit(fs_);
    fuse_unmount(fs_);
    // The thread uses the handle until its loop returns, so it must be joined before the handle is
    // destroyed.
    server_.join();
    fuse_destroy(fs_);
}
