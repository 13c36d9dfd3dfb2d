#pragma once
// Files the user attached to a task for its agents, kept in the task's attachments folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json.hpp"
#include "models/stage.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct Attachment {
    std::string name;
    std::uint64_t size = 0;
    TaskStage stage = TaskStage::Backlog;
    std::optional<std::uint64_t> answer = {};  // the answered question's position in the task's list, from 0
    Timestamp added_at{};

    // The MIME type its name's extension shows, for the image types agents can be given.
    std::optional<std::string_view> image_type() const;
    bool operator==(const Attachment&) const = default;
};

// Images larger than this reach agents only as files.
inline constexpr std::uint64_t MAX_IMAGE_ATTACHMENT = 5'242'880;

// A plain file name that may be used inside the attachments folder: not blank, not "." or "..", no NUL,
// slash or backslash, not hidden.
bool is_file_name(std::string_view name);

// `wanted`, or the first of "stem (2).suffix", "stem (3).suffix", ... that no used name takes.
std::string free_name(std::string_view wanted, const std::vector<std::string>& used);

Json to_json(const Attachment& attachment);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Attachment& out);

}  // namespace tolvane::models
