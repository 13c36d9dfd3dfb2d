#pragma once
// The stage a task stands in, and one recorded move between stages.

#include <fmt/format.h>

#include <expected>
#include <string_view>

#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

enum class TaskStage { Backlog, Planning, Building, Merging, Done, Cancelled };

// "Backlog", "Planning", ...: the stored form and the text sentences and logs show.
std::string_view name(TaskStage stage);

Json to_json(TaskStage stage);
// Also reads the older "Implementing" as Building, and {"Name": null}.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, TaskStage& out);

struct StageTransition {
    TaskStage from = TaskStage::Backlog;
    TaskStage to = TaskStage::Backlog;
    Timestamp at{};
    bool operator==(const StageTransition&) const = default;
};

Json to_json(const StageTransition& transition);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, StageTransition& out);

}  // namespace tolvane::models

template <>
struct fmt::formatter<tolvane::models::TaskStage> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(tolvane::models::TaskStage stage, Context& context) const {
        return fmt::formatter<std::string_view>::format(tolvane::models::name(stage), context);
    }
};
