/*
 * Turns a task's detail into the Progress panel. `build_lines` and `draft_lines` decide which
 * lines show and what they say, and `panel` draws those lines through `line_element`. `build` and
 * `draft` join the two halves, for a task being built and for a plan awaiting approval, and give
 * none at other stages. `kept_build` stands in front of `build` and reuses the last panel while
 * the inputs recorded in `PanelFrom` stay equal. Lines appear in the order they are pushed, and a
 * line's index goes into its element ids.
 */
#include "build_chapter/progress.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

#include "diff/diff.hpp"
#include "markdown/render.hpp"
#include "panel_blocks/blocks.hpp"
#include "panel_blocks/slots.hpp"
#include "setting_changes/summaries.hpp"
#include "task_checks/checks.hpp"
#include "task_checks/rows.hpp"
#include "ui/fonts.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::progress {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::TaskDetail;
using tolvane::models::ItemStatus;
using tolvane::models::MergeHold;
using tolvane::models::TaskStage;
using walk::Lens;

namespace {

// Adds a bare "s" for every count but 1, so 0 gives "0 files" and 1 gives "1 file". Words with an
// irregular plural don't fit here.
std::string plural(std::uint64_t n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// Keeps the hue and replaces the opacity, for the background of lines that stand out.
ui::Color tinted(ui::Color c) {
    return c.with_alpha(colour::TINT);
}

// The shapes carry margins so that they take the same width: the 8 px dot with 3 px on each side
// and the 10 px box with 2 px on each side both come to 14 px, inside the 16 px column of
// `line_element`.
ui::AnyElement mark_element(LineMark mark) {
    switch (mark) {
        case LineMark::Done:
            return icons::icon("icons/check.svg", colour::GREEN, 12);
        case LineMark::NeedsYou:
            return icons::icon("icons/decide.svg", colour::AMBER, 12);
        case LineMark::Failed:
            return icons::icon("icons/close.svg", colour::RED, 12);
        case LineMark::Working:
            return ui::div().size(ui::px(8)).margin_x(ui::px(3)).rounded(9999).bg(colour::ACCENT);
        case LineMark::Waiting:
            return ui::div().size(ui::px(8)).margin_x(ui::px(3)).rounded(9999).border(1).border_color(
                colour::DIM);
        case LineMark::ToReview:
            return ui::div()
                .size(ui::px(10))
                .margin_x(ui::px(2))
                .rounded(2)
                .border(1)
                .border_dashed()
                .border_color(colour::DIM);
    }
    // Every mark returns above; this covers a value outside the enum, so that the function still
    // returns an element.
    return ui::div();
}

// Makes `box` a link of the panel, pressed to do `act`: the caller hands in the box and puts it where it
// goes, so it isn't moved on the way.
ui::Div&& link_look(ui::Div&& box, ui::ElementId id, std::string text, NodeRole role, semantics::Label label,
                    std::function<void(ui::Window&)> act) {
    // The box is changed in place and a reference to it is returned, not a new box. When the
    // caller passes a temporary, the result has to be used within the same expression, as the
    // `child(link_look(...))` calls do.
    std::move(box)
        .id(std::move(id))
        .flex_shrink_0()
        .text_size(11.5f)
        .text_color(colour::ACCENT)
        .cursor(ui::Cursor::PointingHand)
        .child(ui::text(std::move(text)));
    return rows::press(std::move(box), role, std::move(label), std::move(act));
}

// An agent running another kind of job doesn't count, so the panel doesn't say the task is being
// built on its account.
bool agent_building(const TaskDetail& detail) {
    if (!detail.agent) return false;
    const auto* running = std::get_if<tolvane::models::AgentState::Running>(&detail.agent->value);
    return running && running->kind == tolvane::models::JobKind::Build;
}

// A failure counts only while the task is still in the stage where it happened; one from an
// earlier stage is ignored. The pointer goes into `detail` and is valid only as long as that is.
const tolvane::models::AgentFailure* failure(const TaskDetail& detail) {
    if (!detail.agent) return nullptr;
    const auto* failed = std::get_if<tolvane::models::AgentState::Failed>(&detail.agent->value);
    if (!failed || failed->failure.stage != detail.stage) return nullptr;
    return &failed->failure;
}

// Without a line break the whole text is returned, since `substr` accepts `npos` as a length. A
// carriage return is dropped only when a line break follows it: "a\r\nb" gives "a", but "a\r"
// stays as it is.
std::string first_line(std::string_view text) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// The first hold alone chooses the phrase, so the order of `merge_holds` matters. A stopped agent
// and an unanswered question are tested before `building`, because they must show even while a
// build job runs; the remaining holds are covered by "being built" until the agent is done. A kind
// without words of its own gives an empty phrase.
std::pair<std::string, ui::Color> build_phrase(const TaskDetail& detail, bool building) {
    const auto& holds = detail.merge_holds;
    if (holds.empty()) return {"ready to merge", colour::GREEN};
    auto first = holds.front().kind;
    if (first == MergeHold::Kind::AgentFailed) return {"stopped", colour::RED};
    if (first == MergeHold::Kind::Unanswered) return {"needs you", colour::AMBER};
    if (building) return {"being built", colour::DIM};
    switch (first) {
        case MergeHold::Kind::Unresolved:
            return {"conflicts to resolve", colour::DIM};
        case MergeHold::Kind::OpenStep:
            return {"steps to do", colour::DIM};
        case MergeHold::Kind::Unapplied:
            return {"notes to apply", colour::DIM};
        case MergeHold::Kind::OpenSettingChange:
            return {"setting changes to apply", colour::DIM};
        case MergeHold::Kind::NotPassed:
            return {"checks to pass", colour::DIM};
        default:
            return {"", colour::DIM};
    }
}

// The plan's first step still to do, as "Step {n}: {title}".
std::optional<std::string> next_step(const snapshot::PlanView& plan) {
    // Entries that aren't steps are passed over, and a skipped step counts as dealt with. The
    // result is none when no step is left.
    for (const auto& entry : plan.entries) {
        const auto* step = std::get_if<snapshot::StepEntry>(&entry);
        if (!step || step->status == ItemStatus::Done || step->status == ItemStatus::Skipped) continue;
        return fmt::format("Step {}: {}", step->number, first_line(step->title));
    }
    return std::nullopt;
}

ui::AnyElement steps_bar(std::uint64_t done, std::uint64_t counted, LineMark mark,
                         const std::optional<std::string>& next) {
    // Without the test, 0 of 0 would divide zero by zero and hand the bar a NaN. 3 of 4 gives
    // 0.75.
    double fraction = counted == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(counted);
    auto column = ui::div()
                      .flex_col()
                      .width(ui::full())
                      .gap(ui::px(4))
                      .child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .gap(ui::rem(0.5f))
                                 .child(widgets::progress_bar(
                                     mark == LineMark::Done ? colour::GREEN : colour::ACCENT, fraction))
                                 .child(ui::div()
                                            .flex_shrink_0()
                                            .text_size(11.5f)
                                            .text_color(colour::DIM)
                                            .child(ui::text(fmt::format("{} of {}", done, counted)))));
    // The next step is left out once the mark is Done, even if the caller passes one.
    if (next && mark != LineMark::Done)
        std::move(column).child(ui::div().text_size(12.5f).text_color(colour::MUTED).child(ui::text(*next)));
    return column;
}

// The checks' secondary text: how far a run is, or what the failures and findings come to.
std::string checks_text(const std::vector<snapshot::CheckView>& checks, bool building) {
    // The cases are tried in order: a run under way hides earlier failures and findings. Two
    // finished checks of four, with one running, give "Running, 2 of 4 done". A failure being
    // worked on with one finding gives "Being fixed · 1 finding".
    std::size_t n = checks.size();
    bool running = std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.running; });
    if (running) {
        auto finished = std::count_if(checks.begin(), checks.end(), [](const auto& c) { return c.finished; });
        return fmt::format("Running, {} of {} done", finished, n);
    }
    // An unfinished check isn't a failure, so `finished` has to be tested along with `passed`.
    bool failed =
        std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.finished && !c.passed; });
    auto passed = static_cast<std::size_t>(
        std::count_if(checks.begin(), checks.end(), [](const auto& c) { return c.passed; }));
    std::uint64_t findings = 0;
    for (const auto& c : checks) findings += c.findings.size();
    std::vector<std::string> parts;
    if (failed && building) parts.emplace_back("Being fixed");
    // With no failure, every finished check has passed, so fewer passes than checks means that
    // some haven't finished.
    if (!failed && passed < n) parts.emplace_back("Run after the steps");
    if (findings > 0) parts.push_back(plural(findings, "finding"));
    // No parts give an empty string, which `build_lines` takes as a sign to draw the pills alone.
    return fmt::format("{}", fmt::join(parts, " · "));
}

