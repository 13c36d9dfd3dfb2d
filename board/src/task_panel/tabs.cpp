/*
 * Turns one task snapshot into interface elements and keeps no state of its own, so what is drawn
 * follows from the arguments alone. For the tabs, tab_look makes the decisions and stage_tabs
 * draws them, once for each row of a fixed table. The files section and the steps block read the
 * snapshot directly and return nothing when they have nothing to show. Presses leave through
 * callbacks copied out of Actions, together with the ids or names they need, because a handler
 * runs after the function that built it has returned.
 */
#include "task_panel/tabs.hpp"

#include <fmt/format.h>

#include <cctype>

#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::Chapter;

namespace {

// The views point at string literals in the table below, so they stay valid for the whole run.
struct ChapterLook {
    Chapter chapter;
    std::string_view label;
    std::string_view icon;
    ui::Color colour;
};
// tab_look indexes this table by the chapter's numeric value, so the rows must stand in the enum's
// order, starting at 0. The same order sets the tabs from left to right.
constexpr ChapterLook CHAPTERS[] = {
    {Chapter::Task, "Task", "icons/ask.svg", colour::DIM},
    {Chapter::Plan, "Plan", "icons/plan.svg", colour::PURPLE},
    {Chapter::Build, "Build", "icons/build.svg", colour::ACCENT},
    {Chapter::Merge, "Merge", "icons/merge.svg", colour::GREEN},
};

// A chapter can be opened only if the snapshot lists it; with an empty list no tab can be pressed.
bool available(const snapshot::TaskDetail& detail, Chapter chapter) {
    for (const auto& c : detail.chapters)
        if (c.chapter == chapter) return true;
    return false;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char first.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Compares chapters by their numeric order. With the stage at Build, Plan shown and the first
// three chapters available, Task and Plan get green checks, Build keeps its own icon in its own
// colour, and Merge stays dim. Plan's text is BODY and it takes no press, Task and Build are MUTED
// and pressable.
TabLook tab_look(const snapshot::TaskDetail& detail, Chapter chapter, Chapter stage_chapter,
                 Chapter shown_chapter) {
    const auto& look = CHAPTERS[static_cast<int>(chapter)];
    bool is_available = available(detail, chapter);
    // Merge is the last row of the table, so no later stage chapter could turn it into a check by
    // order alone. A task that is Done does it instead.
    bool done_merge = chapter == Chapter::Merge && detail.stage == tolvane::models::TaskStage::Done;
    // These defaults remain for an unavailable chapter, and for the icon of an available one that
    // lies beyond the stage.
    TabLook out{std::string(look.icon), colour::DIM, colour::DIM};
    if (is_available && (static_cast<int>(chapter) < static_cast<int>(stage_chapter) || done_merge)) {
        out.icon = "icons/check.svg";
        out.icon_colour = colour::GREEN;
    } else if (is_available && chapter == stage_chapter) {
        out.icon_colour = look.colour;
    }
    // Being shown doesn't depend on being available: a shown chapter the snapshot doesn't list
    // still gets the BODY text, but no press.
    out.shown = chapter == shown_chapter;
    out.pressable = is_available && !out.shown;
    out.text_colour = out.shown ? colour::BODY : is_available ? colour::MUTED : colour::DIM;
    return out;
}

ui::AnyElement stage_tabs(const snapshot::TaskDetail& detail, Chapter stage_chapter, Chapter shown_chapter,
                          const Actions& actions) {
    auto row = ui::div()
                   .id("stage-tabs")
                   .flex_row()
                   .items_end()
                   .gap(ui::rem(0.25f))
                   .border_bottom(1)
                   .border_color(colour::BORDER);
    for (const auto& chapter : CHAPTERS) {
        auto look = tab_look(detail, chapter.chapter, stage_chapter, shown_chapter);
        // Each tab carries a 2 px bottom border, transparent unless it is shown, so changing tabs
        // doesn't shift the layout. The margin of -1 px lets that border overlap the row's own 1
        // px line.
        auto tab = ui::div()
                       .id("stage-tab-" + lower(chapter.label))
                       .flex_row()
                       .items_center()
                       .gap(ui::px(6))
                       .padding_y(ui::px(7))
                       .padding_x(ui::rem(0.75f))
                       .text_size(12)
                       .text_color(look.text_colour)
                       .border_bottom(2)
                       .border_color(look.shown ? colour::ACCENT : ui::Color::rgb(0x000000).with_alpha(0))
                       .margin_bottom(ui::px(-1))
                       .child(icons::icon(look.icon, look.icon_colour, 12))
                       .child(ui::text(std::string(chapter.label)));
        // The shown tab and unavailable ones are added bare, without pointer cursor, hover colour
        // or handler.
        if (!look.pressable) {
            std::move(row).child(std::move(tab));
            continue;
        }
        std::move(tab).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.text.color = colour::BODY;
        });
        // The handler passes on the stage chapter the tab was drawn with, along with the chosen
        // chapter.
        std::move(row).child(
            pressed(std::move(tab), NodeRole::Tab, chapter.label,
                    [task = detail.id, c = chapter.chapter, stage_chapter,
                     show = actions.show_stage_tab](ui::Window&) { show(task, c, stage_chapter); }));
    }
    return row;
}

