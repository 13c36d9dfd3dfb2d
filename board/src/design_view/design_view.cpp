/*
 * Builds the elements that show a plan's designs: `render` for one design in the viewer,
 * `beside_built` and `render_built` for a design with the screenshot presented for its
 * demonstration. The choices come in through `Shown`, and presses go out through the handlers in
 * `Actions`, which are copied into the elements because they run after these functions return.
 * `built_to` pairs design and screenshot, and `compared` lays the pair out. The pictures
 * themselves go through `drawing`, which places outlines as fractions of the picture so that they
 * hold at whatever width it gets.
 */
#include "design_view/design_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/designs.hpp"
#include "markdown/render.hpp"
#include "ui/style.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/viewer_frame.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::design_view {

namespace {

constexpr ui::Color PICTURE_WELL = ui::Color::rgb(0x1d2026);

// The text is copied into a string, so the element doesn't depend on the caller's buffer.
ui::AnyElement dim(std::string_view text) {
    return ui::div().text_size(12).text_color(theme::DIM).child(ui::text(std::string(text)));
}

// Sets looks alone; callers add a tooltip and wrap the result in `semantics::on_press` to give it
// a role and an action.
ui::Div ghost_control(std::string id, std::string text) {
    return widgets::control(std::move(id), std::move(text))
        .text_color(theme::MUTED)
        .hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(theme::DIVIDER);
            s.text.color = theme::BRIGHT;
        });
}

// Without a set of overlays the answer is false, which means side by side.
bool overlaid(const Shown& shown, const tolvane::models::TaskId& task, std::uint64_t demonstration) {
    return shown.overlays && shown.overlays->contains({task, demonstration});
}

// The span points into `detail`, so it must not outlive it. A task without a plan gives an empty
// span, which the range checks below turn into their "none" answers.
std::span<const snapshot::DesignView> designs_of(const snapshot::TaskDetail& detail) {
    if (!detail.plan) return {};
    return detail.plan->designs;
}

}  // namespace

std::optional<Fractions> fractions(const design_changes::Rect& rect, std::uint32_t w, std::uint32_t h) {
    // A size of zero is read as 1 to keep the divisions below defined.
    const auto W = std::max<std::uint32_t>(w, 1), H = std::max<std::uint32_t>(h, 1);
    // Cut to the drawing; a region wholly outside it is not drawn.
    std::uint64_t x0 = std::min<std::uint64_t>(rect.x, W), y0 = std::min<std::uint64_t>(rect.y, H);
    // Added in 64 bits because x and width come from a file and may each be as large as 32 bits
    // allow. For example, x = 80 and width = 40 in a drawing 100 wide end at 100, giving left 0.8
    // and width 0.2.
    std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t(rect.x) + rect.width, W);
    std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t(rect.y) + rect.height, H);
    // Also drops a rectangle of zero width or height.
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    return Fractions{float(x0) / float(W), float(y0) / float(H), float(x1 - x0) / float(W),
                     float(y1 - y0) / float(H)};
}

ui::AnyElement drawing(const snapshot::Drawing& d, const design_changes::Changes* changes) {
    const float H = float(std::max<std::uint32_t>(d.size.second, 1));
    // The box gets its height from its width and the drawing's proportions. The image and the
    // outlines are positioned absolutely inside it, so they share its edges and don't affect its
    // size.
    auto box = ui::div()
                   .relative()
                   .width_full()
                   .aspect_ratio(float(d.size.first) / H)
                   .child(ui::img(d.path).fit(ui::ObjectFit::Fill).absolute().inset(ui::px(0)).size_full());
    if (const auto* regions = changes ? std::get_if<design_changes::Regions>(changes) : nullptr) {
        for (std::size_t i = 0; i < regions->rects.size(); ++i) {
            auto f = fractions(regions->rects[i], d.size.first, d.size.second);
            if (!f) continue;
            // Relies on `child` changing `box` in place, since the result is dropped. The id uses
            // the index in the full list, so it stays unique and stable when regions outside the
            // drawing are skipped.
            std::move(box).child(ui::div()
                                     .id(ui::ElementId("design-change", i))
                                     .absolute()
                                     .left(ui::fraction(f->left))
                                     .top(ui::fraction(f->top))
                                     .width(ui::fraction(f->width))
                                     .height(ui::fraction(f->height))
                                     .border(2)
                                     .rounded(2)
                                     .border_color(theme::ACCENT)
                                     .bg(theme::ACCENT.with_alpha(0.12f)));
        }
    }
    return box;
}

