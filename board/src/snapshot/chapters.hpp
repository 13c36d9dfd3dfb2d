#pragma once
// The inspector's chapter tabs of a task: Task, Plan, Build and Merge, each with a line under the tab and the
// date it refers to.

#include <optional>
#include <string>
#include <vector>

#include "models/task.hpp"
#include "snapshot/card.hpp"
#include "snapshot/merge_steps.hpp"

namespace tolvane_board::snapshot {

enum class Chapter { Task, Plan, Build, Merge };

struct ChapterView {
    Chapter chapter = Chapter::Task;
    std::string text;
    std::optional<std::string> when = {};  // the UTC date, "3 Mar"
    bool current = false;
    bool operator==(const ChapterView&) const = default;
};

// "Task", "Plan", "Build", "Merge".
std::string_view chapter_label(Chapter chapter);

std::vector<ChapterView> chapters(const tolvane::models::Task& task, const std::string& main_branch,
                                  const std::optional<MergeView>& merge);

}  // namespace tolvane_board::snapshot
