#pragma once

// The one place that makes a run's parts from the tool-server, checker and reviewer modules: the
// role's tool server chosen by the job's kind, the run's checker, the full preview tools, the checks'
// reviewer (with the preview tools) and the design critique. The composition (`compose`) makes a
// program's runners and reviewers from them.
//
// A part whose module isn't there yet is left empty: a job of a kind without a role server runs with
// no role tools, a build without a checker fails with "the run's checker is missing".

#include <memory>

#include "agent/reviewer.hpp"
#include "agent/runner.hpp"
#include "engine.hpp"
#include "preview/pages/previews.hpp"

namespace tolvane::agent::runner {

// What every part is made from.
struct PartsContext {
    std::shared_ptr<engine::Engine> engine;
    std::shared_ptr<preview::pages::Previews> previews;
};

// The role's tool server of a run, by the job's kind; none for a kind without one.
std::shared_ptr<protocol::ToolServer> role_server_for(const PartsContext& context, const RoleInputs& inputs);

RunParts standard_parts(std::shared_ptr<engine::Engine> engine,
                        std::shared_ptr<preview::pages::Previews> previews);

// A review session's preview tools: the task's servers and pages, for a reviewer to look at the running
// app as a user would.
std::shared_ptr<protocol::ToolServer> review_preview_tools(const review::ReviewPreviews& previews,
                                                           const models::Task& task, SharedRunState state);

// A maker of reviewers, each made on the thread that runs its checks: it connects as `agent` says
// (without one, as the data directory's agent configuration does), with the run's limits, and the
// preview tools when there are preview pages.
std::function<std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError>()> reviewers(
    const PartsContext& context, RunLimits limits, std::shared_ptr<const AgentConfig> agent);

}  // namespace tolvane::agent::runner