// Tests in the same order as `checks_text`, so the mark and the words agree. Failed checks don't
// get the Failed mark, which would tint the line red: they show as Working while the agent builds
// and as Waiting otherwise.
LineMark checks_mark(const std::vector<snapshot::CheckView>& checks, bool building) {
    if (std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.running; }))
        return LineMark::Working;
    bool failed =
        std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.finished && !c.passed; });
    if (failed) return building ? LineMark::Working : LineMark::Waiting;
    // `all_of` is true for an empty list, which would read as Done; `build_lines` adds the line
    // only when there are checks.
    bool all = std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.passed; });
    return all ? LineMark::Done : LineMark::Waiting;
}

// Counts the things whose rank is any of `ranks`, so one call can cover several kinds, such as
// choices and designs together.
std::uint64_t count_kind(const std::vector<walk::Thing>& things, std::initializer_list<std::size_t> ranks) {
    return static_cast<std::uint64_t>(std::count_if(things.begin(), things.end(), [&](const walk::Thing& t) {
        return std::find(ranks.begin(), ranks.end(), t.rank()) != ranks.end();
    }));
}

// These are compared with `walk::Thing::rank()`, so they must change together with it. Rank 1 has
// no name because no line here counts it.
constexpr std::size_t RESULT = 0, FILE = 2, DECISION = 3, CHOICE = 4, DESIGN = 5, SUMMARY = 6, ENTRY = 7;

}  // namespace