// Growing from a minimum width of zero lets two of these split a row evenly, whatever the natural
// size of their pictures. The clipping frame is what cuts off an overlaid design taller than the
// screenshot.
ui::AnyElement titled(std::string caption, ui::AnyElement picture) {
    return ui::div()
        .flex_col()
        .flex_1()
        .min_width(ui::px(0))
        .gap(ui::px(4))
        .child(ui::div().text_size(11).text_color(theme::DIM).child(ui::text(std::move(caption))))
        .child(ui::div()
                   .border(1)
                   .border_color(theme::DIVIDER)
                   .rounded(3)
                   .overflow_hidden()
                   .child(std::move(picture)));
}

// The remembered index is checked against the states the design has now: with 2 remembered and two
// states left, the answer is 0. A design without states also gives 0, so callers must test for
// that before they index with it.
std::size_t chosen_state(const Shown& shown, const snapshot::TaskDetail& detail, std::uint64_t number) {
    auto designs = designs_of(detail);
    if (number == 0 || number > designs.size() || !shown.states) return 0;
    auto it = shown.states->find({detail.id, number});
    std::size_t index = it == shown.states->end() ? 0 : it->second;
    return index < designs[number - 1].states.size() ? index : 0;
}

std::optional<notes::DesignShown> design_shown(const Shown& shown, const snapshot::TaskDetail& detail,
                                               std::uint64_t number) {
    auto designs = designs_of(detail);
    if (number == 0 || number > designs.size()) return std::nullopt;
    const auto& design = designs[number - 1];
    // Must come before the indexing below, because `chosen_state` answers 0 even when there is no
    // state at all.
    if (design.states.empty()) return std::nullopt;
    const auto& state = design.states[chosen_state(shown, detail, number)];
    if (state.drawings.empty()) return std::nullopt;
    // `render` compares this value with the composer's target to tell whether the note being
    // written belongs to what is on view, and hands it to the note action.
    return notes::DesignShown{design.title, state.name, state.drawings.front().path,
                              state.url,    number,     design.round};
}

std::vector<std::string> notes_on(std::span<const feedback_draft::DraftNote> drafts,
                                  const notes::DesignShown& shown) {
    std::vector<std::string> out;
    for (const auto& draft : drafts) {
        const auto* d = draft.note.get_if<tolvane::engine::jobs::DesignNote>();
        // The round is part of the match, so a note drafted on an earlier round isn't listed under
        // the new drawing. Drafts of other kinds give a null pointer and are passed over.
        if (d && d->design == shown.design && d->state == shown.state && d->round == shown.round)
            out.push_back(d->text);
    }
    return out;
}

// `Same` gets no badge, just as a missing comparison does. The number of regions is told when it
// is one; three regions read "Changed".
std::optional<std::string> change_badge(const std::optional<design_changes::Changes>& changes) {
    if (!changes) return std::nullopt;
    if (std::holds_alternative<design_changes::Redrawn>(*changes)) return "Redrawn";
    if (const auto* r = std::get_if<design_changes::Regions>(&*changes))
        return r->rects.size() == 1 ? "1 change" : "Changed";
    return std::nullopt;
}

