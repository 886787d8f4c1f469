// SPDX-License-Identifier: MIT
// A power loss at any point of a run of pwrecord-write loses nothing: as a
// reboot finds it, DIR/passwd is the whole old record or the whole new one,
// mode 600 and OWNER's, and the new one once the run has said "changed".
//
// DIR is on a FUSE file system of the test's own that keeps apart, as a
// disk's cache does, what has been synced and what has not: fsync of a file
// makes its data, mode and owner durable, fsync of a directory its names, and
// nothing else is (the strict view of POSIX, stricter than ext4's ordered
// mode). The power goes at the Nth request that the file system sees, for
// every N of a run, and once more after the run: the program is killed,
// that request and every later one fail with EIO, and what was synced is
// what the reboot finds. The cut points are counted from the requests
// themselves, so that they follow the program wherever its calls change.
//
// The kernel sends O_TMPFILE as a request of its own, FUSE_TMPFILE, which
// libfuse answers with ENOSYS, having no call for it (3.14) or none set;
// the program then sees EOPNOTSUPP and makes a named file. Where a case
// wants the unnamed file, the test answers the request itself, so that
// both of the program's ways are cut.

#define FUSE_USE_VERSION 34
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/child_process.hpp"
#include "test_support/files.hpp"
#include "test_support/run_command.hpp"
#include "test_support/run_program.hpp"

// libfuse's own memory is left to libfuse, as in tests/fuse_owner_test.cpp.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfuse3.so\n"; }

namespace {

// OWNER, given as 1234:1234: a file that the reboot finds as its maker,
// root, made it shows a lost fchown.
constexpr uid_t owner_id = 1234;
constexpr char owner_argument[] = "1234:1234";

// What an inode is, to the running system or to a reboot.
struct InodeState {
    mode_t mode = 0;  // type and permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    std::string data;                           // a file's
    std::map<std::string, fuse_ino_t> entries;  // a directory's
};

struct Inode {
    InodeState now;
    // What a reboot finds: data, mode and owner as the last fsync left
    // them, names as the last fsync of the directory left them; until then,
    // the inode as it was made.
    InodeState synced;
    nlink_t links = 0;  // its names, now
};

// The file system: inodes by number, none ever freed, as a name that was
// synced may still lead to one that has lost its last name since.
struct Model {
    std::map<fuse_ino_t, Inode> inodes;
    fuse_ino_t next = FUSE_ROOT_ID;
    int unnamed_files_made = 0, named_files_made = 0;

