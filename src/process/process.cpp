#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/lasting.hpp"

extern char** environ;

namespace tolvane::process {

namespace {

using Clock = std::chrono::steady_clock;

// How long the outputs of a killed group are still read: its members die at once, so this only bounds
// the wait on something that left the group and kept a pipe open.
constexpr std::chrono::milliseconds DRAIN_AFTER_KILL{500};

// A descriptor that becomes readable when the child ends; -1 on kernels without one. Called through
// syscall because the C library's declaration lacks C linkage for C++ callers.
int open_exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::string_view name_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Milliseconds to hand to poll: rounded up so that a wait never ends just short of its deadline.
int poll_timeout(Clock::time_point deadline, std::optional<std::chrono::milliseconds> cap) {
    if (deadline == Clock::time_point::max()) return cap ? static_cast<int>(cap->count()) : -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    if (cap && *cap < left) left = *cap;
    return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

Clock::time_point deadline_after(Duration timeout) {
    auto now = Clock::now();
    if (timeout <= Duration::zero()) return now;
    if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + timeout;
}

// The file a program name stands for, looked up like the shell does on the child's PATH.
std::expected<std::string, std::error_code> locate(const Command& command,
                                                   const std::vector<std::string>& env) {
    const std::string& program = command.program;
    if (program.empty()) return std::unexpected(std::error_code(ENOENT, std::system_category()));
    if (program.find('/') != std::string::npos) return program;
    std::string_view path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& entry : env)
        if (name_of(entry) == "PATH") path = std::string_view(entry).substr(5);
    int failure = ENOENT;
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = std::min(path.find(':', start), path.size());
        std::string_view dir = path.substr(start, colon - start);
        start = colon + 1;
        // An empty entry is the current folder.
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += program;
        // A relative entry is taken from the child's folder, where the child will look for it.
        std::filesystem::path probe = candidate;
        if (probe.is_relative() && command.folder) probe = *command.folder / probe;
        struct stat info {};
        if (::stat(probe.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::access(probe.c_str(), X_OK) == 0) return candidate;
        failure = EACCES;
    }
    return std::unexpected(std::error_code(failure, std::system_category()));
}

// Frees the spawn structures however `start` leaves.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// What a child started by `fork_child` is made into before it runs its program.
struct ChildPlan {
    const char* file;
    char* const* argv;
    char* const* envp;
    std::array<Stdio, 3> modes;
    std::array<int, 3> pipe_ends;
    const char* folder;
    bool new_session;
    pid_t parent;
};

// Closes every descriptor from `first` up, but `kept`. Only system calls: it runs between fork and exec.
void close_from(int first, int kept) {
    auto close_range = [](unsigned low, unsigned high) {
        return ::syscall(SYS_close_range, low, high, 0) == 0;
    };
    bool done = kept >= first ? (kept == first || close_range(first, kept - 1)) &&
                                    close_range(static_cast<unsigned>(kept) + 1, ~0U)
                              : close_range(first, ~0U);
    if (done) return;
    for (int fd = first; fd < 65536; ++fd)
        if (fd != kept) ::close(fd);
}

// The forked child's side: asks the kernel to kill it when the thread that forked it goes, then sets
// itself up as posix_spawn would and runs the program. Only async-signal-safe calls: the parent has
// other threads, whose locks the copy may hold. A failure is written to `report` as an errno.
[[noreturn]] void become(const ChildPlan& plan, int report) {
    auto fail = [report](int error) {
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The starting thread may have gone before the request above was in place.
    if (::getppid() != plan.parent) fail(ESRCH);
    if (plan.new_session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail(errno);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &plain, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd = 0; fd < 3; ++fd) {
        if (plan.modes[fd] == Stdio::Null) {
            int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null < 0) fail(errno);
            if (null != fd && (::dup2(null, fd) < 0 || ::close(null) != 0)) fail(errno);
        } else if (plan.modes[fd] == Stdio::Pipe) {
            // dup2 onto itself keeps close-on-exec, which would close the end at exec.
            int done = plan.pipe_ends[fd] == fd ? ::fcntl(fd, F_SETFD, 0) : ::dup2(plan.pipe_ends[fd], fd);
            if (done < 0) fail(errno);
        }
    }
    if (plan.folder != nullptr && ::chdir(plan.folder) != 0) fail(errno);
    close_from(3, report);
    ::execve(plan.file, plan.argv, plan.envp);
    fail(errno);
    ::_exit(127);
}

// Starts a child that the kernel kills when the calling thread ends (on the lasting spawner's thread:
// when the program ends, however it ends). posix_spawn has no way to ask for that, so this forks.
int fork_child(const ChildPlan& plan, pid_t& pid) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    // Without the fork handlers: the child does nothing but set itself up and exec.
    pid = ::_Fork();
    if (pid < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (pid == 0) {
        ::close(report[0]);
        become(plan, report[1]);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof error)) return 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return error != 0 ? error : ECHILD;
}

// The thread children that must die with the program are started from: it is made on first use and
// never ends, so the kernel's parent-death signal, which follows the starting thread, comes only when
// the whole program goes.
class LastingSpawner {
  public:
    LastingSpawner();