// While busy, the attach and remove buttons are built disabled, but opening a file stays possible.
std::optional<ui::AnyElement> files(const snapshot::TaskDetail& detail, bool busy, const Actions& actions) {
    bool may_attach = detail.can_answer;
    // Past this line an empty list implies that attaching is allowed, so the drop hint further
    // down never appears on a task that can't take files.
    if (detail.attachments.empty() && !may_attach) return std::nullopt;
    std::optional<ui::AnyElement> attach;
    if (may_attach) {
        auto button =
            widgets::ghost_button("attach-files", "", !busy)
                .gap(ui::px(5))
                .tooltip(widgets::tooltip("Attach files for the agent to use, such as a mockup, a spec or "
                                          "sample data; or drop them on the page"))
                .child(icons::icon("icons/plus.svg", colour::MUTED, 12))
                .child(ui::text("Attach"));
        attach = pressed(std::move(button), NodeRole::Button, "Attach files",
                         [pick = actions.pick_files](ui::Window&) { pick(); });
    }
    // Without permission to attach, the optional is still empty and the caption gets no button.
    auto section = part("icons/paperclip.svg", "Files", std::move(attach));
    if (detail.attachments.empty()) {
        std::move(section).child(
            ui::div()
                .text_size(12.5f)
                .text_color(colour::DIM)
                .child(ui::text(
                    "Drop files here for the agent to use, such as a mockup, a spec or sample data")));
        return section;
    }
    // Removing depends on the stage and not on can_answer, so files may be removable where the
    // attach button is absent.
    bool removable = detail.stage != tolvane::models::TaskStage::Done &&
                     detail.stage != tolvane::models::TaskStage::Cancelled;
    for (std::size_t i = 0; i < detail.attachments.size(); ++i) {
        const auto& file = detail.attachments[i];
        // The index keeps element ids and hover groups distinct within the list (file-0, file-1),
        // while the open and remove callbacks identify the file by name.
        std::string group = fmt::format("file-{}", i);
        // A flex item won't shrink below its content unless its minimum width is 0, so this is
        // what lets a long name be truncated. The size beside it refuses to shrink and stays
        // whole.
        auto name = ui::div()
                        .id("open-file", i)
                        .min_width(ui::px(0))
                        .flex_shrink(1)
                        .truncate()
                        .text_color(colour::BODY)
                        .cursor(ui::Cursor::PointingHand)
                        .hover([](ui::StyleRefinement& s) { s.text.color = colour::ACCENT; })
                        .tooltip(widgets::tooltip("Open it"))
                        .child(ui::text(file.name));
        auto row = ui::div()
                       .id("file", i)
                       .group(group)
                       .flex_row()
                       .items_center()
                       .gap(ui::rem(0.5f))
                       .min_height(ui::px(24))
                       .text_size(13)
                       .child(icons::icon("icons/paperclip.svg", colour::DIM, 12))
                       .child(pressed(std::move(name), NodeRole::Link, file.name,
                                      [n = file.name, open = actions.open_file](ui::Window&) { open(n); }))
                       .child(ui::div()
                                  .flex_shrink_0()
                                  .text_size(12)
                                  .text_color(colour::DIM)
                                  .child(ui::text(file.size)));
        if (file.question) {
            std::move(row).child(
                ui::div()
                    .min_width(ui::px(0))
                    .flex_shrink(1)
                    .truncate()
                    .text_size(12)
                    .text_color(colour::DIM)
                    .child(ui::text(fmt::format("with your answer to “{}”", *file.question))));
        }
        // An empty stretching box takes the spare width and pushes the remove button to the right
        // edge.
        std::move(row).child(ui::div().flex_1());
        if (removable) {
            // Shown only while the pointer is over its row.
            auto remove = widgets::ghost_button(ui::ElementId("remove-file", i), "×", !busy)
                              .opacity(0)
                              .group_hover(group, [](ui::StyleRefinement& s) { s.opacity = 1.0f; })
                              .tooltip(widgets::tooltip("Remove it"));
            // The visible label is just a cross, so the accessible name carries the file name to
            // tell the buttons apart.
            std::move(row).child(
                pressed(std::move(remove), NodeRole::Button, fmt::format("Remove {}", file.name),
                        [n = file.name, remove = actions.remove_file](ui::Window&) { remove(n); }));
        }
        std::move(section).child(std::move(row));
    }
    return section;
}

