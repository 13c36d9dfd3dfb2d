#pragma once
// Bringing repositories in as projects and taking them out again: what the engine may delete.

#include <filesystem>
#include <optional>

namespace tolvane::engine {

// Whether the engine may delete this folder as a project's checkout: it has a parent, at least three
// components counting the root, and is neither `home` nor a folder holding it (no `home`: that test passes).
bool is_removable(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

}  // namespace tolvane::engine
