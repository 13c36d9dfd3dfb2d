#pragma once

// The merging agent's tool server, for a merge stopped on conflicts or failing checks: `run_check`,
// `reset_services` and `ask_user`. It has no run state: none of its tools needs to know what the
// agent has been shown.
//
//     auto server = merge_server(engine, job, run_check);

#include <memory>
#include <string_view>

#include "agent/protocol/mcp.hpp"
#include "agent/tools/build.hpp"
#include "agent/tools/frame.hpp"
#include "models/job.hpp"

namespace tolvane::agent::tools {

extern const std::string_view MERGE_RUN_CHECK_DESCRIPTION;

std::shared_ptr<protocol::ToolServer> merge_server(EngineRef engine, models::Job job, RunCheck run_check);

}  // namespace tolvane::agent::tools
