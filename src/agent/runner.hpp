#pragma once

// The worker's job runner for agent jobs. A merge job is done on the job's thread by the engine's
// merge; a triage, plan, build or resolve job gets a single-threaded runtime on that thread, which runs
// one agent session from set-up to outcome: the workspace and sandbox, the first prompt, the session
// with the role's and the preview's tool servers, the follow-up turns, and the outcome. A build whose
// work is done, clean and checked ends without starting an agent.
//
//     auto runner = std::make_shared<AcpRunner>(engine, config, RunLimits{});
//     runner->with_previews(engine->servers(), previews);
//     Worker worker(engine, runner, WorkerId::make());
//
// The parts that other modules make (the run's checker, the roles' tool servers, the preview tools,
// the reviewer) come in through `RunParts`.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/check_requests.hpp"
#include "agent/config.hpp"
#include "agent/run_state.hpp"
#include "agent/turns.hpp"
#include "checks/run.hpp"
#include "engine.hpp"
#include "git/git.hpp"
#include "models/job.hpp"
#include "models/project.hpp"
#include "preview/pages/previews.hpp"
#include "preview/servers/host.hpp"
#include "sandbox/mounts.hpp"
#include "worker.hpp"

namespace tolvane::agent::runner {

// Whether a session gets the preview tools or the empty "preview" server.
enum class PreviewChoice { None, Full };

// What the run's role tool server is made from.
struct RoleInputs {
    models::Job job;
    std::shared_ptr<std::atomic<bool>> finished;
    ProgressMark progress;
    std::shared_ptr<Guarded<std::optional<models::Timestamp>>> feedback_shown;
    RunCheckFn run_check;  // build and resolve jobs
    std::shared_ptr<preview::pages::Previews> design_previews;
};

// The inputs of a run's checker.
struct CheckerInputs {
    models::Job job;
    std::filesystem::path workdir;
    std::string main_branch;
    RunLimits limits;
    std::shared_ptr<Guarded<std::optional<models::Timestamp>>> feedback_shown;
    // The runner's agent configuration, from which the review checks' reviewer connects.
    std::shared_ptr<const AgentConfig> agent = nullptr;
};

// Makes the checks' reviewer, on the thread that uses it, over the engine; it connects as the
// given agent configuration does (none: as the data directory's configuration says), within the limits.
using ReviewerPart = std::function<std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError>(
    std::shared_ptr<const AgentConfig>, RunLimits)>;

// The pieces of a run that the tool servers', checker's and reviewer's own modules make.
struct RunParts {
    std::function<std::shared_ptr<RunChecker>(const CheckerInputs&)> checker;
    std::function<std::shared_ptr<protocol::ToolServer>(const RoleInputs&)> role_server;
    // The full preview tools of a session.
    std::function<std::shared_ptr<protocol::ToolServer>(const models::Job&, SharedRunState)> preview_tools;
    // The checks' reviewer of a merge.
    ReviewerPart reviewer;
    // The design critique of a finished plan, by a reviewer connected as the runner's configuration,
    // stopping with the run's stop flag.
    std::function<CritiqueFn(std::shared_ptr<const AgentConfig>, RunLimits, const std::atomic<bool>*)>
        critique;
};

// Claude Code's state folder: CLAUDE_CONFIG_DIR as it is, else HOME's ".claude", else none.
std::optional<std::filesystem::path> claude_state_from(const char* config_dir, const char* home);

class AcpRunner : public worker::JobRunner {
  public:
    AcpRunner(std::shared_ptr<engine::Engine> engine, AgentConfig config, RunLimits limits,
              RunParts parts = {});

    AcpRunner& with_previews(std::shared_ptr<engine::ServerHost> servers,
                             std::shared_ptr<preview::pages::Previews> previews);

    models::JobOutcome run(const models::Job& job, const worker::StopFlag& stop) override;

    // Which preview server a session of this job gets.
    PreviewChoice preview_choice(const models::Job& job, const models::Project& project) const;
    std::shared_ptr<protocol::ToolServer> preview_server(const models::Job& job,
                                                         const models::Project& project,
                                                         SharedRunState state) const;
    git::Git git(std::filesystem::path dir) const;

    const std::optional<std::filesystem::path>& claude_state() const { return claude_state_; }
    const RunLimits& limits() const { return limits_; }
    const LimitSlot& rate_limit_slot() const { return rate_limit_slot_; }
    // For tests: where Claude Code keeps its conversations.
    void set_claude_state(std::optional<std::filesystem::path> folder) { claude_state_ = std::move(folder); }

    // The run body of an agent job, on the job thread's runtime.
    boost::asio::awaitable<models::JobOutcome> run_session(models::Job job, const std::atomic<bool>& stop);

  private:
    models::JobOutcome run_merge(const models::Job& job);

    std::optional<std::filesystem::path> claude_state_;
    RunLimits limits_;
    std::shared_ptr<engine::Engine> engine_;
    std::shared_ptr<AgentConfig> config_;
    LimitSlot rate_limit_slot_;
    std::shared_ptr<engine::ServerHost> servers_;
    std::shared_ptr<preview::pages::Previews> previews_;
    RunParts parts_;
};

// The empty "preview" tool server.
std::shared_ptr<protocol::ToolServer> no_preview();

}  // namespace tolvane::agent::runner
