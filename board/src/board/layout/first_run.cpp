/*
 * Builds the element trees a user meets before there is a project to work in, the new-project
 * dialog, and the settings pane. The page and the dialog are put together from the state passed
 * in, and their click handlers reach the board later through a weak handle, calling its operations
 * or editing the open dialog. A project's source travels through the dialog's helpers as a number
 * that is both the SourceKind's value and an index into SOURCES, so the two orders must agree: 0
 * is Scratch, 1 Folder, 2 Clone. field_rows and the text functions choose what the dialog says for
 * a source; the smaller builders lay it out from header to footer.
 */
#include "board/layout/first_run.hpp"

#include "board/board.hpp"
#include "board/layout/full_view.hpp"
#include "board/settings_actions.hpp"
#include "markdown/render.hpp"
#include "ui/style.hpp"
#include "widgets/backdrop.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::board::layout {

namespace {

constexpr ui::Color PANEL = ui::Color::rgb(0x2f343e);
constexpr ui::Color BORDER = ui::Color::rgb(0x464b57);
constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);
constexpr ui::Color DIM = ui::Color::rgb(0x878a98);
constexpr ui::Color ACCENT = ui::Color::rgb(0x74aee8);
constexpr ui::Color HOVER = ui::Color::rgb(0x363c46);
// The first of this pair colours a problem's frame and icon; the message itself is drawn in the
// lighter second one.
constexpr ui::Color PROBLEM = ui::Color::rgb(0xd07277);
constexpr ui::Color PROBLEM_TEXT = ui::Color::rgb(0xdce0e5);

// The bordered box a dialog's text input stands in.
ui::Div input_box() {
    // Returned as a Div and not as a finished element, so a caller can still adjust it: the
    // description's box adds a minimum height.
    return ui::div().border(1).border_color(BORDER).rounded(4).padding_x(ui::px(6)).padding_y(ui::px(3));
}

ui::AnyElement small_label(std::string text) {
    return ui::div().text_size(11).font_weight(600).text_color(DIM).child(ui::text(std::move(text)));
}

ui::AnyElement key_hint(std::string_view keys, std::string word) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::rem(0.25f))
        .child(widgets::kbd(keys))
        .child(ui::text(std::move(word)));
}

// Failed and NotSetUp count as off along with Off itself, so the dialog doesn't promise that an
// agent will start. A status of any other kind counts as on.
bool agents_off(const agents::AgentsStatus& status) {
    return std::holds_alternative<agents::Off>(status) || std::holds_alternative<agents::NotSetUp>(status) ||
           std::holds_alternative<agents::Failed>(status);
}

}  // namespace

// The same folder input serves all three sources under different captions: the repository to
// import, the place to clone into, or the place to create in. What was typed there therefore
// belongs to one field, whichever source is chosen.
std::vector<std::pair<std::string, editing::Input>> field_rows(const editing::NewProject& dialog) {
    switch (dialog.source) {
        case editing::SourceKind::Folder:
            return {{"REPOSITORY", dialog.folder}, {"NAME", dialog.name}};
        case editing::SourceKind::Clone:
            return {{"URL", dialog.url}, {"CLONE INTO", dialog.folder}, {"NAME", dialog.name}};
        // Scratch leaves the switch for the final return. With no default case, a compiler that
        // warns about unhandled enumerators can point here when a kind is added; until it gets a
        // case, such a kind would show Scratch's rows.
        case editing::SourceKind::Scratch:
            break;
    }
    return {{"NAME", dialog.name}, {"CREATE IN", dialog.folder}};
}

// Only 0, Scratch, is told apart. Folder and Clone share one text because both begin from a
// repository that already has a history and a default branch.
std::string_view source_hint(std::uint8_t source) {
    return source == 0 ? "It starts with an empty first commit on main."
                       : "Its main branch is the repository's default branch.";
}

std::string description_caption(std::uint8_t source) {
    return source == 0 ? "WHAT YOU'RE BUILDING" : "WHAT YOU'RE BUILDING · OPTIONAL";
}

// The agents' state is tested before the source, so with agents off all three sources give the
// same sentence. With agents on, Scratch speaks of planning a skeleton, and the other two of
// reading the repository.
std::string_view what_happens_next(std::uint8_t source, const agents::AgentsStatus& status) {
    if (agents_off(status))
        return "Agents are off, so nothing starts yet; Overview offers to start it with an agent later";
    if (source == 0)
        return "An agent asks what this doesn't say, then plans a skeleton that runs, in the project's first "
               "task";
    return "An agent reads the repository, asks what it can't tell, and proposes the description and "
           "settings, in "
           "the project's first task";
}