    fuse_ino_t make(mode_t mode, uid_t uid, gid_t gid) {
        Inode& inode = inodes[next];
        inode.now.mode = mode;
        inode.now.uid = uid;
        inode.now.gid = gid;
        inode.synced = inode.now;
        return next++;
    }
    Inode* find(fuse_ino_t ino) {
        const auto found = inodes.find(ino);
        return found == inodes.end() ? nullptr : &found->second;
    }
    Inode* directory(fuse_ino_t ino) {
        Inode* inode = find(ino);
        return inode != nullptr && S_ISDIR(inode->now.mode) ? inode : nullptr;
    }
};

Model& model_of(fuse_req_t req) { return *static_cast<Model*>(fuse_req_userdata(req)); }

// An error, or 0 for a request that needs no more than that it was done.
void answer(fuse_req_t req, int error) { fuse_reply_err(req, error); }

struct stat attributes_of(fuse_ino_t ino, const Inode& inode) {
    struct stat status {};
    status.st_ino = ino;
    status.st_mode = inode.now.mode;
    status.st_nlink = S_ISDIR(inode.now.mode) ? 2 : inode.links;
    status.st_uid = inode.now.uid;
    status.st_gid = inode.now.gid;
    status.st_size = static_cast<off_t>(inode.now.data.size());
    status.st_blksize = 4096;
    status.st_blocks = static_cast<blkcnt_t>((inode.now.data.size() + 511) / 512);
    return status;
}

// Timeouts of 0: the kernel asks again each time, so that a run's requests
// are the same from one run to the next.
fuse_entry_param entry_of(Model& model, fuse_ino_t ino) {
    fuse_entry_param entry{};
    entry.ino = ino;
    entry.generation = 1;
    entry.attr = attributes_of(ino, model.inodes.at(ino));
    return entry;
}

void reply_entry(fuse_req_t req, fuse_ino_t ino) {
    const fuse_entry_param entry = entry_of(model_of(req), ino);
    fuse_reply_entry(req, &entry);
}

void reply_attributes(fuse_req_t req, fuse_ino_t ino) {
    const struct stat status = attributes_of(ino, model_of(req).inodes.at(ino));
    fuse_reply_attr(req, &status, 0);
}

// A new inode named name in parent, or 0 with error set.
fuse_ino_t add(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, int& error) {
    Model& model = model_of(req);
    Inode* directory = model.directory(parent);
    if (directory == nullptr) {
        error = ENOTDIR;
        return 0;
    }
    if (directory->now.entries.count(name) != 0) {
        error = EEXIST;
        return 0;
    }
    const fuse_ctx* caller = fuse_req_ctx(req);
    const fuse_ino_t ino = model.make(mode, caller->uid, caller->gid);
    model.inodes.at(ino).links = 1;
    model.directory(parent)->now.entries[name] = ino;
    if (S_ISREG(mode)) ++model.named_files_made;
    return ino;
}

void look_up(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Inode* directory = model_of(req).directory(parent);
    if (directory == nullptr) return answer(req, ENOTDIR);
    const auto found = directory->now.entries.find(name);
    if (found == directory->now.entries.end()) return answer(req, ENOENT);
    reply_entry(req, found->second);
}

void get_attributes(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (model_of(req).find(ino) == nullptr) return answer(req, ENOENT);
    reply_attributes(req, ino);
}

void set_attributes(fuse_req_t req, fuse_ino_t ino, struct stat* wanted, int to_set, fuse_file_info*) {
    Inode* inode = model_of(req).find(ino);
    if (inode == nullptr) return answer(req, ENOENT);
    if ((to_set & FUSE_SET_ATTR_MODE) != 0) inode->now.mode = (inode->now.mode & S_IFMT) | (wanted->st_mode & 07777);
    if ((to_set & FUSE_SET_ATTR_UID) != 0) inode->now.uid = wanted->st_uid;
    if ((to_set & FUSE_SET_ATTR_GID) != 0) inode->now.gid = wanted->st_gid;
    if ((to_set & FUSE_SET_ATTR_SIZE) != 0) inode->now.data.resize(static_cast<size_t>(wanted->st_size));
    reply_attributes(req, ino);
}

void make_node(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
    if (!S_ISREG(mode)) return answer(req, EPERM);
    int error = 0;
    const fuse_ino_t ino = add(req, parent, name, mode, error);
    if (ino == 0) return answer(req, error);
    reply_entry(req, ino);
}

void make_directory(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    int error = 0;
    const fuse_ino_t ino = add(req, parent, name, S_IFDIR | (mode & 07777), error);
    if (ino == 0) return answer(req, error);
    reply_entry(req, ino);
}

void create_file(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* file) {
    Model& model = model_of(req);
    Inode* directory = model.directory(parent);
    if (directory == nullptr) return answer(req, ENOTDIR);
    const auto found = directory->now.entries.find(name);
    fuse_ino_t ino = 0;
    if (found != directory->now.entries.end()) {
        if ((file->flags & O_EXCL) != 0) return answer(req, EEXIST);
        ino = found->second;
        if ((file->flags & O_TRUNC) != 0) model.inodes.at(ino).now.data.clear();
    } else {
        int error = 0;
        ino = add(req, parent, name, S_IFREG | (mode & 07777), error);
        if (ino == 0) return answer(req, error);
    }
    const fuse_entry_param entry = entry_of(model, ino);
    fuse_reply_create(req, &entry, file);
}

void remove_file(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Model& model = model_of(req);
    Inode* directory = model.directory(parent);
    if (directory == nullptr) return answer(req, ENOTDIR);
    const auto found = directory->now.entries.find(name);
    if (found == directory->now.entries.end()) return answer(req, ENOENT);
    Inode& inode = model.inodes.at(found->second);
    if (S_ISDIR(inode.now.mode)) return answer(req, EISDIR);
    --inode.links;
    directory->now.entries.erase(found);
    answer(req, 0);
}

void remove_directory(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Model& model = model_of(req);
    Inode* directory = model.directory(parent);
    if (directory == nullptr) return answer(req, ENOTDIR);
    const auto found = directory->now.entries.find(name);
    if (found == directory->now.entries.end()) return answer(req, ENOENT);
    const Inode& inode = model.inodes.at(found->second);
    if (!S_ISDIR(inode.now.mode)) return answer(req, ENOTDIR);
    if (!inode.now.entries.empty()) return answer(req, ENOTEMPTY);
    directory->now.entries.erase(found);
    answer(req, 0);
}

void rename_node(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent, const char* new_name,
                 unsigned int flags) {
    Model& model = model_of(req);
    Inode* from = model.directory(parent);
    Inode* to = model.directory(new_parent);
    if (from == nullptr || to == nullptr) return answer(req, ENOTDIR);
    if ((flags & ~RENAME_NOREPLACE) != 0) return answer(req, EINVAL);
    const auto found = from->now.entries.find(name);
    if (found == from->now.entries.end()) return answer(req, ENOENT);
    const fuse_ino_t ino = found->second;
    const auto replaced = to->now.entries.find(new_name);
    if (replaced != to->now.entries.end()) {
        if ((flags & RENAME_NOREPLACE) != 0) return answer(req, EEXIST);
        if (replaced->second == ino) return answer(req, 0);
        Inode& old = model.inodes.at(replaced->second);
        const bool moving_directory = S_ISDIR(model.inodes.at(ino).now.mode);
        if (S_ISDIR(old.now.mode) != moving_directory) return answer(req, moving_directory ? ENOTDIR : EISDIR);
        if (!old.now.entries.empty()) return answer(req, ENOTEMPTY);
        --old.links;
    }
    from->now.entries.erase(found);
    to->now.entries[new_name] = ino;
    answer(req, 0);
}

void link_node(fuse_req_t req, fuse_ino_t ino, fuse_ino_t new_parent, const char* new_name) {
    Model& model = model_of(req);
    Inode* to = model.directory(new_parent);
    Inode* inode = model.find(ino);
    if (to == nullptr || inode == nullptr) return answer(req, ENOENT);
    if (S_ISDIR(inode->now.mode)) return answer(req, EPERM);
    if (to->now.entries.count(new_name) != 0) return answer(req, EEXIST);
    to->now.entries[new_name] = ino;
    ++inode->links;
    reply_entry(req, ino);
}

void open_node(fuse_req_t req, fuse_ino_t ino, fuse_file_info* file) {
    Inode* inode = model_of(req).find(ino);
    if (inode == nullptr) return answer(req, ENOENT);
    if ((file->flags & O_TRUNC) != 0 && S_ISREG(inode->now.mode)) inode->now.data.clear();
    fuse_reply_open(req, file);
}

void read_bytes(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    Inode* inode = model_of(req).find(ino);
    if (inode == nullptr) return answer(req, ENOENT);
    const std::string& data = inode->now.data;
    const size_t start = std::min(data.size(), static_cast<size_t>(offset));
    fuse_reply_buf(req, data.data() + start, std::min(size, data.size() - start));
}

void write_bytes(fuse_req_t req, fuse_ino_t ino, const char* bytes, size_t size, off_t offset, fuse_file_info*) {
    Inode* inode = model_of(req).find(ino);
    if (inode == nullptr) return answer(req, ENOENT);
    std::string& data = inode->now.data;
    if (data.size() < static_cast<size_t>(offset) + size) data.resize(static_cast<size_t>(offset) + size);
    data.replace(static_cast<size_t>(offset), size, bytes, size);
    fuse_reply_write(req, size);
}

void nothing_to_do(fuse_req_t req, fuse_ino_t, fuse_file_info*) { answer(req, 0); }

// fdatasync keeps the data alone; fsync the mode and owner too.
void sync_file(fuse_req_t req, fuse_ino_t ino, int data_only, fuse_file_info*) {
    Inode* inode = model_of(req).find(ino);
    if (inode == nullptr) return answer(req, ENOENT);
    inode->synced.data = inode->now.data;
    if (data_only == 0) {
        inode->synced.mode = inode->now.mode;
        inode->synced.uid = inode->now.uid;
        inode->synced.gid = inode->now.gid;
    }
    answer(req, 0);
}

void open_directory(fuse_req_t req, fuse_ino_t ino, fuse_file_info* file) {
    if (model_of(req).directory(ino) == nullptr) return answer(req, ENOTDIR);
    fuse_reply_open(req, file);
}

void read_directory(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    Model& model = model_of(req);
    const Inode* directory = model.directory(ino);
    if (directory == nullptr) return answer(req, ENOTDIR);
    std::vector<std::pair<std::string, fuse_ino_t>> names = {{".", ino}, {"..", ino}};
    for (const auto& [name, entry] : directory->now.entries) names.emplace_back(name, entry);
    std::string reply(size, '\0');
    size_t used = 0;
    for (size_t i = static_cast<size_t>(offset); i < names.size(); ++i) {
        const struct stat status = attributes_of(names[i].second, model.inodes.at(names[i].second));
        const size_t wanted = fuse_add_direntry(req, reply.data() + used, size - used, names[i].first.c_str(), &status,
                                                static_cast<off_t>(i + 1));
        if (wanted > size - used) break;
        used += wanted;
    }
    fuse_reply_buf(req, reply.data(), used);
}

void sync_directory(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
    Inode* directory = model_of(req).directory(ino);
    if (directory == nullptr) return answer(req, ENOTDIR);
    directory->synced.entries = directory->now.entries;
    answer(req, 0);
}

// Left out, libfuse answers ENOSYS: extended attributes (the kernel then
// says EOPNOTSUPP), access, locks (the kernel's own), statfs (libfuse's).
fuse_lowlevel_ops operations() {
    fuse_lowlevel_ops ops{};
    ops.lookup = look_up;
    ops.getattr = get_attributes;
    ops.setattr = set_attributes;
    ops.mknod = make_node;
    ops.mkdir = make_directory;
    ops.unlink = remove_file;
    ops.rmdir = remove_directory;
    ops.rename = rename_node;
    ops.link = link_node;
    ops.open = open_node;
    ops.read = read_bytes;
    ops.write = write_bytes;
    ops.flush = nothing_to_do;
    ops.release = nothing_to_do;
    ops.fsync = sync_file;
    ops.opendir = open_directory;
    ops.readdir = read_directory;
    ops.releasedir = nothing_to_do;
    ops.fsyncdir = sync_directory;
    ops.create = create_file;
    return ops;
}

// The requests that a run may make, by name, for the messages.
constexpr std::pair<uint32_t, const char*> request_names[] = {
    {FUSE_LOOKUP, "LOOKUP"},     {FUSE_GETATTR, "GETATTR"},
    {FUSE_SETATTR, "SETATTR"},   {FUSE_MKNOD, "MKNOD"},
    {FUSE_MKDIR, "MKDIR"},       {FUSE_UNLINK, "UNLINK"},
    {FUSE_RMDIR, "RMDIR"},       {FUSE_RENAME, "RENAME"},
    {FUSE_RENAME2, "RENAME2"},   {FUSE_LINK, "LINK"},
    {FUSE_OPEN, "OPEN"},         {FUSE_READ, "READ"},
    {FUSE_WRITE, "WRITE"},       {FUSE_STATFS, "STATFS"},
    {FUSE_RELEASE, "RELEASE"},   {FUSE_FSYNC, "FSYNC"},
    {FUSE_GETXATTR, "GETXATTR"}, {FUSE_REMOVEXATTR, "REMOVEXATTR"},
    {FUSE_FLUSH, "FLUSH"},       {FUSE_OPENDIR, "OPENDIR"},
    {FUSE_READDIR, "READDIR"},   {FUSE_RELEASEDIR, "RELEASEDIR"},
    {FUSE_FSYNCDIR, "FSYNCDIR"}, {FUSE_ACCESS, "ACCESS"},
    {FUSE_CREATE, "CREATE"},     {FUSE_READDIRPLUS, "READDIRPLUS"},
    {FUSE_LSEEK, "LSEEK"},       {FUSE_TMPFILE, "TMPFILE"}};

std::string describe_request(uint32_t opcode) {
    for (const auto& [number, name] : request_names)
        if (number == opcode) return name;
    return "request " + std::to_string(opcode);
}

// DIR/passwd as a reboot finds it.
struct SyncedFile {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::string data;
};

// The file system mounted on a scratch directory of root's, mode 755, with
// DIR, "/service", root's and mode 755 in it, and an old passwd, mode 600
// and OWNER's, if there is one; all of it synced. The power goes at
// request cut_at of the run, or when the test cuts it.
class CachedDisk {
public:
    CachedDisk(bool unnamed_files, const std::optional<std::string>& old_record, size_t cut_at)
        : unnamed_files_(unnamed_files), cut_at_(cut_at) {
        const fuse_ino_t root = model_.make(S_IFDIR | 0755, 0, 0);
        const fuse_ino_t dir = model_.make(S_IFDIR | 0755, 0, 0);
        model_.inodes.at(root).now.entries["service"] = dir;
        if (old_record) {
            const fuse_ino_t old = model_.make(S_IFREG | 0600, owner_id, owner_id);
            model_.inodes.at(old).now.data = *old_record;
            model_.inodes.at(old).links = 1;
            model_.inodes.at(dir).now.entries["passwd"] = old;
        }
        for (auto& [ino, inode] : model_.inodes) inode.synced = inode.now;

        if (chmod(scratch_.path.c_str(), 0755) != 0) {
            why_ = std::string("cannot make the mount point's mode 755: ") + std::strerror(errno);
            return;
        }
        char program_name[] = "power_loss_test";
        char* argv[] = {program_name, nullptr};
        fuse_args args = FUSE_ARGS_INIT(1, argv);
        const fuse_lowlevel_ops ops = operations();
        session_ = fuse_session_new(&args, &ops, sizeof ops, &model_);
        fuse_opt_free_args(&args);
        if (session_ == nullptr) {
            why_ = "libfuse cannot start a session";
            return;
        }
        if (fuse_session_mount(session_, scratch_.path.c_str()) != 0) {
            why_ = "this machine does not let the test mount a FUSE file system";
            fuse_session_destroy(session_);
            session_ = nullptr;
            return;
        }
        server_ = std::thread([this] { serve(); });
    }

