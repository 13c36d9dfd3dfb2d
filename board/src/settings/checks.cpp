// The Checks section: the project's checks in their order with how each last went on the checkout, the
// check form under the row being edited or under a new one, the three ways to add a check, and the
// design-critique switch.

#include <fmt/format.h>

#include "settings/check_form.hpp"
#include "settings/settings.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using tolvane::models::Blocks;
using tolvane::models::CheckKind;
using tolvane::models::ReviewType;
using Icon = icon_shapes::Icon;
using ui::px;

namespace {

// Comprehensive leaves the switch and shares the last return, so a value outside the enum also
// reads "Everything". There is no default label, which lets the compiler's switch warning point
// out a new review type that has no words yet.
std::string_view focus_text(ReviewType type) {
    switch (type) {
        case ReviewType::Security:
            return "Security";
        case ReviewType::Performance:
            return "Performance";
        case ReviewType::Quality:
            return "Quality";
        case ReviewType::Comprehensive:
            break;
    }
    return "Everything";
}

// check_detail puts these words after "blocks on", so Blocks::High reads "blocks on high
// findings". Blocks::Any takes the last return.
std::string_view blocks_words(Blocks blocks) {
    switch (blocks) {
        case Blocks::Reviewers:
            return "as the reviewer says";
        case Blocks::Never:
            return "never";
        case Blocks::High:
            return "high findings";
        case Blocks::HighAndMedium:
            return "high and medium";
        case Blocks::Any:
            break;
    }
    return "any finding";
}

// Whatever is neither a review nor a file rule gets the terminal icon. The add buttons in checks()
// use the same three icons, so a new check keeps the icon of the button that made it.
Icon kind_icon(const CheckKind& kind) {
    if (kind.is<CheckKind::Review>()) return Icon::Review;
    if (kind.is<CheckKind::File>()) return Icon::File;
    return Icon::Terminal;
}

}  // namespace

// Only a review's line is put together here; other kinds show their own description. A security
// review that blocks on high findings and leaves two paths alone gives "Security · blocks on high
// findings · 2 paths left alone".
std::string check_detail(const snapshot::CheckView& check) {
    const auto* review = check.check.kind.get_if<CheckKind::Review>();
    if (!review) return check.description;
    auto out =
        fmt::format("{} · blocks on {}", focus_text(review->review_type), blocks_words(review->blocks));
    auto alone = review->leave_alone.size();
    // With no path left alone neither test holds and the line ends after the blocking words.
    if (alone == 1) out += " · 1 path left alone";
    if (alone > 1) out += fmt::format(" · {} paths left alone", alone);
    return out;
}

// Returns a note and, where there is something to signal, a dot colour; an empty colour makes
// checks() draw no dot. Reviews are answered first, so they never look for a result.
CheckoutState checkout_state(const snapshot::CheckView& check,
                             const std::vector<snapshot::CheckView>& results) {
    if (check.check.kind.is<CheckKind::Review>()) return {"not run in Run", std::nullopt};
    const snapshot::CheckView* result = nullptr;
    // Results are matched to the check by name, not by position, and the first match wins. The
    // pointer refers into `results`, which outlives its use here.
    for (const auto& r : results)
        if (r.name == check.name) {
            result = &r;
            break;
        }
    if (!result) return {"not run on your checkout yet", std::nullopt};
    // Running is tested before finished, so while a check runs its row shows that and not a
    // verdict.
    if (result->running) return {"running on your checkout", ACCENT};
    // An entry that neither runs nor has finished reads the same as no entry at all.
    if (!result->finished) return {"not run on your checkout yet", std::nullopt};
    // The words come from the result's status; `passed` decides only the dot's colour.
    return {fmt::format("{} on your checkout", result->status), result->passed ? GREEN : RED};
}

