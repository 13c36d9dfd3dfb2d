/*
 * Reads diff text in one pass, line by line, into files, hunks and numbered lines. The state of
 * `parse` is the last file in the list, whether that file has a hunk yet, and the next old and new
 * line numbers. Until the first hunk, lines go to `read_header`; from then on the first character
 * sets a line's kind, until the next "diff --git" line opens another file.
 */
#include "diff/diff.hpp"

#include <charconv>
#include <tuple>

namespace tolvane::diff {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // `std::from_chars` takes no leading plus, so one is dropped here. The digits must then fill
    // the whole text: "12x", an empty text or a value beyond 64 bits gives none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One number of a hunk header: the word must carry its sign; the number runs to the first ",".
std::uint64_t start_of(std::string_view word, char sign) {
    if (!word.starts_with(sign)) return 0;
    word.remove_prefix(1);
    // Without a comma `find` returns npos and the whole word is taken, so "-12,7" and "-12" both
    // give 12.
    return parse_number(word.substr(0, word.find(','))).value_or(0);
}

// What a header line before a file's first hunk says about the file.
void read_header(FileDiff& file, std::string_view line) {
    // The order of the branches matters: the two /dev/null lines are matched whole before the
    // general "+++ " branch could take one of them and lose the status.
    if (line.starts_with("new file mode")) {
        file.status = FileStatus::Added;
    } else if (line == "--- /dev/null") {
        file.status = FileStatus::Added;
    } else if (line == "+++ /dev/null") {
        file.status = FileStatus::Deleted;
    } else if (line.starts_with("deleted file mode")) {
        file.status = FileStatus::Deleted;
    } else if (line.starts_with("rename from ")) {
        file.status = FileStatus::Renamed;
        file.old_path = unquote(line.substr(12));
    } else if (line.starts_with("rename to ")) {
        file.path = unquote(line.substr(10));
    } else if (line.starts_with("+++ ")) {
        std::string path = unquote(line.substr(4));
        if (path.starts_with("b/")) file.path = path.substr(2);
    } else if (line.starts_with("--- ")) {
        std::string path = unquote(line.substr(4));
        // Git prints "deleted file mode" ahead of this line, so the status is already known. For
        // other files the path is left to the "+++ " line.
        if (path.starts_with("a/") && file.status == FileStatus::Deleted) file.path = path.substr(2);
    } else if ((line.starts_with("Binary files ") && line.size() > 12) || line == "GIT binary patch") {
        file.binary = true;
    }
}

}  // namespace

std::string_view letter(FileStatus status) {
    switch (status) {
        case FileStatus::Added:
            return "A";
        case FileStatus::Deleted:
            return "D";
        case FileStatus::Modified:
            return "M";
        case FileStatus::Renamed:
            return "R";
    }
    // Reached only by a value outside the enum; it reads as modified, the default status of a
    // file.
    return "M";
}

std::string unquote(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

std::pair<std::uint64_t, std::uint64_t> hunk_starts(std::string_view header) {
    std::vector<std::string_view> words;
    size_t at = 0;
    // Three words are enough: "@@ -10,7 +12,9 @@ int f()" gives "@@", "-10,7" and "+12,9", hence
    // 10 and 12. The code heading after the second "@@" is not looked at.
    while (at < header.size() && words.size() < 3) {
        while (at < header.size() && is_space(header[at])) ++at;
        size_t end = at;
        while (end < header.size() && !is_space(header[end])) ++end;
        if (end > at) words.push_back(header.substr(at, end - at));
        at = end;
    }
    std::uint64_t old_start = words.size() > 1 ? start_of(words[1], '-') : 0;
    std::uint64_t new_start = words.size() > 2 ? start_of(words[2], '+') : 0;
    return {old_start, new_start};
}

std::vector<FileDiff> parse(std::string_view text) {
    std::vector<FileDiff> files;
    std::uint64_t old_number = 0, new_number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Lines ending in CR LF lose both characters, so their text matches that of lines ending
        // in LF.
        if (line.ends_with('\r')) line.remove_suffix(1);

        if (line.size() > 10 && line.starts_with("diff --git ")) {
            std::string rest = unquote(line.substr(11));
            // Splits at the last " b/": "a/src/x.c b/src/x.c" gives "src/x.c". If there is none,
            // the whole rest stands as the path until a header line replaces it.
            size_t b = rest.rfind(" b/");
            FileDiff file;
            file.path = b == std::string::npos ? rest : rest.substr(b + 3);
            files.push_back(std::move(file));
            continue;
        }
        // Text before the first file, such as a commit's message, belongs to no file and is
        // dropped.
        if (files.empty()) continue;
        FileDiff& file = files.back();

        // Tested before the header branch, so that a removed line whose own text is "-- x",
        // printed as "--- x", counts as content and not as a file header.
        if (!file.hunks.empty() && !line.starts_with("@@")) {
            DiffLine diff_line;
            if (line.empty()) {
                diff_line = {old_number++, new_number++, "", LineKind::Context};
            } else {
                const unsigned char marker = static_cast<unsigned char>(line.front());
                // A byte this high is part of a multi-byte character and no marker; the line is
                // skipped and the numbers stay put.
                if (marker >= 0x80) continue;
                std::string rest(line.substr(1));
                // Each side's number advances only for lines that side has. After "@@ -10,2 +10,3
                // @@", the lines " a", "-b", "+c", "+d" get 10 on both sides, old 11, new 11 and
                // new 12.
                switch (marker) {
                    case '-':
                        diff_line = {old_number++, std::nullopt, std::move(rest), LineKind::Removed};
                        ++file.removed;
                        break;
                    case '+':
                        diff_line = {std::nullopt, new_number++, std::move(rest), LineKind::Added};
                        ++file.added;
                        break;
                    case ' ':
                        diff_line = {old_number++, new_number++, std::move(rest), LineKind::Context};
                        break;
                    default:
                        continue;  // such as the note that a file lacks a final line break
                }
            }
            file.hunks.back().lines.push_back(std::move(diff_line));
            continue;
        }

        if (line.size() < 2) continue;
        if (line.starts_with("@@")) {
            // Hunks leave out unchanged stretches, so the numbers start afresh at each one and are
            // not carried over.
            std::tie(old_number, new_number) = hunk_starts(line);
            file.hunks.push_back(Hunk{std::string(line), {}});
            continue;
        }
        read_header(file, line);
    }
    return files;
}

std::pair<std::uint64_t, std::uint64_t> totals(const std::vector<FileDiff>& files) {
    std::uint64_t added = 0, removed = 0;
    for (const FileDiff& file : files) {
        added += file.added;
        removed += file.removed;
    }
    return {added, removed};
}

}  // namespace tolvane::diff
