#include "preview/browser/browser.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "proxy/port_bridges.hpp"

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
constexpr std::string_view LISTENING = "DevTools listening on ";
constexpr std::size_t LONGEST_LINE = 64 * 1024;

// What the standard-error reader of one launch tells the launch: the DevTools address, and the first
// lines Chromium wrote.
struct Startup {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::string> address;
    bool reader_ended = false;
    std::vector<std::string> lines;
};

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

void take_line(Startup& startup, std::string_view line) {
    std::lock_guard guard(startup.lock);
    if (auto at = line.find(LISTENING); at != std::string_view::npos) {
        std::string_view rest = line.substr(at + LISTENING.size());
        rest = rest.substr(0, rest.find(LISTENING));
        if (!startup.address) {
            startup.address = std::string(trim(rest));
            startup.changed.notify_all();
        }
    }
    if (startup.lines.size() < KEPT_LINES) startup.lines.emplace_back(line);
}

// Reads Chromium's standard error to its end, so the pipe never fills. A line that is not UTF-8 is
// kept with replacement characters and reading goes on: stopping there would hide the DevTools address
// that may follow, and leave Chromium writing into a closed pipe later.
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
void remove_profile(const fs::path& profile) {
    auto until = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::error_code error;
        fs::remove_all(profile, error);
        if (!error || Clock::now() >= until) return;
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

std::optional<std::uint16_t> devtools_port(std::string_view address) {
    // "ws://127.0.0.1:<port>/devtools/browser/<id>"
    constexpr std::string_view scheme = "ws://";
    if (!address.starts_with(scheme)) return std::nullopt;
    std::string_view rest = address.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find('/'));
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view digits = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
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
        "--remote-debugging-port=0",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-gpu",
        "--hide-scrollbars",
        "--mute-audio",
        // A preview reaches only the pages it is shown: no updates, sync or background fetches.
        "--disable-quic",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    };
    if (as_root) args.emplace_back("--no-sandbox");
    args.emplace_back("about:blank");
    return args;
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(const fs::path& program, float scale) {
    return launch(program, scale, std::optional<sandbox::Sandbox>{});
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(
    const fs::path& program, float scale, const std::optional<sandbox::Sandbox>& confining) {
    auto temporary = own_temporary();
    if (!temporary)
        return std::unexpected(
            BrowserError{fmt::format("can't make a profile for Chromium: {}", temporary.error())});
    return launch(program, scale, *temporary, confining);
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(const fs::path& program, float scale,
                                                                      const fs::path& profiles) {
    return launch(program, scale, profiles, std::nullopt);
}

std::expected<std::shared_ptr<Browser>, BrowserError> Browser::launch(
    const fs::path& program, float scale, const fs::path& profiles,
    const std::optional<sandbox::Sandbox>& confining) {
    auto made = make_profile(profiles);
    if (!made)
        return std::unexpected(
            BrowserError{fmt::format("can't make a profile for Chromium: {}", made.error())});
    fs::path profile = std::move(*made);

    auto arguments = launch_arguments(profile, scale, ::geteuid() == 0);
    process::Command command;
    if (confining) {
        auto mounts = sandbox::Mounts::read_only(profile).with_writable(profile).with_program(program);
        auto wrapped = confining->wrap(mounts, program, arguments, std::nullopt);
        command = process::Command::make(wrapped.program.string(), std::move(wrapped.arguments));
    } else {
        command = process::Command::make(program.string(), std::move(arguments));
    }
    // Confined or not, it ends with the board.
    command.dies_with_program = true;
    auto started = spawn_kept(command, {process::Stdio::Null, process::Stdio::Null, process::Stdio::Pipe});
    if (!started) {
        remove_profile(profile);
        return std::unexpected(
            BrowserError{fmt::format("can't run {}: {}", program.string(), started.error())});
    }
    process::Child child = std::move(started->child);

    auto startup = std::make_shared<Startup>();
    std::thread(read_errors, std::move(child.error()), startup).detach();

    std::optional<std::string> address;
    {
        std::unique_lock guard(startup->lock);
        startup->changed.wait_until(guard, Clock::now() + START_LIMIT,
                                    [&] { return startup->address.has_value() || startup->reader_ended; });
        address = startup->address;
    }
    // Whatever goes wrong from here leaves nothing behind: the group is killed and the profile removed.
    auto fail = [&](std::string message) {
        kill_group(child);
        remove_profile(profile);
        return std::unexpected(BrowserError{std::move(message)});
    };
    if (!address) {
        std::string lines;
        {
            std::lock_guard guard(startup->lock);
            for (std::size_t i = 0; i < startup->lines.size(); ++i) {
                if (i > 0) lines += '\n';
                lines += startup->lines[i];
            }
        }
        return fail("Chromium didn't start:\n" + lines);
    }
    if (!address->starts_with("ws://"))
        return fail(fmt::format("Chromium gave an unexpected DevTools address: {}", *address));
    auto connection = Connection::open(*address);
    if (!connection) return fail(connection.error().message);
    auto browser = std::shared_ptr<Browser>(new Browser(
        std::move(*connection), std::move(child), std::move(profile), std::move(started->keep_alive), scale));
    // Whoever reaches the DevTools port drives the browser, files and all: no sandbox's bridge may lead
    // there while it listens.
    if (auto port = devtools_port(*address)) {
        browser->devtools_port_ = *port;
        proxy::refuse_bridging(*port);
    }
    return browser;
}

Browser::Browser(std::shared_ptr<Connection> connection, process::Child child, fs::path profile,
                 KeepAlive keep_alive, float scale)
    : keep_alive_(std::move(keep_alive)),
      profile_(std::move(profile)),
      child_(std::move(child)),
      connection_(std::move(connection)),
      scale_(scale),
      pid_(child_.pid()) {}

Browser::~Browser() {
    if (devtools_port_ != 0) proxy::allow_bridging(devtools_port_);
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
    remove_profile(profile_);
}

}  // namespace tolvane::preview::browser
