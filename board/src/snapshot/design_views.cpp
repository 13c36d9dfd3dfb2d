/*
 * Builds the view of each design by looking for its PNG renderings on disk, for the current round
 * and the one before. `design_views` walks designs and their states, calling `drawings` once or
 * twice per state, and compares the two rounds when both have a matching picture. Missing pictures
 * leave gaps in the view and don't stop it.
 */
#include "snapshot/design_views.hpp"

#include <algorithm>

#include "engine/designs.hpp"

namespace tolvane_board::snapshot {

namespace designs = tolvane::designs;
namespace models = tolvane::models;

// Results follow the order of `widths` but may be fewer, so a drawing's position doesn't tell its
// width; `Drawing::width` does.
std::vector<Drawing> drawings(const std::filesystem::path& designs_dir, const models::Design& design,
                              std::uint64_t state, std::span<const std::uint32_t> widths) {
    std::vector<Drawing> out;
    for (auto width : widths) {
        auto path = designs::rendering_path(designs_dir, design, state, width);
        // A file caught half-written fails to measure and waits for the next reload.
        if (auto size = designs::png_size(path)) out.push_back(Drawing{std::move(path), *size, width});
    }
    return out;
}

std::vector<DesignView> design_views(std::span<const models::Design> list, const models::Plan* older,
                                     const std::filesystem::path& designs_dir,
                                     std::span<const std::uint64_t> built) {
    std::vector<DesignView> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& design = list[i];
        DesignView view;
        view.title = design.title;
        view.note = design.note;
        for (std::size_t j = 0; j < design.states.size(); ++j) {
            // States are numbered from 1 in rendering paths and URLs.
            std::uint64_t s = j + 1;
            DesignStateView state;
            state.name = design.states[j].name;
            state.drawings = drawings(designs_dir, design, s, design.widths());
            // Round 1 has nothing before it. For later rounds a copy with the round lowered by one
            // makes the same path lookup find the earlier pictures.
            if (design.round >= 2) {
                auto before = design;
                before.round = design.round - 1;
                state.earlier = drawings(designs_dir, before, s, before.widths());
            }
            // Only the first drawing of each round is compared, and the widths must agree: if the
            // earlier round lacks its first width, its front is a different one and no changes are
            // computed.
            if (!state.drawings.empty() && !state.earlier.empty() &&
                state.earlier.front().width == state.drawings.front().width)
                state.changes =
                    design_changes::changes_between(state.earlier.front().path, state.drawings.front().path);
            state.url = designs::state_url(design, s).value_or("");
            view.states.push_back(std::move(state));
        }
        auto now_path = designs_dir / designs::files_path(design) / "now.png";
        // No page width is known for this picture, so its own pixel width stands in.
        if (auto size = designs::png_size(now_path)) view.now = Drawing{now_path, *size, size->first};
        view.round = design.round;
        view.demonstration = design.demonstration;
        view.built = std::find(built.begin(), built.end(), i + 1) != built.end();
        // Designs are matched by position and title, so one inserted at the front marks those it
        // shifts as changed unless titles coincide. A newer round also counts: 2 in the older plan
        // against 3 now is changed. With no older plan, every design is.
        bool same = older && i < older->designs.size() && older->designs[i].round >= design.round &&
                    older->designs[i].title == design.title;
        view.changed = !same;
        out.push_back(std::move(view));
    }
    return out;
}

}  // namespace tolvane_board::snapshot
