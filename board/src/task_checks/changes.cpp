/*
 * Draws the list of a task's changed files from the diffs loaded for it. `changes` first asks
 * `state_line` whether there is something to say instead of a list; only when there isn't does it
 * take the files from `loaded_files` and build a row for each of the first few. Each row gathers
 * what the snapshot and the drafts hold about its path, matching by exact path, while presses go
 * out through `open_diff` with an index into the loaded list.
 */
#include "task_checks/changes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "diff/diff.hpp"
#include "diff_view/diff_view.hpp"
#include "diff_view/marks.hpp"
#include "panel_blocks/blocks.hpp"
#include "task_checks/rows.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::changes {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::TaskDetail;
using tolvane::diff::FileDiff;
using ui::px;

namespace {

// Gives "View diff" and the "more files" line one look: muted at rest, body colour on a filled
// background under the pointer.
ui::Div muted_control(ui::ElementId id, std::string label) {
    return widgets::control(std::move(id), std::move(label))
        .text_color(colour::MUTED)
        .hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(colour::BORDER);
            s.text.color = colour::BODY;
        });
}

// `std::nullopt` asks for the diff of all files. The "more files" control goes through here as
// well, so it opens the whole diff rather than unfolding the list, and it is announced as "View
// diff" too.
ui::Div open_all(ui::Div control, const Actions& actions) {
    return rows::press(std::move(control), NodeRole::Button, "View diff",
                       [open = actions.open_diff](ui::Window&) { open(std::nullopt); });
}

ui::Div mark(std::string_view icon, ui::Color colour, std::size_t count) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(px(2))
        .text_size(11)
        .text_color(colour)
        .child(icons::icon(icon, colour, 12))
        .child(ui::text(std::to_string(count)));
}

// `i` is the file's place in the whole loaded list, because `changes` draws from its front without
// filtering or sorting. It serves as the element id and as the index given to `open_diff`, so a
// reordered list would open the wrong file.
ui::AnyElement file_row(const TaskDetail& detail, const Shown& shown, const Actions& actions,
                        const FileDiff& file, std::size_t i, bool current) {
    auto path = ui::div()
                    .id("changed-path", i)
                    .flex_1()
                    .min_width(px(0))
                    .overflow_hidden()
                    .whitespace_nowrap()
                    .truncate()
                    .font_family(std::string(ui::MONO_FAMILY))
                    .text_size(11);
    // Without a set of read files each file counts as unread and is drawn bold. The key includes
    // the task, so reading a path in one task leaves the same path unread in another.
    bool read = shown.files_read && shown.files_read->contains({detail.id, file.path});
    if (!read) std::move(path).font_weight(700).text_color(colour::BODY);
    std::move(path).child(ui::text(file.path));
    auto row =
        ui::div()
            .id("changed-file", i)
            .flex_row()
            .items_center()
            .gap(px(8))
            .height(px(22))
            .padding_x(px(4))
            .margin_x(px(-4))
            .rounded(3)
            .cursor(ui::Cursor::PointingHand)
            .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); })
            .child(diff_view::status_letter(file.status))
            .child(std::move(path));
    if (current) std::move(row).bg(colour::HIGHLIGHT);
    if (auto marks = file_marks(shown, detail, file.path)) std::move(row).child(std::move(*marks));
    // Within this statement `shown` is the screenshot badge and hides the parameter of the same
    // name; code that needs the board's state has to stay outside it.
    if (auto shown = results_shown(detail.results_showing(file.path)))
        std::move(row).child(std::move(*shown));
    // Comes last so that the counts end the row: the path before them takes the free width and is
    // cut short when space runs out.
    std::move(row).child(diff_view::line_counts(file.added, file.removed));
    auto pressed_row = rows::press(std::move(row), NodeRole::Link, file.path,
                                   [open = actions.open_diff, i](ui::Window&) { open(i); });
    return rows::noted(actions.noted, fmt::format("file-{}", i), std::move(pressed_row),
                       notes::NoteTarget{notes::FileTarget{file.path}});
}

ui::AnyElement line(std::string text) {
    return ui::div().text_size(12).text_color(colour::DIM).child(ui::text(std::move(text)));
}

}  // namespace

std::string more_files(std::size_t hidden) {
    return fmt::format("+ {} more {}", hidden, hidden == 1 ? "file" : "files");
}

std::size_t open_findings(const TaskDetail& detail, const std::string& path) {
    std::size_t count = 0;
    // A finding without a path belongs to no file and isn't counted. The match is on the whole
    // path, so one on "src" doesn't count for "src/a.cpp".
    for (const auto& check : detail.checks)
        for (const auto& f : check.findings)
            if (f.path && *f.path == path && f.state == snapshot::FindingState::Open) ++count;
    return count;
}