ui::AnyElement render(const snapshot::TaskDetail& detail, std::uint64_t number, const Shown& shown,
                      const Actions& actions) {
    // Indexed without a check, so `number` must lie between 1 and the number of designs. This
    // reference and the pointers below look into `detail`.
    const auto& design = designs_of(detail)[number - 1];
    const auto chosen = chosen_state(shown, detail, number);
    // Null pointers carry the missing cases onward: without a state there is no current drawing,
    // no earlier one and no changes. Where a state has several drawings, the first is used.
    const snapshot::DesignStateView* state = design.states.empty() ? nullptr : &design.states[chosen];
    const snapshot::Drawing* current = state && !state->drawings.empty() ? &state->drawings.front() : nullptr;
    const snapshot::Drawing* earlier = state && !state->earlier.empty() ? &state->earlier.front() : nullptr;
    const design_changes::Changes* changes = state && state->changes ? &*state->changes : nullptr;
    auto on_view = design_shown(shown, detail, number);
    const auto& viewer = shown.viewer;
    const auto* composer = viewer.composer;
    const auto* on = composer ? std::get_if<notes::DesignTarget>(&composer->target.value) : nullptr;
    // The composer belongs to this view when it targets exactly the design, state and round shown,
    // for this task. Picking another state therefore hides the composer and the selection here
    // without discarding them. `on_view` is tested first because it is dereferenced later in the
    // expression.
    bool composing = on_view && on && on->shown == *on_view && composer->task == detail.id;

    auto header = widgets::viewer_header("DESIGN", 8)
                      .child(ui::div()
                                 .id("design-title")
                                 .text_size(12)
                                 .text_color(theme::BRIGHT)
                                 .child(ui::text(fmt::format("{}. {}", number, design.title))))
                      .child(ui::div()
                                 .text_size(11)
                                 .text_color(theme::DIM)
                                 .child(ui::text(fmt::format("Round {}", design.round))));
    if (auto badge = change_badge(state ? state->changes : std::nullopt)) {
        std::move(header).child(
            ui::div().id("design-badge").text_size(11).text_color(theme::ACCENT).child(ui::text(*badge)));
    }
    // A single state needs no tabs.
    if (design.states.size() >= 2) {
        auto tabs = ui::div().flex_row().gap(ui::px(4));
        for (std::size_t i = 0; i < design.states.size(); ++i) {
            bool picked = i == chosen;
            auto tab = ui::div()
                           .id(ui::ElementId("design-view-state", i))
                           .padding_x(ui::px(6))
                           .text_size(12)
                           .rounded(3)
                           .text_color(picked ? theme::BRIGHT : theme::MUTED)
                           .bg(picked ? theme::ACTIVE : ui::TRANSPARENT)
                           .cursor(ui::Cursor::PointingHand)
                           .child(ui::text(design.states[i].name));
            // The picked tab gets no hover style, so it keeps its active background under the
            // pointer.
            if (!picked)
                std::move(tab).hover(
                    [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(theme::DIVIDER); });
            // The handler holds its own copies of the callback and the task id. An unset callback
            // is tested at the press, so the tab is drawn either way and does nothing without one.
            std::move(tabs).child(semantics::on_press(
                std::move(tab), semantics::NodeRole::Tab, fmt::format("Show {}", design.states[i].name),
                [pick = actions.pick_state, task = detail.id, number, i](const ui::ClickEvent&, ui::Window&) {
                    if (pick) pick(task, number, i);
                }));
        }
        std::move(header).child(std::move(tabs));
    }
    // An empty element that grows, pushing the controls added after it to the right end of the
    // header.
    std::move(header).child(ui::div().flex_1());
    // Offered when the chosen state has a drawing from the round before. The visible label
    // switches with `shown.compare`, while the name given to `semantics` stays "Compare".
    if (earlier) {
        std::move(header).child(semantics::on_press(
            ghost_control("design-compare", shown.compare ? "Hide the round before" : "Compare")
                .tooltip(widgets::tooltip("Show the round before beside it")),
            semantics::NodeRole::Toggle, "Compare",
            [toggle = actions.toggle_compare](const ui::ClickEvent&, ui::Window&) {
                if (toggle) toggle();
            }));
    }
    std::move(header)
        .child(widgets::close_hint())
        .child(widgets::close_control("close-design", actions.close));

    ui::AnyElement picture;
    if (!current) {
        picture = dim(NOT_DRAWN);
    } else {
        picture = drawing(*current, changes);
        // Wrapped around the drawing before it is placed in a column, so that marking covers the
        // current picture and neither its caption nor the earlier round. Outside composing the
        // drawing stays plain.
        if (composing && viewer.selecting)
            picture = screenshot_view::selecting_on(std::move(picture), *viewer.selecting, actions.pointer);
    }
    // The minimum height of zero lets this area shrink below its content and scroll, which keeps
    // the header and footer in view when a drawing is tall.
    auto area = ui::div()
                    .id("design-view-picture")
                    .flex_col()
                    .flex_1()
                    .min_height(ui::px(0))
                    .overflow_y_scroll()
                    .padding(ui::px(16))
                    .bg(PICTURE_WELL);
    // `shown.compare` is one flag for all designs and can still be on for a state with no earlier
    // drawing, so both are tested; that state falls back to the single picture.
    if (shown.compare && earlier) {
        std::move(area).child(
            ui::div()
                .flex_row()
                .items_start()
                .gap(ui::px(16))
                .child(ui::div()
                           .id("design-earlier")
                           .flex_col()
                           .flex_1()
                           .min_width(ui::px(0))
                           .gap(ui::px(4))
                           .child(ui::div()
                                      .text_size(11)
                                      .text_color(theme::DIM)
                                      .child(ui::text(fmt::format("Round {}", design.round - 1))))
                           .child(drawing(*earlier, changes)))
                .child(ui::div()
                           .id("design-current")
                           .flex_col()
                           .flex_1()
                           .min_width(ui::px(0))
                           .gap(ui::px(4))
                           .child(ui::div()
                                      .text_size(11)
                                      .text_color(theme::DIM)
                                      .child(ui::text(fmt::format("Round {}", design.round))))
                           .child(std::move(picture))));
    } else {
        std::move(area).child(std::move(picture));
    }

    // The note column may shrink to zero width, so long text wraps instead of pushing the button
    // out of the row.
    auto note_row = ui::div().flex_row().items_center().gap(ui::px(8)).child(
        ui::div()
            .id("design-note")
            .flex_1()
            .min_width(ui::px(0))
            .child(markdown::render(design.note, theme::MUTED)));
    // The button needs a drawn state, a task that takes feedback and a viewer that isn't on an
    // earlier round. It goes away while a note on this same view is being written. The handler
    // keeps a copy of `on_view`, so the note starts on what was shown when the button was built.
    if (on_view && detail.takes_feedback && !viewer.earlier_round && !composing) {
        std::move(note_row).child(semantics::on_press(
            widgets::primary_button("note-design", "Note", true)
                .tooltip(widgets::tooltip("Write a note about this design for the agent")),
            semantics::NodeRole::Button, "Note",
            [note = actions.note, on_view = *on_view](const ui::ClickEvent&, ui::Window& w) {
                if (note) note(on_view, w);
            }));
    }
    auto footer = ui::div()
                      .flex_col()
                      .flex_shrink_0()
                      .gap(ui::px(4))
                      .padding_x(ui::px(12))
                      .padding_y(ui::px(8))
                      .border_top(1)
                      .border_color(theme::DIVIDER)
                      .child(std::move(note_row));
    // Drafts are matched against what is on view, so an undrawn state lists none.
    if (on_view) {
        auto noted = notes_on(viewer.drafts, *on_view);
        for (std::size_t i = 0; i < noted.size(); ++i) {
            std::move(footer).child(
                notes::in_draft(ui::ElementId("design-draft-note", i), noted[i], theme::WARNING));
        }
    }
    // With nothing to select on, an empty selection stands in. The composer is passed along just
    // when it belongs to this view, and a null one otherwise.
    auto marked = viewer.selecting ? viewer.selecting->selection() : notes::Selection{};
    return notes::viewer_column(std::move(header), std::move(area), std::move(footer),
                                composing ? composer : nullptr, marked, actions.composer);
}