// Settings gets longer words than its lens name; the other lenses keep theirs. The result is read
// out in the label of a line's link.
std::string_view lens_words(Lens lens) {
    if (lens == Lens::Settings) return "Setting changes";
    return walk::name(lens);
}

// Equal counts are green, and that includes 0 of 0, where `count_bar` draws an empty bar.
ui::Color count_colour(std::uint64_t done, std::uint64_t total) {
    return done == total ? colour::GREEN : colour::ACCENT;
}

// Unlike `steps_bar`, the colour follows from the counts alone, with no line mark involved. 2 of 5
// gives a bar at 0.4 in the accent colour.
ui::AnyElement count_bar(std::uint64_t done, std::uint64_t total) {
    double fraction = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    return ui::div()
        .flex_row()
        .items_center()
        .gap(ui::rem(0.5f))
        .child(widgets::progress_bar(count_colour(done, total), fraction))
        .child(ui::div()
                   .flex_shrink_0()
                   .text_size(11.5f)
                   .text_color(colour::DIM)
                   .child(ui::text(fmt::format("{} of {}", done, total))));
}

ui::AnyElement check_pills(const std::vector<snapshot::CheckView>& checks) {
    auto row = ui::div().flex_row().flex_wrap().items_center().gap(ui::px(6));
    for (const auto& check : checks) {
        auto dot = ui::div().size(ui::px(7)).rounded(9999);
        // Running is tested before the mark, so a check being run again shows the accent dot
        // whatever mark it has. A mark that is neither of the two below gives a hollow dot.
        if (check.running)
            std::move(dot).bg(colour::ACCENT);
        else if (check.mark == "✓")
            std::move(dot).bg(colour::GREEN);
        else if (check.mark == "✗")
            std::move(dot).bg(colour::RED);
        else
            std::move(dot).border(1).border_color(colour::DIM);
        std::move(row).child(ui::div()
                                 .flex_row()
                                 .items_center()
                                 .padding_y(ui::px(1))
                                 .padding_x(ui::px(8))
                                 .gap(ui::px(5))
                                 .rounded(9999)
                                 .border(1)
                                 .border_color(colour::BORDER)
                                 .text_size(12)
                                 .text_color(colour::BODY)
                                 .child(std::move(dot))
                                 .child(ui::text(check.name)));
    }
    return row;
}

