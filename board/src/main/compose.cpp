/*
 * Joins the core's composition to the board's services: the short compose fills in the usual input
 * and hands over to the long one, which builds the parts and then the services from them.
 */
#include "main/compose.hpp"

#include <utility>

#include "sandbox/login_keeper.hpp"

namespace tolvane_board::main {

namespace runner = tolvane::agent::runner;

agents::RunnerFactory runner_factory(const tolvane::Composition& parts) {
    // The closure holds its own copy of the composition, so a stored factory doesn't refer back to
    // the Program it came from.
    return [parts](const runner::AgentConfig& config) {
        auto made = parts.runner(config);
        return agents::RunnerParts{made, made->rate_limit_slot()};
    };
}

Program compose(tolvane::persistence::file_store::FileStore store, const std::filesystem::path& data_dir) {
    return compose(std::move(store), data_dir,
                   tolvane::CompositionInput{.config = tolvane::engine::EngineConfig::in_data_dir(data_dir),
                                             .sign_ins = data_dir / "preview-sign-ins"});
}

Program compose(tolvane::persistence::file_store::FileStore store, const std::filesystem::path& data_dir,
                tolvane::CompositionInput input) {
    // A directory the caller already put in the configuration is kept.
    if (!input.config.data_dir) input.config.data_dir = data_dir;
    Program program;
    program.parts = tolvane::compose(std::move(store), std::move(input));
    // The parts must be filled by now, since the services are read out of them.
    program.services =
        board::Services{.engine = program.parts.engine,
                        .data_dir = data_dir,
                        .previews = program.parts.previews,
                        .make_reviewer = program.parts.reviewer(),
                        .make_runner = runner_factory(program.parts),
                        .login_problem = [] { return tolvane::sandbox::login_keeper().untold_problem(); }};
    return program;
}

}  // namespace tolvane_board::main