    // Runs `work` on the spawner's thread and waits for it.
    int run(const std::function<int()>& work) {
        std::packaged_task<int()> task(work);
        auto done = task.get_future();
        State* state = state_.load();
        {
            std::lock_guard lock(state->mutex);
            if (!state->serving) {
                std::thread([state] { serve(*state); }).detach();
                state->serving = true;
            }
            state->queue.push_back(std::move(task));
        }
        state->wake.notify_one();
        return done.get();
    }

    // In a child just forked from this process: the thread that served the parent was not copied, and
    // the lock may have been held at that moment, so the child starts afresh with a state of its own
    // (the copied one is left as it is) and a thread of its own on first use.
    void forked() { state_.store(new State()); }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::packaged_task<int()>> queue;
        bool serving = false;
    };

    static void serve(State& state) {
        for (;;) {
            std::packaged_task<int()> task;
            {
                std::unique_lock lock(state.mutex);
                state.wake.wait(lock, [&] { return !state.queue.empty(); });
                task = std::move(state.queue.front());
                state.queue.pop_front();
            }
            task();
        }
    }

    // Never freed: the thread serving it lives as long as the process.
    std::atomic<State*> state_{new State()};
};

LastingSpawner& lasting_spawner() {
    static Lasting<LastingSpawner> spawner;
    return spawner.get();
}

LastingSpawner::LastingSpawner() {
    ::pthread_atfork(nullptr, nullptr, [] { lasting_spawner().forked(); });
}

// The raw wait status that a child's exit information stands for.
int raw_status(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED:
            return (info.si_status & 0xff) << 8;
        case CLD_KILLED:
            return info.si_status & 0x7f;
        case CLD_DUMPED:
            return (info.si_status & 0x7f) | 0x80;
        default:
            return 0x7f;
    }
}

// Reads what is there without blocking; closes the descriptor at its end or on a read error, keeping
// what was read before it.
// With a tail to keep, older bytes are dropped whenever the text has grown well past it, so memory stays
// bounded and the dropping costs little per byte.
void keep_tail(std::string& into, std::optional<std::size_t> keep, std::uint64_t& dropped, bool now = false) {
    if (!keep || into.size() <= *keep) return;
    if (!now && into.size() < 2 * *keep + 65536) return;
    const std::size_t cut = into.size() - *keep;
    into.erase(0, cut);
    dropped += cut;
}

void read_available(Fd& fd, std::string& into, std::optional<std::size_t> keep = std::nullopt,
                    std::uint64_t* dropped = nullptr) {
    std::array<char, 65536> buffer;
    std::uint64_t ignored = 0;
    while (fd) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            into.append(buffer.data(), static_cast<size_t>(got));
            keep_tail(into, keep, dropped ? *dropped : ignored);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        fd.reset();
    }
}

// Reads both pipes until they close or `until` passes; the exit descriptor, when given, also ends a
// wait so that the caller can look at the child at once.
void pump(Fd& out, Fd& err, RunOutput& into, Clock::time_point until, int exit_fd,
          std::optional<std::chrono::milliseconds> cap, std::optional<std::size_t> keep = std::nullopt) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    Fd* owners[2] = {nullptr, nullptr};
    std::string* sinks[2] = {nullptr, nullptr};
    if (out) {
        owners[count] = &out;
        sinks[count] = &into.out;
        fds[count++] = {out.get(), POLLIN, 0};
    }
    if (err) {
        owners[count] = &err;
        sinks[count] = &into.err;
        fds[count++] = {err.get(), POLLIN, 0};
    }
    const nfds_t pipes = count;
    if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
    if (count == 0) {
        ::poll(nullptr, 0, poll_timeout(until, cap));
        return;
    }
    int ready = ::poll(fds.data(), count, poll_timeout(until, cap));
    if (ready <= 0) return;  // a time-out, or a signal: the caller looks again
    for (nfds_t i = 0; i < pipes; ++i)
        if (fds[i].revents != 0) read_available(*owners[i], *sinks[i], keep, &into.dropped);
}