// A problem takes the place of the loading text and doesn't stand beside it. The test is whether
// the optional holds a value, so an empty string in it would show as an empty line.
ui::AnyElement loading_view(const std::optional<std::string>& problem) {
    return ui::div().id("loading").flex_row().flex_1().items_center().justify_center().text_color(DIM).child(
        ui::text(problem ? *problem : std::string("Loading…")));
}

ui::AnyElement no_projects_page(ui::Context<Board>& cx) {
    auto cards = ui::div().flex_row().gap(ui::rem(0.75f)).margin_top(ui::rem(0.5f));
    for (std::size_t i = 0; i < SOURCES.size(); ++i) {
        const auto& source = SOURCES[i];
        // std::move is just a cast here, to reach the builder's chaining call. The result is
        // dropped and the loop goes on using cards, so child must add to the element in place. The
        // same pattern returns in the functions below.
        std::move(cards).child(semantics::on_press(
            ui::div()
                .id("empty-" + std::string(source.kind))
                .flex_col()
                .gap(ui::px(4))
                .width(ui::px(200))
                .padding(ui::rem(0.75f))
                .rounded(6)
                .bg(PANEL)
                .border(1)
                .border_color(BORDER)
                .cursor(ui::Cursor::PointingHand)
                .hover([](ui::StyleRefinement& s) { s.background = HOVER; })
                .child(ui::div().text_size(12).font_weight(500).text_color(ACCENT).child(
                    ui::text(std::string(source.title))))
                .child(ui::div().text_size(11).text_color(MUTED).child(
                    ui::text(std::string(source.description)))),
            semantics::NodeRole::Button, std::string(source.title),
            [weak = cx.weak(), i](const ui::ClickEvent&, ui::Window& window) {
                // The handler runs long after this function has returned, so it captures the loop
                // index by value and a weak handle. The cx parameter of the page isn't captured;
                // update supplies a fresh one, which hides the outer name.
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // The card's position becomes its kind: the second card, i = 1, opens the
                    // dialog on Folder. Reordering SOURCES without the enumeration would make
                    // cards open the wrong source.
                    b.open_new_project(source_kind(static_cast<std::uint8_t>(i)), window, cx);
                });
            }));
    }
    auto content =
        ui::div()
            .flex_col()
            .items_center()
            .gap(ui::rem(0.75f))
            .child(ui::div().text_size(13).font_weight(600).child(ui::text("No projects yet")))
            .child(ui::div()
                       .max_width(ui::px(480))
                       .text_size(12)
                       .text_color(MUTED)
                       .text_align(ui::TextAlign::Center)
                       .child(ui::text(
                           "A project is a git repository whose tasks Tolvane's agents plan, build and "
                           "check, each in a worktree of its own.")))
            .child(std::move(cards));
    return ui::div()
        .id("no-projects")
        .flex_row()
        .flex_1()
        .child(ui::div().flex_1().flex_row().items_center().justify_center().child(std::move(content)));
}

