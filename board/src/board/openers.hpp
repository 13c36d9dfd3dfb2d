#pragma once
// What the viewers' openers share with the views that draw them: the file store behind the engine, where
// stored screenshots and attachments are found.

#include "engine.hpp"
#include "persistence/file_store.hpp"

namespace tolvane_board::board {

// The engine's store as the file store it is in this program; none for any other store.
const tolvane::persistence::file_store::FileStore* file_store(const tolvane::engine::Engine& engine);

}  // namespace tolvane_board::board
