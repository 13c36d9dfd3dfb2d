#include "preview/browser/browser.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "proxy/listening.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/seatbelt.hpp"

namespace tolvane::preview::browser {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Chromium's exit is looked at this often while it closes.
constexpr std::chrono::milliseconds EXIT_POLL{50};
// How long a closing Chromium gets before its process group is killed.
constexpr std::chrono::seconds CLOSE_GRACE{2};
// Only the first lines of Chromium's standard error are kept, for the "didn't start" message.
constexpr std::size_t KEPT_LINES = 20;
constexpr std::size_t LONGEST_LINE = 64 * 1024;
// How often a launch looks whether Chromium has opened its end of the DevTools pipes.
constexpr std::chrono::milliseconds OPEN_POLL{10};
// How long a failed launch waits for the rest of Chromium's standard error, for its message.
constexpr std::chrono::seconds LAST_WORDS{2};

// The DevTools pipes, made in the profile: Chromium reads its calls from the first and answers on the
// second. Named pipes rather than inherited descriptors, so that they reach it through the sandbox, its
// relay and the shell that starts it, each of which starts its own child with none but the standard
// three.
constexpr std::string_view CALLS_PIPE = "devtools-calls";
constexpr std::string_view ANSWERS_PIPE = "devtools-answers";
// Opens the pipes on the descriptors DevTools takes them from (3 for the calls, 4 for the answers),
// points TMPDIR at the folder given, if any, whatever the sandbox set it to, and becomes Chromium. The
// answers first: the launch opens that end at once, and so knows the shell has gone on to the calls once
// its own end of those opens.
constexpr std::string_view PIPES_SCRIPT =
    R"(answers=$1; calls=$2; if [ -n "$3" ]; then TMPDIR=$3; export TMPDIR; fi; shift 3; )"
    R"(exec "$@" 4>"$answers" 3<"$calls")";
// The same in a network of its own, where the relay names its proxy listener in ALL_PROXY.
constexpr std::string_view OWN_NETWORK_SCRIPT =
    R"(answers=$1; calls=$2; if [ -n "$3" ]; then TMPDIR=$3; export TMPDIR; fi; shift 3; )"
    R"(exec "$@" "--proxy-server=socks5://${ALL_PROXY#http://}" 4>"$answers" 3<"$calls")";
// What Chromium puts in its temporary folder, the longest path in it: the socket that tells a second
// start of the profile to the first, in a folder of its own. It refuses to start when that path is
// longer than a socket's address holds.
constexpr std::string_view SINGLETON_SOCKET = "/org.chromium.Chromium.XXXXXX/SingletonSocket";
constexpr std::size_t SOCKET_PATH_LIMIT = sizeof(sockaddr_un::sun_path) - 1;

// Chromium's temporary folder: the profile, so that what it keeps there goes with the profile, even
// when it was killed before it could remove that itself, rather than staying in the system's temporary
// folder. None, leaving the folder the sandbox or the board gives it, when the profile's path is too
// long for the socket in it.
std::string temporary_for(const fs::path& profile) {
    if (profile.native().size() + SINGLETON_SOCKET.size() > SOCKET_PATH_LIMIT) return {};
    return profile.native();
}

// What the standard-error reader of one launch tells the launch: the first lines Chromium wrote, and
// whether it has stopped writing.
struct Startup {
    std::mutex lock;
    std::condition_variable changed;
    bool reader_ended = false;
    std::vector<std::string> lines;
};

void take_line(Startup& startup, std::string_view line) {
    std::lock_guard guard(startup.lock);
    if (startup.lines.size() < KEPT_LINES) startup.lines.emplace_back(line);
}

// Reads Chromium's standard error to its end, so the pipe never fills. A line that is not UTF-8 is
// kept with replacement characters and reading goes on: stopping there would leave Chromium writing
// into a closed pipe later.
void read_errors(process::Fd pipe, std::shared_ptr<Startup> startup) {
    std::array<char, 8192> buffer;
    std::string pending;
    auto take = [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (process::is_utf8(line))
            take_line(*startup, line);
        else
            take_line(*startup, process::lossy_text(line));
    };
    for (;;) {
        ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0 && !pending.empty()) take(pending);
            break;
        }
        std::size_t searched = pending.size();
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', std::max(start, searched))) != std::string::npos;
             start = end + 1)
            take(std::string_view(pending.data() + start, end - start));
        pending.erase(0, start);
        // Output that never ends a line is taken in pieces rather than held without bound.
        if (pending.size() > LONGEST_LINE) {
            take(pending);
            pending.clear();
        }
    }
    pipe.reset();
    std::lock_guard guard(startup->lock);
    startup->reader_ended = true;
    startup->changed.notify_all();
}

