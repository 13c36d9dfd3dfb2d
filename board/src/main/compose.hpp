#pragma once
// What the program puts together before its window opens: the core's composition (the engine confined
// by the sandbox with its relay, the egress and the server host, the preview pages) and the board's
// services over it (the reviewer of "Run checks", the agents host's runner with every run part). The
// program and its tests both start from here.
//
//     auto program = compose(std::move(store), data_dir);
//     auto agents = Agents::start(program.services.engine, data_dir, program.services.make_runner);

#include <filesystem>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "composition.hpp"
#include "persistence/file_store.hpp"

namespace tolvane_board::main {

struct Program {
    tolvane::Composition parts;
    board::Services services;
};

// The agents host's runner for a configuration: the composition's, with its usage-limit slot.
agents::RunnerFactory runner_factory(const tolvane::Composition& parts);

// Everything over the store of `data_dir`, with the engine's configuration of the data directory and
// the preview's sign-ins kept beside the data; `input` changes what a test needs (git's variables, a
// sandbox of its own).
Program compose(tolvane::persistence::file_store::FileStore store, const std::filesystem::path& data_dir);
Program compose(tolvane::persistence::file_store::FileStore store, const std::filesystem::path& data_dir,
                tolvane::CompositionInput input);

}  // namespace tolvane_board::main