    ~CachedDisk() {
        if (session_ == nullptr) return;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        program_started_.notify_all();
        // The unmount ends the connection, which ends the loop.
        fuse_session_exit(session_);
        umount2(scratch_.path.c_str(), MNT_DETACH);
        server_.join();
        fuse_session_destroy(session_);
    }
    CachedDisk(const CachedDisk&) = delete;
    CachedDisk& operator=(const CachedDisk&) = delete;

    bool mounted() const { return session_ != nullptr; }
    const std::string& why() const { return why_; }
    std::string dir() const { return scratch_.path + "/service"; }

    // The program that the cut kills.
    void run_by(pid_t program) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            program_ = program;
        }
        program_started_.notify_all();
    }

    // Cuts the power now, once the run has ended; false when the cut had
    // come already. A request that comes later (the release of a file that
    // the program's exit closed) fails as every one after a cut does.
    bool cut_unless_cut() {
        const std::lock_guard<std::mutex> hold(lock_);
        if (cut_) return false;
        cut_ = true;
        return true;
    }

    // The run's requests up to the cut, "1 LOOKUP, 2 GETATTR, ...".
    std::string requests() const {
        const std::lock_guard<std::mutex> hold(lock_);
        std::string text;
        for (size_t i = 0; i < requests_.size(); ++i)
            text += (i == 0 ? "" : ", ") + std::to_string(i + 1) + " " + describe_request(requests_[i]);
        return text;
    }
    std::string request_cut() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return cut_at_ <= requests_.size() ? describe_request(requests_[cut_at_ - 1]) : "none";
    }
    int unnamed_files_made() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return model_.unnamed_files_made;
    }
    int named_files_made() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return model_.named_files_made;
    }

    // The file at path, as a reboot finds it: through the synced names of
    // each directory, as the inode was last synced.
    std::optional<SyncedFile> synced_file(const std::string& path) const {
        const std::lock_guard<std::mutex> hold(lock_);
        fuse_ino_t ino = FUSE_ROOT_ID;
        std::istringstream names(path);
        for (std::string name; std::getline(names, name, '/');) {
            if (name.empty()) continue;
            const InodeState& directory = model_.inodes.at(ino).synced;
            const auto found = directory.entries.find(name);
            if (!S_ISDIR(directory.mode) || found == directory.entries.end()) return std::nullopt;
            ino = found->second;
        }
        const InodeState& file = model_.inodes.at(ino).synced;
        return SyncedFile{file.mode, file.uid, file.gid, file.data};
    }

