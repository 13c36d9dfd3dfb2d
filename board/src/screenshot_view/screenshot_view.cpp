/*
 * Draws the viewer for one presented screenshot and the small pictures that lead to it, from the
 * task's detail and the `Shown` and `Actions` passed in, keeping nothing between calls. The
 * viewer, the reel and the small frames find files through one lookup, and the viewer and the reel
 * match drafts to a screenshot with `notes_on`. A press goes back out as an index from 0 into the
 * presented list, while labels count from 1. Whether a note is being written about the shown
 * screenshot decides three things together: the selection layer, the Note button and the composer
 * bar.
 */
#include "screenshot_view/screenshot_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "markdown/markdown.hpp"
#include "markdown/render.hpp"
#include "snapshot/when.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/viewer_frame.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::screenshot_view {

namespace {

using icon_shapes::Icon;
// The dark ground behind pictures. It also serves as the border colour of unselected tiles in the
// reel, where it makes the border blend in, and as the text colour on the accent badge.
constexpr ui::Color PICTURE_WELL = ui::Color::rgb(0x1d2026);

}  // namespace

// Compares the whole `Screenshot` value, not just its file name, so two presentations that differ
// in any compared field keep separate notes. Drafts of other kinds are passed over, and no match
// gives an empty list.
std::vector<std::string> notes_on(std::span<const feedback_draft::DraftNote> drafts,
                                  const tolvane::models::Screenshot& shot) {
    std::vector<std::string> out;
    for (const auto& draft : drafts)
        if (const auto* p = draft.note.get_if<tolvane::engine::jobs::PresentedNote>();
            p && p->screenshot == shot)
            out.push_back(p->text);
    return out;
}

namespace {

// The stored file of one of the task's screenshots; none for a name the store doesn't give.
std::optional<std::filesystem::path> stored(const Shown& shown, std::string_view name) {
    // An unset lookup has to be caught here, since calling an empty `std::function` throws.
    // Callers then treat it just like a file that isn't stored.
    if (!shown.screenshot_path) return std::nullopt;
    return shown.screenshot_path(name);
}

// Takes its own copies of `show` and `index`, because the press comes after the drawing call has
// returned and its references may be gone. An unset `show` makes the press do nothing.
semantics::PressHandler showing(const std::function<void(std::size_t)>& show, std::size_t index) {
    return [show, index](const ui::ClickEvent&, ui::Window&) {
        if (show) show(index);
    };
}

// An arrow to a neighbouring screenshot; pressable only when there is one.
ui::Div step(std::string_view id, Icon shape, std::string tip, const std::optional<std::size_t>& to,
             const Actions& actions) {
    // The missing neighbour still gets a button, dimmed to the border colour, so the header keeps
    // its layout at either end of the list.
    auto button = widgets::ghost_button(std::string(id), "", to.has_value())
                      .padding_x(ui::px(5))
                      .child(icons::icon(shape, to ? theme::MUTED : theme::PANEL_BORDER, 12))
                      .tooltip(widgets::tooltip(tip));
    // Returns before a press handler is attached; past this line `*to` is sure to hold a value.
    if (!to) return button;
    return semantics::on_press(std::move(button), semantics::NodeRole::Button, tip,
                               showing(actions.show, *to));
}

}  // namespace

