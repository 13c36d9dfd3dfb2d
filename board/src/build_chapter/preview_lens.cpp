/*
 * Gathers the rows of a group before drawing anything, then hands them to `group` for the shared
 * caption and column. `from_results` walks the plan's demonstrations and asks `latest_shot` which
 * screenshot stands for each, while `noted` draws what `noted_rows` collects from returned notes
 * and drafts. The functions keep no state of their own: what they show comes from the detail, the
 * drafts and the callbacks passed in.
 */
#include "build_chapter/preview_lens.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "build_chapter/shown.hpp"
#include "panel_blocks/blocks.hpp"
#include "ui/fonts.hpp"
#include "walk/evidence.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::task_panel::preview_lens {

using namespace panel_blocks;
using snapshot::TaskDetail;

// Takes the rows by value and moves each into the column, so the caller's elements are used up.
ui::AnyElement group(std::string_view icon, std::string caption, std::vector<ui::AnyElement> rows) {
    auto column = ui::div()
                      .flex_col()
                      .gap(ui::rem(0.5f))
                      .child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(ui::rem(0.25f))
                                 .text_size(11)
                                 .font_weight(600)
                                 .text_color(colour::DIM)
                                 .child(icons::icon(icon, colour::DIM, 12))
                                 .child(ui::text(std::move(caption))));
    // `std::move` only picks the builder's rvalue overload; `column` itself is changed in place
    // and stays usable for the next row.
    for (auto& row : rows) std::move(column).child(std::move(row));
    return column;
}

// `d` counts from 1, while the result is a position in `detail.presented`, counting from 0. With
// screenshots at position 4 in round 1 and at 6 and 7 in round 2, and a latest round of 2, the
// result is 7.
std::optional<std::uint64_t> latest_shot(const TaskDetail& detail, std::uint64_t d, std::uint64_t r) {
    auto e = tolvane_board::shown::Evidence::of(detail, d, r);
    auto latest = e.latest();
    std::optional<std::uint64_t> out;
    // There is no early exit, so a later match replaces an earlier one. If no screenshot belongs
    // to the latest round, `out` stays empty rather than falling back to an older round.
    for (const auto& [position, round] : e.screenshots)
        if (round == latest) out = position;
    return out;
}

std::optional<ui::AnyElement> from_results(const TaskDetail& detail, std::uint64_t round,
                                           const std::optional<std::string>& preview, bool busy,
                                           const shown::Actions& actions) {
    if (!detail.plan) return std::nullopt;
    std::vector<ui::AnyElement> rows;
    const auto& demonstrations = detail.plan->demonstrations;
    // Counts from 1 because the number is both shown and passed to `latest_shot`; the title is
    // read at `i - 1`.
    for (std::size_t i = 1; i <= demonstrations.size(); ++i) {
        auto shot = latest_shot(detail, i, round);
        if (!shot) continue;
        auto page = shown::page_and_steps(*shot, detail.presented[*shot], preview, busy, actions);
        // A demonstration without a page is left out but the others keep their numbers: if only
        // the first and third have one, the rows read 1 and 3.
        if (!page) continue;
        rows.push_back(ui::div()
                           .id("from-result", i)
                           .flex_row()
                           .gap(ui::rem(0.5f))
                           .child(ui::div()
                                      .flex_shrink_0()
                                      .width(ui::px(18))
                                      .font_family(std::string(ui::TEXT_SERIF_FAMILY))
                                      .text_color(ui::Color::rgb(0xa9a79f))
                                      .child(ui::text(std::to_string(i))))
                           .child(ui::div()
                                      .flex_1()
                                      .flex_basis(ui::px(0))
                                      .min_width(ui::px(0))
                                      .flex_col()
                                      .gap(ui::rem(0.25f))
                                      .child(ui::div()
                                                 .truncate()
                                                 .text_size(12)
                                                 .text_color(colour::BODY)
                                                 .child(ui::text(demonstrations[i - 1])))
                                      .child(std::move(*page))));
    }
    if (rows.empty()) return std::nullopt;
    // A column, so the group takes the lens's width rather than the least its rows could be squeezed to.
    return ui::div()
        .id("from-results")
        .flex_col()
        .child(group("icons/camera.svg", "FROM RESULTS", std::move(rows)));
}

