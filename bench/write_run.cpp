// SPDX-License-Identifier: MIT
// The write benchmark: pwrecord-write against the shell script it replaced
// (examples/write-passwd, under dash and under bash, with a copy of
// pwrecord first on the PATH), each command into a DIR of its own
// under a fresh directory, in two cases: "written", where each run's password
// differs from the one before (so the file is replaced and the run prints
// "changed"), and "kept", where it is the same (no output). The floor
// program runs beside them, as what any process costs. Every run's output
// and exit status are checked, and at the end each DIR must hold the right
// record and nothing else. Prints the median wall time, the 10th and 90th
// percentiles and the ratios, and, under strace when it is on the PATH,
// the processes and system calls of one run.
//
//   write_run RUNS FLOOR PWRECORD-WRITE [PWRECORD WRITE-PASSWD]
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "app/password_record.hpp"
#include "bench/timed_run.hpp"
#include "test_support/files.hpp"

namespace {

// The two passwords that the written case alternates; the kept case has
// the first.
const char* const passwords[2] = {"secret", "secret2"};

struct Command {
    std::string name;
    std::string case_name;  // "written", "kept", or "-" for the floor
    std::vector<std::string> argv;
    std::string dir;  // empty for the floor
    int runs = 0;     // the runs made so far, the untimed ones too
    std::vector<double> seconds;
    int processes = -1;
    int system_calls = -1;
};

// The directory of the run, removed at its end, a failed one's too.
std::string scratch_root;

int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

void remove_scratch() {
    if (!scratch_root.empty()) nftw(scratch_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "write_run: %s%s%s\n", what.c_str(), errno ? ": " : "", errno ? std::strerror(errno) : "");
    remove_scratch();
    std::exit(1);
}

int open_or_fail(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) fail("open " + path);
    return fd;
}

std::string read_from_start(int fd) {
    lseek(fd, 0, SEEK_SET);
    return read_all(fd);
}

void empty_file(int fd) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) fail("empty a scratch file");
}

struct Scratch {
    std::string root;
    int inputs[2];
    int out, err, null;
};

// One run of the command, prefix (strace) before it: its input is the next
// password of its case, and what it prints is checked.
double run_command(Command& command, const Scratch& scratch, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> words = prefix;
    words.insert(words.end(), command.argv.begin(), command.argv.end());
    const int in = scratch.inputs[command.case_name == "written" ? command.runs % 2 : 0];
    lseek(in, 0, SEEK_SET);
    // The first run makes the file, the kept case's too.
    const bool writes = command.case_name == "written" || command.runs == 0;
    ++command.runs;
    if (command.dir.empty()) return timed_run(words, in, scratch.null, scratch.null);
    empty_file(scratch.out);
    empty_file(scratch.err);
    const double seconds = timed_run(words, in, scratch.out, scratch.err);
    const std::string expected = writes ? "changed\n" : "";
    errno = 0;
    if (read_from_start(scratch.out) != expected || !read_from_start(scratch.err).empty())
        fail(command.name + " (" + command.case_name + ") printed something else than expected");
    return seconds;
}

// The processes and system calls of one run, from the log of strace -f.
void trace(Command& command, const Scratch& scratch, const std::string& strace) {
    const std::string log = scratch.root + "/strace.log";
    run_command(command, scratch, {strace, "-f", "-o", log, "--"});
    const int fd = open_or_fail(log, O_RDONLY);
    const std::string text = read_all(fd);
    close(fd);
    unlink(log.c_str());
    const TracedCalls counted = count_traced_calls(text);
    command.processes = counted.processes;
    command.system_calls = counted.calls;
}

// What DIR holds at the end: passwd alone, the record of the password of
// the command's last run, mode 600, ours.
void check_dir(const Command& command) {
    errno = 0;
    DIR* directory = opendir(command.dir.c_str());
    if (directory == nullptr) fail("open " + command.dir);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(directory);
    errno = 0;
    if (names != std::vector<std::string>{"passwd"}) fail(command.dir + " holds more than passwd");
    char password[PASSWORD_BUFFER_SIZE] = {};
    std::strcpy(password, passwords[command.case_name == "written" ? (command.runs - 1) % 2 : 0]);
    std::uint8_t record[PASSWORD_RECORD_MAX];
    const std::size_t length = build_password_record(password, nullptr, record);
    const std::string path = command.dir + "/passwd";
    struct stat status;
    if (stat(path.c_str(), &status) != 0) fail("stat " + path);
    errno = 0;
    if (read_file(path) != std::string(reinterpret_cast<const char*>(record), length) ||
        (status.st_mode & 07777) != 0600 || status.st_uid != geteuid())
        fail(command.name + " (" + command.case_name + ") left another file than expected");
}

