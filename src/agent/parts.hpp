#pragma once

// The one place that makes a run's parts from the tool-server, checker and reviewer modules: the
// role's tool server chosen by the job's kind, the run's checker, the full preview tools, the checks'
// reviewer (with the preview tools) and the design critique; and the composition that the program and
// its tests build everything from.
//
// A part whose module isn't there yet is left empty: a job of a kind without a role server runs with
// no role tools, a build without a checker fails with "the run's checker is missing".

#include <memory>

#include "agent/reviewer.hpp"
#include "agent/runner.hpp"
#include "engine.hpp"
#include "persistence/file_store.hpp"
#include "preview/pages/previews.hpp"
#include "sandbox/sandbox.hpp"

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

// Everything the program runs agents and checks with, put together once: the program and its tests make
// it the same way, so a piece the program leaves out is one its tests leave out too.
//
//     auto made = compose(std::move(store), EngineConfig::in_data_dir(dir));
//     auto runner = made.runner(agent_config);       // every run part, the previews and the critique
//     auto reviewer = made.reviewer();               // the reviewer of checks run outside a job
struct Composition {
    std::shared_ptr<engine::Engine> engine;  // confined by the sandbox, with its egress and server host
    std::shared_ptr<preview::pages::Previews> previews;

    // The job runner for an agent configuration: the standard parts and the preview pages.
    std::shared_ptr<AcpRunner> runner(const AgentConfig& config, RunLimits limits = {}) const;
    // The reviewer of review checks run outside an agent's job ("Run checks" on the board): connected
    // as the data directory's agent configuration says, with the preview tools.
    std::function<std::expected<std::unique_ptr<checks::Reviewer>, checks::ReviewError>()> reviewer(
        RunLimits limits = {}) const;
};

// What `compose` is given besides the store.
struct CompositionInput {
    // The engine's configuration before confinement; its data directory names where the data lives.
    engine::EngineConfig config;
    // The sandbox; none finds the system's (with its relay), and without one commands run unconfined.
    std::optional<sandbox::Sandbox> sandbox = {};
    // Where the preview keeps its sign-ins; none keeps them in memory only.
    std::optional<std::filesystem::path> sign_ins = {};
};

// The engine over `store`, confined by the sandbox (hiding the data directory) with the process's
// egress, and the preview pages, whose browser is confined by the same sandbox.
Composition compose(persistence::file_store::FileStore store, CompositionInput input);

}  // namespace tolvane::agent::runner