// The user's own temporary folder: XDG_RUNTIME_DIR when it is a folder of this user that nobody else
// may write to, else the system's temporary folder.
std::expected<fs::path, std::string> own_temporary() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        struct stat info {};
        if (::lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return fs::path(runtime);
    }
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) return std::unexpected(error.message());
    return temporary;
}

// Makes a new profile folder, owner-only, in `profiles`. The folder must be this launch's own: a name
// that is taken (by anyone, maybe to read the preview's cookies or to have its files removed with the
// profile) is passed over for the next number.
std::expected<fs::path, std::string> make_profile(const fs::path& profiles) {
    std::error_code error;
    fs::create_directories(profiles, error);
    if (error) return std::unexpected(error.message());
    constexpr int tries = 100;
    int failure = EEXIST;
    for (int i = 0; i < tries; ++i) {
        std::uint64_t number = PROFILES.fetch_add(1);
        fs::path profile = profiles / fmt::format("tolvane-chromium-{}-{}", ::getpid(), number);
        if (::mkdir(profile.c_str(), 0700) == 0) {
            if (::chmod(profile.c_str(), 0700) != 0) {
                failure = errno;
                ::rmdir(profile.c_str());
                break;
            }
            return profile;
        }
        failure = errno;
        if (failure != EEXIST) break;
    }
    return std::unexpected(std::generic_category().message(failure));
}

// Removes the profile, trying again briefly when a process of the killed group was still writing.
// A confined one takes with it the private temporary folder its sandbox made for the profile, whose name
// comes from the profile's path, new at each launch, so that nothing else uses it.
void remove_profile(const fs::path& profile, bool confined) {
    auto until = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::error_code error;
        fs::remove_all(profile, error);
        const bool temporary_gone = !confined || sandbox::seatbelt::remove_private_tmp(profile);
        if ((!error && temporary_gone) || Clock::now() >= until) return;
        std::this_thread::sleep_for(EXIT_POLL);
    }
}

// Kills the whole process group of a Chromium that is to go, and reaps it.
void kill_group(process::Child& child) {
    child.signal_group(SIGKILL);
    (void)child.wait();  // reaped; killed, its status tells nothing
}

}  // namespace

std::optional<fs::path> find_in(std::string_view folders, std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        auto end = folders.find(':', start);
        std::string_view folder = folders.substr(start, end == std::string_view::npos ? end : end - start);
        fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / std::string(name);
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

std::expected<fs::path, BrowserError> find_chromium() {
    if (const char* chosen = std::getenv("TOLVANE_CHROMIUM")) return fs::path(chosen);
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path shell = executable.parent_path() / "../Resources/Chromium/chrome-headless-shell";
        if (fs::is_regular_file(shell, error)) return shell;
    }
    for (std::string_view name : {"chromium", "chromium-browser", "google-chrome"}) {
        const char* path = std::getenv("PATH");
        if (path == nullptr) continue;
        if (auto found = find_in(path, name)) return *found;
    }
    return std::unexpected(BrowserError{fmt::format(
        "previews need Chromium, which can't be found; install it or set {}", "TOLVANE_CHROMIUM")});
}

std::string scale_text(float scale) {
    // fmt writes a float as the shortest text that reads back as the same float, and a whole number
    // without a fraction.
    return fmt::format("{}", scale);
}

std::vector<std::string> launch_arguments(const fs::path& profile, float scale, bool as_root) {
    std::vector<std::string> args = {
        "--user-data-dir=" + profile.string(),
        "--force-device-scale-factor=" + scale_text(scale),
        "--headless",
        // DevTools only over the pipes the board holds: a port would let any local user drive it.
        "--remote-debugging-pipe",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-gpu",
        "--hide-scrollbars",
        "--mute-audio",
        // A preview reaches only the pages it is shown: no updates, sync, reports or background fetches.
        "--disable-quic",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-breakpad",
        "--no-pings",
        "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,"
        "AutofillServerCommunication,CertificateTransparencyComponentUpdater",
    };
    if (as_root) args.emplace_back("--no-sandbox");
    args.emplace_back("about:blank");
    return args;
}

std::vector<std::string> own_network_arguments() {
    return {"--proxy-bypass-list=" + std::string(NO_BYPASS)};
}

