#pragma once
// A plan's designs as the views show them: each state's drawings in the current round and the round
// before, what changed between them, the screen as it was kept beside the design, and whether the design
// is built and new or redrawn since the older plan. Only PNG headers are read; nothing is written here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "design_changes/design_changes.hpp"
#include "models/design.hpp"
#include "models/plan.hpp"

namespace tolvane_board::snapshot {

struct Drawing {
    std::filesystem::path path;
    std::pair<std::uint32_t, std::uint32_t> size;  // width, height from the PNG header
    std::uint32_t width = 0;                       // the page width it was drawn at
    bool operator==(const Drawing&) const = default;
};

struct DesignStateView {
    std::string name;
    std::vector<Drawing> drawings = {};
    std::vector<Drawing> earlier = {};
    std::string url;
    std::optional<design_changes::Changes> changes = {};
    bool operator==(const DesignStateView&) const = default;
};

struct DesignView {
    std::string title;
    std::string note;
    std::vector<DesignStateView> states = {};
    std::optional<Drawing> now = {};
    std::uint32_t round = 1;
    std::optional<std::uint64_t> demonstration = {};
    bool built = false;
    bool changed = false;
    bool operator==(const DesignView&) const = default;
};

// `built` are the numbers (from 1) of the designs that will be built.
std::vector<DesignView> design_views(std::span<const tolvane::models::Design> designs,
                                     const tolvane::models::Plan* older,
                                     const std::filesystem::path& designs_dir,
                                     std::span<const std::uint64_t> built);

std::vector<Drawing> drawings(const std::filesystem::path& designs_dir, const tolvane::models::Design& design,
                              std::uint64_t state, std::span<const std::uint32_t> widths);

}  // namespace tolvane_board::snapshot
