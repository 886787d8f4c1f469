// SPDX-License-Identifier: MIT
// DIR on a FUSE file system whose daemon says that root owns its directories:
// such a daemon answers for whatever it likes, so pwrecord-write must take
// the word of none but root's and the invoking user's. The mount's user
// (user_id in /proc/self/mountinfo) is the daemon's; the test mounts its
// own file system, served from a thread of its own, with /dev/fuse opened
// and mount(2) called by the test itself, so that it can give the mount
// any user. The file system takes every create and write, and notes each,
// so that pwrecord-write would write there but for its check.

#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/child_process.hpp"
#include "test_support/files.hpp"
#include "test_support/fuse_mount.hpp"
#include "test_support/run_command.hpp"
#include "test_support/run_program.hpp"

// libfuse's own memory (such as its per-thread context, which it allocates
// while a request is served) is left to libfuse: a sanitizer build's leak
// check passes over it, as it once found 120 bytes there after the test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfuse3.so\n"; }

namespace {

constexpr uid_t other_user = 65534;  // nobody
constexpr uid_t root_user = 0;
constexpr uid_t as_the_test = static_cast<uid_t>(-1);

// The file system's nodes by path ("/" its root), and the changes asked
// of it. The server thread works on them while a run goes on; the test
// reads them once it has ended.
struct Node {
    mode_t type = S_IFREG;  // S_IFDIR, S_IFREG or S_IFLNK
    mode_t mode = 0;
    std::string bytes;  // a file's content, a symlink's target
    uid_t owner = 0;    // who made it, or was given it by chown
};
std::mutex nodes_lock;
std::map<std::string, Node> nodes;
std::vector<std::string> changes_asked;

Node* node_at(const char* path) {
    const auto found = nodes.find(path);
    return found == nodes.end() ? nullptr : &found->second;
}

// A change that reached the file system: "create /passwd.AbCdEf".
void note(const char* what, const char* path) { changes_asked.push_back(std::string(what) + " " + path); }

int get_attributes(const char* path, struct stat* status, fuse_file_info*) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    const Node* node = node_at(path);
    if (node == nullptr) return -ENOENT;
    *status = {};
    // The directories and symlink it starts with root's, whoever runs the
    // daemon; what a run makes its maker's, so that the maker may work on
    // it as on a file or directory of its own.
    status->st_uid = node->owner;
    status->st_gid = 0;
    status->st_mode = node->type | (node->type == S_IFLNK ? 0777 : node->mode & 07777);
    status->st_nlink = node->type == S_IFDIR ? 2 : 1;
    status->st_size = static_cast<off_t>(node->bytes.size());
    return 0;
}

int make_file(const char* path, mode_t mode) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("create", path);
    if (node_at(path) != nullptr) return -EEXIST;
    nodes[path] = Node{S_IFREG, mode, "", fuse_get_context()->uid};
    return 0;
}

int create_file(const char* path, mode_t mode, fuse_file_info*) { return make_file(path, mode); }

int make_node(const char* path, mode_t mode, dev_t) { return S_ISREG(mode) ? make_file(path, mode) : -EPERM; }

int make_directory(const char* path, mode_t mode) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("mkdir", path);
    if (node_at(path) != nullptr) return -EEXIST;
    nodes[path] = Node{S_IFDIR, mode, "", fuse_get_context()->uid};
    return 0;
}

int remove_directory(const char* path) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("rmdir", path);
    const std::string inside = std::string(path) + "/";
    for (const auto& [name, node] : nodes)
        if (name.compare(0, inside.size(), inside) == 0) return -ENOTEMPTY;
    return nodes.erase(path) != 0 ? 0 : -ENOENT;
}

int open_file(const char* path, fuse_file_info*) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    return node_at(path) != nullptr ? 0 : -ENOENT;
}

int read_link(const char* path, char* target, size_t size) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    const Node* node = node_at(path);
    if (node == nullptr) return -ENOENT;
    if (node->type != S_IFLNK || size == 0) return -EINVAL;
    const size_t count = std::min(size - 1, node->bytes.size());
    std::memcpy(target, node->bytes.data(), count);
    target[count] = '\0';
    return 0;
}