sandbox::WrappedCommand seatbelt_command(const sandbox::Sandbox& sandbox, const fs::path& profile,
                                         const fs::path& program, std::vector<std::string> shell_arguments,
                                         const Exits& exits) {
    // Chromium's own traffic and every context's loopback go through a way; the profile leaves it none
    // but those.
    std::vector<std::string> ways = own_network_arguments();
    ways.insert(ways.begin(), fmt::format("--proxy-server=socks5://127.0.0.1:{}", exits.own_port()));
    auto blank = shell_arguments.empty() ? shell_arguments.end() : shell_arguments.end() - 1;
    shell_arguments.insert(blank, ways.begin(), ways.end());
    auto mounts =
        sandbox::Mounts::read_only(profile).with_writable(profile).with_program(program).with_only_network(
            {});
    return sandbox::seatbelt::wrap_through(sandbox, mounts, "/bin/sh", shell_arguments, std::nullopt,
                                           exits.ports());
}

std::optional<std::size_t> Browser::ways_left() const {
    if (!exits_) return std::nullopt;
    return exits_->free();
}

std::optional<std::size_t> Browser::ways() const {
    if (!exits_) return std::nullopt;
    return exits_->count();
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(const fs::path& program, float scale) {
    return launch(program, scale, std::optional<sandbox::Sandbox>{});
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(
    const fs::path& program, float scale, const std::optional<sandbox::Sandbox>& confining,
    std::size_t slots) {
    auto temporary = own_temporary();
    if (!temporary)
        return std::unexpected(
            BrowserError{fmt::format("can't make a profile for Chromium: {}", temporary.error())});
    return launch(program, scale, *temporary, confining, slots);
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(const fs::path& program, float scale,
                                                                      const fs::path& profiles) {
    return launch(program, scale, profiles, std::nullopt);
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(
    const fs::path& program, float scale, const fs::path& profiles,
    const std::optional<sandbox::Sandbox>& confining, std::size_t slots) {
    auto made = make_profile(profiles);
    if (!made)
        return std::unexpected(
            BrowserError{fmt::format("can't make a profile for Chromium: {}", made.error())});
    fs::path profile = std::move(*made);

    // The shell that opens the pipes runs the program; that it can't is told as before it started.
    if (::access(program.c_str(), X_OK) != 0) {
        auto why = std::generic_category().message(errno);
        remove_profile(profile, confining.has_value());
        return std::unexpected(BrowserError{fmt::format("can't run {}: {}", program.string(), why)});
    }
    const fs::path calls_pipe = profile / CALLS_PIPE, answers_pipe = profile / ANSWERS_PIPE;
    if (::mkfifo(calls_pipe.c_str(), 0600) != 0 || ::mkfifo(answers_pipe.c_str(), 0600) != 0) {
        auto why = std::generic_category().message(errno);
        remove_profile(profile, confining.has_value());
        return std::unexpected(BrowserError{fmt::format("can't make a profile for Chromium: {}", why)});
    }

    // Bubblewrap with its relay gives the browser a network of its own, its ways out the board's; macOS's
    // sandbox gives it only the loopback ports of the board's ways.
    const bool own_network =
        confining && confining->backend == sandbox::Backend::Bubblewrap && confining->relay.has_value();
    const bool loopback_ways = confining && confining->backend == sandbox::Backend::Seatbelt;
    std::unique_ptr<Exits> exits;
    if (own_network || loopback_ways) {
        auto opened = Exits::open(profile.string() + "-ways", proxy::process_connection_slots(), slots,
                                  own_network ? Over::Sockets : Over::Loopback);
        if (!opened) {
            remove_profile(profile, confining.has_value());
            return std::unexpected(opened.error());
        }
        exits = std::move(*opened);
    }
    std::vector<std::string> arguments = {"-c",
                                          std::string(own_network ? OWN_NETWORK_SCRIPT : PIPES_SCRIPT),
                                          "sh",
                                          answers_pipe.string(),
                                          calls_pipe.string(),
                                          temporary_for(profile),
                                          program.string()};
    auto chromium = launch_arguments(profile, scale, ::geteuid() == 0);
    if (own_network) {
        auto own = own_network_arguments();
        chromium.insert(chromium.end() - 1, own.begin(), own.end());
    }
    for (auto& argument : chromium) arguments.push_back(std::move(argument));
    process::Command command;
    // Chromium's own sandbox, which it runs unless started by root, makes user namespaces.
    const bool own_sandbox = ::geteuid() != 0;
    if (own_network) {
        auto mounts = sandbox::Mounts::read_only(profile)
                          .with_writable(profile)
                          .with_program(program)
                          .with_only_network({});
        auto wrapped = sandbox::bubblewrap::wrap_through(
            *confining, mounts, "/bin/sh", arguments,
            sandbox::bubblewrap::Reach{.proxy_socket = exits->own_socket(), .ports = exits->slots()},
            own_sandbox);
        command = process::Command::make(wrapped.program.string(), std::move(wrapped.arguments));
    } else if (loopback_ways) {
        auto wrapped = seatbelt_command(*confining, profile, program, std::move(arguments), *exits);
        command = process::Command::make(wrapped.program.string(), std::move(wrapped.arguments));
    } else if (confining) {
        auto mounts = sandbox::Mounts::read_only(profile).with_writable(profile).with_program(program);
        auto wrapped = confining->backend == sandbox::Backend::Bubblewrap
                           ? sandbox::bubblewrap::wrap(*confining, mounts, "/bin/sh", arguments, std::nullopt,
                                                       own_sandbox)
                           : confining->wrap(mounts, "/bin/sh", arguments, std::nullopt);
        command = process::Command::make(wrapped.program.string(), std::move(wrapped.arguments));
    } else {
        command = process::Command::make("/bin/sh", std::move(arguments));
    }
    // Confined or not, it ends with the board.
    command.dies_with_program = true;
    auto started = spawn_kept(command, {process::Stdio::Null, process::Stdio::Null, process::Stdio::Pipe});
    if (!started) {
        remove_profile(profile, confining.has_value());
        return std::unexpected(
            BrowserError{fmt::format("can't run {}: {}", program.string(), started.error())});
    }
    process::Child child = std::move(started->child);

    auto startup = std::make_shared<Startup>();
    std::thread(read_errors, std::move(child.error()), startup).detach();

    // Whatever goes wrong from here leaves nothing behind: the group is killed and the profile removed.
    auto fail = [&](std::string message) {
        kill_group(child);
        remove_profile(profile, confining.has_value());
        return std::unexpected(BrowserError{std::move(message)});
    };
    auto did_not_start = [&] {
        std::unique_lock guard(startup->lock);
        startup->changed.wait_until(guard, Clock::now() + LAST_WORDS, [&] { return startup->reader_ended; });
        std::string lines;
        for (std::size_t i = 0; i < startup->lines.size(); ++i) {
            if (i > 0) lines += '\n';
            lines += startup->lines[i];
        }
        guard.unlock();
        return fail("Chromium didn't start:\n" + lines);
    };

    // The answers' end opens at once; the calls' opens once the shell has the answers open and waits
    // on the calls, which a program that ended, or never got that far, never does.
    process::Fd answers(::open(answers_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!answers)
        return fail(
            fmt::format("can't connect to Chromium's DevTools: {}", std::generic_category().message(errno)));
    process::Fd calls;
    const auto deadline = Clock::now() + START_LIMIT;
    for (;;) {
        calls.reset(::open(calls_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (calls) break;
        if (errno != ENXIO)
            return fail(fmt::format("can't connect to Chromium's DevTools: {}",
                                    std::generic_category().message(errno)));
        auto ended = child.try_wait();
        if (!ended || ended->has_value() || Clock::now() >= deadline) return did_not_start();
        std::this_thread::sleep_for(OPEN_POLL);
    }
    // Opened, the pipes need no names: nothing else can open them from now on.
    ::unlink(calls_pipe.c_str());
    ::unlink(answers_pipe.c_str());
    for (int fd : {calls.get(), answers.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    auto connection = Connection::open(std::move(calls), std::move(answers));
    if (!connection) return fail(connection.error().message);
    // The shell has become Chromium by now or never will: a first call tells which.
    auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::max(deadline - Clock::now(), Clock::duration::zero()))
                                                  .count());
    if (auto version = (*connection)
                           ->call_within(std::nullopt, "Browser.getVersion", Json::object(),
                                         std::max<std::uint64_t>(seconds, 1));
        !version) {
        connection->reset();
        return did_not_start();
    }
    return std::shared_ptr<Browser>(new Browser(std::move(*connection), std::move(child), std::move(profile),
                                                confining.has_value(), std::move(started->keep_alive), scale,
                                                std::move(exits)));
}

Browser::Browser(std::shared_ptr<Connection> connection, process::Child child, fs::path profile,
                 bool confined, KeepAlive keep_alive, float scale, std::unique_ptr<Exits> exits)
    : keep_alive_(std::move(keep_alive)),
      exits_(std::move(exits)),
      profile_(std::move(profile)),
      confined_(confined),
      child_(std::move(child)),
      connection_(std::move(connection)),
      scale_(scale),
      pid_(child_.pid()) {}

Browser::~Browser() {
    connection_->send(std::nullopt, "Browser.close", Json::object());
    std::lock_guard guard(child_lock_);
    auto until = Clock::now() + CLOSE_GRACE;
    for (;;) {
        auto status = child_.try_wait();
        if (!status || status->has_value() || Clock::now() >= until) break;
        std::this_thread::sleep_for(EXIT_POLL);
    }
    // Chromium's helpers share its group; whatever of it is left, the group goes with it.
    kill_group(child_);
    remove_profile(profile_, confined_);
}

}  // namespace tolvane::preview::browser
