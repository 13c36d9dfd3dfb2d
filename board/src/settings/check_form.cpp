#include "settings/check_form.hpp"

#include <fmt/format.h>

#include "settings/parts.hpp"
#include "settings/press.hpp"
#include "settings/settings.hpp"
#include "ui/style.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::check_form {

using namespace settings_parts;
using board::editing::CheckFormKind;
using semantics::NodeRole;
using semantics::on_press;
using settings::press;
using tolvane::models::Blocks;
using tolvane::models::ReviewType;
using ui::px;

namespace {

board::editing::Check* open_form(Board& b) {
    return b.editing ? std::get_if<board::editing::Check>(&*b.editing) : nullptr;
}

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

template <class Option, std::size_t N, class Chosen, class Pick>
ui::AnyElement choice(const Option (&options)[N], Chosen chosen, Pick pick, Cx& cx) {
    std::vector<ui::AnyElement> segments;
    for (std::size_t i = 0; i < N; ++i) {
        const auto& o = options[i];
        segments.push_back(on_press(segment(o.id(i), std::string(o.label), chosen(o), i == 0),
                                    NodeRole::Choice, std::string(o.label),
                                    press(cx, [o, pick](Board& b, ui::Window&, Cx& cx) {
                                        if (!open_form(b)) return;
                                        pick(b, o, cx);
                                        cx.notify();
                                    })));
    }
    return segmented(std::move(segments));
}

struct KindOption {
    std::string_view word;
    std::string_view label;
    CheckFormKind value;
    ui::ElementId id(std::size_t) const { return std::string(word); }
};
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

std::optional<ui::AnyElement> check_form(const Board& board, bool project, bool has_servers, Cx& cx) {
    const auto* form = board.editing ? std::get_if<board::editing::Check>(&*board.editing) : nullptr;
    if (!form || form->for_project != project) return std::nullopt;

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
    std::move(out).child(
        kv("Kind", choice(
                       KINDS, [&](const KindOption& o) { return o.value.kind == kind.kind; },
                       [](Board& b, const KindOption& o, Cx& cx) { b.set_check_kind(o.value, cx); }, cx)));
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
                                       [](Board& b, const FocusOption& o, Cx& cx) {
                                           b.set_check_kind(CheckFormKind::of_review(o.value), cx);
                                       },
                                       cx)))
                .child(kv("Look for", ui::view(form->review.look_for)))
                .child(kv("Leave alone", ui::view(form->review.leave_alone)))
                .child(kv(
                    "Blocks merging",
                    choice(
                        BLOCKS, [&](const BlocksOption& o) { return o.value == form->blocks; },
                        [](Board& b, const BlocksOption& o, Cx&) { open_form(b)->blocks = o.value; }, cx)));
            break;
    }
    if (kind.kind == CheckFormKind::Kind::Command && has_servers) {
        std::move(out).child(
            kv("Needs the servers",
               on_press(
                   toggle_switch(
                       "check-servers", form->servers, true,
                       form->servers ? "Started first; it's given TOLVANE_SERVER_<NAME>_URL for each" : "No"),
                   NodeRole::Toggle, "Needs the servers", press(cx, [](Board& b, ui::Window&, Cx& cx) {
                       if (auto* f = open_form(b)) f->servers = !f->servers;
                       cx.notify();
                   }))));
    }
    std::move(out).child(
        kv("Required", on_press(toggle_switch("check-optional", !form->optional, true,
                                              !form->optional ? "A task can't merge until it passes"
                                                              : "Shown, but a task can merge without it"),
                                NodeRole::Toggle, "Required", press(cx, [](Board& b, ui::Window&, Cx& cx) {
                                    if (auto* f = open_form(b)) f->optional = !f->optional;
                                    cx.notify();
                                }))));
    std::move(out).child(settings::keys("Enter", form->existing ? "save" : "add", std::string(hint(kind))));
    return ui::AnyElement(std::move(out));
}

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
                             bool project, const std::string& group, bool busy, Cx& cx) {
    auto flag = project ? "true" : "false";
    auto name = check.name;
    auto up = widgets::ghost_button(ui::ElementId(fmt::format("move-check-up-{}", flag), index), "↑",
                                    index > 0 && !busy)
                  .tooltip(widgets::tooltip("Run it earlier"));
    if (index > 0)
        up = on_press(std::move(up), NodeRole::Button, "Run it earlier",
                      press(cx, [name, project, index](Board& b, ui::Window&, Cx& cx) {
                          b.move_check(name, project, index - 1, cx);
                      }));
    auto down = widgets::ghost_button(ui::ElementId(fmt::format("move-check-down-{}", flag), index), "↓",
                                      index + 1 < count && !busy)
                    .tooltip(widgets::tooltip("Run it later"));
    if (index + 1 < count)
        down = on_press(std::move(down), NodeRole::Button, "Run it later",
                        press(cx, [name, project, index](Board& b, ui::Window&, Cx& cx) {
                            b.move_check(name, project, index + 1, cx);
                        }));
    auto edit = on_press(
        widgets::ghost_button(ui::ElementId(fmt::format("edit-check-{}", flag), index), "Edit", !busy),
        NodeRole::Button, "Edit",
        press(cx, [definition = check.check, project](Board& b, ui::Window& window, Cx& cx) {
            b.start_check_form(definition, project, window, cx);
        }));
    auto remove =
        on_press(widgets::ghost_button(ui::ElementId(fmt::format("remove-check-{}", flag), index), "×", !busy)
                     .tooltip(widgets::tooltip(project ? "Remove this check from every task"
                                                       : "Remove this task check")),
                 NodeRole::Button, "Remove", press(cx, [name, project](Board& b, ui::Window&, Cx& cx) {
                     if (project)
                         b.remove_project_check(name, cx);
                     else
                         b.remove_task_check(name, cx);
                 }));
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