std::size_t notes_on(std::span<const feedback_draft::DraftNote> drafts, const std::string& path) {
    std::size_t count = 0;
    // A note holds one alternative of the variant, so at most one of the two tests matches and no
    // draft counts twice. Notes of other kinds are passed over.
    for (const auto& draft : drafts) {
        const auto& note = draft.note.value;
        if (const auto* code = std::get_if<tolvane::engine::jobs::CodeNote>(&note);
            code && code->path == path)
            ++count;
        if (const auto* file = std::get_if<tolvane::engine::jobs::FileNote>(&note);
            file && file->path == path)
            ++count;
    }
    return count;
}

std::optional<ui::AnyElement> file_marks(const Shown& shown, const TaskDetail& detail,
                                         const std::string& path) {
    auto findings = open_findings(detail, path);
    auto notes = notes_on(shown.drafts, path);
    // Returning nothing, not an empty box, spares the file row an extra 8 px gap.
    if (findings == 0 && notes == 0) return std::nullopt;
    auto row = ui::div().id("file-marks-" + path).flex_row().flex_grow(0).flex_shrink_0().gap(px(8));
    if (findings > 0) std::move(row).child(mark("icons/shield.svg", colour::AMBER, findings));
    if (notes > 0) std::move(row).child(mark("icons/pen.svg", colour::ACCENT, notes));
    return ui::AnyElement(std::move(row));
}

std::optional<ui::AnyElement> results_shown(const std::vector<std::uint64_t>& numbers) {
    // Numbers are joined as they come: 2 and 5 give "2, 5" after the camera icon.
    if (numbers.empty()) return std::nullopt;
    return ui::AnyElement(ui::div()
                              .flex_row()
                              .flex_grow(0)
                              .flex_shrink_0()
                              .items_center()
                              .gap(px(4))
                              .text_size(11)
                              .text_color(colour::DIM)
                              .child(icons::icon("icons/camera.svg", colour::DIM, 12))
                              .child(ui::text(fmt::format("{}", fmt::join(numbers, ", ")))));
}

const std::vector<FileDiff>* loaded_files(const Shown& shown) {
    // Null both before loading and after a failed load, when the variant holds the error text. An
    // empty list still gives a valid pointer.
    return shown.loaded ? std::get_if<std::vector<FileDiff>>(shown.loaded) : nullptr;
}

std::optional<std::string> state_line(const Shown& shown) {
    const auto* loaded = shown.loaded;
    // The order of the tests matters: the null test guards the dereference below, and the error
    // test leaves the file list as the one alternative, so `std::get` can't throw.
    if (!loaded) return "Loading…";
    if (const auto* error = std::get_if<std::string>(loaded)) return *error;
    if (std::get<std::vector<FileDiff>>(*loaded).empty()) return std::string(diff_view::NO_CHANGES);
    return std::nullopt;
}

ui::AnyElement changes(const TaskDetail& detail, const Shown& shown, const Actions& actions) {
    if (auto said = state_line(shown))
        return part("icons/code.svg", "Changes").id("changes").child(line(std::move(*said)));
    // The dereference relies on the early return above: `state_line` gives nothing only when a
    // non-empty list is loaded. A new state there must keep that true.
    const auto& files = *loaded_files(shown);

    // Summed over all the files, including those beyond the rows drawn, so the totals can exceed
    // the sum of the visible counts.
    auto [added, removed] = tolvane::diff::totals(files);
    auto trailing = ui::div()
                        .flex_row()
                        .items_center()
                        .gap(px(8))
                        .child(diff_view::line_counts(added, removed).id("changes-totals"))
                        .child(open_all(muted_control("view-diff", "View diff"), actions));
    auto out = part("icons/code.svg", "Changes", ui::AnyElement(std::move(trailing))).id("changes");
    // With 11 files this draws 8 rows and then "+ 3 more files"; with exactly 8 there is no extra
    // line. An empty `current` equals no path, and a current file past the eighth has no row to
    // highlight.
    for (std::size_t i = 0; i < files.size() && i < SHOWN_FILES; ++i)
        std::move(out).child(file_row(detail, shown, actions, files[i], i, shown.current == files[i].path));
    if (files.size() > SHOWN_FILES)
        std::move(out).child(ui::div().flex_row().child(
            open_all(muted_control("more-files", more_files(files.size() - SHOWN_FILES)), actions)));
    return out;
}

}  // namespace tolvane_board::task_panel::changes
