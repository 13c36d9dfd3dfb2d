/*
 * Turns a task's stage, plan and stage history into the row of chapter tabs, and answers a task
 * detail's questions about where notes attach and what results and findings exist. `chapters`
 * works from its arguments alone, with the helpers above it supplying dates, counts and the
 * description's first line. The `TaskDetail` methods read the detail's own fields and change
 * nothing. `spot_target` turns a place on screen into a target to keep with a note, and
 * `note_spot` goes the other way, using `spot_text` to check that the quoted words are still
 * there.
 */
#include "snapshot/chapters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "markdown/markdown.hpp"
#include "snapshot/detail.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/rounds.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;

std::string_view chapter_label(Chapter chapter) {
    switch (chapter) {
        case Chapter::Task:
            return "Task";
        case Chapter::Plan:
            return "Plan";
        case Chapter::Build:
            return "Build";
        case Chapter::Merge:
            return "Merge";
    }
    // Reached only by a value outside the enumerators, since the switch has no default.
    return "";
}

namespace {

constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "3 Mar" of the UTC date.
std::string utc_date(models::Timestamp time) {
    using namespace std::chrono;
    // Flooring to whole days is needed because `year_month_day` is built from a day count; it also
    // puts times before 1970 on the right day, where truncation would round them up to the next.
    year_month_day ymd{floor<days>(time)};
    return fmt::format("{} {}", static_cast<unsigned>(ymd.day()),
                       MONTHS[static_cast<unsigned>(ymd.month()) - 1]);
}

// The last matching move in stored order wins, so a task sent back to Planning shows its latest
// entry there. Empty if the history has no move into `stage`.
std::optional<models::Timestamp> last_into(const models::Task& task, TaskStage stage) {
    std::optional<models::Timestamp> at;
    for (const auto& move : task.stage_history)
        if (move.to == stage) at = move.at;
    return at;
}

std::optional<std::string> date_of(std::optional<models::Timestamp> time) {
    if (!time) return std::nullopt;
    return utc_date(*time);
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Blank lines are skipped, so "\n  Fix it\r\nmore" gives "Fix it". The `<=` admits `at ==
// text.size()`, which happens for empty text or after a final newline; `substr` is still valid
// there and yields an empty line, and the loop then breaks.
std::string first_text_line(std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto trimmed = trim(line);
        if (!trimmed.empty()) return std::string(trimmed);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return "No description";
}

}  // namespace

// Tabs come out in the order Task, Plan, Build, Merge, and later ones appear as the stage reaches
// them. A cancelled task keeps just the Task tab, plus Merge if a `merge` view is passed.
std::vector<ChapterView> chapters(const models::Task& task, const std::string& main_branch,
                                  const std::optional<MergeView>& merge) {
    std::vector<ChapterView> out;
    auto stage = task.stage;
    out.push_back(ChapterView{Chapter::Task, first_text_line(task.description), utc_date(task.created_at),
                              stage == TaskStage::Backlog || stage == TaskStage::Cancelled});

    bool past_backlog = stage == TaskStage::Planning || stage == TaskStage::Building ||
                        stage == TaskStage::Merging || stage == TaskStage::Done;
    if (past_backlog) {
        // The text stands while the task has no plan; otherwise it becomes, say, "Draft · 1 step ·
        // 2 decisions", with the decisions left out when there are none.
        ChapterView plan{Chapter::Plan, "Being written", std::nullopt, stage == TaskStage::Planning};
        if (task.plan) {
            const auto& p = *task.plan;
            plan.text = fmt::format("{} · {}", p.approved_at ? "Approved" : "Draft",
                                    counted(p.step_count(), "step", "steps"));
            if (!p.decisions.empty())
                plan.text += " · " + counted(p.decisions.size(), "decision", "decisions");
        }
        // An approved plan is dated by its approval; a draft or missing plan falls back to the
        // last move into Planning.
        plan.when = task.plan && task.plan->approved_at ? date_of(task.plan->approved_at)
                                                        : date_of(last_into(task, TaskStage::Planning));
        out.push_back(std::move(plan));
    }

    if (stage == TaskStage::Building || stage == TaskStage::Merging || stage == TaskStage::Done) {
        std::string text;
        if (task.plan) {
            auto [done, steps] = task.plan->progress();
            text = fmt::format("{} of {}", done, counted(steps, "step", "steps"));
        }
        if (!task.presented.empty()) text = fmt::format("{} · {} shown", text, task.presented.size());
        // Build is also the current tab of a Done task, which is why the Merge tabs below are not
        // current at that stage.
        out.push_back(ChapterView{Chapter::Build, std::move(text),
                                  date_of(last_into(task, TaskStage::Building)),
                                  stage == TaskStage::Building || stage == TaskStage::Done});
    }

    std::optional<std::string> merge_when;
    // Looks up the present stage, so the date is when merging began or, once Done, when the task
    // finished. At other stages a Merge tab has no date.
    if (stage == TaskStage::Merging || stage == TaskStage::Done) merge_when = date_of(last_into(task, stage));
    // A merge view, when given, takes precedence and supplies the headline at any stage; the
    // branches below word the tab from the task itself.
    if (merge) {
        out.push_back(ChapterView{Chapter::Merge, merge->headline, merge_when, stage == TaskStage::Merging});
    } else if (stage == TaskStage::Merging) {
        // `conflict` matters only while `fixing_merge` is set; without that flag the tab reads as
        // an ordinary merge in progress.
        std::string text = task.fixing_merge
                               ? (task.conflict ? fmt::format("Resolving conflicts with {}", main_branch)
                                                : "Seeing to what stopped the merge")
                               : fmt::format("Merging into {}", main_branch);
        out.push_back(ChapterView{Chapter::Merge, std::move(text), merge_when, true});
    } else if (stage == TaskStage::Done) {
        std::string text = task.merge_commit
                               ? fmt::format("Into {} as {}", main_branch, first_bytes(*task.merge_commit, 8))
                               : fmt::format("Into {}", main_branch);
        out.push_back(ChapterView{Chapter::Merge, std::move(text), merge_when, false});
    }
    return out;
}

// ---- TaskDetail's questions about spots, results and findings

std::optional<std::string> TaskDetail::spot_text(const notes::Spot& spot) const {
    using K = notes::Spot::Kind;
    // What the number means depends on the kind: demonstrations and designs count from 1, captions
    // and plan entries from 0, and a suggestion is found by its own `number`, not its position.
    // The `n >= 1` tests keep `n - 1` from wrapping around on 0.
    auto n = spot.number;
    switch (spot.kind) {
        case K::Summary:
            if (plan) return plan->summary;
            return std::nullopt;
        case K::Demonstration:
            if (plan && n >= 1 && n <= plan->demonstrations.size()) return plan->demonstrations[n - 1];
            return std::nullopt;
        case K::BuildSummary:
            return build_summary;
        case K::Caption:
            if (n < presented.size()) return presented[n].caption;
            return std::nullopt;
        case K::TextCaption:
            if (n < presented_text.size()) return presented_text[n].caption;
            return std::nullopt;
        case K::Suggestion:
            for (const auto& s : suggestions)
                if (s.number == n) return markdown::plain(markdown::inline_spans(s.reason));
            return std::nullopt;
        case K::DesignNote:
            if (plan && n >= 1 && n <= plan->designs.size()) return plan->designs[n - 1].note;
            return std::nullopt;
        case K::Entry: {
            if (!plan || n >= plan->entries.size()) return std::nullopt;
            const auto& entry = plan->entries[n];
            if (const auto* step = std::get_if<StepEntry>(&entry)) return step->title;
            if (const auto* heading = std::get_if<HeadingEntry>(&entry)) return heading->text;
            // A paragraph of one block is shown, and marked, as its words read.
            const auto& text = std::get<ParagraphEntry>(entry).text;
            if (auto spans = markdown::one_paragraph(text)) return markdown::plain(*spans);
            return text;
        }
        // Exists just for a step whose description is a single paragraph; a heading, a plain
        // paragraph or a longer description has no details text, so a note can't be matched to it
        // here.
        case K::Details: {
            if (!plan || n >= plan->entries.size()) return std::nullopt;
            const auto* step = std::get_if<StepEntry>(&plan->entries[n]);
            if (!step) return std::nullopt;
            auto spans = markdown::one_paragraph(step->description);
            if (!spans) return std::nullopt;
            return markdown::plain(*spans);
        }
    }
    return std::nullopt;
}

// A spot with a `place` becomes a text target; any other is read as an index into the plan's
// entries and must be in range. A plan target also carries the step's number when the entry is a
// step. `quote` is moved in the first return only if that return is taken, so it is intact for the
// second.
std::optional<notes::NoteTarget> TaskDetail::spot_target(const notes::Spot& spot, std::string quote) const {
    if (auto place = spot.place()) return notes::NoteTarget{notes::TextTarget{*place, std::move(quote)}};
    if (!plan || spot.number >= plan->entries.size()) return std::nullopt;
    std::optional<std::uint64_t> step;
    if (const auto* s = std::get_if<StepEntry>(&plan->entries[spot.number])) step = s->number;
    return notes::NoteTarget{notes::PlanTarget{spot.number, step, std::move(quote)}};
}

// A plan target keeps the entry but not whether the quote came from its title or its details, so
// both are tried, title first, and the title wins if both contain it. Empty when the words are no
// longer found, for instance after the plan was rewritten; an empty quote matches the first
// candidate that has text.
std::optional<notes::Spot> TaskDetail::note_spot(const notes::NoteTarget& target) const {
    std::vector<notes::Spot> candidates;
    std::string_view quote;
    if (const auto* p = std::get_if<notes::PlanTarget>(&target.value)) {
        candidates = {notes::Spot::entry(p->entry), notes::Spot::details(p->entry)};
        quote = p->quote;
    } else if (const auto* t = std::get_if<notes::TextTarget>(&target.value)) {
        candidates = {notes::Spot::of(t->place)};
        quote = t->quote;
    } else {
        return std::nullopt;
    }
    for (const auto& spot : candidates) {
        auto text = spot_text(spot);
        if (text && markdown::as_written(*text).find(quote) != std::string::npos) return spot;
    }
    return std::nullopt;
}

// Demonstration numbers whose presented files include exactly this path, ascending and without
// repeats. Sorting must come before `unique`, which drops only adjacent duplicates: 3, 1, 3
// becomes 1, 3, 3 and then 1, 3.
std::vector<std::uint64_t> TaskDetail::results_showing(std::string_view path) const {
    std::vector<std::uint64_t> out;
    for (const auto& shot : presented) {
        if (!shot.demonstration) continue;
        if (std::find(shot.files.begin(), shot.files.end(), path) != shot.files.end())
            out.push_back(*shot.demonstration);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Findings still Open or Sent that name both a path and a line, since without both there is no
// line to show them at. They keep the order of the checks and of the findings within each.
std::vector<LineFinding> TaskDetail::line_findings() const {
    std::vector<LineFinding> out;
    for (const auto& check : checks)
        for (const auto& f : check.findings) {
            if (f.state != FindingState::Open && f.state != FindingState::Sent) continue;
            if (!f.path || !f.line) continue;
            out.push_back(LineFinding{*f.path, f.summary, *f.line, f.severity});
        }
    return out;
}

}  // namespace tolvane_board::snapshot
