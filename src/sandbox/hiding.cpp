#include "sandbox/hiding.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "process/process.hpp"
#include "read_whole.hpp"
#include "sandbox/mounts.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;

namespace {

// A value in double quotes, with the characters git's reader treats specially escaped.
std::string quoted_value(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string kept_git_configuration(std::string_view listing) {
    std::string text;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = std::min(listing.find('\0', start), listing.size());
        std::string_view entry = listing.substr(start, end - start);
        start = end + 1;
        size_t newline = entry.find('\n');
        std::string_view key = entry.substr(0, newline);
        std::string_view value = newline == std::string_view::npos ? "true" : entry.substr(newline + 1);
        if (std::find(KEPT_GIT_SETTINGS.begin(), KEPT_GIT_SETTINGS.end(), key) == KEPT_GIT_SETTINGS.end())
            continue;
        size_t dot = key.find('.');
        text += "[" + std::string(key.substr(0, dot)) + "]\n\t" + std::string(key.substr(dot + 1)) + " = " +
                quoted_value(value) + "\n";
    }
    return text;
}

std::string users_kept_git_configuration() {
    auto command = process::Command::make("git", {"config", "--global", "--includes", "-z", "--list"});
    command.new_session = true;
    auto output = process::run_until(command, std::chrono::seconds(10));
    if (!output || !output->finished || !process::succeeded(output->status)) return {};
    return kept_git_configuration(output->out);
}

std::vector<fs::path> socket_paths(std::string_view listing) {
    // "Num RefCount Protocol Flags Type St Inode Path": the path is the eighth field, when there is one.
    std::vector<fs::path> paths;
    size_t start = listing.find('\n');
    while (start != std::string_view::npos && start < listing.size()) {
        size_t end = listing.find('\n', start + 1);
        std::string_view line =
            listing.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        start = end;
        size_t at = 0;
        for (int field = 0; field < 7 && at != std::string_view::npos; ++field) {
            at = line.find_first_not_of(' ', at);
            if (at != std::string_view::npos) at = line.find(' ', at);
        }
        if (at == std::string_view::npos) continue;
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos || line[at] != '/') continue;
        paths.emplace_back(std::string(line.substr(at)));
    }
    return paths;
}

std::vector<fs::path> machine_sockets() {
    auto listing = read_whole("/proc/net/unix");
    if (!listing) return {};
    std::vector<fs::path> sockets;
    for (auto& path : socket_paths(*listing)) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        std::error_code error;
        fs::path real = fs::canonical(path, error);
        if (error) continue;
        if (std::find(sockets.begin(), sockets.end(), real) == sockets.end())
            sockets.push_back(std::move(real));
    }
    return sockets;
}

}  // namespace tolvane::sandbox
