#pragma once
// A task whose services wait for the user's say: the files of the worktree's copy that differ from the
// main checkout, as the user is shown them, and the fingerprint of the copy that allowing them allows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// How many of the files are kept, and how much of the first ones' beginnings.
inline constexpr std::size_t WAITING_FILES_KEPT = 50;
inline constexpr std::size_t WAITING_HEADS_KEPT = 3;
inline constexpr std::size_t WAITING_HEAD_LINES = 8;
inline constexpr std::size_t WAITING_HEAD_BYTES = 800;

struct WaitingFile {
    std::string path;
    std::optional<std::uint64_t> size = {};  // none: not a file in the copy (removed, a link)
    std::optional<std::string> head = {};    // its first lines, for the first few files
    bool operator==(const WaitingFile&) const = default;
};

struct ServicesWaiting {
    std::vector<WaitingFile> files = {};  // the first `WAITING_FILES_KEPT`
    std::uint64_t count = 0;              // of all of them
    std::string fingerprint;
    Timestamp since{};
    bool operator==(const ServicesWaiting&) const = default;
};

Json to_json(const WaitingFile& file);
Json to_json(const ServicesWaiting& waiting);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, WaitingFile& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, ServicesWaiting& out);

}  // namespace tolvane::models
