#pragma once
// The design viewer's two faces over the main area: one design of the selected task's plan as drawn (its
// first state's drawing), and the design beside the screenshot presented for the demonstration it is to
// be built to. Both keep nothing; the board says what shows and how to close it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "models/evidence.hpp"
#include "snapshot/design_views.hpp"
#include "ui/element.hpp"

namespace tolvane_board::design_view {

inline constexpr std::string_view NOT_DRAWN = "This state isn't drawn";
inline constexpr std::string_view NOTHING_PRESENTED = "Nothing has been presented for it yet";

// Design `number` (from 1) as drawn.
ui::AnyElement render(const snapshot::DesignView& design, std::uint64_t number, std::function<void()> close);

// The design built to a demonstration, and what was presented for it.
struct BuiltTo {
    const snapshot::DesignView* design = nullptr;
    std::uint64_t number = 0;  // the design's, from 1
    snapshot::Drawing drawing;
    // The last screenshot presented for the demonstration, measured; none when there is none or its file
    // can't be measured.
    std::optional<snapshot::Drawing> built;
};

// The first design the build is to build whose demonstration is `demonstration`, when its first state is
// drawn; `screenshot_path` finds a presented screenshot's file from its name.
std::optional<BuiltTo> built_to(
    std::span<const snapshot::DesignView> designs,
    std::span<const tolvane::models::PresentedScreenshot> presented, std::uint64_t demonstration,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& screenshot_path);

// The built view: the design and what was built, side by side.
ui::AnyElement render_built(const std::optional<BuiltTo>& built, std::function<void()> close);

}  // namespace tolvane_board::design_view
