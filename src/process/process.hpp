#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// Starting child processes. Every program the system runs (git, check and setup commands, the login
// shell, sandboxed agents, development servers) starts here, always in a process group of its own so that
// whatever it starts in turn can be stopped with it.
namespace tolvane::process {

using Duration = std::chrono::steady_clock::duration;

// How often a run without a way to be told of the child's end looks at it.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{20};

// A prepared process: what to start, where, and with which variables.
struct Command {
    // A name without "/" is looked up on the PATH the child gets; anything else is used as it stands,
    // relative to `folder` when it has one.
    std::string program;
    std::vector<std::string> args;
    // The working folder; none keeps the caller's.
    std::optional<std::filesystem::path> folder;
    // Set on top of the inherited environment, in order; a later pair with the same name wins.
    std::vector<std::pair<std::string, std::string>> variables;
    // Names dropped from the inherited environment (a variable set above is kept).
    std::vector<std::string> removed;
    // False starts the child with only `variables`.
    bool inherit_environment = true;
    // Starts the child in a session of its own (also a process group of its own), away from the
    // caller's controlling terminal. An interactive shell that finds a terminal whose foreground group
    // is not its own stops itself until it is given the terminal, which a background run never does.
    bool new_session = false;
    // The kernel kills the child when this program ends, however it ends (only the child: a sandbox
    // takes all inside with it). It is started from a thread that lasts as long as the process: the
    // parent-death signal (ours, and bubblewrap's --die-with-parent) follows the starting thread, so
    // started from a passing worker thread the child would be killed the moment that thread ended.
    bool dies_with_program = false;
    // Kept by the started child until it has ended: what must last as long as the program runs (the
    // lock on a sandbox's cache layers).
    std::shared_ptr<const void> held{};

    static Command make(std::string program, std::vector<std::string> args = {});
    Command& arg(std::string value);
    Command& in(std::filesystem::path dir);
    Command& set(std::string name, std::string value);
    Command& unset(std::string name);

    // The child's environment as "NAME=VALUE" entries, from the current process environment.
    std::vector<std::string> environment() const;
};

// An owned file descriptor, closed when dropped.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Where one of the child's standard streams goes.
enum class Stdio {
    Null,     // the null device
    Pipe,     // a pipe whose other end the `Child` holds
    Inherit,  // the caller's own stream
};

struct Streams {
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
};

// A started child. Dropping one that has not been waited for kills its whole process group and reaps it,
// so no child outlives the code that started it by accident.
class Child {
  public:
    // Starts the command in a new process group (group id = its process id) with signal dispositions and
    // mask reset and no descriptors inherited beyond the three standard ones.
    [[nodiscard]] static std::expected<Child, std::error_code> start(const Command& command,
                                                                     Streams streams = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The parent's ends of the pipes asked for; empty otherwise. Callers may take them over.
    Fd& input() { return in_; }
    Fd& output() { return out_; }
    Fd& error() { return err_; }

    // The raw wait status once the child has ended; none while it runs. The child is not reaped by this
    // call, so its process group id cannot be reused before `wait`.
    [[nodiscard]] std::expected<std::optional<int>, std::error_code> try_wait();
    // Waits at most until `deadline` for the child's end.
    [[nodiscard]] std::expected<std::optional<int>, std::error_code> wait_until(
        std::chrono::steady_clock::time_point deadline);
    // Waits for the end and reaps the child; the raw wait status.
    [[nodiscard]] std::expected<int, std::error_code> wait();

    // Sends `signal` to the child's whole process group. Does nothing once the child was reaped.
    void signal_group(int signal) const;
    // Terminates the group, kills it after `grace` if the child is still there, and reaps the child;
    // the raw wait status.
    [[nodiscard]] std::expected<int, std::error_code> stop(Duration grace);

    bool reaped() const { return reaped_; }
    // Readable once the child has ended; -1 where the system offers no such descriptor.
    int exit_descriptor() const { return exit_fd_.get(); }

  private:
    Child() = default;
    void drop();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    Fd exit_fd_;  // readable once the child ended, where the system offers it
    Fd in_, out_, err_;
    std::shared_ptr<const void> held_;  // the command's `held`, let go once the child has ended
};

// What `run_until` gives for a child it started.
struct RunOutput {
    std::string out;            // all the child wrote to standard output, in order (or its tail)
    std::string err;            // all it wrote to standard error (or its tail)
    bool finished = false;      // it ended before the deadline
    int status = 0;             // its raw wait status, meaningful only when `finished`
    std::uint64_t dropped = 0;  // bytes left out before the kept tails
};

// Runs the command with standard input from the null device and both outputs captured, read together so
// that a child filling one pipe never blocks while the other is being read. When the time limit passes
// first, the child's whole process group is killed with SIGKILL. A child that ended but left something
// behind holding its outputs open is read until the limit, then its group is killed too. The error is the
// system's when the child cannot be started or waited for.
// With `keep_tail`, only the last that many bytes of each output are held while the child runs, so a
// child that writes without end costs bounded memory. Without it both outputs are held whole up to
// `max_output` bytes together; a child that writes more is killed with its group, and the error is
// std::errc::file_too_large.
inline constexpr std::size_t DEFAULT_MAX_OUTPUT = std::size_t{256} << 20;
[[nodiscard]] std::expected<RunOutput, std::error_code> run_until(
    const Command& command, Duration timeout, std::optional<std::size_t> keep_tail = std::nullopt,
    std::size_t max_output = DEFAULT_MAX_OUTPUT);

// The same, waiting as long as the child takes.
[[nodiscard]] std::expected<RunOutput, std::error_code> run_to_end(
    const Command& command, std::size_t max_output = DEFAULT_MAX_OUTPUT);

// "exited with status {}", "killed by signal {}" or "exited abnormally", for a raw wait status.
std::string describe_exit(int status);

// Whether a raw wait status is a normal exit with code 0.
bool succeeded(int status);

// A child's output bytes as UTF-8 text: each maximal invalid sequence becomes one U+FFFD.
std::string lossy_text(std::string_view bytes);

// Whether the bytes are valid UTF-8 throughout.
bool is_utf8(std::string_view bytes);

}  // namespace tolvane::process