namespace {

// ---- The new-project dialog's parts, top to bottom.

using WeakBoard = ui::WeakEntity<Board>;

// "NEW PROJECT" and the close button.
ui::Div dialog_header(const WeakBoard& weak) {
    // The empty flex_1 child takes up the free width and so pushes the close button to the right
    // edge. The footer places its button the same way.
    return ui::div()
        .flex_row()
        .items_center()
        .child(small_label("NEW PROJECT"))
        .child(ui::div().flex_1())
        .child(semantics::on_press(
            ui::div()
                .id("close-new-project")
                .padding_x(ui::px(6))
                .rounded(4)
                .text_color(MUTED)
                .hover([](ui::StyleRefinement& s) { s.background = HOVER; })
                .child(ui::text("×")),
            semantics::NodeRole::Button, "Close", [weak](const ui::ClickEvent&, ui::Window&) {
                weak.update([](Board& b, ui::Context<Board>& cx) { b.close_new_project(cx); });
            }));
}

// The chips of the three sources, the chosen one marked.
ui::Div source_switcher(std::uint8_t source, const WeakBoard& weak) {
    auto switcher = ui::div().flex_row().items_center().gap(ui::px(2));
    for (std::size_t i = 0; i < SOURCES.size(); ++i) {
        // The mark is worked out from the dialog's source whenever the chips are built; a chip
        // keeps no state of its own. A press only asks the board to change the source.
        bool chosen = i == source;
        std::move(switcher).child(
            semantics::on_press(widgets::chip(ui::ElementId("source-" + std::string(SOURCES[i].kind)),
                                              std::string(SOURCES[i].title), chosen),
                                semantics::NodeRole::Choice, std::string(SOURCES[i].title),
                                [weak, i](const ui::ClickEvent&, ui::Window&) {
                                    weak.update([&](Board& b, ui::Context<Board>& cx) {
                                        b.set_project_source(source_kind(static_cast<std::uint8_t>(i)), cx);
                                    });
                                }));
    }
    return switcher;
}

// The source's fields, each its caption over its input.
ui::Div dialog_fields(const editing::NewProject& dialog) {
    auto fields = ui::div().flex_col().gap(ui::rem(0.5f));
    auto rows = field_rows(dialog);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Both names refer into rows, which lives until the function returns. They are used while
        // the row is being built and no handler captures them.
        const auto& [caption, input] = rows[i];
        // The id goes by position and not by caption. After a switch from Scratch to Clone, field
        // 0 holds the URL where it held the name before.
        std::move(fields).child(ui::div()
                                    .id("new-project-field", i)
                                    .flex_col()
                                    .gap(ui::px(4))
                                    .child(small_label(caption))
                                    .child(input_box().child(ui::view(input))));
    }
    return fields;
}

// "Attach a plan you have", or the attached plan's file with "Remove".
ui::Div plan_line(const editing::NewProject& dialog, const WeakBoard& weak) {
    auto line = ui::div().text_size(11).text_color(DIM);
    // Without a plan the line is a single link and the function returns early. The rest deals with
    // an attached plan, so dialog.plan may be dereferenced from there on.
    if (!dialog.plan) {
        std::move(line).child(semantics::on_press(
            ui::div()
                .id("attach-plan")
                .text_color(ACCENT)
                .cursor(ui::Cursor::PointingHand)
                .child(ui::text("Attach a plan you have")),
            semantics::NodeRole::Link, "Attach a plan", [weak](const ui::ClickEvent&, ui::Window&) {
                weak.update([](Board& b, ui::Context<Board>& cx) { b.pick_plan(cx); });
            }));
        return line;
    }
    // Only the last part of the path is shown: plans/next.md appears as next.md. The dialog keeps
    // the whole path.
    auto file = dialog.plan->filename().string();
    std::move(line)
        .flex_row()
        .items_center()
        .gap(ui::rem(0.5f))
        .child(icons::icon("icons/file.svg", DIM, 12))
        .child(ui::text(file))
        .child(ui::text("· attached"))
        .child(semantics::on_press(ui::div()
                                       .id("remove-plan")
                                       .text_color(ACCENT)
                                       .cursor(ui::Cursor::PointingHand)
                                       .child(ui::text("Remove")),
                                   semantics::NodeRole::Link, "Remove the plan",
                                   [weak](const ui::ClickEvent&, ui::Window&) {
                                       weak.update([](Board& b, ui::Context<Board>& cx) {
                                           // The dialog is looked up again at the time of the
                                           // click, since the reference given to this function may
                                           // be gone by then. The board may have closed the dialog
                                           // or be editing something else; the optional is tested
                                           // before it is dereferenced, and get_if gives null for
                                           // another kind, so the plan is reset only in an open
                                           // new-project dialog.
                                           if (b.editing) {
                                               if (auto* open = std::get_if<editing::NewProject>(&*b.editing))
                                                   open->plan.reset();
                                           }
                                           // Runs whether or not a plan was removed; outside the
                                           // tests, a redraw is asked for in each case.
                                           cx.notify();
                                       });
                                   }));
    return line;
}

// The description the project starts from, the plan line, and what happens next.
ui::Div description_block(const editing::NewProject& dialog, std::uint8_t source,
                          const agents::AgentsStatus& status, const WeakBoard& weak) {
    // The brief's input is the same for all sources. Only its caption changes, and the closing
    // sentence, which also depends on the agents' state.
    return ui::div()
        .flex_col()
        .gap(ui::rem(0.25f))
        .child(small_label(description_caption(source)))
        .child(input_box().min_height(ui::px(60)).child(ui::view(dialog.brief)))
        .child(plan_line(dialog, weak))
        .child(ui::div()
                   .id("what-next")
                   .text_size(12)
                   .text_color(MUTED)
                   .child(ui::text(std::string(what_happens_next(source, status)))));
}

