#pragma once

// Everything a role prompt is made from, as the agent runner gathers it before a job's session.
//
//     PromptInput input{.kind = JobKind::Build, .project = task.settings(project), .task = task,
//                       .workspace = worktree, .allowed_programs = programs};
//     std::string text = prompt(input);
//
// The prompt builders only read it; nothing here touches the store or the file system.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/prompts/checks.hpp"
#include "models/agent_kind.hpp"
#include "models/check_result.hpp"
#include "models/project.hpp"
#include "models/task.hpp"

namespace tolvane::agent::prompt {

// The repository's instructions for agents: the file's name ("AGENT.md" or "CLAUDE.md") and its text.
struct Instructions {
    std::string file{};
    std::string text{};

    friend bool operator==(const Instructions&, const Instructions&) = default;
};

struct PromptInput {
    models::JobKind kind = models::JobKind::Triage;  // never Merge: a merge runs no agent
    models::Project project{};                       // as the task sees it, its own changes laid over
    models::Task task{};
    std::filesystem::path workspace{};  // the worktree for Build and Resolve, the repository otherwise
    std::optional<std::filesystem::path> attachments_dir{};  // only when the task has attachments
    // Plan: the task's designs folder when designs can be drawn; Build: when the plan has designs.
    std::optional<std::filesystem::path> designs_dir{};
    std::vector<std::string> allowed_programs{};  // sorted
    std::vector<models::ResultPair> failed_checks{};
    std::vector<models::Task> other_tasks{};  // Triage: the project's other tasks not Cancelled, in order
    std::optional<Conflicts> conflicts{};
    std::optional<std::string> uncommitted{};  // `git status --short` of the worktree
    std::optional<Instructions> instructions{};
    bool can_preview = false;  // Build with preview pages and at least one server
    bool interrupted = false;  // an earlier run of this same job stopped without finishing
};

}  // namespace tolvane::agent::prompt