ui::AnyElement render(const snapshot::TaskDetail& detail, std::size_t index, const Shown& shown,
                      const Actions& actions) {
    // `index` must be below the size of the list, so the list can't be empty here. A caller that
    // keeps an index while the list changes has to check it again before drawing.
    const auto& presented = detail.presented[index];
    const auto count = detail.presented.size();
    // The ends have no neighbour. With 3 screenshots, index 0 gives none and 1, index 2 gives 1
    // and none. Testing `index > 0` first keeps the unsigned subtraction from wrapping round.
    std::optional<std::size_t> before = index > 0 ? std::optional(index - 1) : std::nullopt;
    std::optional<std::size_t> after = index + 1 < count ? std::optional(index + 1) : std::nullopt;
    auto header = widgets::viewer_header("SCREENSHOT", 8)
                      .child(ui::div()
                                 .id("screenshot-count")
                                 .font_family(std::string(ui::MONO_FAMILY))
                                 .text_size(11)
                                 .text_color(theme::DIM)
                                 .child(ui::text(fmt::format("{} of {}", index + 1, count))))
                      .child(step("previous-screenshot", Icon::ArrowLeft, "The one before", before, actions))
                      .child(step("next-screenshot", Icon::ArrowRight, "The next one", after, actions))
                      .child(ui::div().flex_1())
                      .child(widgets::close_hint())
                      .child(widgets::close_control("close-screenshot", actions.close));

    // The composer may be absent, open on another kind of target, on another screenshot, or on
    // another task. All four cases must leave `composing` false, or a note begun elsewhere would
    // show up under this picture.
    const auto* composer = shown.composer;
    const auto* on_this = composer ? std::get_if<notes::PresentedTarget>(&composer->target.value) : nullptr;
    bool composing = on_this && on_this->screenshot == presented.screenshot && composer->task == detail.id;
    auto file = stored(shown, presented.screenshot.file);
    ui::AnyElement picture;
    // The picture fills its box absolutely and is fitted whole, the same fit that `Fit::contain`
    // computes for the selection. Changing one without the other would move the marks off what the
    // user picked.
    if (file) {
        picture = ui::img(*file)
                      .fit(ui::ObjectFit::Contain)
                      .within_window()
                      .absolute()
                      .inset(ui::px(0))
                      .size_full();
    } else {
        // A missing file replaces just the picture: the caption, notes, arrows and reel are still
        // drawn, so the user can move on to another screenshot.
        picture = ui::div().text_size(12).text_color(theme::DIM).child(ui::text(std::string(FILE_MISSING)));
    }
    // The wrapper goes around the picture inside the inset box, so the bounds it measures are
    // those the picture is fitted to. Wrapping the outer area instead would add the 16 px margin
    // to the mouse positions.
    if (composing && shown.selecting)
        picture = selecting_on(std::move(picture), *shown.selecting, actions.pointer);
    // The minimum height of 0 lets this part give way when the window is low, leaving room for the
    // caption, composer and reel beneath.
    auto area =
        ui::div()
            .id("screenshot-picture")
            .relative()
            .flex_1()
            .min_height(ui::px(0))
            .overflow_hidden()
            .bg(PICTURE_WELL)
            .child(ui::div().id("screenshot-box").absolute().inset(ui::px(16)).child(std::move(picture)));

    auto meta = ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::px(8))
                    .text_size(11)
                    .text_color(theme::DIM)
                    .child(ui::div()
                               .id("screenshot-meta")
                               .flex_1()
                               .min_width(ui::px(0))
                               .truncate()
                               .font_family(std::string(ui::MONO_FAMILY))
                               .child(ui::text(fmt::format("{} · {}", presented.screenshot.url,
                                                           snapshot::when(presented.at)))));
    // New notes need a task that takes feedback and the current round of the plan. The button also
    // goes away while a note on this screenshot is being written, as the composer bar then takes
    // its place.
    if (detail.takes_feedback && !shown.earlier_round && !composing) {
        std::move(meta).child(semantics::on_press(
            widgets::primary_button("note-screenshot", "Note", true)
                .tooltip(widgets::tooltip("Write a note about this screenshot for the agent")),
            semantics::NodeRole::Button, "Note",
            [note = actions.note, shot = presented.screenshot](const ui::ClickEvent&, ui::Window& w) {
                // The handler owns copies of the callback and the screenshot, so it still names
                // the right picture if the detail is replaced before the press.
                if (note) note(shot, w);
            }));
    }
    auto caption =
        ui::div()
            .flex_col()
            .flex_shrink_0()
            .gap(ui::px(4))
            .padding_x(ui::px(12))
            .padding_y(ui::px(8))
            .border_top(1)
            .border_color(theme::DIVIDER)
            .child(
                ui::div().id("screenshot-caption").child(markdown::render(presented.caption, theme::BRIGHT)))
            .child(std::move(meta));
    // The loop position goes into the element id, which keeps two drafts with the same text apart.
    auto noted = notes_on(shown.drafts, presented.screenshot);
    for (std::size_t i = 0; i < noted.size(); ++i) {
        std::move(caption).child(
            notes::in_draft(ui::ElementId("screenshot-note", i), noted[i], theme::ACCENT));
    }

    // With a single screenshot there is nothing to choose between, so `reel` stays a default
    // element and is handed on like that.
    ui::AnyElement reel;
    if (count >= 2)
        reel = ui::div()
                   .flex_shrink_0()
                   .padding_x(ui::px(12))
                   .padding_y(ui::px(8))
                   .border_top(1)
                   .border_color(theme::DIVIDER)
                   .child(film_reel(detail, index, "viewer-reel", {88, 56}, shown, actions.show));
    // Without a selection an empty one is passed, so the column gets a value either way.
    auto marked = shown.selecting ? shown.selecting->selection() : notes::Selection{};
    // The composer is handed over only when it belongs to this screenshot; one open on another
    // target is passed as null here.
    return notes::viewer_column(std::move(header), std::move(area), std::move(caption),
                                composing ? composer : nullptr, marked, actions.composer, std::move(reel));
}