int measure(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: write_run RUNS FLOOR PWRECORD-WRITE [PWRECORD WRITE-PASSWD]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    errno = 0;
    if (runs < 1) fail("RUNS is not a number of runs");

    // One processor for the harness and every child, as in whole_run.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    // A directory of our own (mode 700), which pwrecord-write and the script
    // accept above DIR; the programs run from copies in it, pwrecord first
    // on the PATH.
    Scratch scratch;
    char root[] = "/tmp/write_run-XXXXXX";
    if (mkdtemp(root) == nullptr) fail("mkdtemp");
    scratch.root = scratch_root = root;
    const std::string bin = scratch.root + "/bin";
    if (mkdir(bin.c_str(), 0755) != 0) fail("mkdir " + bin);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    for (int i = 0; i < 2; ++i) {
        const std::string name = scratch.root + "/input" + std::to_string(i);
        const int fd = open_or_fail(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        write_whole(fd, std::string(passwords[i]) + "\n");
        scratch.inputs[i] = fd;
    }
    scratch.out = open_or_fail(scratch.root + "/out", O_RDWR | O_CREAT | O_EXCL, 0600);
    scratch.err = open_or_fail(scratch.root + "/err", O_RDWR | O_CREAT | O_EXCL, 0600);
    scratch.null = open_or_fail("/dev/null", O_WRONLY);

    std::vector<Command> commands;
    commands.push_back({"floor", "-", {copy_executable(argv[2], bin + "/floor_program")}, "", 0, {}});
    // The name and the words of each command but its DIR.
    std::vector<std::pair<std::string, std::vector<std::string>>> writers = {
        {"pwrecord-write", {copy_executable(argv[3], bin + "/pwrecord-write")}}};
    if (argc == 6) {
        copy_executable(argv[4], bin + "/pwrecord");
        const std::string script = copy_executable(argv[5], bin + "/write-passwd");
        for (const char* shell : {"dash", "bash"}) {
            const std::string program = find_program(shell);
            if (program.empty())
                std::fprintf(stderr, "write_run: no %s on the PATH, the script runs without it\n", shell);
            else
                writers.push_back({std::string("write-passwd, ") + shell, {program, script}});
        }
    }
    for (const char* case_name : {"written", "kept"})
        for (const auto& [name, words] : writers) {
            Command command{name, case_name, words, scratch.root + "/dir" + std::to_string(commands.size()), 0, {}};
            if (mkdir(command.dir.c_str(), 0755) != 0 || chmod(command.dir.c_str(), 0755) != 0)
                fail("mkdir " + command.dir);
            command.argv.push_back(command.dir);
            commands.push_back(command);
        }

    // A first run of each, untimed, makes the file that every timed run
    // replaces or keeps.
    for (auto& command : commands) run_command(command, scratch);
    // Each round starts the commands in a new random order (with a fixed
    // seed), so that each follows each of the others as often.
    std::vector<std::size_t> order(commands.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::minstd_rand random(20261218);
    for (int run = 0; run < runs; ++run) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t k : order) commands[k].seconds.push_back(run_command(commands[k], scratch));
    }
    const std::string strace = find_program("strace");
    if (!strace.empty())
        for (auto& command : commands) trace(command, scratch, strace);
    for (const auto& command : commands)
        if (!command.dir.empty()) check_dir(command);

    std::printf(
        "%d runs each in random order, input from a file, password \"%s\" or, written, \"%s\" and \"%s\" in turn\n\n",
        runs, passwords[0], passwords[0], passwords[1]);
    std::printf(
        "| command | case | median wall time | p10 | p90 | x pwrecord-write | x floor | processes | system calls |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    const double floor_time = at_fraction(commands[0].seconds, 0.5);
    for (const auto& command : commands) {
        const double time = at_fraction(command.seconds, 0.5);
        std::printf("| %s | %s | %.0f us | %.0f us | %.0f us |", command.name.c_str(), command.case_name.c_str(),
                    time * 1e6, at_fraction(command.seconds, 0.1) * 1e6, at_fraction(command.seconds, 0.9) * 1e6);
        const auto ours = std::find_if(commands.begin(), commands.end(), [&](const Command& other) {
            return other.name == "pwrecord-write" && other.case_name == command.case_name;
        });
        if (ours == commands.end())
            std::printf(" - |");
        else
            std::printf(" %.2f |", time / at_fraction(ours->seconds, 0.5));
        std::printf(" %.2f |", time / floor_time);
        if (command.processes < 0)
            std::printf(" - | - |\n");
        else
            std::printf(" %d | %d |\n", command.processes, command.system_calls);
    }
    remove_scratch();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return measure(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write_run: %s\n", error.what());
        remove_scratch();
        return 1;
    }
}
