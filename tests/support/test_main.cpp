// The entry of every test program: GoogleTest's own, with two things each test gets from it.
//
// A fatal assertion ends the test even inside a helper. Without it an ASSERT in a helper only leaves
// the helper, and the test goes on to wait on what the assertion guarded (a frame that never came, a
// page that never opened) until CTest's time limit.
//
// A test that hangs fails on its own, before CTest's time limit, with the stacks of its threads (when gdb
// is at hand), so its failure says where it stood.
//
// Whatever a test starts ends with it. A watcher process follows the test program's descendants and,
// once the program is gone however it ended (its tests done, a crash, CTest's kill at the time limit),
// stops and kills those still running, servers in sessions of their own included.
//
// A program run where the environment names no runtime folder gets one of its own, which the watcher
// removes with it: Qt's application, without one, makes "runtime-<user>" in the temporary folder and
// leaves it there for good. The temporary folders its tests made and had not removed when it ended (a
// test ended at its time limit, by CTest or by the program itself, never reaches its destructors) the
// watcher removes too.

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace {

// Turns a fatal failure on the test's own thread into the exception GoogleTest ends a test with; it
// is reported already, so GoogleTest only ends the test and runs its teardown. A failure on another
// thread is only recorded, as before: thrown there it would end the program.
class EndTestAtFatalFailure : public ::testing::EmptyTestEventListener {
  public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.type() == ::testing::TestPartResult::kFatalFailure && std::this_thread::get_id() == main_)
            throw ::testing::AssertionException(result);
    }

  private:
    std::thread::id main_ = std::this_thread::get_id();
};

// Ends the program when a test, its teardown included, or the program's exit after the last test runs
// past its limit: CTest's own limit for a test is 300 s, and its kill says nothing about where the
// test stood.
class Watchdog : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo& test) override {
        arm(std::string(test.test_suite_name()) + "." + test.name(), limit());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { arm({}, {}); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        arm("the test program's exit after its tests", std::chrono::seconds(60));
    }

  private:
    // Never freed: the thread waits on it until the program ends, static destructors included.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::string what;
        std::chrono::steady_clock::time_point deadline;
        bool started = false;
    };
    State& state_ = *new State;

    static std::chrono::seconds limit() {
        const char* given = std::getenv("TOLVANE_TEST_LIMIT_SECONDS");
        long seconds = given ? std::atol(given) : 0;
        return std::chrono::seconds(seconds > 0 ? seconds : 270);
    }

    void arm(std::string what, std::chrono::seconds limit) {
        std::lock_guard guard(state_.lock);
        state_.what = std::move(what);
        state_.deadline = std::chrono::steady_clock::now() + limit;
        if (!state_.started) {
            state_.started = true;
            std::thread([&state = state_] { watch(state); }).detach();
        }
        state_.changed.notify_all();
    }

    [[noreturn]] static void watch(State& state) {
        std::unique_lock guard(state.lock);
        for (;;) {
            if (state.what.empty()) {
                state.changed.wait(guard);
                continue;
            }
            if (state.changed.wait_until(guard, state.deadline) == std::cv_status::timeout &&
                !state.what.empty() && std::chrono::steady_clock::now() >= state.deadline)
                break;
        }
        std::fprintf(stderr, "\n%s ran past its time limit and is ended; its threads were:\n",
                     state.what.c_str());
        std::fflush(stderr);
        print_stacks();
        std::fprintf(stderr, "[  FAILED  ] %s (ran past its time limit)\n", state.what.c_str());
        std::fflush(stderr);
        ::_exit(1);
    }

    // Every thread's stack, from gdb attached for a moment, its output on the test's standard error.
    static void print_stacks() {
        std::string pid = std::to_string(::getpid());
        std::vector<std::string> args = {
            "timeout", "20", "gdb", "-batch", "-nx", "-p", pid, "-ex", "thread apply all bt"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, 2, 1);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t gdb = 0;
        if (::posix_spawnp(&gdb, "timeout", &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            while (::waitpid(gdb, &status, 0) < 0 && errno == EINTR) {
            }
        } else {
            std::fprintf(stderr, "(no stacks: gdb can't be started)\n");
        }
        ::posix_spawn_file_actions_destroy(&actions);
    }
};

// What the watcher needs of a process, from /proc/PID/stat.
struct ProcessStat {
    pid_t group = 0;
    unsigned long long start = 0;  // in clock ticks since boot: tells a process from a later one with its pid
    bool ended = false;            // a zombie or dead: nothing to kill
    std::string name;
};