// The `id` given is the prefix for the ids of the tiles, pictures and note badges. Two reels drawn
// at the same time therefore need different ids; the viewer's own is "viewer-reel".
ui::AnyElement film_reel(const snapshot::TaskDetail& detail, std::size_t current, std::string_view id,
                         ui::Size picture, const Shown& shown, const std::function<void(std::size_t)>& show) {
    // The row scrolls sideways, and its tiles refuse to shrink, so a long list runs past the edge
    // instead of squeezing the pictures.
    auto reel = ui::div()
                    .id(std::string(id))
                    .flex_row()
                    .width_full()
                    .padding_y(ui::px(2))
                    .padding_x(ui::px(3))
                    .rounded(4)
                    .bg(PICTURE_WELL)
                    .overflow_x_scroll();
    for (std::size_t i = 0; i < detail.presented.size(); ++i) {
        const auto& shot = detail.presented[i];
        auto count = notes_on(shown.drafts, shot.screenshot).size();
        // The border is 2 px wide on all tiles and only its colour marks the current one, so
        // moving the focus doesn't shift the pictures.
        auto box = ui::div()
                       .id(ui::ElementId(fmt::format("{}-picture", id), i))
                       .relative()
                       .width(ui::px(picture.width))
                       .height(ui::px(picture.height))
                       .overflow_hidden()
                       .rounded(2)
                       .border(2)
                       .border_color(i == current ? theme::ACCENT : PICTURE_WELL)
                       .hover([](ui::StyleRefinement& s) {
                           s.border_color = std::optional<ui::Color>(theme::PANEL_BORDER);
                       });
        if (auto file = stored(shown, shot.screenshot.file)) {
            std::move(box).child(ui::img(*file)
                                     .fit(ui::ObjectFit::Cover)
                                     .drawn_at(picture)
                                     .absolute()
                                     .inset(ui::px(0))
                                     .size_full());
        } else {
            // A plain block stands in for a missing file. Leaving the tile out would put the
            // numbers out of step with the presented list.
            std::move(box).child(ui::div().absolute().inset(ui::px(0)).size_full().bg(theme::BAR));
        }
        // The number counts from 1, matching the "1 of 3" in the viewer's header for index 0.
        std::move(box).child(ui::div()
                                 .absolute()
                                 .bottom(ui::px(2))
                                 .left(ui::px(2))
                                 .padding_x(ui::px(4))
                                 .rounded(2)
                                 .bg(PICTURE_WELL.with_alpha(0.8f))
                                 .font_family(std::string(ui::MONO_FAMILY))
                                 .text_size(10)
                                 .text_color(theme::MUTED)
                                 .child(ui::text(std::to_string(i + 1))));
        // No badge at zero, so a badge on a tile means there is at least one draft about it.
        if (count > 0) {
            std::move(box).child(ui::div()
                                     .id(ui::ElementId(fmt::format("{}-notes", id), i))
                                     .absolute()
                                     .top(ui::px(2))
                                     .right(ui::px(2))
                                     .flex_row()
                                     .items_center()
                                     .padding_x(ui::px(4))
                                     .rounded(7)
                                     .bg(theme::ACCENT)
                                     .text_size(10)
                                     .text_color(PICTURE_WELL)
                                     .child(ui::text(std::to_string(count))));
        }
        // The caption is markdown, but the tooltip and the tile's accessible name take plain text,
        // so its markup is removed once for both.
        auto caption = markdown::plain(markdown::inline_spans(shot.caption));
        auto tile = ui::div()
                        .id(ui::ElementId(std::string(id), i))
                        .flex_col()
                        .flex_shrink_0()
                        .padding(ui::px(3))
                        .cursor(ui::Cursor::PointingHand)
                        .tooltip(widgets::tooltip(caption))
                        .child(std::move(box));
        std::move(reel).child(
            semantics::on_press(std::move(tile), semantics::NodeRole::Choice, caption, showing(show, i)));
    }
    return reel;
}

