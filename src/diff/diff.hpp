#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Unified diff text, as git prints it for a worktree's changes or a commit, read into files, hunks and
// numbered lines with per-file counts.
namespace tolvane::diff {

enum class FileStatus : std::uint8_t { Added = 0, Deleted = 1, Modified = 2, Renamed = 3 };
enum class LineKind : std::uint8_t { Context = 0, Added = 1, Removed = 2 };

// "A", "D", "M" or "R".
std::string_view letter(FileStatus status);

struct DiffLine {
    std::optional<std::uint64_t> old_line;  // none for an added line
    std::optional<std::uint64_t> new_line;  // none for a removed line
    std::string text;                       // without the marker
    LineKind kind = LineKind::Context;
    bool operator==(const DiffLine&) const = default;
};

struct Hunk {
    std::string header;  // the whole "@@" line
    std::vector<DiffLine> lines;
    bool operator==(const Hunk&) const = default;
};

struct FileDiff {
    std::string path;  // the new path; the old one for a deleted file
    std::vector<Hunk> hunks;
    std::optional<std::string> old_path;  // only for a renamed file
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    bool binary = false;
    FileStatus status = FileStatus::Modified;
    bool operator==(const FileDiff&) const = default;
};

// Never fails: what it does not understand it skips.
std::vector<FileDiff> parse(std::string_view text);

// The text trimmed, less one pair of surrounding double quotes; escapes stay as written.
std::string unquote(std::string_view text);

// The old and new start lines of a hunk header; 0 for what is missing or unreadable.
std::pair<std::uint64_t, std::uint64_t> hunk_starts(std::string_view header);

// (added, removed) over all files.
std::pair<std::uint64_t, std::uint64_t> totals(const std::vector<FileDiff>& files);

}  // namespace tolvane::diff