// Reads the file whole with plain system calls: a process that ends meanwhile only makes the read fail.
std::string read_proc(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::optional<ProcessStat> read_stat(pid_t pid) {
    std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessStat found;
    found.name = stat.substr(open + 1, close - open - 1);
    // After the name: state (field 3), parent, group, ..., start time (field 22).
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    while (!rest.empty()) {
        auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        auto end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (fields.size() < 20) return std::nullopt;
    found.ended = fields[0] == "Z" || fields[0] == "X";
    found.group = static_cast<pid_t>(std::stol(std::string(fields[2])));
    found.start = std::stoull(std::string(fields[19]));
    return found;
}

// The children of each of the process's threads, as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ignored;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ignored);
    for (; !ignored && tasks != std::filesystem::directory_iterator(); tasks.increment(ignored)) {
        std::string list = read_proc((tasks->path() / "children").string());
        char* at = list.data();
        while (*at != '\0') {
            char* end = nullptr;
            long child = std::strtol(at, &end, 10);
            if (end == at) break;
            children.push_back(static_cast<pid_t>(child));
            at = end;
        }
    }
    return children;
}

// The folders the program's list names as made and not removed since.
std::set<std::string> folders_left(const std::string& list) {
    std::set<std::string> left;
    std::string text = read_proc(list);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut off as the program was killed
        std::string folder = text.substr(at + 1, end - at - 1);
        if (text[at] == '+')
            left.insert(std::move(folder));
        else
            left.erase(folder);
        at = end + 1;
    }
    return left;
}