// The outer box is `relative` to anchor the absolutely placed image, and clips what a covering fit
// pushes past its edges.
ui::AnyElement sized(ui::Img image, ui::Size size, ui::ObjectFit fit) {
    return ui::div()
        .relative()
        .flex_shrink_0()
        .width(ui::px(size.width))
        .height(ui::px(size.height))
        .overflow_hidden()
        .rounded(2)
        .child(std::move(image).fit(fit).drawn_at(size).absolute().inset(ui::px(0)).size_full());
}

// Fits the picture whole, unlike `frame_for`, which crops to cover. A picture of another shape
// than 96 by 60 leaves strips where the well's colour shows.
ui::AnyElement note_thumbnail(ui::Img image) {
    return ui::div()
        .flex_shrink_0()
        .padding(ui::px(3))
        .rounded(3)
        .bg(PICTURE_WELL)
        .child(sized(std::move(image), {96, 60}, ui::ObjectFit::Contain));
}

std::optional<ui::AnyElement> frame_for(const snapshot::TaskDetail& detail,
                                        const tolvane::models::Screenshot& shot, std::size_t position,
                                        const Shown& shown, const std::function<void(std::size_t)>& show) {
    // Looks the screenshot up afresh, since a draft can outlive its place in the list. If equal
    // entries occur, the first one is used.
    auto found = std::ranges::find_if(detail.presented, [&](const auto& p) { return p.screenshot == shot; });
    if (found == detail.presented.end()) return std::nullopt;
    // Counted from 1 for the labels: the third entry gives 3, so the tooltip reads "Screenshot 3
    // of" the total, and the press below passes 3 - 1 = 2 to `show`.
    auto p = static_cast<std::size_t>(found - detail.presented.begin()) + 1;
    auto file = stored(shown, shot.file);
    if (!file) return std::nullopt;
    // The id uses the place in the draft list, not the screenshot's number, because several drafts
    // may be about the same screenshot.
    auto box = ui::div()
                   .id(ui::ElementId("note-frame", position))
                   .flex_shrink_0()
                   .padding(ui::px(3))
                   .rounded(3)
                   .bg(PICTURE_WELL)
                   .hover([](ui::StyleRefinement& s) {
                       s.background = std::optional<ui::Color>(theme::PANEL_BORDER);
                   })
                   .cursor(ui::Cursor::PointingHand)
                   .tooltip(widgets::tooltip(
                       fmt::format("Screenshot {} of {}: see it large", p, detail.presented.size())))
                   .child(sized(ui::img(*file), {96, 60}, ui::ObjectFit::Cover));
    return ui::AnyElement(ui::div().flex_row().child(semantics::on_press(
        std::move(box), semantics::NodeRole::Button, fmt::format("Screenshot {}", p), showing(show, p - 1))));
}

}  // namespace tolvane_board::screenshot_view
