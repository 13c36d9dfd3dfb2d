#pragma once
// The filter of the task tree: hidden stages, chosen priorities, blocked or unblocked only, and a search
// of titles and short ids. It narrows the tree alone; tabs, queue and counts always cover every task.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/priority.hpp"
#include "models/stage.hpp"
#include "snapshot/card.hpp"

namespace tolvane_board::snapshot {

struct Filter {
    std::vector<TaskStage> hidden_stages = {};
    std::vector<Priority> priorities = {};  // empty: every priority
    std::optional<bool> blocked = {};       // none: blocked and unblocked alike
    std::string search = {};

    // Whether the card's task passes: stage, own priority, blocked flag, then the search text (trimmed and
    // lower-cased) within the lower-cased title or the short id.
    bool shows(const Card& card) const;
    Filter without_search() const;
    bool operator==(const Filter&) const = default;
};

// Lower case by Unicode's simple mappings; bytes that are not UTF-8 stay as they are.
std::string lower(std::string_view text);
// White space (Unicode's) off both ends.
std::string_view trim(std::string_view text);

}  // namespace tolvane_board::snapshot
