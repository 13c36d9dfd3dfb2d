/*
 * Decides which full-size views are open over the main area and builds a drawable layer for each.
 * Board::open_overlays reads the board's state and lists the views that are open and whose data is
 * at hand; Board::overlays walks that list and renders each entry. The second relies on the first:
 * it dereferences the board's optionals without testing most of them again, so the two must be
 * changed together. The presses inside the views reach the board through weak handles, change its
 * state, and the next render derives the list afresh.
 */
#include "board/layout/overlays.hpp"

#include <fmt/format.h>

#include "board/board.hpp"
#include "board/layout/full_view.hpp"
#include "board/main_view_actions.hpp"
#include "board/viewers.hpp"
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
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a new one that lacks an id here.
    return "overlay";
}

bool covers_what_lies_under(Overlay overlay) {
    // These stand on the window's background over all of the area.
    return overlay == Overlay::Diff || overlay == Overlay::Conversation || overlay == Overlay::Browse;
}

}  // namespace layout

namespace {

// The diff viewer's presses.
diff_view::Actions diff_actions(ui::Context<Board>& cx) {
    // The handlers are stored in the view and run later, on a press, so they hold a weak handle
    // instead of a reference to the board.
    auto weak = cx.weak();
    return diff_view::Actions{
        .close = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.close_diff(cx); }); },
        .show_file =
            [weak](std::optional<std::size_t> file) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.open_diff(file, cx); });
            },
        .note_on_line =
            [weak](std::size_t row, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.note_on_line(row, window, cx); });
            },
    };
}

// The composer bar under the diff's rows: only a note on a diff line is written there.
ui::AnyElement diff_composer_bar(const std::optional<notes::NoteComposer>& composer, ui::Context<Board>& cx) {
    // The test on the variant matters because the board has a single composer for all kinds of
    // targets: one that is open on something other than a code line must not show up under the
    // diff. The empty element stands for no bar.
    if (!composer || !std::holds_alternative<notes::CodeTarget>(composer->target.value)) return {};
    return notes::composer_bar(*composer, composer->target.describe(), composer_actions(cx));
}

}  // namespace

// The order of the pushes is the order of the layers, the last one on top. Every condition here
// also guards a dereference in overlays(): loosening one, such as the test on `changes` for the
// diff, would let the rendering read an empty optional.
std::vector<layout::Overlay> Board::open_overlays() const {
    using layout::Overlay;
    std::vector<Overlay> out;
    // Null when there is no snapshot or the snapshot has no task detail, so the tests below need
    // only one check for both.
    const snapshot::TaskDetail* detail = snapshot && snapshot->detail ? &*snapshot->detail : nullptr;
    // `changes` is a pair of a task id and that task's changes. Comparing the id keeps the changes
    // of a previously selected task from being drawn under the new selection.
    if (diff && selected_task && changes && changes->first == *selected_task) out.push_back(Overlay::Diff);
    if (snapshot && snapshot->project && main_open) out.push_back(Overlay::Main);
    if (browse) out.push_back(Overlay::Browse);
    if (preview) out.push_back(Overlay::Preview);
    if (conversation) out.push_back(Overlay::Conversation);
    // The screenshot's task must match both the selection and the loaded detail, since the two can
    // differ while the detail still describes another task. The index counts from 0: with 3
    // presented items 0 to 2 pass, and 3 leaves the view out.
    if (shown_screenshot && selected_task && detail && shown_screenshot->task == *selected_task &&
        shown_screenshot->task == detail->id && shown_screenshot->index < detail->presented.size()) {
        out.push_back(Overlay::Screenshot);
    }
    if (shown_design && detail && shown_design->task == detail->id) {
        // Without a plan the count is 0, so no design number can pass the range test below.
        auto designs = detail->plan ? detail->plan->designs.size() : 0;
        // Design numbers count from 1, unlike the screenshot's index: with 2 designs, 1 and 2 pass
        // while 0 and 3 do not. `built` picks between the two views, so at most one of Design and
        // Built is listed.
        if (!shown_design->built && shown_design->number >= 1 && shown_design->number <= designs) {
            out.push_back(Overlay::Design);
        }
        if (shown_design->built) out.push_back(Overlay::Built);
    }
    return out;
}

std::vector<ui::AnyElement> Board::overlays(ui::Context<Board>& cx) {
    using layout::Overlay;
    std::vector<ui::AnyElement> layers;
    auto weak = cx.weak();
    // Turns a plain change of the board into a press handler: the change is applied and the board
    // is then notified, without which the view would stay on screen until something else caused a
    // render.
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
                // The lowest of the views, over the main area's bare background: the inspector under it
                // is not drawn.
                view = ui::div().id(id).flex_col().flex_1().child(
                    diff_view::render(changes->second, *diff, notes_open(), diff_composer_bar(composer, cx),
                                      diff_actions(cx), diff_view::Ground::WindowBackground));
                break;
            case Overlay::Main:
                // The project's settings can be missing while the view is already open. The plain
                // titled page then stands in, so that the user can still close the view.
                if (snapshot->settings) {
                    view = main_view::render(main_view_shown(*this), *snapshot->settings,
                                             main_view_actions(*this, cx));
                } else {
                    view = layout::full_view(id, "Main checkout",
                                             closing([](Board& b) { b.main_open = false; }));
                }
                break;
            case Overlay::Browse:
                view = ui::div().id(id).flex_col().flex_1().child(browse_body(cx));
                break;
            case Overlay::Preview:
                // The pane draws its own header (address, Note, sign-in, Reload, close).
                view = ui::div().id(id).flex_col().flex_1().child(preview_body(cx));
                break;
            case Overlay::Conversation: {
                // An empty list that outlives the call, so that `runs` can be a reference in both
                // cases and the runs are not copied on each render. It is used when `activity` is
                // empty or belongs to another task.
                static const std::vector<tolvane::agent::transcript::Run> none;
                const auto& runs =
                    activity && selected_task && activity->first == *selected_task ? activity->second : none;
                conversation::ConversationHandlers handlers{
                    .open =
                        [weak](const tolvane::agent::transcript::Run& run) {
                            weak.update(
                                [&](Board& b, ui::Context<Board>& cx) { b.open_conversation(run, cx); });
                        },
                    .close = closing([](Board& b) { b.conversation.reset(); }),
                    .screenshot = [this](std::string_view name) { return screenshot_path(name); },
                };
                view = ui::div().id(id).flex_col().flex_1().child(
                    conversation::render(*conversation, runs, std::move(handlers)));
                break;
            }
            case Overlay::Screenshot:
                view = ui::div().id(id).flex_col().flex_1().child(screenshot_view::render(
                    *snapshot->detail, shown_screenshot->index,
                    screenshot_view_shown(*this, *snapshot->detail), screenshot_view_actions(cx)));
                break;
            case Overlay::Design:
                view = ui::div().id(id).flex_col().flex_1().child(design_view::render(
                    *snapshot->detail, shown_design->number, design_view_shown(*this, *snapshot->detail),
                    design_view_actions(cx)));
                break;
            case Overlay::Built:
                view = ui::div().id(id).flex_col().flex_1().child(design_view::render_built(
                    *snapshot->detail, shown_design->number, design_view_shown(*this, *snapshot->detail),
                    design_view_actions(cx)));
                break;
        }
        // Each layer is positioned absolutely with no inset, so the layers share one rectangle and
        // do not divide the space between them as ordinary flex children would.
        layers.push_back(
            ui::div().absolute().inset(ui::px(0)).flex_col().block_mouse().child(std::move(view)));
    }
    return layers;
}

}  // namespace tolvane_board::board
