#include "board/layout/overlays.hpp"

#include <fmt/format.h>

#include "board/board.hpp"
#include "board/layout/full_view.hpp"
#include "main_view/main_view.hpp"

namespace tolvane_board::board {

namespace layout {

std::string_view element_id(Overlay overlay) {
    switch (overlay) {
        case Overlay::Diff:
            return "diff-view";
        case Overlay::Main:
            return "main-view";
        case Overlay::Browse:
            return "browse-view";
        case Overlay::Preview:
            return "preview-view";
        case Overlay::Conversation:
            return "conversation-view";
        case Overlay::Screenshot:
            return "screenshot-view";
        case Overlay::Design:
            return "design-view";
        case Overlay::Built:
            return "built-view";
    }
    return "overlay";
}

}  // namespace layout

std::vector<layout::Overlay> Board::open_overlays() const {
    using layout::Overlay;
    std::vector<Overlay> out;
    const snapshot::TaskDetail* detail = snapshot && snapshot->detail ? &*snapshot->detail : nullptr;
    if (diff_view && selected_task && diff_view->task == *selected_task) out.push_back(Overlay::Diff);
    if (snapshot && snapshot->project && main_open) out.push_back(Overlay::Main);
    if (browse) out.push_back(Overlay::Browse);
    if (preview) out.push_back(Overlay::Preview);
    if (conversation) out.push_back(Overlay::Conversation);
    if (screenshot_viewer && selected_task && detail && screenshot_viewer->task == *selected_task &&
        screenshot_viewer->task == detail->id && screenshot_viewer->index < detail->presented.size()) {
        out.push_back(Overlay::Screenshot);
    }
    if (design_viewer && detail && design_viewer->task == detail->id) {
        auto designs = detail->plan ? detail->plan->designs.size() : 0;
        if (!design_viewer->built && design_viewer->number >= 1 && design_viewer->number <= designs) {
            out.push_back(Overlay::Design);
        }
        if (design_viewer->built) out.push_back(Overlay::Built);
    }
    return out;
}

std::vector<ui::AnyElement> Board::overlays(ui::Context<Board>& cx) {
    using layout::Overlay;
    std::vector<ui::AnyElement> layers;
    auto weak = cx.weak();
    auto closing = [weak](auto change) {
        return [weak, change] {
            weak.update([&](Board& b, ui::Context<Board>& cx) {
                change(b);
                cx.notify();
            });
        };
    };
    for (auto overlay : open_overlays()) {
        std::string id(layout::element_id(overlay));
        ui::AnyElement view;
        switch (overlay) {
            case Overlay::Diff:
                view = layout::full_view(id, "Changes", closing([](Board& b) { b.diff_view.reset(); }));
                break;
            case Overlay::Main:
                if (snapshot->settings) {
                    view = main_view::render(*this, *snapshot->settings, cx);
                } else {
                    view = layout::full_view(id, "Main checkout",
                                             closing([](Board& b) { b.main_open = false; }));
                }
                break;
            case Overlay::Browse:
                view = layout::full_view(id, "Files", closing([](Board& b) { b.browse.reset(); }),
                                         browse_body(cx));
                break;
            case Overlay::Preview:
                view = layout::full_view(id, "Preview", closing([](Board& b) { b.preview.reset(); }));
                break;
            case Overlay::Conversation:
                view =
                    layout::full_view(id, "Conversation", closing([](Board& b) { b.conversation.reset(); }));
                break;
            case Overlay::Screenshot:
                view = layout::full_view(id, fmt::format("Screenshot {}", screenshot_viewer->index + 1),
                                         closing([](Board& b) { b.screenshot_viewer.reset(); }));
                break;
            case Overlay::Design:
                view = layout::full_view(id, fmt::format("Design {}", design_viewer->number),
                                         closing([](Board& b) { b.design_viewer.reset(); }));
                break;
            case Overlay::Built:
                view = layout::full_view(id, fmt::format("Built beside design {}", design_viewer->number),
                                         closing([](Board& b) { b.design_viewer.reset(); }));
                break;
        }
        layers.push_back(
            ui::div().absolute().inset(ui::px(0)).flex_col().block_mouse().child(std::move(view)));
    }
    return layers;
}

}  // namespace tolvane_board::board