std::optional<BuiltTo> built_to(
    std::span<const snapshot::DesignView> designs,
    std::span<const tolvane::models::PresentedScreenshot> presented, std::uint64_t demonstration,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& screenshot_path) {
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const auto& design = designs[i];
        // A design must be marked as one to build as well as name the demonstration.
        if (!design.built || design.demonstration != demonstration) continue;
        // The first match settles the answer: if its first state isn't drawn, the search ends with
        // none and later designs for the same demonstration are not tried.
        if (design.states.empty() || design.states.front().drawings.empty()) return std::nullopt;
        // Keeps a pointer into `designs`, so the result must not outlive them; the drawing itself
        // is copied. `built` starts empty and is filled below if a screenshot can be measured.
        BuiltTo found{&design, i + 1, design.states.front().drawings.front(), std::nullopt};
        // Walks from the back to find the latest screenshot: with entries for demonstrations 1, 2,
        // 1, 2, asking for 1 takes the third.
        for (auto it = presented.rbegin(); it != presented.rend(); ++it) {
            if (it->demonstration != demonstration) continue;
            auto path = screenshot_path ? screenshot_path(it->screenshot.file) : std::nullopt;
            // A latest screenshot that can't be found or measured leaves `built` empty. Older ones
            // are not used instead, as they would show an outdated result.
            if (!path) break;
            if (auto size = tolvane::designs::png_size(*path))
                found.built = snapshot::Drawing{*path, *size, size->first};
            break;
        }
        return found;
    }
    return std::nullopt;
}