// Sent notes come first, then drafts, each in the order they are stored. Draft rows borrow their
// picture by pointer, so the rows must not be used after the drafts in `shown` are gone.
std::vector<NotedRow> noted_rows(const Shown& shown, const TaskDetail& detail) {
    std::vector<NotedRow> out;
    // Views into the file names held by `detail`, which outlives this call, so no name is copied.
    std::vector<std::string_view> presented;
    for (const auto& p : detail.presented) presented.push_back(p.screenshot.file);
    for (const auto& [round, note] : detail.build_rounds.returned) {
        // A note is listed if it has a screenshot that isn't among the presented ones. A note on a
        // presented screenshot concerns a result, not the live preview.
        if (!note.shot || std::find(presented.begin(), presented.end(), *note.shot) != presented.end())
            continue;
        out.push_back(
            {shown.screenshot_path(*note.shot), nullptr, note.place.value_or(""), note.said, note.answer});
    }
    // Drafts of other kinds are passed over. A draft row has no file and no answer; its picture is
    // null when there is no thumbnail.
    for (const auto& draft : shown.drafts)
        if (const auto* p = draft.note.get_if<tolvane::engine::jobs::NewNote::Preview>())
            out.push_back({std::nullopt, draft.thumbnail ? &*draft.thumbnail : nullptr, p->url, p->text});
    return out;
}

std::optional<ui::AnyElement> noted(const Shown& shown, const TaskDetail& detail) {
    auto found = noted_rows(shown, detail);
    if (found.empty()) return std::nullopt;
    std::vector<ui::AnyElement> rows;
    for (std::size_t i = 0; i < found.size(); ++i) {
        auto& r = found[i];
        auto row = ui::div().id("noted", i).flex_row().items_start().gap(ui::rem(0.5f));
        std::optional<ui::ImageSource> source;
        // `noted_rows` fills at most one of the two, and if a row ever had both, the image in
        // memory would win. With neither, the picture box is left out and the text starts at the
        // row's left edge.
        if (r.file) source = *r.file;
        if (r.image) source = *r.image;
        if (source)
            std::move(row).child(ui::div()
                                     .id("noted-picture", i)
                                     .width(ui::px(96))
                                     .height(ui::px(56))
                                     .flex_shrink_0()
                                     .rounded(2)
                                     .overflow_hidden()
                                     .child(ui::img(std::move(*source))
                                                .fit(ui::ObjectFit::Cover)
                                                .drawn_at({96, 56})
                                                .size_full()));
        // Zero basis and zero minimum width let this column shrink below its text's natural width,
        // which the truncated first line needs in order to be cut.
        auto body = ui::div()
                        .flex_1()
                        .flex_basis(ui::px(0))
                        .min_width(ui::px(0))
                        .flex_col()
                        .gap(ui::px(2))
                        .text_size(12)
                        .child(ui::div()
                                   .truncate()
                                   .font_family(std::string(ui::MONO_FAMILY))
                                   .text_size(11)
                                   .text_color(colour::DIM)
                                   .child(ui::text(r.first)))
                        .child(ui::div().text_color(colour::BODY).child(ui::text(r.text)));
        // The answer goes inside the text column, so it lines up under the note it answers and not
        // under the picture.
        if (r.answer)
            std::move(body).child(
                ui::div()
                    .flex_row()
                    .items_start()
                    .gap(ui::rem(0.25f))
                    .text_color(colour::MUTED)
                    .child(icons::icon("icons/check.svg", colour::GREEN, 12))
                    .child(ui::div().flex_1().min_width(ui::px(0)).child(ui::text(*r.answer))));
        rows.push_back(std::move(row).child(std::move(body)));
    }
    return ui::div().id("noted-group").flex_col().child(group("icons/comment.svg", "NOTED", std::move(rows)));
}

}  // namespace tolvane_board::task_panel::preview_lens
