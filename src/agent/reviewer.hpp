#pragma once

// The agent reviewer: review checks and design critiques, each run as one Claude Code session of its
// own on the calling thread. It builds the sandbox and the transcript, runs one prompt turn on a
// single-threaded runtime with the review tool server ("tolvane", `submit_review`) and a "preview"
// server, and turns how the session ended into the submitted review or one sentence saying why there
// is none.
//
//     auto reviewer = AcpReviewer::from_env(engine);               // or the set-up problem's text
//     reviewer->with_previews(engine, servers, previews, tools);  // lets a review try the app
//     auto review = reviewer->review(task, check, ReviewType::Security);
//
// `review` and `critique_designs` block for the whole session: call them from a thread that exists for
// it, never from a runtime's thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config.hpp"
#include "agent/protocol/acp.hpp"
#include "agent/protocol/mcp.hpp"
#include "agent/run_state.hpp"
#include "agent/session.hpp"
#include "checks/run.hpp"
#include "engine.hpp"
#include "models/check.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "preview/pages/previews.hpp"
#include "preview/servers/host.hpp"
#include "sandbox/mounts.hpp"

namespace tolvane::agent::review {

using runner::RunLimits;

// Prepares the adapter connection of one session for the sandbox's mounts.
using Connector = std::function<protocol::Conductor(const sandbox::Mounts&)>;
using SharedConnector = std::shared_ptr<const Connector>;
// The connector of an agent configuration.
SharedConnector connector_of(runner::AgentConfig config);

// What lets a review try the app in a browser, and the preview tools it is given then: built for the
// task with no job kind, over the session's run state.
struct ReviewPreviews {
    std::shared_ptr<engine::Engine> engine;
    std::shared_ptr<engine::ServerHost> servers;
    std::shared_ptr<preview::pages::Previews> previews;
    std::function<std::shared_ptr<protocol::ToolServer>(const ReviewPreviews&, const models::Task&,
                                                        runner::SharedRunState)>
        tools;
};

// The kinds of reviewer session: they name the transcript.
inline constexpr std::string_view REVIEW_KIND = "review";
inline constexpr std::string_view CRITIQUE_KIND = "design-critique";

// One reviewer session.
struct SessionDescription {
    std::vector<std::filesystem::path> readable;  // folders the agent may read beyond the work folder
    std::string prompt;                           // the whole prompt of the one turn
    std::filesystem::path work_folder;            // where the agent works, read-only
    std::string kind;                             // REVIEW_KIND or CRITIQUE_KIND
    bool tries = false;                           // whether it gets the preview tools
};

class AcpReviewer : public checks::Reviewer {
  public:
    // The agent configuration of the engine's data directory and the standard limits; the set-up
    // problem's text when agents can't start.
    [[nodiscard]] static std::expected<AcpReviewer, checks::ReviewError> from_env(
        std::shared_ptr<const engine::Engine> engine);
    // Reads the tasks' records and folders through `engine`, connects sessions through `config`, and
    // offers no previews. It gives a reviewer always; the result has the makers' shared form.
    [[nodiscard]] static std::expected<AcpReviewer, checks::ReviewError> make(
        std::shared_ptr<const engine::Engine> engine, runner::AgentConfig config, RunLimits limits);
    [[nodiscard]] static std::expected<AcpReviewer, checks::ReviewError> make(
        std::shared_ptr<const engine::Engine> engine, SharedConnector connect, RunLimits limits);

    AcpReviewer& with_previews(ReviewPreviews previews);

    [[nodiscard]] std::expected<checks::Review, checks::ReviewError> review(
        const models::Task& task, const models::CheckDefinition& check,
        models::ReviewType review_type) override;
    [[nodiscard]] std::expected<checks::Review, checks::ReviewError> critique_designs(
        const models::Task& task) override;

    // Runs one reviewer session for `task` of the effective `project` to its end.
    [[nodiscard]] std::expected<checks::Review, checks::ReviewError> session(
        const models::Task& task, const models::Project& project, const SessionDescription& description);

    void stop_on(const std::atomic<bool>* stop) override { stop_ = stop; }

    const RunLimits& limits() const { return limits_; }
    // For tests: a tick other than the session's 250 ms.
    void set_tick(std::chrono::milliseconds tick) { tick_ = tick; }
    // For tests: the run state's monotonic clock.
    void set_clock(runner::MonotonicClock clock) { clock_ = std::move(clock); }

  private:
    AcpReviewer(std::shared_ptr<const engine::Engine> engine, SharedConnector connect, RunLimits limits)
        : engine_(std::move(engine)), limits_(limits), connect_(std::move(connect)) {}

    [[nodiscard]] std::expected<models::Project, checks::ReviewError> effective_project(
        const models::Task& task) const;

    std::shared_ptr<const engine::Engine> engine_;
    RunLimits limits_;
    SharedConnector connect_;
    std::optional<ReviewPreviews> previews_;
    std::chrono::milliseconds tick_ = runner::SESSION_TICK;
    const std::atomic<bool>* stop_ = nullptr;
    runner::MonotonicClock clock_;
};

// The text the transcript's last line records for an outcome: `Ok(Review { ... })` or `Err("...")`.
std::string outcome_text(const std::expected<checks::Review, checks::ReviewError>& outcome);

// Makes a reviewer on the thread that asks, as the checker's check thread does: over `engine`, sessions
// through `connect`, `limits`, and the previews when given.
std::function<std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError>()> reviewer_maker(
    std::shared_ptr<const engine::Engine> engine, SharedConnector connect, RunLimits limits,
    std::optional<ReviewPreviews> previews);

}  // namespace tolvane::agent::review
