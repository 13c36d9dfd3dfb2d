/*
 * Draws the form for adding or editing a check and the row of buttons beside an existing one. The
 * form holds no state of its own: it reads the Check in the board's editing state, and its choices
 * and switches report back through Actions, so a press shows when the form is drawn again from the
 * changed state. The kind of check decides which fields appear. The project's checks and a task's
 * own share this code, told apart by the `project` flag that goes into lookups, ids and callbacks.
 */
#include "settings/check_form.hpp"

#include <fmt/format.h>

#include "settings/parts.hpp"
#include "settings/settings.hpp"
#include "ui/style.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::check_form {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using tolvane::models::Blocks;
using tolvane::models::ReviewType;
using ui::px;

namespace {

// The note beside the Enter key, which explains how the command or file field is read. For a
// review, which has neither field, it says what the check will do.
std::string_view hint(const CheckFormKind& kind) {
    switch (kind.kind) {
        case CheckFormKind::Kind::Command:
            return "split like a shell command";
        case CheckFormKind::Kind::File:
            return "a glob, from the worktree";
        case CheckFormKind::Kind::Review:
            break;
    }
    return "Claude reviews the task's changes";
}

// Works with any option type that has a label and an id(index). `chosen` is called while the
// segments are being built, so it may capture by reference; `pick` is copied into the handlers and
// runs later, so it must own what it captures.
template <class Option, std::size_t N, class Chosen, class Pick>
ui::AnyElement choice(const Option (&options)[N], Chosen chosen, Pick pick) {
    std::vector<ui::AnyElement> segments;
    for (std::size_t i = 0; i < N; ++i) {
        const auto& o = options[i];
        // The handler copies the option too, so it doesn't depend on the array. The last argument
        // tells segment() whether it is the first in the row.
        segments.push_back(on_press(segment(o.id(i), std::string(o.label), chosen(o), i == 0),
                                    NodeRole::Choice, std::string(o.label),
                                    [o, pick](const ui::ClickEvent&, ui::Window&) { pick(o); }));
    }
    return segmented(std::move(segments));
}

struct KindOption {
    std::string_view word;
    std::string_view label;
    CheckFormKind value;
    ui::ElementId id(std::size_t) const { return std::string(word); }
};
// Has no word for an id, so it uses its position; reordering the focuses therefore changes their
// ids, unlike the other two option types.
struct FocusOption {
    std::string_view label;
    ReviewType value;
    ui::ElementId id(std::size_t i) const { return ui::ElementId("review-focus", i); }
};
struct BlocksOption {
    std::string_view word;
    std::string_view label;
    Blocks value;
    ui::ElementId id(std::size_t) const { return fmt::format("check-blocks-{}", word); }
};

}  // namespace

std::optional<ui::AnyElement> check_form(const std::optional<board::editing::Editing>& editing, bool project,
                                         bool has_servers, const Actions& actions) {
    // Gives null both when nothing is being edited and when the thing being edited isn't a check.
    // Comparing for_project then keeps a form opened in one list from also appearing in the other.
    const auto* form = editing ? std::get_if<board::editing::Check>(&*editing) : nullptr;
    if (!form || form->for_project != project) return std::nullopt;

    // Built on the first call and reused after that. The review option carries a full value, so
    // choosing that kind starts with the comprehensive focus.
    static const KindOption KINDS[] = {
        {"check-command", "A command", CheckFormKind::command()},
        {"check-file", "A file rule", CheckFormKind::file()},
        {"check-review", "A review by Claude", CheckFormKind::of_review(ReviewType::Comprehensive)}};
    static const FocusOption FOCUSES[] = {{"security", ReviewType::Security},
                                          {"performance", ReviewType::Performance},
                                          {"quality", ReviewType::Quality},
                                          {"comprehensive", ReviewType::Comprehensive}};
    static const BlocksOption BLOCKS[] = {{"reviewer", "as the reviewer says", Blocks::Reviewers},
                                          {"never", "never", Blocks::Never},
                                          {"high", "high findings", Blocks::High},
                                          {"high-and-medium", "high and medium", Blocks::HighAndMedium},
                                          {"any", "any finding", Blocks::Any}};
    auto kind = form->kind;
    auto out = ui::div().flex_col().gap(px(8)).child(kv("Name", ui::view(form->name)));
    // Compares just the outer kind, so the review segment stays marked whichever focus is chosen.
    std::move(out).child(kv("Kind", choice(
                                        KINDS, [&](const KindOption& o) { return o.value.kind == kind.kind; },
                                        [set = actions.set_kind](const KindOption& o) { set(o.value); })));
    // Commands and file rules share the one text field, form->command, under different labels, so
    // text typed for one is still there after switching to the other.
    switch (kind.kind) {
        case CheckFormKind::Kind::Command:
            std::move(out).child(kv("Command", ui::view(form->command)));
            break;
        case CheckFormKind::Kind::File:
            std::move(out).child(kv("File", ui::view(form->command)));
            break;
        case CheckFormKind::Kind::Review:
            std::move(out)
                .child(kv("Focus", choice(
                                       FOCUSES, [&](const FocusOption& o) { return o.value == kind.review; },
                                       [set = actions.set_kind](const FocusOption& o) {
                                           set(CheckFormKind::of_review(o.value));
                                       })))
                .child(kv("Look for", ui::view(form->review.look_for)))
                .child(kv("Leave alone", ui::view(form->review.leave_alone)))
                .child(kv("Blocks merging",
                          choice(
                              BLOCKS, [&](const BlocksOption& o) { return o.value == form->blocks; },
                              [set = actions.set_blocks](const BlocksOption& o) { set(o.value); })));
            break;
    }
    // Offered for commands only, and just when there are servers to start; a file rule or a review
    // doesn't get the switch.
    if (kind.kind == CheckFormKind::Kind::Command && has_servers) {
        std::move(out).child(
            kv("Needs the servers",
               on_press(
                   toggle_switch(
                       "check-servers", form->servers, true,
                       form->servers ? "Started first; it's given TOLVANE_SERVER_<NAME>_URL for each" : "No"),
                   NodeRole::Toggle, "Needs the servers",
                   [flip = actions.flip_servers](const ui::ClickEvent&, ui::Window&) { flip(); })));
    }
    // The state stores `optional` but the switch asks the opposite question, so it is negated:
    // optional = false draws the switch on, as "Required". The press flips the stored flag.
    std::move(out).child(
        kv("Required",
           on_press(toggle_switch("check-optional", !form->optional, true,
                                  !form->optional ? "A task can't merge until it passes"
                                                  : "Shown, but a task can merge without it"),
                    NodeRole::Toggle, "Required",
                    [flip = actions.flip_optional](const ui::ClickEvent&, ui::Window&) { flip(); })));
    std::move(out).child(settings::keys("Enter", form->existing ? "save" : "add", std::string(hint(kind))));
    return ui::AnyElement(std::move(out));
}