// The check for more than 0 steps matters: with 0 of 0 the equality alone would call an empty plan
// done. 5 of 5 is done, 4 of 5 is not, and a task without a plan is not.
bool all_steps_done(const snapshot::TaskDetail& detail) {
    return detail.plan && detail.plan->steps_counted > 0 &&
           detail.plan->steps_done == detail.plan->steps_counted;
}

// Takes the rows by value: they are moved into the block when it is open and dropped when it is
// folded.
std::optional<ui::AnyElement> build_steps(const Shown& shown, const snapshot::TaskDetail& detail,
                                          std::vector<ui::AnyElement> step_rows, const Actions& actions) {
    if (step_rows.empty()) return std::nullopt;
    bool done = all_steps_done(detail);
    // Unfinished steps are open whatever steps_open says. Once all are done, the block is folded
    // unless the panel state exists and its set holds this task's id.
    bool open = !done || (shown.panel && shown.panel->steps_open.contains(detail.id));
    auto block = ui::div().flex_col();
    if (!done) {
        std::move(block).child(kicker("icons/list.svg", "Steps"));
    } else {
        // Reading detail.plan without a check is fine here, since done is true only when a plan
        // exists.
        auto count = ui::div()
                         .flex_shrink_0()
                         .text_size(12)
                         .text_color(colour::GREEN)
                         .child(ui::text(fmt::format("{} of {} done", detail.plan->steps_done,
                                                     detail.plan->steps_counted)));
        auto toggle =
            ui::div()
                .id("build-steps")
                .flex_row()
                .items_center()
                .gap(ui::px(4))
                .rounded(3)
                .cursor(ui::Cursor::PointingHand)
                .hover(
                    [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::RAISED); })
                .tooltip(widgets::tooltip(open ? "Fold the steps" : "Show the steps"))
                .child(ui::div().flex_1().child(kicker("icons/list.svg", "Steps", std::move(count))))
                .child(icons::icon(open ? "icons/chevron-down.svg" : "icons/chevron-right.svg", colour::DIM,
                                   12));
        // Inside the handler, toggle is the copied action and not the element of the same name
        // that is moved in as the first argument.
        std::move(block).child(
            pressed(std::move(toggle), NodeRole::Disclosure, "Steps",
                    [task = detail.id, toggle = actions.toggle_steps](ui::Window&) { toggle(task); }));
    }
    if (open) std::move(block).children(std::move(step_rows));
    return block;
}

}  // namespace tolvane_board::task_panel
