/*
 * Finds the processes below a pid, and detects and tears down a compose project. One half reads
 * the numeric /proc entries into a table of (process, parent) pairs and walks it from the given
 * pid. The other half flattens a service's command and arguments into words to look for compose,
 * and runs the teardown as a child process it waits for. The functions share no state, so the
 * caller decides which to call and when.
 */
#include "preview/servers/stopping.hpp"

#include <utf8proc.h>

#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "models/text.hpp"
#include "process/process.hpp"
#include "read_whole.hpp"

namespace tolvane::preview::servers {

namespace {

namespace fs = std::filesystem;

// Accepts digits only, and the whole text must be a number: from_chars alone would take a leading
// minus or stop at the first other character. "4321" gives 4321; "", "self" and "2147483648", one
// past the int32 range, give none.
std::optional<pid_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::int32_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<pid_t>(value);
}

// The parent named in a /proc/<pid>/stat text: the second word after the last ")" (the first is the
// state). The program name in parentheses may itself hold spaces and parentheses.
std::optional<pid_t> parent_in(std::string_view stat) {
    // In "12 (a) b) S 7" the last ")" leaves " S 7", so the parent is 7; the first would leave
    // "b)" and "S" as the two words.
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::istringstream words{std::string(stat.substr(close + 1))};
    std::string state, parent;
    if (!(words >> state >> parent)) return std::nullopt;
    if (parent.starts_with('-')) {
        auto value = decimal(std::string_view(parent).substr(1));
        if (!value) return std::nullopt;
        return -*value;
    }
    return decimal(parent);
}

// The length of the white space character at `at` (Unicode's White_Space), or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    return length > 0 && models::is_white_space(code) ? static_cast<std::size_t>(length) : 0;
}

void split_words(std::string_view text, std::vector<std::string>& into) {
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        if (std::size_t space = space_at(text, at)) {
            if (!word.empty()) into.push_back(std::move(word));
            word.clear();
            at += space;
        } else {
            // Copying goes byte by byte: the later bytes of a multi-byte character don't start a
            // valid one, so `space_at` gives 0 for them and they are kept.
            word += text[at++];
        }
    }
    if (!word.empty()) into.push_back(std::move(word));
}

std::string_view file_name(std::string_view word) {
    std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

}  // namespace

std::vector<pid_t> descendants(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> table;  // (process, parent), as listed
    std::error_code error;
    fs::directory_iterator entries("/proc", error);
    if (error) return {};
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        auto process = decimal(it->path().filename().native());
        if (!process) continue;
        // A process that ends while the table is read is simply not in it.
        auto stat = read_whole(it->path() / "stat");
        if (!stat) continue;
        if (auto parent = parent_in(*stat)) table.emplace_back(*process, *parent);
    }
    // The table is read while processes come and go; a process listed twice joins the family once.
    std::vector<pid_t> family{pid};
    std::unordered_set<pid_t> seen{pid};
    // `family` is the result and the queue at once. It is walked by index because push_back may
    // move its elements. With pid 10 and the table (20, 10), (30, 20), (21, 10) it grows to 10,
    // 20, 21, 30.
    for (std::size_t member = 0; member < family.size(); ++member)
        for (const auto& [process, parent] : table)
            if (parent == family[member] && seen.insert(process).second) family.push_back(process);
    family.erase(family.begin());
    return family;
}

bool runs_compose(std::span<const models::ServerDefinition> servers) {
    for (const auto& server : servers) {
        if (!server.service) continue;
        // The command goes in unsplit, ahead of the arguments, so a match may span both:
        // "/usr/bin/docker" with "compose up" matches at 0, "sh" with "-c" and "docker compose up"
        // at 2.
        std::vector<std::string> words{server.command};
        for (const auto& arg : server.args) split_words(arg, words);
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            if (file_name(words[i]) == "docker" && words[i + 1] == "compose") return true;
    }
    return false;
}

std::expected<int, std::error_code> compose_down(const fs::path& dir, const models::EnvList& variables) {
    auto command =
        process::Command::make("docker", {"compose", "down", "--volumes", "--remove-orphans"}).in(dir);
    for (const auto& [name, value] : variables) command.set(name, value);
    auto child =
        process::Child::start(command, {process::Stdio::Null, process::Stdio::Null, process::Stdio::Null});
    if (!child) return std::unexpected(child.error());
    // A compose that ran and failed is still a value, so the caller must look at the status; only
    // a failed start is an error.
    return child->wait();
}

}  // namespace tolvane::preview::servers