std::optional<BuiltTo> built_to(const Shown& shown, const snapshot::TaskDetail& detail,
                                std::uint64_t demonstration) {
    return built_to(designs_of(detail), detail.presented, demonstration, shown.viewer.screenshot_path);
}

ui::AnyElement compared(const BuiltTo& built, const snapshot::Drawing& shot, bool overlay) {
    auto caption = fmt::format("Design {}: {}", built.number, built.design->title);
    // Neither layout passes any changes to `drawing`, because those tell how the design differs
    // from its round before, not from what was built.
    if (!overlay) {
        return ui::div()
            .id("design-side-by-side")
            .flex_row()
            .items_start()
            .gap(ui::px(12))
            .child(titled(std::move(caption), drawing(built.drawing, nullptr)))
            .child(titled("Built", drawing(shot, nullptr)));
    }
    // The design at the screenshot's width, from its top left; the frame clips what runs below.
    auto over = ui::div()
                    .id("design-overlaid")
                    .absolute()
                    .top(ui::px(0))
                    .left(ui::px(0))
                    .width_full()
                    .opacity(0.5f)
                    .child(drawing(built.drawing, nullptr));
    // The screenshot stays in the normal flow and sets the height, while the absolutely placed
    // design adds none. A screenshot of 800 x 600 shown 400 wide makes a frame 300 high; a design
    // of 800 x 1200 is then 600 high and loses its lower half.
    auto under = ui::div()
                     .id("design-overlay")
                     .relative()
                     .width_full()
                     .child(drawing(shot, nullptr))
                     .child(std::move(over));
    // `titled` grows along its parent's direction, so it needs a row here to fill the width; in
    // the column of `render_built` it would grow in height.
    return ui::div().flex_row().child(
        titled(fmt::format("{}, over what was built", caption), std::move(under)));
}

ui::AnyElement overlay_toggle(const tolvane::models::TaskId& task, std::uint64_t demonstration,
                              const Shown& shown, const Actions& actions) {
    // The label and tooltip tell what a press will do, not how things are now. The press changes
    // nothing here: it asks the board, and the new choice arrives in a later `Shown`.
    bool on = overlaid(shown, task, demonstration);
    return semantics::on_press(
        ghost_control(fmt::format("design-overlay-{}", demonstration), on ? "Side by side" : "Overlay")
            .tooltip(widgets::tooltip(on ? "Put the design beside what was built"
                                         : "Lay the design over what was built, to see where they drifted")),
        semantics::NodeRole::Toggle, "Overlay",
        [toggle = actions.toggle_overlay, task, demonstration](const ui::ClickEvent&, ui::Window&) {
            if (toggle) toggle(task, demonstration);
        });
}

