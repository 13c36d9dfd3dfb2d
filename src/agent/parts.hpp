#pragma once

// The one place that makes a run's parts from the tool-server, checker and reviewer modules: the
// role's tool server chosen by the job's kind, the run's checker, the full preview tools and the
// checks' reviewer. The program hands these to its `AcpRunner`.
//
//     auto runner = std::make_shared<AcpRunner>(engine, config, RunLimits{}, standard_parts(engine,
//     previews)); runner->with_previews(engine->servers(), previews);
//
// A part whose module isn't there yet is left empty: a job of a kind without a role server runs with
// no role tools, a build without a checker fails with "the run's checker is missing".

#include <memory>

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

}  // namespace tolvane::agent::runner