// Takes the line by value because its elements can be placed only once: they are moved out below.
// `index` keeps the ids of the line, its link and its toggle distinct within the panel.
ui::AnyElement line_element(const TaskDetail& detail, std::size_t index, Line line, const Actions& actions) {
    bool tinted_line = line.mark == LineMark::NeedsYou || line.mark == LineMark::Failed;
    // The boxes are styled where they stand rather than copied out of a builder's chain: a line is built
    // on every frame that shows the panel.
    ui::Div box;
    std::move(box)
        .id("progress-line", index)
        .flex_col()
        .padding_y(ui::px(7))
        .padding_x(ui::px(12))
        .gap(ui::rem(0.5f))
        .border_bottom(1)
        .border_color(colour::BORDER);
    // Only lines that stop the work are tinted; the others keep the panel's own background.
    if (tinted_line) std::move(box).bg(tinted(line.mark == LineMark::Failed ? colour::RED : colour::AMBER));
    ui::Div detail_cell;
    std::move(detail_cell)
        .flex_1()
        .flex_basis(ui::px(0))
        .min_width(ui::px(0))
        .text_size(12.5f)
        .text_color(line.mark == LineMark::Failed ? colour::RED : colour::MUTED);
    // An element replaces the plain text instead of joining it. Lines with a bar still fill in
    // `detail`, so their text can be read from the `Line` without drawing.
    if (line.detail_element)
        std::move(detail_cell).child(std::move(*line.detail_element));
    else
        std::move(detail_cell).child(ui::text(std::move(line.detail)));
    ui::Div header;
    std::move(header)
        .flex_row()
        .items_center()
        .gap(ui::rem(0.75f))
        .child(ui::div().flex_shrink_0().width(ui::px(16)).child(mark_element(line.mark)))
        .child(ui::div()
                   .flex_shrink_0()
                   .width(ui::px(120))
                   .text_size(13)
                   .text_color(colour::BODY)
                   .child(ui::text(std::string(line.name))))
        .child(std::move(detail_cell));
    if (line.link) {
        ui::ElementId id("progress-opens", index);
        if (const auto* open = std::get_if<LineLink::Open>(&line.link->value)) {
            // The visible words are short and repeat between lines, so the label adds where the
            // link leads, as in "Decide: open Setting changes".
            auto label = fmt::format("{}: open {}", open->words, lens_words(open->lens));
            std::move(header).child(link_look(ui::div(), id, fmt::format("{} ›", open->words),
                                              NodeRole::Button, label,
                                              [set = actions.set_lens, task = detail.id,
                                               lens = open->lens](ui::Window&) { set(task, lens); }));
        } else {
            // The other kind of link is Retry. Like the handlers beside it, this one copies the
            // callback and the ids, because a press comes after this function has returned and
            // must not reach into its references.
            std::move(header).child(
                link_look(ui::div(), id, "Retry", NodeRole::Button, "Retry",
                          [retry = actions.retry, project = detail.project, task = detail.id](ui::Window& w) {
                              retry(project, task, w);
                          }));
        }
    }
    // Having a value is what makes a line foldable; the value says whether it is open now. A
    // closed one holds false and still gets its "Show" control.
    if (line.toggle) {
        bool open = *line.toggle;
        std::move(header).child(
            link_look(ui::div(), ui::ElementId("progress-toggle", index), open ? "Hide" : "Show",
                      NodeRole::Disclosure, open ? "Hide them" : "Show them",
                      [flip = actions.flip_settings, task = detail.id](ui::Window&) { flip(task); }));
    }
    std::move(box).child(std::move(header));
    // Goes into the outer box after the header row, so it takes the line's full width instead of
    // the detail cell's.
    if (line.below) std::move(box).child(std::move(*line.below));
    return box;
}

// The summary stands beside the title and the lines go in a bordered list under it. The lines are
// moved out one by one, so the vector is used up here.
ui::AnyElement panel(const TaskDetail& detail, std::string summary, ui::Color summary_colour,
                     std::vector<Line> lines, const Actions& actions) {
    auto column = ui::div()
                      .id("progress")
                      .flex_col()
                      .gap(ui::rem(0.25f))
                      .child(ui::div()
                                 .id("progress-header")
                                 .flex_row()
                                 .items_end()
                                 .gap(ui::rem(0.5f))
                                 .child(ui::div()
                                            .text_size(12)
                                            .font_weight(600)
                                            .text_color(colour::MUTED)
                                            .child(ui::text("Progress")))
                                 .child(ui::div()
                                            .id("progress-summary")
                                            .text_size(12)
                                            .text_color(summary_colour)
                                            .child(ui::text(std::move(summary)))));
    // Without lines the header stands alone; going on would draw an empty bordered box under it.
    if (lines.empty()) return column;
    auto list = ui::div()
                    .id("progress-lines")
                    .flex_col()
                    .rounded(8)
                    .border(1)
                    .border_color(colour::STRONG_BORDER)
                    .overflow_hidden();
    for (std::size_t i = 0; i < lines.size(); ++i)
        std::move(list).child(line_element(detail, i, std::move(lines[i]), actions));
    return std::move(column).child(std::move(list));
}

