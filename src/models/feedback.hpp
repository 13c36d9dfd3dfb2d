#pragma once
// Batches of feedback the user sends a task's agent: items to act on, the stage they were given in,
// when they were given and when the last of them was closed.

#include <expected>
#include <optional>
#include <vector>

#include "models/ids.hpp"
#include "models/item.hpp"
#include "models/json.hpp"
#include "models/stage.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct Feedback {
    TaskStage stage = TaskStage::Backlog;
    Timestamp given_at{};
    std::optional<Timestamp> applied_at = {};
    std::vector<WorkItem> items = {};
    // The id the sender gave the batch, when it gave one: a batch with the same id is given once.
    std::optional<BatchId> batch = {};

    bool is_unapplied() const { return !applied_at.has_value(); }
    bool operator==(const Feedback&) const = default;
};

Json to_json(const Feedback& feedback);
// Reads the stored form, also the older one of a free text and notes, which become items.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Feedback& out);

}  // namespace tolvane::models