std::optional<ui::AnyElement> beside_built(const snapshot::TaskDetail& detail, std::uint64_t demonstration,
                                           const Shown& shown, const Actions& actions) {
    auto built = built_to(shown, detail, demonstration);
    if (!built) return std::nullopt;
    // With a design but nothing measurable presented, the design stands alone at half width. The
    // overlay and expand controls are left out, as there is no pair for them to act on.
    if (!built->built) {
        return ui::AnyElement(
            ui::div()
                .width(ui::fraction(0.5f))
                .child(titled(fmt::format("Design {}: {}, to build to", built->number, built->design->title),
                              drawing(built->drawing, nullptr))));
    }
    // One handler serves both the button and the pictures, so both open the same view. It is
    // copied into each.
    auto expand = [show = actions.show_built, demonstration](const ui::ClickEvent&, ui::Window&) {
        if (show) show(demonstration);
    };
    auto controls =
        ui::div()
            .flex_row()
            .justify_end()
            .gap(ui::px(4))
            .child(overlay_toggle(detail.id, demonstration, shown, actions))
            .child(semantics::on_press(ghost_control(fmt::format("design-expand-{}", demonstration), "Expand")
                                           .tooltip(widgets::tooltip("See them large")),
                                       semantics::NodeRole::Button, "Expand", expand));
    // The whole comparison can be pressed. The controls are its siblings rather than its children,
    // so pressing Overlay isn't also a press on the pictures.
    auto pictures = semantics::on_press(
        ui::div()
            .id(fmt::format("design-compared-{}", demonstration))
            .cursor(ui::Cursor::PointingHand)
            .child(compared(*built, *built->built, overlaid(shown, detail.id, demonstration))),
        semantics::NodeRole::Button, "See them large", expand);
    return ui::AnyElement(
        ui::div().flex_col().gap(ui::px(4)).child(std::move(controls)).child(std::move(pictures)));
}

ui::AnyElement render_built(const snapshot::TaskDetail& detail, std::uint64_t demonstration,
                            const Shown& shown, const Actions& actions) {
    // Looked up afresh on each call, so there may be no match while the view is open. The title is
    // then empty and the header keeps its close control.
    auto built = built_to(shown, detail, demonstration);
    std::string title =
        built ? fmt::format("Design {}: {}, and what was built", built->number, built->design->title)
              : std::string();
    auto header = widgets::viewer_header("DESIGN", 8)
                      .child(ui::div()
                                 .id("built-title")
                                 .text_size(12)
                                 .text_color(theme::BRIGHT)
                                 .child(ui::text(std::move(title))))
                      .child(ui::div().flex_1())
                      .child(overlay_toggle(detail.id, demonstration, shown, actions))
                      .child(widgets::close_hint())
                      .child(widgets::close_control("close-built", actions.close));
    ui::AnyElement body;
    // A missing design and a missing screenshot end in the same message.
    if (built && built->built) {
        body = compared(*built, *built->built, overlaid(shown, detail.id, demonstration));
    } else {
        body = dim(NOTHING_PRESENTED);
    }
    // The zero minimum heights on this column and the inner one leave the scrolling to the
    // pictures, with the header fixed above them.
    return ui::div()
        .flex_col()
        .flex_1()
        .min_height(ui::px(0))
        .bg(theme::WINDOW_BG)
        .child(std::move(header))
        .child(ui::div()
                   .id("built-view-pictures")
                   .flex_col()
                   .flex_1()
                   .min_height(ui::px(0))
                   .overflow_y_scroll()
                   .padding(ui::px(16))
                   .bg(PICTURE_WELL)
                   .child(std::move(body)));
}

}  // namespace tolvane_board::design_view