ui::AnyElement checks(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    bool busy = shown.busy;
    bool has_servers = !settings.servers.empty();
    // Points into shown.editing, so it holds only as long as `shown` does. It is null when nothing
    // is edited or when something other than a check is.
    const auto* form = shown.editing ? std::get_if<board::editing::Check>(&*shown.editing) : nullptr;
    // A form opened for a task's own checks counts as no form here: no row opens and the add
    // buttons stay.
    if (form && !form->for_project) form = nullptr;

    auto out = ui::div().flex_col().gap(px(14)).child(
        pane_header("Checks", Icon::Shield, "every task passes these, in order, before it merges"));
    const auto& list = settings.checks;
    // A form without an existing check is one for a new check, which gets its own row after the
    // list.
    bool new_row = form && !form->existing;
    // The box is also needed for an empty list once a new check is being added, since the form
    // sits inside it.
    if (!list.empty() || new_row) {
        auto box = rows_box();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& check = list[i];
            // The row and its buttons must get the same group name, as the buttons show on the
            // row's hover. The index keeps one row's hover from showing another's buttons.
            auto group = fmt::format("project-check-{}", i);
            auto line = ui::div()
                            .flex_row()
                            .items_center()
                            .gap(px(4))
                            .text_size(12)
                            .child(icons::icon(kind_icon(check.check.kind), DIM, 12))
                            .child(ui::div().text_color(BRIGHT).child(ui::text(check.name)));
            if (check.check.optional) std::move(line).child(small("optional"));
            auto state = checkout_state(check, settings.main_checks);
            auto row = list_row(i == 0)
                           .group(group)
                           .child(ui::div().width(px(14)).flex_shrink_0().text_size(11).text_color(DIM).child(
                               ui::text(std::to_string(i + 1))))
                           .child(ui::div()
                                      .flex_col()
                                      .flex_1()
                                      .min_width(px(0))
                                      .child(std::move(line))
                                      .child(sub(check_detail(check))))
                           .child(check_form::check_buttons(check, i, list.size(), true, group, busy,
                                                            actions.check_form))
                           .child(small(state.note));
            if (state.dot) std::move(row).child(dot(*state.dot));
            // The edited row is found by name, so it is still the right one after the list's order
            // changes. A new check's form has no `existing` and matches no row.
            if (form && form->existing && form->existing->name == check.name) {
                // The row is moved away only once there is a form to open under it, and `continue`
                // then keeps the moved row from being added twice. Without a form the plain row is
                // added below.
                if (auto f = check_form::check_form(shown.editing, true, has_servers, actions.check_form)) {
                    std::move(box).child(opened(std::move(row), std::move(*f)));
                    continue;
                }
            }
            std::move(box).child(std::move(row));
        }
        if (new_row) {
            // The argument tells whether this is the box's first row, as `i == 0` does above: that
            // is so only when the list is empty.
            auto row = list_row(list.empty())
                           .child(ui::div().text_size(12).text_color(BRIGHT).child(ui::text("A new check")));
            if (auto f = check_form::check_form(shown.editing, true, has_servers, actions.check_form))
                std::move(box).child(opened(std::move(row), std::move(*f)));
        }
        std::move(out).child(std::move(box));
    }
    // The hint gives way as soon as a form for the project is open.
    if (list.empty() && !form)
        std::move(out).child(
            small("None yet: tasks can merge without proving anything. A task can add its own in the "
                  "inspector."));
    // While a project check is added or edited, these buttons are left out, so a second form can't
    // be started from here.
    if (!form) {
        struct Add {
            std::string_view id;
            Icon icon;
            std::string_view label;
            board::editing::CheckFormKind kind;
        };
        // Built once, on the first call; the string views point at literals and stay valid. A
        // review starts as Comprehensive, which focus_text shows as "Everything".
        static const Add ADDS[] = {
            {"add-command-check", Icon::Terminal, "+ A command", board::editing::CheckFormKind::command()},
            {"add-file-check", Icon::File, "+ A file rule", board::editing::CheckFormKind::file()},
            {"add-review-check", Icon::Review, "+ A review by Claude",
             board::editing::CheckFormKind::of_review(ReviewType::Comprehensive)}};
        auto row = ui::div().flex_row().flex_wrap().items_center().gap(px(6));
        for (const auto& a : ADDS) {
            auto p = pill(PillKind::Dashed, a.icon, std::string(a.label))
                         .id(std::string(a.id))
                         .cursor(ui::Cursor::PointingHand)
                         .hover([](ui::StyleRefinement& s) {
                             s.text.color = BRIGHT;
                             s.border_color = ACCENT;
                         });
            // The handler keeps its own copies of the action and the kind, because it runs on a
            // later press, when this call's references may be gone.
            std::move(row).child(
                on_press(std::move(p), NodeRole::Button, std::string(a.label),
                         [add = actions.add_check, kind = a.kind](const ui::ClickEvent&, ui::Window& window) {
                             add(kind, window);
                         }));
        }
        std::move(out).child(std::move(row));
    }
    std::move(out).child(design_critique(shown, settings, actions));
    return out;
}

}  // namespace tolvane_board::settings