// Passes an absent form straight through, so check_form's result can be wrapped without testing it
// first and no empty box is drawn.
std::optional<ui::AnyElement> boxed_form(std::optional<ui::AnyElement> form) {
    if (!form) return std::nullopt;
    return ui::AnyElement(ui::div()
                              .padding(px(8))
                              .rounded(4)
                              .bg(ui::Color::rgb(0x2f343e))
                              .border(1)
                              .border_color(CONTROL_BORDER)
                              .child(std::move(*form)));
}

ui::AnyElement check_buttons(const snapshot::CheckView& check, std::size_t index, std::size_t count,
                             bool project, const std::string& group, bool busy, const Actions& actions) {
    // Goes into the ids with the index, so the third project check ("move-check-up-true", 2) and
    // the third task check ("move-check-up-false", 2) don't clash.
    auto flag = project ? "true" : "false";
    auto name = check.name;
    auto up = widgets::ghost_button(ui::ElementId(fmt::format("move-check-up-{}", flag), index), "↑",
                                    index > 0 && !busy)
                  .tooltip(widgets::tooltip("Run it earlier"));
    // The first check gets no handler, which also keeps index - 1 from wrapping, as the index is
    // unsigned.
    if (index > 0)
        up = on_press(std::move(up), NodeRole::Button, "Run it earlier",
                      [move = actions.move_check, name, project, index](const ui::ClickEvent&, ui::Window&) {
                          move(name, project, index - 1);
                      });
    auto down = widgets::ghost_button(ui::ElementId(fmt::format("move-check-down-{}", flag), index), "↓",
                                      index + 1 < count && !busy)
                    .tooltip(widgets::tooltip("Run it later"));
    // Written as index + 1 < count because count - 1 would wrap at 0. With 3 checks, index 2 gives
    // 3 < 3, so the last one can't move down.
    if (index + 1 < count)
        down = on_press(std::move(down), NodeRole::Button, "Run it later",
                        [move = actions.move_check, name, project, index](
                            const ui::ClickEvent&, ui::Window&) { move(name, project, index + 1); });
    // Editing hands over the check's whole definition to fill the form, whereas moving and
    // removing need just its name and the project flag.
    auto edit = on_press(
        widgets::ghost_button(ui::ElementId(fmt::format("edit-check-{}", flag), index), "Edit", !busy),
        NodeRole::Button, "Edit",
        [edit = actions.edit_check, definition = check.check, project](
            const ui::ClickEvent&, ui::Window& window) { edit(definition, project, window); });
    auto remove =
        on_press(widgets::ghost_button(ui::ElementId(fmt::format("remove-check-{}", flag), index), "×", !busy)
                     .tooltip(widgets::tooltip(project ? "Remove this check from every task"
                                                       : "Remove this task check")),
                 NodeRole::Button, "Remove",
                 [remove = actions.remove_check, name, project](const ui::ClickEvent&, ui::Window&) {
                     remove(name, project);
                 });
    // The buttons are laid out but transparent until the pointer is over the hover group, so the
    // row doesn't shift. `group` has to match the name given to the surrounding row, or they stay
    // invisible.
    return ui::div()
        .id(group + "-buttons")
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .opacity(0)
        .group_hover(group, [](ui::StyleRefinement& s) { s.opacity = 1.0f; })
        .child(std::move(up))
        .child(std::move(down))
        .child(std::move(edit))
        .child(std::move(remove));
}

}  // namespace tolvane_board::check_form
