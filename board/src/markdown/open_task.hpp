#pragma once
// The action a click on a task's mention in text dispatches. The board listens for it on its root, which
// every focused path passes through, and opens the task in the shown project.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/ids.hpp"
#include "ui/action.hpp"

namespace tolvane_board::markdown {

// Opens a task in the shown project. Only code makes one (a click on a mention of the task in text).
struct OpenTask : ui::ActionOf<OpenTask> {
    static constexpr std::string_view action_name = "board::OpenTask";
    static constexpr std::string_view description =
        "Open a task in the shown project, as clicking a mention of it in text does";
    tolvane::models::TaskId task;

    explicit OpenTask(tolvane::models::TaskId t) : task(t) {}
    friend bool operator==(const OpenTask& a, const OpenTask& b) { return a.task == b.task; }
    static std::expected<OpenTask, std::string> from_json(const nlohmann::json&) {
        return std::unexpected(std::string("board::OpenTask cannot be built from JSON"));
    }
};
TOLVANE_REGISTER_ACTION(OpenTask);

}  // namespace tolvane_board::markdown