int read_file_bytes(const char* path, char* bytes, size_t size, off_t offset, fuse_file_info*) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    const Node* node = node_at(path);
    if (node == nullptr) return -ENOENT;
    if (static_cast<size_t>(offset) >= node->bytes.size()) return 0;
    const size_t count = std::min(size, node->bytes.size() - static_cast<size_t>(offset));
    std::memcpy(bytes, node->bytes.data() + offset, count);
    return static_cast<int>(count);
}

int write_file_bytes(const char* path, const char* bytes, size_t size, off_t offset, fuse_file_info*) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("write", path);
    Node* node = node_at(path);
    if (node == nullptr) return -ENOENT;
    if (node->bytes.size() < static_cast<size_t>(offset) + size) node->bytes.resize(static_cast<size_t>(offset) + size);
    node->bytes.replace(static_cast<size_t>(offset), size, bytes, size);
    return static_cast<int>(size);
}

int truncate_file(const char* path, off_t size, fuse_file_info*) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("truncate", path);
    Node* node = node_at(path);
    if (node == nullptr) return -ENOENT;
    node->bytes.resize(static_cast<size_t>(size));
    return 0;
}

int change_mode(const char* path, mode_t mode, fuse_file_info*) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("chmod", path);
    Node* node = node_at(path);
    if (node == nullptr) return -ENOENT;
    node->mode = mode;
    return 0;
}

int change_owner(const char* path, uid_t owner, gid_t, fuse_file_info*) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("chown", path);
    Node* node = node_at(path);
    if (node == nullptr) return -ENOENT;
    if (owner != static_cast<uid_t>(-1)) node->owner = owner;
    return 0;
}

int rename_node(const char* from, const char* to, unsigned int) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("rename", from);
    const Node* node = node_at(from);
    if (node == nullptr) return -ENOENT;
    if (node->type != S_IFREG) return -EXDEV;
    nodes[to] = *node;
    nodes.erase(from);
    return 0;
}

int link_node(const char* from, const char* to) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("link", to);
    const Node* node = node_at(from);
    if (node == nullptr) return -ENOENT;
    nodes[to] = *node;
    return 0;
}

int remove_file(const char* path) {
    const std::lock_guard<std::mutex> hold(nodes_lock);
    note("unlink", path);
    return nodes.erase(path) != 0 ? 0 : -ENOENT;
}

int sync_file(const char*, int, fuse_file_info*) { return 0; }

fuse_operations operations() {
    fuse_operations ops{};
    ops.getattr = get_attributes;
    ops.readlink = read_link;
    ops.create = create_file;
    ops.mknod = make_node;
    ops.open = open_file;
    ops.read = read_file_bytes;
    ops.write = write_file_bytes;
    ops.truncate = truncate_file;
    ops.chmod = change_mode;
    ops.chown = change_owner;
    ops.rename = rename_node;
    ops.link = link_node;
    ops.unlink = remove_file;
    ops.mkdir = make_directory;
    ops.rmdir = remove_directory;
    ops.fsync = sync_file;
    ops.fsyncdir = sync_file;
    return ops;
}

// The file system, with its root, a directory "/directory" in it and a symlink
// "/link" to link_target, mounted for user: the daemon is that user's as
// far as the kernel can tell.
class RootClaimingMount {
public:
    RootClaimingMount(uid_t user, const std::string& link_target) {
        {
            const std::lock_guard<std::mutex> hold(nodes_lock);
            nodes = {{"/", Node{S_IFDIR, 0755, "", 0}},
                     {"/directory", Node{S_IFDIR, 0755, "", 0}},
                     {"/link", Node{S_IFLNK, 0777, link_target, 0}}};
            changes_asked.clear();
        }
        fs_ = mount_fuse_for(directory_.path, user, "pwrecord-test", operations(), "fuse_owner_test", why_);
        if (fs_ != nullptr) server_ = std::thread([fs = fs_] { fuse_loop(fs); });
    }

    ~RootClaimingMount() {
        if (fs_ == nullptr) return;
        // The unmount ends the connection, which ends the loop.
        fuse_exit(fs_);
        umount2(directory_.path.c_str(), MNT_DETACH);
        server_.join();
        fuse_destroy(fs_);
    }
    RootClaimingMount(const RootClaimingMount&) = delete;
    RootClaimingMount& operator=(const RootClaimingMount&) = delete;

    bool mounted() const { return fs_ != nullptr; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return directory_.path; }