std::expected<RunOutput, std::error_code> run(const Command& command, Clock::time_point deadline,
                                              std::optional<std::size_t> keep, std::size_t cap) {
    auto started = Child::start(command, Streams{Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!started) return std::unexpected(started.error());
    Child& child = *started;
    Fd out = std::move(child.output());
    Fd err = std::move(child.error());
    for (const Fd* fd : {&out, &err}) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

    // Learning of the child's end by a descriptor lets the wait sleep until something happens; without
    // one the child is looked at every poll interval.
    const int exit_fd = child.exit_descriptor();

    RunOutput result;
    std::optional<int> ended;
    while (true) {
        if (!ended) {
            auto status = child.try_wait();
            if (!status) return std::unexpected(status.error());
            ended = *status;
        }
        if (ended && !out && !err) break;
        if (Clock::now() >= deadline) {
            child.signal_group(SIGKILL);
            (void)child.wait();  // reaps the killed child; the timeout is the outcome, not its status
            auto drain_until = Clock::now() + DRAIN_AFTER_KILL;
            while ((out || err) && Clock::now() < drain_until)
                pump(out, err, result, drain_until, -1, std::nullopt, keep);
            read_available(out, result.out, keep, &result.dropped);
            read_available(err, result.err, keep, &result.dropped);
            keep_tail(result.out, keep, result.dropped, true);
            keep_tail(result.err, keep, result.dropped, true);
            result.finished = ended.has_value();
            result.status = ended.value_or(0);
            return result;
        }
        if (ended) {
            pump(out, err, result, deadline, -1, std::nullopt, keep);
        } else if (exit_fd >= 0) {
            pump(out, err, result, deadline, exit_fd, std::nullopt, keep);
        } else {
            pump(out, err, result, deadline, -1, POLL_INTERVAL, keep);
        }
        // Output held whole has a ceiling: past it the child is stopped rather than memory run out.
        if (!keep && result.out.size() + result.err.size() > cap) {
            child.signal_group(SIGKILL);
            (void)child.wait();  // reaps the killed child; the size is the outcome, not its status
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        }
    }
    auto status = child.wait();
    if (!status) return std::unexpected(status.error());
    keep_tail(result.out, keep, result.dropped, true);
    keep_tail(result.err, keep, result.dropped, true);
    result.finished = true;
    result.status = *status;
    return result;
}

}  // namespace

Command Command::make(std::string program, std::vector<std::string> args) {
    Command command;
    command.program = std::move(program);
    command.args = std::move(args);
    return command;
}

Command& Command::arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
}

Command& Command::in(std::filesystem::path dir) {
    folder = std::move(dir);
    return *this;
}

Command& Command::set(std::string name, std::string value) {
    variables.emplace_back(std::move(name), std::move(value));
    return *this;
}

Command& Command::unset(std::string name) {
    removed.push_back(std::move(name));
    return *this;
}