private:
    // libfuse's loop, with the cut, and O_TMPFILE, before it: one request
    // at a time, the model's calls made under lock_.
    void serve() {
        fuse_buf buffer{};
        while (!fuse_session_exited(session_)) {
            const int got = fuse_session_receive_buf(session_, &buffer);
            if (got == -EINTR) continue;
            if (got <= 0) break;
            std::unique_lock<std::mutex> hold(lock_);
            handle(buffer, hold);
        }
        std::free(buffer.mem);
    }

    void handle(const fuse_buf& buffer, std::unique_lock<std::mutex>& hold) {
        fuse_in_header header;
        std::memcpy(&header, buffer.mem, sizeof header);
        switch (header.opcode) {
        case FUSE_INIT:
        case FUSE_DESTROY:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            // The connection's own, which change nothing on the disk and
            // come when the kernel likes: neither counted nor failed.
            fuse_session_process_buf(session_, &buffer);
            return;
        default:
            break;
        }
        requests_.push_back(header.opcode);
        if (!cut_ && requests_.size() == cut_at_) {
            cut_ = true;
            // Killed before the answer, the program never sees it.
            program_started_.wait(hold, [this] { return program_ > 0 || closing_; });
            if (program_ > 0) kill(program_, SIGKILL);
        }
        if (cut_) return reply_error(header.unique, EIO);
        if (header.opcode == FUSE_TMPFILE && unnamed_files_) return make_unnamed_file(header, buffer);
        fuse_session_process_buf(session_, &buffer);
    }

    // An answer that libfuse is left out of; a request that the kernel has
    // given up on (ENOENT) needs none.
    void send(const void* reply, size_t size) {
        ssize_t sent;
        do sent = write(fuse_session_fd(session_), reply, size);
        while (sent < 0 && errno == EINTR);
    }

    void reply_error(uint64_t unique, int error) {
        const fuse_out_header reply{sizeof reply, -error, unique};
        send(&reply, sizeof reply);
    }

    // FUSE_TMPFILE: a fuse_create_in (the name that follows means
    // nothing), answered as a create is.
    void make_unnamed_file(const fuse_in_header& header, const fuse_buf& buffer) {
        fuse_create_in asked{};
        if (header.len < sizeof header + sizeof asked || model_.directory(header.nodeid) == nullptr)
            return reply_error(header.unique, EINVAL);
        std::memcpy(&asked, static_cast<const char*>(buffer.mem) + sizeof header, sizeof asked);
        const fuse_ino_t ino = model_.make(S_IFREG | (asked.mode & 07777), header.uid, header.gid);
        ++model_.unnamed_files_made;
        const struct stat status = attributes_of(ino, model_.inodes.at(ino));
        struct {
            fuse_out_header header;
            fuse_entry_out entry;
            fuse_open_out open;
        } reply{};
        static_assert(sizeof reply == sizeof reply.header + sizeof reply.entry + sizeof reply.open);
        reply.header.len = sizeof reply;
        reply.header.unique = header.unique;
        reply.entry.nodeid = ino;
        reply.entry.generation = 1;
        fuse_attr& attr = reply.entry.attr;
        attr.ino = ino;
        attr.size = static_cast<uint64_t>(status.st_size);
        attr.mode = status.st_mode;
        // The kernel takes the unnamed file's one link away itself.
        attr.nlink = 1;
        attr.uid = status.st_uid;
        attr.gid = status.st_gid;
        attr.blksize = static_cast<uint32_t>(status.st_blksize);
        send(&reply, sizeof reply);
    }

    TemporaryDirectory scratch_{"pwrecord-power-loss"};  // the mount point
    const bool unnamed_files_;
    const size_t cut_at_;
    std::string why_;
    fuse_session* session_ = nullptr;
    std::thread server_;

    mutable std::mutex lock_;  // over all below
    Model model_;
    std::vector<uint32_t> requests_;
    bool cut_ = false;
    pid_t program_ = 0;
    bool closing_ = false;
    std::condition_variable program_started_;
};

