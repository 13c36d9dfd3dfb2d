#pragma once
// What finishing a work item gives, and the item lines of commit messages: the trailer each item's
// commit ends with and reading it back after a rebase.
//
//     item_trailer(models::ItemId::step(2), 5)   // "Step 2 of 5"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/engine_error.hpp"
#include "models/item.hpp"
#include "models/task.hpp"

namespace tolvane::engine {

// What finishing an item gives: the task as saved, the item's title and the commit made for it, if any.
struct ItemOutcome {
    models::Task task;
    std::string title;
    std::optional<std::string> commit;
};

// The last line of an item's commit: "Step 2 of 5" (the plan's step count), or "Feedback F1".
std::string item_trailer(const models::ItemId& item, std::uint64_t steps);
// The item named by the message's first well-formed item line; none without one.
std::optional<models::ItemId> item_of(std::string_view message);
// The first line of `title`, trimmed, cut to 71 characters and ended with "…" when longer.
std::string item_commit_title(std::string_view title);
// The task with that id in `tasks`, or the store's "task {} not found".
[[nodiscard]] Result<models::Task> find_in(std::span<const models::Task> tasks, const models::TaskId& task);

}  // namespace tolvane::engine