std::vector<std::string> Command::environment() const {
    auto overridden = [&](std::string_view name) {
        for (const auto& [set_name, value] : variables)
            if (set_name == name) return true;
        return std::find(removed.begin(), removed.end(), name) != removed.end();
    };
    std::vector<std::string> env;
    if (inherit_environment) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            std::string_view text = *entry;
            if (!overridden(name_of(text))) env.emplace_back(text);
        }
    }
    for (size_t i = 0; i < variables.size(); ++i) {
        bool later = false;
        for (size_t j = i + 1; j < variables.size(); ++j)
            later = later || variables[j].first == variables[i].first;
        if (!later) env.push_back(variables[i].first + "=" + variables[i].second);
    }
    return env;
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::expected<Child, std::error_code> Child::start(const Command& command, Streams streams) {
    std::vector<std::string> env = command.environment();
    auto file = locate(command, env);
    if (!file) return std::unexpected(file.error());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    SpawnSetup setup;
    Child child;
    Fd child_ends[3];
    const Stdio modes[3] = {streams.in, streams.out, streams.err};
    Fd* parent_ends[3] = {&child.in_, &child.out_, &child.err_};
    for (int fd = 0; fd < 3; ++fd) {
        switch (modes[fd]) {
            case Stdio::Null:
                ::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                   fd == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::Pipe: {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
                Fd read_end(ends[0]), write_end(ends[1]);
                *parent_ends[fd] = fd == 0 ? std::move(write_end) : std::move(read_end);
                child_ends[fd] = fd == 0 ? std::move(read_end) : std::move(write_end);
                ::posix_spawn_file_actions_adddup2(&setup.actions, child_ends[fd].get(), fd);
                break;
            }
            case Stdio::Inherit:
                break;
        }
    }
    if (command.folder) ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.folder->c_str());
    // Descriptors the caller opened without close-on-exec stay with the caller.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t defaults, mask;
    ::sigfillset(&defaults);
    ::sigdelset(&defaults, SIGKILL);
    ::sigdelset(&defaults, SIGSTOP);
    ::sigemptyset(&mask);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setsigmask(&setup.attributes, &mask);
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    // A session leader leads its own process group already, and may not be moved into another.
    short group = command.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setflags(&setup.attributes, group | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int failure = 0;
    if (command.dies_with_program) {
        ChildPlan plan{.file = file->c_str(),
                       .argv = argv.data(),
                       .envp = envp.data(),
                       .modes = {modes[0], modes[1], modes[2]},
                       .pipe_ends = {child_ends[0].get(), child_ends[1].get(), child_ends[2].get()},
                       .folder = command.folder ? command.folder->c_str() : nullptr,
                       .new_session = command.new_session,
                       .parent = ::getpid()};
        failure = lasting_spawner().run([&] { return fork_child(plan, pid); });
    } else {
        failure =
            ::posix_spawn(&pid, file->c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    }
    if (failure != 0) return std::unexpected(std::error_code(failure, std::system_category()));
    child.pid_ = pid;
    child.exit_fd_.reset(open_exit_descriptor(pid));
    child.held_ = command.held;
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      exit_fd_(std::move(other.exit_fd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      held_(std::move(other.held_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        drop();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        status_ = other.status_;
        exit_fd_ = std::move(other.exit_fd_);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        held_ = std::move(other.held_);
    }
    return *this;
}

Child::~Child() {
    drop();
}

void Child::drop() {
    in_.reset();
    out_.reset();
    err_.reset();
    if (pid_ > 0 && !reaped_) {
        signal_group(SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    exit_fd_.reset();
    held_.reset();
}

std::expected<std::optional<int>, std::error_code> Child::try_wait() {
    if (reaped_) return status_;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    if (info.si_pid == 0) return std::nullopt;
    held_.reset();  // what it ran in has gone with it
    return raw_status(info);
}

std::expected<std::optional<int>, std::error_code> Child::wait_until(Clock::time_point deadline) {
    while (true) {
        auto status = try_wait();
        if (!status || *status) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        if (exit_fd_) {
            pollfd fd{exit_fd_.get(), POLLIN, 0};
            ::poll(&fd, 1, poll_timeout(deadline, std::nullopt));
        } else {
            ::poll(nullptr, 0, poll_timeout(deadline, POLL_INTERVAL));
        }
    }
}

std::expected<int, std::error_code> Child::wait() {
    if (reaped_) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    reaped_ = true;
    status_ = status;
    exit_fd_.reset();
    held_.reset();
    return status;
}

void Child::signal_group(int signal) const {
    if (pid_ <= 0 || reaped_) return;
    // The leader may have moved to a group of its own; it still gets the signal.
    if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}

std::expected<int, std::error_code> Child::stop(Duration grace) {
    if (reaped_) return status_;
    signal_group(SIGTERM);
    auto ended = wait_until(deadline_after(grace));
    if (!ended || !*ended) signal_group(SIGKILL);
    return wait();
}

std::expected<RunOutput, std::error_code> run_until(const Command& command, Duration timeout,
                                                    std::optional<std::size_t> keep_tail,
                                                    std::size_t max_output) {
    return run(command, deadline_after(timeout), keep_tail, max_output);
}

std::expected<RunOutput, std::error_code> run_to_end(const Command& command, std::size_t max_output) {
    return run(command, Clock::time_point::max(), std::nullopt, max_output);
}

std::string describe_exit(int status) {
    int low = status & 0x7f;
    if (low == 0x7f) return "exited abnormally";
    if (low == 0) return "exited with status " + std::to_string((status >> 8) & 0xff);
    return "killed by signal " + std::to_string(low);
}

bool succeeded(int status) {
    return status == 0;
}

namespace {

// The length of the valid UTF-8 sequence at `at`; when there is none, the length of the longest start of
// one found there (at least 1), negated.
int utf8_sequence(std::string_view bytes, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char first = byte(at);
    if (first < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        if (first == 0xe0) low = 0xa0;
        if (first == 0xed) high = 0x9f;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        if (first == 0xf0) low = 0x90;
        if (first == 0xf4) high = 0x8f;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return -i;
        unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return -i;
    }
    return length;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        int length = utf8_sequence(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<size_t>(length)));
            at += static_cast<size_t>(length);
        } else {
            text.append("\xEF\xBF\xBD");
            at += static_cast<size_t>(-length);
        }
    }
    return text;
}

bool is_utf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        int length = utf8_sequence(bytes, at);
        if (length < 0) return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace tolvane::process