// Removes `folder` and what is in it, keeping to its own filesystem: what a mount left inside shows
// (a folder of the user's bound there by a test that was killed) is not the test's to remove.
void remove_on_its_filesystem(const std::string& folder) {
    auto remove = [](const char* path, const struct stat*, int kind, FTW*) {
        if (kind == FTW_DP)
            ::rmdir(path);
        else
            ::unlink(path);
        return 0;
    };
    ::nftw(folder.c_str(), remove, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// The watcher's side: follows the descendants of `program` until it is gone, then ends them and removes
// the program's runtime folder, if it made one, and the temporary folders its tests left.
class Watcher {
  public:
    Watcher(pid_t program, int finished, std::string runtime, std::string made)
        : program_(program), finished_(finished), runtime_(std::move(runtime)), made_(std::move(made)) {}

    [[noreturn]] void run() {
        sigset_t death;
        ::sigemptyset(&death);
        ::sigaddset(&death, SIGUSR2);
        ::sigprocmask(SIG_BLOCK, &death, nullptr);
        // The kernel's word that the program is gone wakes the wait below at once.
        ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
        while (::getppid() == program_) {
            look();
            timespec every{0, 100'000'000};
            ::sigtimedwait(&death, nullptr, &every);
        }
        end_all();
        if (!runtime_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(runtime_, ignored);
        }
        if (!made_.empty()) {
            const std::filesystem::path temporary = std::filesystem::path(made_).parent_path();
            for (const std::string& folder : folders_left(made_)) {
                std::filesystem::path path(folder);
                // Only the kind of folder the tests make, where they make it.
                if (path.parent_path() == temporary &&
                    path.filename().string().starts_with(tolvane::testing::TEMP_FOLDER_PREFIX))
                    remove_on_its_filesystem(folder);
            }
            ::unlink(made_.c_str());
        }
        ::_exit(0);
    }

  private:
    // Adds the processes below the program and below every process seen before, whose parents may
    // have gone meanwhile. Whether any was new.
    bool look() {
        bool found_new = false;
        std::vector<pid_t> queue{program_};
        for (auto& [pid, _] : known_) queue.push_back(pid);
        std::set<pid_t> looked;
        while (!queue.empty()) {
            pid_t pid = queue.back();
            queue.pop_back();
            if (!looked.insert(pid).second) continue;
            if (pid != program_ && !still_known(pid)) continue;
            for (pid_t child : children_of(pid)) {
                if (child == ::getpid() || known_.contains(child)) continue;
                auto stat = read_stat(child);
                if (!stat || stat->ended) continue;
                known_.emplace(child, *stat);
                queue.push_back(child);
                found_new = true;
            }
        }
        std::erase_if(known_, [](const auto& entry) {
            auto stat = read_stat(entry.first);
            return !stat || stat->ended || stat->start != entry.second.start;
        });
        return found_new;
    }

    // Whether `pid` is still the process first seen with that pid.
    bool still_known(pid_t pid) {
        auto found = known_.find(pid);
        if (found == known_.end()) return false;
        auto stat = read_stat(pid);
        return stat && !stat->ended && stat->start == found->second.start;
    }

    // Stops every process left, looking again for what they started until nothing new appears, so none
    // can start another meanwhile; then kills them and the groups they lead.
    void end_all() {
        look();
        if (known_.empty()) return;
        // What the kernel ends with the program (children asked to die with it) goes on its own first;
        // whatever is still there after a moment was left behind.
        timespec moment{0, 200'000'000};
        ::nanosleep(&moment, nullptr);
        std::set<pid_t> stopped;
        for (int round = 0; round < 50; ++round) {
            bool found_new = look();
            for (auto& [pid, _] : known_)
                if (stopped.insert(pid).second) ::kill(pid, SIGSTOP);
            if (!found_new && round > 0) break;
        }
        if (known_.empty()) return;
        std::string names;
        for (auto& [pid, first] : known_) {
            auto now = read_stat(pid);  // its name now: a script seen at its start has run its program since
            if (!now || now->ended || now->start != first.start) continue;
            if (now->group == pid) ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            if (names.size() < 2000) names += " " + now->name + " (" + std::to_string(pid) + ")";
        }
        char done = 0;
        bool finished = ::read(finished_, &done, 1) == 1;
        // A program that ran to its end may leave a process that was already on its way out; one that
        // was killed or crashed left these behind.
        if (!finished && !names.empty())
            std::fprintf(stderr,
                         "the test program ended before its tests did; ended what it left running:%s\n",
                         names.c_str());
    }

    pid_t program_;
    int finished_;
    std::string runtime_;
    std::string made_;
    std::map<pid_t, ProcessStat> known_;
};

// A runtime folder of the program's own, named in XDG_RUNTIME_DIR, where the environment names none;
// empty when it names one or none can be made.
std::string own_runtime_folder() {
    if (const char* given = std::getenv("XDG_RUNTIME_DIR"); given != nullptr && *given != '\0') return {};
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::string folder = (temporary / "tolvane-test-runtime-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return {};  // only its owner may enter it
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    return folder;
}

// The list of the folders the program's tests make, named in the environment; empty where it names one
// already (the program was started by another that keeps it) or none can be made.
std::string own_made_folders_list() {
    if (const char* given = std::getenv(tolvane::testing::MADE_FOLDERS_LIST);
        given != nullptr && *given != '\0')
        return {};
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::string list = (temporary / "tolvane-test-made-XXXXXX").string();
    int fd = ::mkstemp(list.data());  // only its owner may write to it
    if (fd < 0) return {};
    ::close(fd);
    ::setenv(tolvane::testing::MADE_FOLDERS_LIST, list.c_str(), 1);
    return list;
}

// Starts the watcher, which removes `runtime` (if any) and the folders `made` lists as left (if any) once
// the program is gone; the descriptor to write a byte to once the tests have run.
int start_watcher(std::string runtime, std::string made) {
    // Without a watcher to remove them, the program gets no runtime folder and no list after all.
    auto no_watcher = [&runtime, &made] {
        if (!runtime.empty()) {
            std::error_code ignored;
            std::filesystem::remove(runtime, ignored);
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        if (!made.empty()) {
            ::unlink(made.c_str());
            ::unsetenv(tolvane::testing::MADE_FOLDERS_LIST);
        }
        return -1;
    };
    int finished[2];
    if (::pipe2(finished, O_CLOEXEC) != 0) return no_watcher();
    pid_t program = ::getpid();
    pid_t watcher = ::fork();
    if (watcher < 0) {
        ::close(finished[0]);
        ::close(finished[1]);
        return no_watcher();
    }
    if (watcher == 0) {
        ::close(finished[1]);
        ::fcntl(finished[0], F_SETFL, O_NONBLOCK);
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::setpgid(0, 0);  // out of the terminal's group: a Ctrl-C there reaches the program, not this
        Watcher(program, finished[0], std::move(runtime), std::move(made)).run();
    }
    ::close(finished[0]);
    return finished[1];
}

bool only_listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--gtest_list_tests") || arg.starts_with("--gtest_internal_run_death_test"))
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int finished =
        only_listing(argc, argv) ? -1 : start_watcher(own_runtime_folder(), own_made_folders_list());
    ::testing::InitGoogleTest(&argc, argv);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new Watchdog);
    // Last, so the printer and the others have seen the failure before it ends the test.
    listeners.Append(new EndTestAtFatalFailure);
    int result = RUN_ALL_TESTS();
    if (finished >= 0) (void)!::write(finished, "", 1);
    return result;
}
