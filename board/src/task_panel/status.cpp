#include "task_panel/status.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <utility>

#include "conversation/conversation.hpp"
#include "display.hpp"
#include "models/clock.hpp"
#include "models/text.hpp"
#include "ui/animation.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/sentence.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::status {

using semantics::NodeRole;
using snapshot::Action;
using tolvane::models::AgentState;
using tolvane::models::JobKind;
using tolvane::models::TaskStage;
using namespace panel_blocks;

namespace {

std::string joined(const std::vector<std::string>& parts) {
    return fmt::format("{}", fmt::join(parts, ", "));
}

std::string activity_word(JobKind kind) {
    switch (kind) {
        case JobKind::Triage:
            return "triaging";
        case JobKind::Plan:
            return "planning";
        case JobKind::Build:
            return "building";
        case JobKind::Resolve:
            return "seeing to the merge";
        case JobKind::Merge:
            return "merging";
    }
    return "working";
}

}  // namespace

std::optional<AgentLine> agent_line_text(const snapshot::TaskDetail& detail,
                                         const std::optional<std::string>& unavailable,
                                         tolvane::models::Timestamp now) {
    std::optional<std::string> conflict;
    if (detail.conflict_files)
        conflict = fmt::format("Conflicts with {} in {}", detail.main_branch, joined(*detail.conflict_files));
    std::optional<std::string> waiting;
    if (!detail.waits_on.empty()) {
        std::vector<std::string> titles;
        for (const auto& t : detail.waits_on) titles.push_back(t.title);
        waiting = "Waiting on " + joined(titles);
    }
    if (!detail.agent) {
        if (!waiting) return std::nullopt;
        return AgentLine{"icons/wait.svg", colour::MUTED, *waiting};
    }
    const auto& state = detail.agent->value;
    if (std::holds_alternative<AgentState::Queued>(state)) {
        AgentLine line{"icons/agent.svg", colour::DIM, "Queued"};
        if (unavailable) {
            line.second = "The agents can't run: " + *unavailable;
        } else if (conflict) {
            line.second = conflict;
        } else if (detail.waiting_for_slot) {
            line.second = "Waiting for a free slot: " + *detail.waiting_for_slot;
        }
        return line;
    }
    if (std::holds_alternative<AgentState::Waiting>(state))
        return AgentLine{"icons/wait.svg", colour::MUTED, waiting.value_or("Waiting on another task")};
    if (const auto* running = std::get_if<AgentState::Running>(&state)) {
        bool fixing = (running->kind == JobKind::Build || running->kind == JobKind::Resolve) && conflict;
        std::string label = fixing ? std::string("Resolving conflicts")
                                   : tolvane::models::capitalized(activity_word(running->kind));
        AgentLine line{"icons/agent.svg", colour::ACCENT,
                       fmt::format("{} · {}", label, tolvane::display::elapsed(running->started_at, now))};
        switch (running->kind) {
            case JobKind::Build:
                line.second = conflict ? conflict : detail.next_item;
                break;
            case JobKind::Plan:
                line.second = detail.next_item;
                break;
            case JobKind::Resolve:
                line.second = conflict;
                break;
            default:
                break;
        }
        return line;
    }
    if (std::holds_alternative<AgentState::Asking>(state)) return std::nullopt;
    const auto& failed = std::get<AgentState::Failed>(state);
    return AgentLine{"icons/close.svg", colour::RED,
                     failed.failure.stage == TaskStage::Merging ? "Not merged" : "Stuck",
                     widgets::failure_text(failed.failure.error)};
}

std::optional<ui::AnyElement> agent_line(const Shown& shown, const snapshot::TaskDetail& detail) {
    auto line = agent_line_text(detail, shown.agents_unavailable, tolvane::models::utc_now());
    if (!line) return std::nullopt;
    // A running agent whose connections find nobody answering says so, and that it is trying again.
    if (shown.unreached && detail.agent && std::holds_alternative<AgentState::Running>(detail.agent->value)) {
        auto said = conversation::unreached_text(*shown.unreached);
        said.front() = 'c';  // "Can't reach …" inside the sentence
        line->second = "Retrying: " + said;
    }
    auto column = ui::div()
                      .id("agent-line")
                      .flex_col()
                      .gap(ui::rem(0.25f))
                      .child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(ui::rem(0.5f))
                                 .text_size(12)
                                 .text_color(line->colour)
                                 .child(icons::icon(line->icon, line->colour, 12))
                                 .child(ui::text(line->first)));
    if (line->second) {
        bool failed = line->colour == colour::RED;
        std::move(column).child(
            ui::div()
                .padding_left(ui::px(20))
                .text_size(12)
                .text_color(failed ? colour::RED : colour::MUTED)
                .child(markdown_text(*line->second, failed ? colour::RED : colour::MUTED)));
    }
    return column;
}

