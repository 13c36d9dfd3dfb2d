/*
 * Extends this process's PATH with the entries the user's login shell would set. The shell from
 * the password database is run once with a time limit, its PATH is cut out from between two
 * markers, and entries not yet present are added behind the current ones. A failure at any step
 * before the final setenv leaves PATH as it was. Because setenv changes the environment of the
 * whole process, no other thread may be reading it meanwhile.
 */
#include "shell_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "process/process.hpp"

namespace tolvane::shell_path {

namespace {

// The views point into `path`, which must outlive them. Empty entries are kept, since in PATH they
// mean the current directory: "a::b" gives "a", "" and "b", while an empty `path` gives no entries
// at all.
std::vector<std::string_view> split_entries(std::string_view path) {
    std::vector<std::string_view> entries;
    if (path.empty()) return entries;
    size_t start = 0;
    while (true) {
        size_t colon = path.find(':', start);
        entries.push_back(path.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return entries;
}

// The entry's components as a path compares them: repeated and trailing slashes and inner "." components
// do not count; a leading "." does.
std::vector<std::string_view> components(std::string_view entry) {
    const bool rooted = entry.starts_with('/');
    std::vector<std::string_view> parts;
    if (rooted) parts.push_back("/");
    size_t start = 0;
    // `index` counts pieces, empty ones included, so only a "." at the very start survives:
    // "/usr//bin/." becomes "/", "usr", "bin", but "./bin" keeps its ".". After the last piece
    // `start` is size + 1, which ends the loop.
    for (size_t index = 0; start <= entry.size(); ++index) {
        size_t slash = std::min(entry.find('/', start), entry.size());
        std::string_view part = entry.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        if (part == "." && (rooted || index > 0)) continue;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

std::optional<std::string> user_shell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small for the entry; any other failure leaves `found` null.
    // The strings of `entry` lie in `buffer`, so the shell is copied out before returning.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_shell == nullptr) return std::nullopt;
    std::string shell = found->pw_shell;
    if (!shell.starts_with('/')) return std::nullopt;
    return shell;
}

std::optional<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds limit) {
    // A login, interactive shell prints the marker, its PATH and the marker, with nothing between them.
    std::string script = "printf '%s%s%s' " + std::string(MARKER) + " \"$PATH\" " + std::string(MARKER);
    process::Command command = process::Command::make(shell, {"-l", "-i", "-c", script});
    // Started from a terminal, an interactive shell in a background group would stop itself waiting
    // for the terminal until the limit passed; in a session of its own it has no terminal to wait for.
    command.new_session = true;
    auto run = process::run_until(command, limit);
    if (!run || !run->finished || !process::succeeded(run->status)) return std::nullopt;
    if (run->out.size() < MARKER.size()) return std::nullopt;
    return between_markers(run->out);
}

bool adopt_path_of(const std::string& shell, std::chrono::milliseconds limit) {
    auto login = login_shell_path(shell, limit);
    if (!login) return false;
    const char* current = std::getenv("PATH");
    std::string merged = merge(current != nullptr ? current : "", *login);
    return ::setenv("PATH", merged.c_str(), 1) == 0;
}

void adopt_login_path() {
    if (auto shell = user_shell()) adopt_path_of(*shell, SHELL_TIME_LIMIT);
}

// Whatever startup files print before or after the markers is dropped. An empty PATH gives an
// empty string, not none.
std::optional<std::string> between_markers(std::string_view output) {
    size_t first = output.find(MARKER);
    if (first == std::string_view::npos) return std::nullopt;
    size_t start = first + MARKER.size();
    size_t second = output.find(MARKER, start);
    if (second == std::string_view::npos) return std::nullopt;
    return std::string(output.substr(start, second - start));
}

// Current entries keep their order and spelling, so they win lookups: "/usr/bin:/bin" with
// "/bin/:/opt/bin" gives "/usr/bin:/bin:/opt/bin".
std::string merge(std::string_view current, std::string_view login) {
    std::vector<std::string_view> entries = split_entries(current);
    std::vector<std::vector<std::string_view>> keys;
    keys.reserve(entries.size());
    for (std::string_view entry : entries) keys.push_back(components(entry));
    for (std::string_view entry : split_entries(login)) {
        auto key = components(entry);
        bool present = false;
        for (const auto& known : keys) present = present || known == key;
        if (present) continue;
        entries.push_back(entry);
        // Recording the key also drops later repeats within `login`.
        keys.push_back(std::move(key));
    }
    std::string merged;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) merged += ':';
        merged += entries[i];
    }
    return merged;
}

}  // namespace tolvane::shell_path
