#pragma once
// How a task gets into the main branch, as the inspector's Merge chapter tells it: a headline, three steps
// (up to date with the main branch, the checks pass, the merge) each with a state and an account, and who
// acts next. Display text only; the merge itself is the engine's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/job.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "snapshot/views.hpp"

namespace tolvane_board::snapshot {

enum class MergeStepState { Pending, Running, Done, Stopped };

struct MergeStep {
    std::string title;
    std::optional<std::string> reason = {};  // the lead-in when it stopped: "Not rebased:"
    std::string detail = {};
    std::optional<std::string> more = {};  // shown on request: files one a line, or a path
    bool checks_failed = false;
    MergeStepState state = MergeStepState::Pending;

    // Adds a clause: "{detail}, {clause}", or the clause capitalised when there is no detail yet.
    void after(std::string_view clause);
    void stopped(std::string reason, std::string detail);
    bool operator==(const MergeStep&) const = default;
};

struct WaitsForAnswer {
    std::optional<std::string> message = {};
    bool operator==(const WaitsForAnswer&) const = default;
};
struct AgentFailed {
    std::string message;
    bool operator==(const AgentFailed&) const = default;
};
struct AgentLine {
    std::string text;
    std::optional<std::string> message = {};
    bool operator==(const AgentLine&) const = default;
};
using MergeWho = std::variant<WaitsForAnswer, AgentFailed, AgentLine>;

struct MergeView {
    std::string headline;
    std::vector<MergeStep> steps;  // rebase, checks, merge
    std::optional<MergeWho> who = {};
    std::optional<std::string> note = {};
    bool operator==(const MergeView&) const = default;
};

// `waits_for` is the title of another task of the project whose merge runs while this one's waits.
std::optional<MergeView> merge_view(const tolvane::models::Task& task,
                                    const tolvane::models::Project& project,
                                    const std::optional<tolvane::models::AgentState>& agent,
                                    std::span<const CheckView> checks,
                                    const std::optional<std::string>& waits_for);

// "no files", "a.txt", "a.txt and b.txt", "a.txt and 4 other files".
std::string named(std::span<const std::string> files);

}  // namespace tolvane_board::snapshot