// ---- The merge button ----

namespace {

const snapshot::ActionView* merge_action(const snapshot::TaskDetail& detail) {
    for (const auto& view : detail.actions)
        if (view.action.kind == Action::Kind::Merge) return &view;
    return nullptr;
}

bool is(const std::optional<std::pair<tolvane::models::TaskId, Action>>& pair,
        const snapshot::TaskDetail& detail) {
    return pair && pair->first == detail.id && pair->second.kind == Action::Kind::Merge;
}

}  // namespace

std::string unreviewed_text(std::uint64_t results, std::uint64_t files) {
    std::vector<std::string> parts;
    if (results > 0) parts.push_back(fmt::format("{} result{} to review", results, results == 1 ? "" : "s"));
    if (files > 0) parts.push_back(fmt::format("{} file{} unread", files, files == 1 ? "" : "s"));
    return fmt::format("{}", fmt::join(parts, " · "));
}

std::optional<MergeLook> merge_look(const Shown& shown, const snapshot::TaskDetail& detail) {
    const auto* view = merge_action(detail);
    if (!view || view->disabled) return std::nullopt;
    if (is(shown.performing, detail)) return MergeLook::Merging;
    if (is(shown.confirming, detail)) return MergeLook::Confirm;
    return MergeLook::Ready;
}

std::optional<ui::AnyElement> merge_button(const Shown& shown, const snapshot::TaskDetail& detail, bool busy,
                                           const Actions& actions) {
    auto look = merge_look(shown, detail);
    if (!look) return std::nullopt;
    if (*look == MergeLook::Merging) {
        // The spinner turns once a second for as long as the merge runs.
        return widgets::primary_button("merge", "", false)
            .gap(ui::px(6))
            .child(ui::with_animation("merge-spinner", ui::Animation{std::chrono::seconds(1)}.repeat(),
                                      [](float turned) -> ui::AnyElement {
                                          return ui::div().rotate(turned).child(
                                              icons::icon("icons/again.svg", colour::ACCENT, 12));
                                      }))
            .child(ui::text("Merging…"));
    }
    // A round that changed no file is merged only when the user says so knowing it: the button says it,
    // and its second press asks for that.
    const bool unchanged = shown.changed_files == std::size_t{0};
    auto button =
        look == MergeLook::Confirm
            ? widgets::primary_button("merge", unchanged ? "Merge nothing?" : "Confirm merge", !busy)
                  .tooltip(widgets::tooltip(
                      unchanged ? fmt::format("This branch changes no file: click again to merge it all the "
                                              "same, as an empty commit on {}",
                                              detail.main_branch)
                                : fmt::format("Click again to squash this branch into one commit on {}",
                                              detail.main_branch),
                      "Esc"))
        : unchanged ? widgets::primary_button("merge", "Merge · no change", !busy)
                          .tooltip(widgets::tooltip("Nothing changed in this round", std::nullopt))
                    : widgets::primary_button("merge", merge_action(detail)->label, !busy);
    auto merge = pressed(std::move(button), NodeRole::Button, "Merge",
                         [project = detail.project, task = detail.id, perform = actions.perform](
                             ui::Window& w) { perform(project, task, Action::of(Action::Kind::Merge), w); });
    auto unreviewed = unreviewed_text(shown.results_to_review, shown.files_unread);
    if (look != MergeLook::Confirm || unreviewed.empty()) return merge;
    // The second press would merge work whose results or changes the user hasn't looked at: say so
    // beside it.
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::px(8))
        .child(ui::div()
                   .id("merge-unreviewed")
                   .flex_row()
                   .items_center()
                   .gap(ui::px(5))
                   .text_size(12)
                   .text_color(colour::AMBER)
                   .whitespace_nowrap()
                   .child(icons::icon("icons/eye.svg", colour::AMBER, 12))
                   .child(ui::text(std::move(unreviewed))))
        .child(std::move(merge));
}