// pwrecord-write DIR OWNER as root, on password, killed by the cut.
Outcome run_pwrecord_write(CachedDisk& disk, const std::string& password) {
    std::vector<std::string> command = pwrecord_command();
    command.back() = PWRECORD_WRITE_PATH;
    command.push_back(disk.dir());
    command.push_back(owner_argument);
    return run_command(command, password, {.started = [&disk](pid_t program) { disk.run_by(program); }});
}

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

enum class Found { nothing, old_record, new_record };

// What is wrong with DIR/passwd as the reboot finds it ("" for nothing);
// what it holds in found.
std::string fault_in(const std::optional<SyncedFile>& file, const std::optional<std::string>& old_record,
                     const std::string& new_record, bool said_changed, Found& found) {
    found = Found::nothing;
    if (!file) {
        if (old_record) return "passwd is gone; ";
        return said_changed ? "no passwd, though the run said changed; " : "";
    }
    std::string fault;
    if (file->mode != (S_IFREG | 0600)) {
        std::ostringstream mode;
        mode << std::oct << file->mode;
        fault += "passwd has mode " + mode.str() + "; ";
    }
    if (file->uid != owner_id || file->gid != owner_id)
        fault += "passwd is " + std::to_string(file->uid) + ":" + std::to_string(file->gid) + "'s; ";
    if (file->data == new_record)
        found = Found::new_record;
    else if (old_record && file->data == *old_record)
        found = Found::old_record;
    else if (file->data.empty())
        fault += "passwd is empty; ";
    else
        fault += "passwd holds " + hex(file->data) + ", neither record; ";
    if (said_changed && found != Found::new_record) fault += "the run said changed, but passwd is not the new record; ";
    return fault;
}