    std::vector<std::string> changes_seen() const {
        const std::lock_guard<std::mutex> hold(nodes_lock);
        return changes_asked;
    }
    // The bytes of the file at path in the file system, if there is one.
    std::optional<std::string> file(const std::string& path) const {
        const std::lock_guard<std::mutex> hold(nodes_lock);
        const Node* node = node_at(path.c_str());
        if (node == nullptr || node->type != S_IFREG) return std::nullopt;
        return node->bytes;
    }

private:
    TemporaryDirectory directory_{"pwrecord-fuse-owner"};  // the mount point
    std::string why_;
    fuse* fs_ = nullptr;
    std::thread server_;
};

// pwrecord-write DIR, started as the tests start pwrecord, on input, as
// the test or as user.
Outcome run_pwrecord_write(const std::string& program, const std::string& dir, const std::string& input, uid_t user) {
    std::vector<std::string> command = pwrecord_command();
    command.back() = program;
    command.push_back(dir);
    const auto become_user = [user] {
        return user == as_the_test || (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0);
    };
    return run_command(command, input, {.before_exec = become_user});
}

TEST(FuseOwner, OnlyTheMountsOfRootAndOfTheInvokingUserAreTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system for another user takes root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse to mount a FUSE file system with";
    const std::string record = run_pwrecord({"secret\n"}).output;
    ASSERT_EQ(record.size(), 8u);
    // For the run as another user: the program where that user may run it.
    TemporaryDirectory programs("pwrecord-fuse-owner");
    ASSERT_EQ(chmod(programs.path.c_str(), 0755), 0);
    const std::string shared_program = copy_executable(PWRECORD_WRITE_PATH, programs.path + "/pwrecord-write");

    const struct {
        const char* name;
        uid_t mount_user;    // the mount's user_id: whose daemon it is
        uid_t run_as;        // who runs pwrecord-write
        const char* inside;  // DIR in the mount
        bool refused;
    } cases[] = {
        {"another user's mount, DIR its root", other_user, as_the_test, "", true},
        {"another user's mount, DIR a directory in it", other_user, as_the_test, "/directory", true},
        // Only the walk's lookup of "link" is the daemon's to answer.
        {"another user's mount, DIR through its symlink to a directory outside", other_user, as_the_test, "/link",
         true},
        {"root's mount, DIR its root", root_user, as_the_test, "", false},
        {"root's mount, DIR a directory in it", root_user, as_the_test, "/directory", false},
        {"root's mount, DIR through its symlink to a directory outside", root_user, as_the_test, "/link", false},
        {"the invoking user's own mount", other_user, other_user, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory outside("pwrecord-fuse-owner");
        RootClaimingMount mount(c.mount_user, outside.path);
        if (!mount.mounted()) GTEST_SKIP() << mount.why();
        const std::string dir = mount.path() + c.inside;
        const bool through_link = std::string(c.inside) == "/link";
        const Outcome run = run_pwrecord_write(c.run_as == as_the_test ? PWRECORD_WRITE_PATH : shared_program, dir,
                                               "secret\n", c.run_as);
        const std::vector<std::string> changes = mount.changes_seen();
        // Where the record is: in the mount, or in the directory outside.
        const std::optional<std::string> written =
            through_link ? (outside.entries().empty() ? std::nullopt
                                                      : std::optional<std::string>(read_file(outside.path + "/passwd")))
                         : mount.file(std::string(c.inside) + "/passwd");
        if (c.refused) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, "");
            // Named: the mount's root, whose daemon is the other user's.
            const std::string prefix = "pwrecord-write " + dir + ": " + mount.path() +
                                       " is on a FUSE file system of user " + std::to_string(c.mount_user) + ",";
            const std::string suffix = "; no password file written\n";
            EXPECT_EQ(run.errors.rfind(prefix, 0), 0u) << run.errors;
            EXPECT_TRUE(run.errors.size() > suffix.size() &&
                        run.errors.compare(run.errors.size() - suffix.size(), suffix.size(), suffix) == 0)
                << run.errors;
            EXPECT_EQ(changes, std::vector<std::string>{}) << "the other user's daemon was asked to change files";
            EXPECT_EQ(written, std::nullopt);
            EXPECT_EQ(outside.entries(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.output, "changed\n");
            EXPECT_EQ(written, record) << "the daemon saw: " << testing::PrintToString(changes);
        }
    }
}

}  // namespace