// ---- Review findings ----

tolvane::models::FindingNoted noted(const snapshot::CheckView& check, const snapshot::FindingView& f) {
    tolvane::models::Finding finding{f.summary, f.detail, f.severity, f.blocking, f.path, f.line};
    (void)check;
    return {f.finding, std::move(finding)};
}

FixAll fix_all(const FindingsShown& shown, const snapshot::CheckView& check) {
    FixAll out;
    for (const auto& f : check.findings) {
        if (f.state != tolvane::models::FindingState::Open) continue;
        auto n = noted(check, f);
        if (shown.drafted(n)) continue;
        if (f.severity == tolvane::models::Severity::High) out.high.push_back(n);
        out.open.push_back(std::move(n));
    }
    return out;
}

std::string finding_meta(const snapshot::FindingView& f) {
    std::string severity(tolvane::models::severity_text(f.severity));
    if (f.state == tolvane::models::FindingState::Dismissed) return severity + " · dismissed";
    if (f.path)
        return fmt::format("{} · {}", severity, f.line ? fmt::format("{}:{}", *f.path, *f.line) : *f.path);
    return severity;
}

namespace {

ui::Color severity_colour(tolvane::models::Severity s) {
    switch (s) {
        case tolvane::models::Severity::High:
            return colour::RED;
        case tolvane::models::Severity::Medium:
            return colour::AMBER;
        case tolvane::models::Severity::Low:
            return colour::DIM;
    }
    return colour::DIM;
}

// What a finding's row reads besides the finding.
struct FindingMarks {
    bool current = false;
    bool takes_feedback = false;
    bool drafted = false;
    bool busy = false;
    bool operator==(const FindingMarks&) const = default;
};
// What a finding's row is built from.
struct FindingFrom {
    snapshot::FindingView finding;
    FindingMarks marks;
};

ui::Div finding_row(const snapshot::CheckView& check, std::size_t i, const snapshot::FindingView& f,
                    const FindingMarks& marks, const FindingsActions& actions) {
    const bool busy = marks.busy;
    std::string key = fmt::format("{}-{}", check.name, i);
    bool dismissed = f.state == tolvane::models::FindingState::Dismissed;
    auto summary = ui::div().text_color(dismissed ? colour::DIM : colour::MUTED);
    if (dismissed) std::move(summary).strikethrough(1, colour::DIM);
    std::move(summary).child(markdown_text(f.summary, dismissed ? colour::DIM : colour::MUTED));
    auto row =
        ui::div()
            .id("finding-" + key)
            .flex_row()
            .items_start()
            .gap(ui::px(8))
            .padding(ui::px(4))
            .rounded(3)
            .text_size(12)
            .child(icons::icon("icons/circle.svg", severity_colour(f.severity), 12))
            .child(
                ui::div()
                    .flex_col()
                    .flex_1()
                    .min_width(ui::px(0))
                    .child(std::move(summary))
                    .child(ui::div().text_size(11).text_color(colour::DIM).child(ui::text(finding_meta(f)))));
    if (marks.current) std::move(row).bg(colour::HIGHLIGHT);
    auto controls = ui::div().flex_row().items_center().gap(ui::px(4)).flex_shrink_0();
    auto dismiss = [&] {
        std::move(controls).child(
            pressed(widgets::ghost_button("dismiss-" + key, "Dismiss", !busy)
                        .tooltip(widgets::tooltip("Not worth fixing; the next review is told")),
                    NodeRole::Button, "Dismiss",
                    [ref = f.finding, dismiss = actions.dismiss](ui::Window&) { dismiss(ref); }));
    };
    switch (f.state) {
        case tolvane::models::FindingState::Open:
            if (!marks.takes_feedback) break;
            if (marks.drafted) {
                std::move(controls).child(
                    widgets::control("fix-" + key, "In draft")
                        .text_color(colour::DIM)
                        .tooltip(widgets::tooltip("It goes to the agent with your other notes")));
            } else {
                std::move(controls).child(pressed(
                    widgets::secondary_button("fix-" + key, "Fix", true)
                        .tooltip(widgets::tooltip("Have the agent fix this: it goes with your other notes")),
                    NodeRole::Button, "Fix",
                    [n = noted(check, f), draft = actions.draft](ui::Window&) { draft({n}); }));
            }
            dismiss();
            break;
        case tolvane::models::FindingState::Sent:
            std::move(controls).child(widgets::control("fix-" + key, "Sent")
                                          .text_color(colour::DIM)
                                          .tooltip(widgets::tooltip("The agent has this to fix")));
            break;
        case tolvane::models::FindingState::Fixed:
            std::move(controls).child(icon_text("icons/check.svg", colour::GREEN, "Fixed"));
            break;
        case tolvane::models::FindingState::Dismissed:
            std::move(controls).child(
                pressed(widgets::ghost_button("restore-" + key, "Undo", !busy)
                            .tooltip(widgets::tooltip("Take back the dismissal")),
                        NodeRole::Button, "Undo",
                        [ref = f.finding, restore = actions.restore](ui::Window&) { restore(ref); }));
            break;
    }
    std::move(row).child(std::move(controls));
    return row;
}

}  // namespace