// Each block below adds its line only when the detail has something for it, so a missing plan or
// an empty list leaves no trace. What needs the user or has failed comes first, then the work,
// then what there is to review. Nothing is drawn here except the elements a line carries.
std::optional<Lines> build_lines(const TaskDetail& detail, bool busy, const Shown& shown,
                                 const Actions& actions) {
    if (detail.stage != TaskStage::Building) return std::nullopt;
    const auto& needing = shown.needing;
    bool building = agent_building(detail);
    std::vector<Line> lines;

    // `failure` has already checked the stage, so an old error doesn't bring this line back. Only
    // the first line of the error is shown.
    if (const auto* failed = failure(detail))
        lines.push_back({"The agent stopped", LineMark::Failed, first_line(failed->error), std::nullopt,
                         std::nullopt, LineLink{LineLink::Retry{}}});

    // Stops at the first question that is open and has no answer, so several waiting questions
    // show one card at a time.
    for (const auto& q : detail.questions) {
        if (!q.open || q.answer) continue;
        Line line{"A question", LineMark::NeedsYou, "Waiting on your answer"};
        line.below = shown.question_card(q);
        lines.push_back(std::move(line));
        break;
    }

    if (detail.setup) {
        // Whether `lines` is set tells a failed setup from one still running; an empty value that
        // is set counts as failed too.
        bool failed = detail.setup->lines.has_value();
        Line line{"Setup", failed ? LineMark::Failed : LineMark::Working, failed ? "Failed" : "Running"};
        line.below = checks::setup_card(*detail.setup, detail.project, detail.id, busy, actions.rerun_setup);
        lines.push_back(std::move(line));
    }

    // Both an absent list and an empty one mean no conflicts. One file on a main branch named
    // "main" gives "1 file with main".
    if (detail.conflict_files && !detail.conflict_files->empty())
        lines.push_back(
            {"Conflicts", LineMark::Working,
             fmt::format("{} with {}", plural(detail.conflict_files->size(), "file"), detail.main_branch)});

    if (detail.plan) {
        const auto& plan = *detail.plan;
        // The test for more than zero keeps a plan without counted steps from being marked Done on
        // 0 of 0; it shows as Working or Waiting instead.
        auto mark = plan.steps_counted > 0 && plan.steps_done == plan.steps_counted ? LineMark::Done
                    : building                                                      ? LineMark::Working
                                                                                    : LineMark::Waiting;
        Line line{"Steps", mark, fmt::format("{} of {}", plan.steps_done, plan.steps_counted)};
        line.detail_element = steps_bar(plan.steps_done, plan.steps_counted, mark, next_step(plan));
        line.link = LineLink{LineLink::Open{Lens::Steps, "Steps"}};
        lines.push_back(std::move(line));
    }

    if (!detail.items.empty()) {
        // Skipped notes count as dealt with: one done, one skipped and one open give "2 of 3". The
        // list isn't empty here, so equal counts do mean that the work is finished.
        auto applied = static_cast<std::uint64_t>(std::count_if(
            detail.items.begin(), detail.items.end(),
            [](const auto& i) { return i.status == ItemStatus::Done || i.status == ItemStatus::Skipped; }));
        auto all = static_cast<std::uint64_t>(detail.items.size());
        auto mark = applied == all ? LineMark::Done : building ? LineMark::Working : LineMark::Waiting;
        Line line{"Your notes", mark, fmt::format("{} of {}", applied, all)};
        line.detail_element = count_bar(applied, all);
        lines.push_back(std::move(line));
    }

    if (detail.plan) {
        std::uint64_t marked = 0, applied = 0, proposed = 0;
        // Settings that aren't marked are left out of both numbers, and if none is marked there is
        // no line at all.
        for (const auto& s : detail.plan->settings) {
            if (!s.marked) continue;
            ++marked;
            if (std::holds_alternative<snapshot::SettingViewState::Applied>(s.state.value)) ++applied;
            if (std::holds_alternative<snapshot::SettingViewState::Proposed>(s.state.value)) ++proposed;
        }
        if (marked > 0) {
            bool open = shown.settings_open;
            // The mark depends on whether any change is still proposed, not on the two counts
            // being equal. A marked setting that is neither applied nor proposed lowers the first
            // number without holding the line back.
            Line line{"Setting changes", proposed == 0 ? LineMark::Done : LineMark::Waiting,
                      fmt::format("{} of {}", applied, marked)};
            line.detail_element = count_bar(applied, marked);
            line.toggle = open;
            // The groups are built only while the line is open, so a closed one costs nothing.
            if (open) line.below = setting_changes::build_groups(detail);
            lines.push_back(std::move(line));
        }
    }

    if (!detail.checks.empty()) {
        // The text is worked out once and used twice: as the line's plain detail and, unless it is
        // empty, under the pills.
        auto text = checks_text(detail.checks, building);
        Line line{"Checks", checks_mark(detail.checks, building), text};
        auto element = ui::div().flex_col().gap(ui::px(4)).child(check_pills(detail.checks));
        if (!text.empty())
            std::move(element).child(ui::div().text_size(12).text_color(colour::MUTED).child(ui::text(text)));
        line.detail_element = std::move(element);
        line.link = LineLink{LineLink::Open{Lens::Code, "Checks"}};
        lines.push_back(std::move(line));
    }

    // Counts what still needs the user, not all results, so the line goes away once the last one
    // has been reviewed.
    if (auto r = count_kind(needing, {RESULT}); r > 0)
        lines.push_back({"The results", LineMark::ToReview, fmt::format("{} to review", r), std::nullopt,
                         std::nullopt, LineLink{LineLink::Open{Lens::Results, "Review"}}});

    // A round that changed nothing says so, and isn't ready to merge as though it had a change.
    const bool unchanged = shown.changes && shown.changes->empty();
    // `unchanged` needs a loaded list that is empty. While `changes` is null neither this line nor
    // the next one shows, since nothing is known about the files yet.
    if (unchanged)
        lines.push_back({"The change", LineMark::Waiting, "No file changed in this round", std::nullopt,
                         std::nullopt, std::nullopt});

    if (const auto* files = shown.changes; files && !files->empty()) {
        // Two files with 10 lines added, 3 removed and one file unread give "2 files · +10 −3 · 1
        // unread". With nothing unread the last part is left out and the mark is Done.
        auto [added, removed] = tolvane::diff::totals(*files);
        auto unread = count_kind(needing, {FILE});
        auto text = fmt::format("{} · +{} \u2212{}", plural(files->size(), "file"), added, removed);
        if (unread > 0) text += fmt::format(" · {} unread", unread);
        lines.push_back({"The change", unread > 0 ? LineMark::ToReview : LineMark::Done, std::move(text),
                         std::nullopt, std::nullopt, LineLink{LineLink::Open{Lens::Code, "Read"}}});
    }

    auto [phrase, phrase_colour] = build_phrase(detail, building);
    // With no holds `build_phrase` has answered "ready to merge", which this replaces. When there
    // are holds their phrase stays, since it tells what the task is waiting for.
    if (unchanged && detail.merge_holds.empty()) {
        phrase = "no change to merge";
        phrase_colour = colour::AMBER;
    }
    return Lines{std::move(phrase), phrase_colour, std::move(lines)};
}

