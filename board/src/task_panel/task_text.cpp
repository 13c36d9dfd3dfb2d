/*
 * Draws a task's title, description and links to related tasks from its snapshot. Title and
 * description each choose between three states in a fixed order: an open edit form wins, then a
 * suggested text that differs from the current one, shown as a redline, then the current text.
 * Outside the form, both are pressable and start editing through Actions. The title's face and
 * size are shared with the function that shapes its words ahead, so the two must change together.
 */
#include "task_panel/task_text.hpp"

#include <fmt/format.h>

#include "markdown/render.hpp"
#include "marked_words/words.hpp"
#include "task_panel/proposed_edits.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel {

using namespace panel_blocks;
using semantics::NodeRole;

namespace {

// The title's face, size and line.
const ui::Font& title_font() {
    // Built on the first call and then kept, so callers may hold the reference.
    static const ui::Font font{ui::FontFamily(ui::DISPLAY_SERIF_FAMILY), ui::WEIGHT_MEDIUM, false};
    return font;
}
constexpr float TITLE_SIZE = 38, TITLE_LINE = 43;

}  // namespace

ui::AnyElement title(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions) {
    if (const auto& editing = shown.form()) {
        // The form replaces the title only if it is a title form for this very task and isn't
        // marked in_tree; any other open form leaves the normal title standing.
        if (const auto* t = std::get_if<board::editing::Title>(&*editing);
            t && t->task == detail.id && !t->in_tree)
            return ui::div().id("title-editor").text_size(20).child(ui::view(t->input));
    }
    auto text = ui::div()
                    .font_family(std::string(title_font().family.name()))
                    .text_size(TITLE_SIZE)
                    .line_height(ui::px(TITLE_LINE))
                    .font_weight(title_font().weight)
                    .text_color(colour::TITLE);
    auto proposed = suggestions::proposed_edits(detail).title;
    // A suggestion equal to the current title counts as none, which avoids a redline without
    // changes.
    if (proposed && *proposed != detail.title) {
        // Word by word: the words the suggestion keeps stand as they are.
        std::move(text).child(marked_words::redlined(
            *proposed, detail.title,
            marked_words::TextSet{title_font(), colour::TITLE, TITLE_SIZE, TITLE_LINE}));
    } else {
        std::move(text).child(ui::text(detail.title));
    }
    auto box = editable("title", std::move(text), true)
                   .cursor(ui::Cursor::PointingHand)
                   .tooltip(widgets::tooltip("Click to rename"));
    // The whole box is one link, named "Title" for accessibility whatever the text says.
    return pressed(std::move(box), NodeRole::Link, "Title",
                   [task = detail.id, edit = actions.edit_title](ui::Window& w) { edit(task, w); });
}

// Uses the same face and size as title(), since words shaped with others would be of no use to it.
// One run covers the whole string, its length counted in bytes. Only the current title is shaped,
// not a suggested one.
void shape_title_ahead(const snapshot::TaskDetail& detail) {
    ui::TextRun run;
    run.len = detail.title.size();
    run.font = title_font();
    ui::shape_words_ahead(detail.title, std::span(&run, 1), TITLE_SIZE);
}