struct KeptFindings {
    std::optional<tolvane::models::TaskId> task;  // whose findings they are
    std::map<std::string, semantics::BuiltRows<FindingFrom>> checks;
    std::uint64_t builds = 0;
};

std::shared_ptr<KeptFindings> kept_findings() {
    return std::make_shared<KeptFindings>();
}

std::uint64_t findings_built(const KeptFindings& kept) {
    return kept.builds;
}

ui::AnyElement review_findings(const FindingsShown& shown, const snapshot::CheckView& check,
                               const snapshot::TaskDetail& detail, bool busy,
                               const FindingsActions& actions) {
    auto block = ui::div().id("findings-" + check.name).flex_col().gap(ui::px(2));
    auto all = fix_all(shown, check);
    if (detail.takes_feedback && all.open.size() >= 2) {
        auto row = ui::div().flex_row().gap(ui::px(6));
        auto fix_each = [&](std::vector<tolvane::models::FindingNoted> list) {
            return [list = std::move(list), draft = actions.draft](ui::Window&) { draft(list); };
        };
        if (!all.high.empty() && all.high.size() < all.open.size()) {
            std::move(row).child(
                pressed(widgets::secondary_button("fix-high-" + check.name,
                                                  fmt::format("Fix all high · {}", all.high.size()), true),
                        NodeRole::Button, "Fix all high", fix_each(all.high)));
        }
        std::move(row).child(
            pressed(widgets::secondary_button("fix-open-" + check.name,
                                              fmt::format("Fix all open · {}", all.open.size()), true),
                    NodeRole::Button, "Fix all open", fix_each(all.open)));
        std::move(block).child(std::move(row));
    }
    // Another task's rows stand for nothing of this one's.
    KeptFindings* kept = shown.kept;
    if (kept && kept->task != detail.id) {
        kept->checks.clear();
        kept->task = detail.id;
    }
    std::optional<semantics::BuiltRows<FindingFrom>::Frame> frame;
    if (kept) frame.emplace(kept->checks[check.name].frame(true));
    for (std::size_t i = 0; i < check.findings.size(); ++i) {
        const auto& f = check.findings[i];
        // The finding the review walk is on stays marked, pointer or not.
        const FindingMarks marks{.current = shown.current == f.finding,
                                 .takes_feedback = detail.takes_feedback,
                                 .drafted = f.state == tolvane::models::FindingState::Open &&
                                            detail.takes_feedback && shown.drafted(noted(check, f)),
                                 .busy = busy};
        if (!frame) {
            std::move(block).child(finding_row(check, i, f, marks, actions));
            continue;
        }
        // Told apart without a copy of the finding: one is made only for a row built.
        std::move(block).child(ui::Kept(frame->row(
            i, [&](const FindingFrom& was) { return was.marks == marks && was.finding == f; },
            [&] {
                ++kept->builds;
                return std::pair{finding_row(check, i, f, marks, actions), FindingFrom{f, marks}};
            })));
    }
    return block;
}

}  // namespace tolvane_board::task_panel::status