// Makes the whole panel anew on each call; `kept_build` is the way to avoid that on frames where
// nothing has changed.
std::optional<ui::AnyElement> build(const TaskDetail& detail, bool busy, const Shown& shown,
                                    const Actions& actions) {
    auto lines = build_lines(detail, busy, shown, actions);
    if (!lines) return std::nullopt;
    return panel(detail, std::move(lines->summary), lines->colour, std::move(lines->lines), actions);
}

namespace {

// What the build panel was built from, besides the detail of that load.
struct PanelFrom {
    // Stands for the whole detail: the detail isn't compared field by field, so a changed detail
    // has to come with a new load number.
    std::uint64_t load = 0;
    tolvane::models::TaskId task;
    bool busy = false;
    // Compared by value, because reviewing a thing changes the "to review" and "unread" counts
    // without a new load.
    std::vector<walk::Thing> needing;
    bool settings_open = false;
    // The changed files as the panel tells them: none until loaded, then their count and lines.
    std::optional<std::array<std::uint64_t, 3>> changes;
    // Compares all the fields. Anything else that `build` comes to read from outside the detail
    // needs a field here, or an outdated panel would go on being shown.
    bool operator==(const PanelFrom&) const = default;
};

// The same test that `build_lines` uses to pick a question, so this is true exactly when a task
// being built shows a question card.
bool question_open(const TaskDetail& detail) {
    return std::ranges::any_of(detail.questions, [](const auto& q) { return q.open && !q.answer; });
}

}  // namespace