TEST(PowerLoss, LeavesTheWholeOldRecordOrTheWholeNewOneAtEveryCut) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting the FUSE file system, and running pwrecord-write on it, takes root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse to mount a FUSE file system with";
    const std::string old_record = run_pwrecord({"oldpass\n"}).output;
    const std::string new_record = run_pwrecord({"newpass\n"}).output;
    ASSERT_EQ(old_record.size(), 8u);
    ASSERT_EQ(new_record.size(), 8u);
    ASSERT_NE(old_record, new_record);

    const struct {
        const char* name;
        bool unnamed_files;  // O_TMPFILE reaches the file system
        bool old_file;
    } cases[] = {
        {"O_TMPFILE, an old passwd", true, true},
        {"O_TMPFILE, no old passwd", true, false},
        {"no O_TMPFILE (EOPNOTSUPP): a named file, an old passwd", false, true},
        {"no O_TMPFILE (EOPNOTSUPP): a named file, no old passwd", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> old = c.old_file ? std::optional<std::string>(old_record) : std::nullopt;
        int before = 0, after = 0;  // cuts that left the old state, the new record
        bool ended = false, faulty = false;
        size_t cut_at = 1;
        for (; !ended; ++cut_at) {
            ASSERT_LT(cut_at, 1000u) << "the run never ended before the cut";
            CachedDisk disk(c.unnamed_files, old, cut_at);
            if (!disk.mounted()) GTEST_SKIP() << disk.why();
            const Outcome run = run_pwrecord_write(disk, "newpass\n");
            ended = disk.cut_unless_cut();
            const bool said_changed = run.status == 0 && run.output == "changed\n";
            if (ended) {
                // The whole run, uncut: it must have written, on its way.
                ASSERT_TRUE(said_changed) << "status " << run.status << ", " << run.errors;
                EXPECT_EQ(disk.unnamed_files_made(), c.unnamed_files ? 1 : 0);
                EXPECT_EQ(disk.named_files_made(), c.unnamed_files ? 0 : 1);
            }
            Found found;
            const std::string fault =
                fault_in(disk.synced_file("/service/passwd"), old, new_record, said_changed, found);
            if (!fault.empty()) {
                ADD_FAILURE() << fault << "at "
                              << (ended ? "the cut after the run"
                                        : "the cut at request " + std::to_string(cut_at) + ", " + disk.request_cut())
                              << "; the run: status " << run.status << ", " << run.errors
                              << "; its requests: " << disk.requests();
                faulty = true;
                break;
            }
            (found == Found::new_record ? after : before) += 1;
        }
        if (faulty) continue;
        std::cout << c.name << ": " << cut_at - 1 << " cuts, " << cut_at - 2 << " of them at a request\n";
        // The cuts came on both sides of the rename's sync.
        EXPECT_GT(before, 0);
        EXPECT_GT(after, 0);
    }
}

}  // namespace
