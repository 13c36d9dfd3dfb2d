#pragma once

// Prompt turns and follow-up turns. After each turn that ends with `end_turn`, `next_turn` decides
// whether the session goes on with a further prompt or ends: the stage moved or a question waits (end),
// the session's environment changed (start again), more feedback, open items, the checks of a build,
// or, for a finished plan, a design critique whose findings go back to the planner.
//
//     Turns turns{...};
//     while (auto prompt = co_await next_turn(turns)) send_prompt(session, *prompt, stop_reasons);
//     if (turns.failure) ...              // the run fails with it
//     else if (turns.start_again) ...     // the job starts again in a fresh session
//
// Around the session, the run loop uses the rest: the first prompt's pictures, the repository's
// instructions, the last-prompt file that lets a later run continue the conversation, and three tests
// on the task.

// clang-format off
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/check_requests.hpp"
#include "agent/protocol/acp.hpp"
#include "agent/run_state.hpp"
#include "agent/session.hpp"
#include "checks/run.hpp"
#include "models/agent_kind.hpp"
#include "models/check_result.hpp"
#include "models/environment.hpp"
#include "models/feedback.hpp"
#include "models/job.hpp"
#include "models/task.hpp"

namespace tolvane::engine {
class Engine;
}

namespace tolvane::agent::runner {

// What a follow-up operation decides.
struct PromptTurn {
    Prompt prompt;
};
struct EndTurns {};
struct PassTurn {};
using FollowUp = std::variant<PromptTurn, EndTurns, PassTurn>;

// The texts of the follow-up prompts.
struct TurnPrompts {
    // The new feedback batches, with the kind's instruction.
    std::function<std::string(const models::Task&, const std::vector<const models::Feedback*>&,
                              models::JobKind)>
        more_feedback;
    // The open items' ids and the open setting changes' positions.
    std::function<std::string(const std::vector<std::string>&, const std::vector<std::uint64_t>&)> open_items;
    // Whether a rebase is stopped, and the names of the checks still to pass.
    std::function<std::string(bool, const std::vector<std::string>&)> run_checks_reminder;
    // The names of the checks of a standing not yet satisfied on the work as it stands, reviews last.
    std::function<std::vector<std::string>(const std::vector<models::StandingPair>&)> checks_to_pass;
    // The design critique's findings for the planner.
    std::function<std::string(const checks::Review&)> design_critique_findings;

    // The prompts' own texts.
    static TurnPrompts standard();
};

// Runs a design critique of the task: called on a thread of its own, with its own store and reviewer.
using CritiqueFn = std::function<std::expected<checks::Review, checks::ReviewError>(const models::Task&)>;

// The state of the follow-up decisions of one run.
struct Turns {
    std::shared_ptr<RunChecker> checker;  // absent for triage and planning jobs
    std::optional<std::string> failure = {};
    std::shared_ptr<engine::Engine> engine;
    models::Job job;
    SharedRunState run_state;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<Guarded<std::optional<models::Timestamp>>> feedback_shown;
    models::Timestamp started{};
    bool open_items_raised = false;
    bool start_again = false;
    // The run was stopped while a step between turns (a design critique) waited for it.
    bool stopped = false;
    // The agent was told once that a file was too large to commit.
    bool size_refused = false;
    TurnPrompts prompts = TurnPrompts::standard();
    CritiqueFn critique = {};
    // The run's stop flag: a critique that ends because of it is left for the next run.
    const std::atomic<bool>* stop = nullptr;
    std::function<models::Timestamp()> now = {};
};

// The next prompt, or none when the turns end.
boost::asio::awaitable<std::optional<Prompt>> next_turn(Turns& turns);

FollowUp more_feedback(Turns& turns, const models::Task& task);
FollowUp open_items(Turns& turns, const models::Task& task);
FollowUp checked(Turns& turns);
FollowUp resolve_conflicts(Turns& turns, Conflicts conflicts);
boost::asio::awaitable<std::optional<Prompt>> critique_designs(Turns& turns);

// The prompt of `text` with the task's attached pictures (when `with_pictures`), the screenshots the
// open items of `batches` point at and the design drawings, recorded in the transcript stamped `at`.
// The first picture that can't be read ends it with its error, recording nothing.
[[nodiscard]] std::expected<Prompt, std::string> prompt_with_screenshots(
    const engine::Engine& engine, const models::Job& job, const models::Task& task, std::string text,
    const std::vector<const models::Feedback*>& batches, bool with_pictures,
    const std::vector<std::filesystem::path>& designs, Guarded<RunState>& run_state, models::Timestamp at);

// The repository's instructions for agents: AGENT.md, else CLAUDE.md, read whole as UTF-8 from the
// folder; only a regular file of the folder itself counts, not a link to somewhere else.
std::optional<std::pair<std::string, std::string>> read_instructions(const std::filesystem::path& folder);

// "{kind}.prompt.md" in the task's transcripts folder, the kind in lower case.
std::filesystem::path last_prompt_path(const std::filesystem::path& data_dir, const models::Job& job);
std::optional<std::string> read_last_prompt(const std::filesystem::path& data_dir, const models::Job& job);
// Writes the text with the secrets' values replaced, making the folder when missing.
[[nodiscard]] std::expected<void, std::string> save_last_prompt(const std::filesystem::path& data_dir,
                                                                const models::Job& job, std::string_view text,
                                                                const models::Secrets& secrets = {});
// Whether Claude Code still keeps the conversation: a regular file "<id>.jsonl" in one of the folders
// of "projects" in its state folder. An id that isn't a plain file name is never found.
bool session_saved(const std::filesystem::path& claude_state, std::string_view session_id);

// Whether the task has a plan whose steps are all done or skipped.
bool steps_done(const models::Task& task);
// Whether a build or resolve job still needs an agent: a question of the stage answered since the
// reference time, or setting changes of the plan still to apply in Building.
bool build_needs_agent(const models::Task& task);
// The item the agent was on: `step 2 ("Add a cart")` or `F1 ("...")`; none without an open item.
std::optional<std::string> working_on(const models::Task& task);

}  // namespace tolvane::agent::runner
