/*
 * Puts together the merging agent's tool server: a session server given the task's check runner,
 * the services' reset and the question to the user, each handed the engine and job it needs.
 */
#include "agent/tools/merge.hpp"

#include <utility>

#include "agent/tools/items.hpp"

namespace tolvane::agent::tools {

const std::string_view MERGE_RUN_CHECK_DESCRIPTION =
    "Commit the worktree's changes, rebase them onto the main branch and run one of the task's checks, by "
    "its "
    "name, as its merge will: it says whether it passed, what failed and why, or the conflicts to resolve, "
    "and "
    "which checks still have to pass. Once you've seen to what stopped the merge, run each check that hasn't "
    "passed on the work as it stands, and again after fixing what failed; run the reviews last, only once "
    "every other check has passed. Your turn ends with the merge going on only once every check has passed "
    "on "
    "the work as it stands. It can take several minutes; if it's cut short, call it again, and it waits for "
    "the run under way.";

std::shared_ptr<protocol::ToolServer> merge_server(EngineRef engine, models::Job job, RunCheck run_check) {
    auto server = session_server();
    // Set before the tools are added, so it holds for the server as a whole and not for one tool.
    server->set_null_without_arguments(true);
    add_run_check(*server, MERGE_RUN_CHECK_DESCRIPTION, std::move(run_check));
    add_reset_services(*server, engine, job);
    // The last call takes `engine` and `job` by move. A tool added after it would get emptied
    // values, so a new one belongs above this line.
    add_ask_user(*server, std::move(engine), std::move(job));
    return server;
}

}  // namespace tolvane::agent::tools
