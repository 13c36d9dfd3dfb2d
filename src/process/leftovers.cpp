/*
 * Finds agent sandboxes still running for a folder by scanning /proc, kills them and waits a
 * bounded time for them to go. A process is picked by its owner and its command line, read afresh
 * from /proc on each call. The scan finishes before the first signal is sent, and the wait then
 * polls the processes it picked.
 */
#include "process/leftovers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "read_whole.hpp"
#include "telemetry.hpp"

namespace tolvane::process {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "tolvane::process";
// The agent adapter's name, in the path of the program every agent sandbox runs.
constexpr std::string_view ADAPTER = "claude-agent-acp";

// Splits at the NUL that ends each argument, so "a\0\0b\0" gives "a", "" and "b". An unreadable or
// empty command line gives no arguments, and such a process is never picked.
std::vector<std::string> arguments_of(pid_t pid) {
    auto text = read_whole(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::vector<std::string> args;
    if (!text) return args;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return args;
}

// Whether the process has ended: gone from /proc, or a zombie waiting for its parent.
bool gone(pid_t pid) {
    auto text = read_whole(fs::path("/proc") / std::to_string(pid) / "stat");
    if (!text) return true;
    // The state follows the command's closing parenthesis, which the command itself may contain.
    auto close = text->rfind(')');
    // The state is two past the parenthesis, after a space: in "7 (x) Z 1" that is index 6. Text
    // too short to hold a state counts as gone.
    return close == std::string::npos || close + 2 >= text->size() || (*text)[close + 2] == 'Z';
}

}  // namespace

std::size_t end_agent_sandboxes_in(const fs::path& folder, std::chrono::milliseconds grace) {
    // Arguments are compared with the folder as exact text, so a sandbox started with the resolved
    // path is found only if that spelling is listed too.
    std::vector<std::string> names = {folder.native()};
    std::error_code error;
    if (auto resolved = fs::weakly_canonical(folder, error); !error && resolved != folder)
        names.push_back(resolved.native());

    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    const uid_t user = ::geteuid();
    std::vector<pid_t> found;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().native();
        pid_t pid = 0;
        auto [last, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (failed != std::errc() || last != name.data() + name.size() || pid == self) continue;
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != user) continue;
        const auto args = arguments_of(pid);
        auto has = [&](auto&& test) { return std::any_of(args.begin(), args.end(), test); };
        const bool sandbox = has([](const std::string& a) { return a == "--unshare-pid"; });
        const bool here = has(
            [&](const std::string& a) { return std::find(names.begin(), names.end(), a) != names.end(); });
        const bool agent = has([](const std::string& a) { return a.find(ADAPTER) != std::string::npos; });
        // All three marks are required together, so another sandbox in this folder, or an agent's
        // sandbox for another folder, is left alone.
        if (sandbox && here && agent) found.push_back(pid);
    }

    for (pid_t pid : found) {
        const pid_t group = ::getpgid(pid);
        telemetry::warn(TARGET, "ending an agent sandbox a lapsed run left",
                        {{"pid", static_cast<std::int64_t>(pid)}, {"folder", folder.string()}});
        // getpgid gives -1 if the process has already gone, and group 0 would mean the caller's
        // own, hence the lower bound. The caller's group is spared as well; a sandbox in it is
        // still killed by the single kill that follows.
        if (group > 1 && group != own_group) ::killpg(group, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // One deadline covers all the processes together, not each in turn.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!std::all_of(found.begin(), found.end(), gone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counts the sandboxes picked, including any not yet gone when the grace ran out.
    return found.size();
}

}  // namespace tolvane::process