// Owned by the caller through a shared pointer and made on first use. `builds` counts the real
// builds, which shows whether a frame reused the panel.
struct KeptPanel {
    semantics::BuiltRows<PanelFrom> panel;
    std::uint64_t builds = 0;
};

// Returns the panel made earlier if its `PanelFrom` equals the present one, and builds it anew
// otherwise. The caller passes the same `kept` on each frame; an empty pointer is filled in here.
std::optional<ui::AnyElement> kept_build(std::shared_ptr<KeptPanel>& kept, std::uint64_t load,
                                         const TaskDetail& detail, bool busy, const Shown& shown,
                                         const Actions& actions) {
    if (!kept) kept = std::make_shared<KeptPanel>();
    // Both paths build through this, so the count also includes panels that aren't kept.
    auto build_now = [&] {
        ++kept->builds;
        return build(detail, busy, shown, actions);
    };
    // A question's card is made by a callback whose inputs `PanelFrom` doesn't record, so equality
    // couldn't tell that the card had changed. Such a panel is built on each call, as is one with
    // load 0.
    if (load == 0 || question_open(detail)) {
        // Nothing kept stands for a later frame's panel.
        (void)kept->panel.frame(false);
        return build_now();
    }
    PanelFrom from{.load = load,
                   .task = detail.id,
                   .busy = busy,
                   .needing = shown.needing,
                   .settings_open = shown.settings_open,
                   .changes = std::nullopt};
    // A null list leaves `changes` empty, which differs from a loaded list without files, recorded
    // as {0, 0, 0}. The panel therefore changes when an empty list arrives.
    if (const auto* files = shown.changes) {
        auto [added, removed] = tolvane::diff::totals(*files);
        from.changes = std::array<std::uint64_t, 3>{files->size(), added, removed};
    }
    auto frame = kept->panel.frame(true);
    // The panel is the only row, so its index is fixed at 0. The first function tells whether the
    // kept one still holds, and the second makes a new one along with the inputs to remember for
    // it.
    auto element = frame.row(
        0, [&](const PanelFrom& was) { return was == from; },
        [&] {
            // `release` hands the element over to the shared pointer, so it has one owner at a
            // time before it is shared. "No panel" is stored as a null pointer. `from` is moved
            // away here, so it must not be read after this.
            std::optional<ui::AnyElement> made = build_now();
            return std::pair{made ? std::shared_ptr<ui::Element>(made->release()) : nullptr, std::move(from)};
        });
    // A null element means that `build` gave none, as for a task not in the building stage.
    if (!element) return std::nullopt;
    return ui::AnyElement(ui::Kept(std::move(element)));
}

// Accepts null, for a caller whose panel hasn't been asked for yet, and answers 0.
std::uint64_t panels_built(const KeptPanel* kept) {
    return kept ? kept->builds : 0;
}

