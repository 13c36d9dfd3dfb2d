#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

// Reading one file of a checkout for the board's file browser.
namespace tolvane::browse {

// The largest file read; a file of exactly this size is read.
inline constexpr std::uint64_t LARGEST_READ = 2'097'152;
// How many leading bytes are searched for a NUL to call a file binary.
inline constexpr std::size_t BINARY_PROBE = 8'192;

struct Text {
    std::string content;  // invalid UTF-8 sequences replaced
    bool operator==(const Text&) const = default;
};
struct Binary {
    bool operator==(const Binary&) const = default;
};
struct TooLarge {
    std::uint64_t size;
    bool operator==(const TooLarge&) const = default;
};
using FileText = std::variant<Text, Binary, TooLarge>;

// The file at `relative` under `root`. The path must be made of plain names and, links followed, lead
// to a regular file inside the checkout. Errors: "{} isn't a path inside the checkout", "{} isn't a
// file" (a folder, a pipe, a device) and "can't read {}: {}".
[[nodiscard]] std::expected<FileText, std::string> read_file(const std::filesystem::path& root,
                                                             std::string_view relative);

}  // namespace tolvane::browse