// The keys' hints and the source's button, which commits the dialog unless the board is busy.
ui::Div dialog_footer(const Board& board, std::uint8_t source, const WeakBoard& weak) {
    // Indexes SOURCES directly, so source must be below 3. The text is used twice, as the button's
    // visible words and as its accessible label.
    std::string button_label(SOURCES[source].button);
    auto button = ui::div()
                      .id("add-project")
                      .padding_x(ui::px(12))
                      .padding_y(ui::px(5))
                      .rounded(4)
                      .bg(ACCENT)
                      .text_color(ui::Color::rgb(0x282c33))
                      .child(ui::text(button_label));
    // While the board is busy no press handler is attached at all. The branch is chosen when the
    // footer is built, so the look follows the state only after another render.
    if (!board.busy) {
        button = semantics::on_press(std::move(button), semantics::NodeRole::Button, button_label,
                                     [weak](const ui::ClickEvent&, ui::Window&) {
                                         weak.update([](Board& b, ui::Context<Board>& cx) {
                                             // Tested again on the click because the board may
                                             // have become busy since the button was drawn.
                                             // Without this, a second press before the next render
                                             // could commit the dialog twice.
                                             if (!b.busy) b.commit_editing(cx);
                                         });
                                     });
    } else {
        // The label and role that on_press would have been given are set by hand here, so the
        // dimmed button is still described as a button with the same name.
        std::move(button).label(button_label).role("Button").opacity(0.5f);
    }
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::rem(0.5f))
        .text_size(11)
        .text_color(DIM)
        .child(key_hint("Ctrl Enter", "add"))
        .child(key_hint("Tab", "next field"))
        .child(key_hint("Esc", "cancel"))
        .child(ui::div().flex_1())
        .child(std::move(button));
}

}  // namespace

ui::AnyElement new_project_dialog(Board& board, const editing::NewProject& dialog,
                                  const agents::AgentsStatus& status, ui::Context<Board>& cx) {
    // The enumerator's value becomes the index the helpers below expect. This cast is the opposite
    // of the source_kind call in the click handlers, and both depend on SOURCES keeping the
    // enumeration's order.
    auto source = static_cast<std::uint8_t>(dialog.source);
    auto weak = cx.weak();
    auto panel = ui::div()
                     .id("new-project")
                     .width(ui::px(480))
                     .flex_col()
                     .padding(ui::rem(1))
                     .gap(ui::rem(0.75f))
                     .rounded(6)
                     .bg(PANEL)
                     .border(1)
                     .border_color(BORDER)
                     .shadow(ui::shadow_lg())
                     .child(dialog_header(weak))
                     .child(source_switcher(source, weak))
                     .child(dialog_fields(dialog))
                     .child(ui::div()
                                .id("new-project-hint")
                                .text_size(12)
                                .text_color(MUTED)
                                .child(ui::text(std::string(source_hint(source)))))
                     .child(description_block(dialog, source, status, weak));
    // Added after the description and before the footer, so the message stands right above the
    // button that commits. The zero minimum width lets the text shrink and wrap beside the icon
    // where a long word or path would otherwise widen the row.
    if (dialog.problem)
        std::move(panel).child(ui::div()
                                   .id("new-project-problem")
                                   .flex_row()
                                   .gap(ui::rem(0.5f))
                                   .padding(ui::rem(0.5f))
                                   .rounded(4)
                                   .border(1)
                                   .border_color(PROBLEM)
                                   .text_size(12)
                                   .child(icons::icon("icons/close.svg", PROBLEM, 12))
                                   .child(ui::div().flex_1().min_width(ui::px(0)).child(
                                       markdown::render(*dialog.problem, PROBLEM_TEXT))));
    // Has to come after the optional problem box, because children appear in the order they are
    // added.
    std::move(panel).child(dialog_footer(board, source, weak));
    return widgets::modal_backdrop("new-project-backdrop", std::move(panel));
}

// Adds no layout of its own. It gathers what the settings renderer needs: the state to show, taken
// from the board, the project's settings as passed in, and the actions made from the context.
ui::AnyElement settings_pane(Board& board, const snapshot::ProjectSettings& settings,
                             ui::Context<Board>& cx) {
    return settings::render(settings_shown(board), settings, settings_actions(cx));
}

}  // namespace tolvane_board::board::layout