// Applies to a plan in the planning stage that isn't approved yet. `drafts` is needed because a
// decision can be answered in the draft batch before the plan itself records a choice.
std::optional<Lines> draft_lines(const TaskDetail& detail, const std::vector<walk::Thing>& needing,
                                 std::span<const feedback_draft::DraftNote> drafts) {
    if (!detail.plan || detail.stage != TaskStage::Planning || detail.plan->approved) return std::nullopt;
    const auto& plan = *detail.plan;
    std::vector<Line> lines;
    if (!plan.decisions.empty()) {
        // Decision notes number from 1 while the list counts from 0, hence the `i + 1` below: a
        // note with number 1 answers `plan.decisions[0]`.
        auto queued = [&](std::size_t number) {
            return std::ranges::any_of(drafts, [&](const feedback_draft::DraftNote& d) {
                const auto* note = d.note.get_if<tolvane::engine::jobs::NewNote::Decision>();
                return note && note->number == number;
            });
        };
        std::uint64_t open = 0;
        // A decision is open when it has neither a recorded choice nor a queued note. Of three,
        // with one chosen and one queued, the line says "1 open".
        for (std::size_t i = 0; i < plan.decisions.size(); ++i)
            if (!plan.decisions[i].choice && !queued(i + 1)) ++open;
        lines.push_back({"Decisions", open > 0 ? LineMark::NeedsYou : LineMark::Done,
                         open > 0 ? fmt::format("{} open", open) : "All decided", std::nullopt, std::nullopt,
                         LineLink{LineLink::Open{Lens::Decisions, "Decide"}}});
    }
    // Counted outside the test for settings because the summary at the end needs it too; without
    // settings it is 0.
    auto undecided = static_cast<std::uint64_t>(
        std::count_if(plan.settings.begin(), plan.settings.end(), [](const auto& s) { return s.undecided; }));
    if (!plan.settings.empty())
        lines.push_back({"Setting changes", undecided > 0 ? LineMark::NeedsYou : LineMark::Done,
                         undecided > 0 ? fmt::format("{} to decide", undecided) : "All answered",
                         std::nullopt, std::nullopt, LineLink{LineLink::Open{Lens::Settings, "Decide"}}});
    // Choices between designs and single designs are counted together, as both are reviewed in the
    // same lens.
    if (auto d = count_kind(needing, {CHOICE, DESIGN}); d > 0)
        lines.push_back({"Designs", LineMark::ToReview, fmt::format("{} to review", d), std::nullopt,
                         std::nullopt, LineLink{LineLink::Open{Lens::Designs, "Review"}}});
    // This line is added in any case, so a draft's panel has at least one line. With three changes
    // unread it says "3 changes to read"; with none it gives the number of steps, such as "5
    // steps".
    auto e = count_kind(needing, {SUMMARY, ENTRY});
    lines.push_back(
        {"The plan", e > 0 ? LineMark::ToReview : LineMark::Done,
         e > 0 ? fmt::format("{} to read", plural(e, "change")) : plural(plan.steps_counted, "step"),
         std::nullopt, std::nullopt, LineLink{LineLink::Open{Lens::Plan, "Read"}}});
    // The phrase is written out because the plural falls in the middle: 1 gives "1 setting change
    // to decide" and 2 gives "2 setting changes to decide".
    if (undecided > 0)
        return Lines{fmt::format("{} setting change{} to decide", undecided, undecided == 1 ? "" : "s"),
                     colour::AMBER, std::move(lines)};
    return Lines{"ready to approve", colour::GREEN, std::move(lines)};
}

// The counterpart of `build` for the planning stage. It isn't kept between frames: the lines are
// worked out on each call.
std::optional<ui::AnyElement> draft(const TaskDetail& detail, const std::vector<walk::Thing>& needing,
                                    std::span<const feedback_draft::DraftNote> drafts,
                                    const Actions& actions) {
    auto lines = draft_lines(detail, needing, drafts);
    if (!lines) return std::nullopt;
    return panel(detail, std::move(lines->summary), lines->colour, std::move(lines->lines), actions);
}

namespace summary {

ui::AnyElement caption(std::string text) {
    return ui::div().text_size(11).font_weight(600).text_color(colour::DIM).child(ui::text(std::move(text)));
}

// The caveat is rendered as markdown, so it may take several lines. The row is therefore aligned
// to the top, and the 3 px above the icon bring it down towards the first line of text.
ui::AnyElement caveat_row(std::string_view caveat) {
    return ui::div()
        .flex_row()
        .items_start()
        .gap(ui::rem(0.5f))
        .child(ui::div().padding_top(ui::px(3)).child(icons::icon("icons/ask.svg", colour::MUTED, 12)))
        .child(ui::div().flex_1().flex_basis(ui::px(0)).min_width(ui::px(0)).child(
            markdown::render(caveat, colour::BODY)));
}

// None for an empty list, so the caption doesn't stand over nothing. The rows keep the order of
// the list.
std::optional<ui::AnyElement> caveats(const std::vector<std::string>& caveats) {
    if (caveats.empty()) return std::nullopt;
    auto column =
        ui::div().id("caveats").flex_col().gap(ui::rem(0.25f)).child(caption("CHECK BEFORE MERGING"));
    for (const auto& c : caveats) std::move(column).child(caveat_row(c));
    return column;
}

}  // namespace summary

}  // namespace tolvane_board::task_panel::progress