ui::AnyElement description(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions) {
    if (const auto& editing = shown.form()) {
        // Matched by the kind of form alone; unlike the title, no task id is compared here.
        if (const auto* d = std::get_if<board::editing::Description>(&*editing)) {
            // Draws a key and its meaning as a label only; no key is handled here.
            auto hint = [](std::string_view keys, std::string word) {
                return ui::div()
                    .flex_row()
                    .items_center()
                    .gap(ui::px(4))
                    .child(widgets::kbd(keys))
                    .child(ui::text(std::move(word)));
            };
            return ui::div()
                .id("description-editor")
                .flex_col()
                .gap(ui::px(6))
                .child(ui::view(d->input))
                .child(ui::div()
                           .flex_row()
                           .gap(ui::px(12))
                           .text_size(11)
                           .text_color(colour::DIM)
                           .child(hint("Ctrl Enter", "save"))
                           .child(hint("Esc", "cancel")));
        }
    }
    auto body = ui::div()
                    .font_family(std::string(ui::TEXT_SERIF_FAMILY))
                    .text_size(17)
                    .line_height(ui::px(27))
                    .text_color(colour::TITLE);
    auto proposed = suggestions::proposed_edits(detail).description;
    // Both the redline and the markdown rendering take their face as an argument, so it repeats
    // the family set on the body above.
    const ui::Font face{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, false};
    // The raw texts are compared, but both go through plain() before being redlined. This case
    // comes before the empty one, so a suggestion for an empty description shows as a redline and
    // not as the placeholder.
    if (proposed && *proposed != detail.description) {
        std::move(body).child(marked_words::redlined(plain(*proposed), plain(detail.description),
                                                     marked_words::TextSet{face, colour::TITLE, 17, 27}));
    } else if (detail.description.empty()) {
        // Replaces the body outright, so the placeholder gets the small sans style and none of the
        // serif settings above.
        body = ui::div()
                   .font_family(std::string(ui::SANS_FAMILY))
                   .text_size(12)
                   .text_color(colour::DIM)
                   .child(ui::text("Add a description…"));
    } else {
        std::move(body).child(markdown::render_in(detail.description, face, colour::TITLE));
    }
    auto box = editable("description", std::move(body), true).cursor(ui::Cursor::PointingHand);
    return pressed(std::move(box), NodeRole::Link, "Description",
                   [edit = actions.edit_description](ui::Window& w) { edit(w); });
}

std::optional<ui::AnyElement> relations(const snapshot::TaskDetail& detail, const Actions& actions) {
    if (detail.dependencies.empty() && detail.dependents.empty()) return std::nullopt;
    auto column = ui::div().id("relations").flex_col().gap(ui::px(4)).text_size(12);
    // Adds one labelled line to the column. It captures by reference, which is fine because it is
    // called only before this function returns.
    auto row = [&](const std::vector<snapshot::RelatedTask>& tasks, std::string_view icon, std::string label,
                   std::string id) {
        // Each title selects its task; a missing one has nothing to select.
        auto titles =
            ui::div().flex_row().flex_wrap().flex_1().min_width(ui::px(0)).text_color(colour::MUTED);
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            const auto& t = tasks[i];
            // The comma belongs to the element of the title before it, so three tasks read "A, ",
            // "B, ", "C". The accessible name given below is the title without it.
            auto name = ui::div().id(id, i).child(ui::text(t.title + (i + 1 < tasks.size() ? ", " : "")));
            // An absent stage is what marks a related task as missing; its title is still listed,
            // as plain text.
            if (!t.stage) {
                std::move(titles).child(std::move(name));
                continue;
            }
            std::move(name).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
                s.text.color = colour::ACCENT;
            });
            std::move(titles).child(
                pressed(std::move(name), NodeRole::Link, t.title,
                        [task = t.id, select = actions.select_task](ui::Window&) { select(task); }));
        }
        // The label has a fixed width of 72 px and doesn't shrink, so the titles of both lines
        // start at the same place, and long lists wrap within their own column.
        std::move(column).child(
            ui::div()
                .flex_row()
                .items_start()
                .gap(ui::rem(0.5f))
                .child(ui::div().margin_top(ui::px(2)).child(icons::icon(icon, colour::DIM, 12)))
                .child(ui::div()
                           .width(ui::px(72))
                           .flex_shrink_0()
                           .text_color(colour::DIM)
                           .child(ui::text(std::move(label))))
                .child(std::move(titles)));
    };
    // The two id prefixes differ because both lists number their titles from 0.
    if (!detail.dependencies.empty()) row(detail.dependencies, "icons/wait.svg", "Waits on", "waits-on");
    if (!detail.dependents.empty()) row(detail.dependents, "icons/unlock.svg", "Unblocks", "unblocks");
    return column;
}

}  // namespace tolvane_board::task_panel
