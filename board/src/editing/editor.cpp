/*
 * Starts an outside program on a folder, reads files whole, and collects the tasks being built or
 * merged. open_in_editor takes its words from editor_command, which gives at least one, so the
 * first can serve as the program without a check. Failures come back as values: a text from the
 * editor and the file reader, none from the task list.
 */
#include "editing/editor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "models/project.hpp"
#include "models/stage.hpp"
#include "models/task.hpp"
#include "models/text.hpp"
#include "process/process.hpp"

namespace tolvane_board::board {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<std::string> editor_command(const char* variable) {
    std::vector<std::string> words;
    // An unset variable arrives as null and, like text that isn't UTF-8, leaves the list empty for
    // the fallback below.
    if (variable && tolvane::models::is_utf8(variable)) {
        std::string_view text(variable);
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && blank(text[i])) ++i;
            std::size_t start = i;
            while (i < text.size() && !blank(text[i])) ++i;
            // Trailing blanks end the scan with `i == start`; the test keeps them from adding an
            // empty word, so "code  -n " gives "code" and "-n".
            if (i > start) words.emplace_back(text.substr(start, i - start));
        }
    }
    if (words.empty()) words.emplace_back("open");
    return words;
}

std::expected<void, std::string> open_in_editor(const std::filesystem::path& path) {
    auto words = editor_command(std::getenv("TOLVANE_EDITOR"));
    auto command = tolvane::process::Command::make(words.front(),
                                                   std::vector<std::string>(words.begin() + 1, words.end()));
    command.arg(path.string());
    auto started = tolvane::process::Child::start(
        command,
        {tolvane::process::Stdio::Null, tolvane::process::Stdio::Null, tolvane::process::Stdio::Null});
    if (!started) {
        return std::unexpected(fmt::format("cannot run `{}` to open the worktree: {}; set TOLVANE_EDITOR",
                                           words.front(), started.error().message()));
    }
    // The editor lives on its own; this thread only reaps it.
    std::thread([child = std::move(*started)]() mutable { (void)child.wait(); }).detach();
    return {};
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::string bytes;
    char chunk[65536];
    for (;;) {
        auto got = ::read(fd, chunk, sizeof chunk);
        // A signal can interrupt a read before any byte arrives; that is retried, not reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The text is taken before close, which may itself change errno. Bytes read so far are
            // dropped.
            auto error = std::string(std::strerror(errno));
            ::close(fd);
            return std::unexpected(error);
        }
        // Zero is the end of the file, so an empty file gives an empty string, not an error.
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::optional<std::vector<tolvane::models::TaskId>> implementing_tasks(
    const tolvane::persistence::store::Store& store) {
    auto projects = store.list_projects();
    if (!projects) return std::nullopt;
    std::vector<tolvane::models::TaskId> ids;
    for (const auto& project : *projects) {
        auto tasks = store.list_tasks(project.id);
        // One project whose tasks can't be listed voids the whole answer, so a partial list isn't
        // taken for the full one; an empty list means no such tasks.
        if (!tasks) return std::nullopt;
        for (const auto& task : *tasks)
            if (task.stage == tolvane::models::TaskStage::Building ||
                task.stage == tolvane::models::TaskStage::Merging)
                ids.push_back(task.id);
    }
    return ids;
}

}  // namespace tolvane_board::board
