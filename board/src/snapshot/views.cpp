/*
 * Copies a task's model data into plain view structs and then selects among those views. The
 * selections read only built views: first_open_finding and find_finding walk the findings that
 * check_view collected, so a check whose result is not Passed offers them nothing. A finding is
 * identified by check name, run time and a number from 1, which check_view assigns and
 * find_finding compares. The functions keep no state between calls and leave the task unchanged.
 */
#include "snapshot/views.hpp"

#include <algorithm>

#include "display.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
namespace display = tolvane::display;

RelatedTask related(const TaskId& id, std::span<const Task> tasks) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
    // An unknown id still yields an entry, so callers can show it. The empty stage is the reliable
    // sign, since a real task could carry the same title.
    if (it == tasks.end()) return RelatedTask{"(missing)", id, std::nullopt};
    return RelatedTask{it->title, id, it->stage};
}

CheckView check_view(const models::CheckDefinition& check, std::uint8_t origin,
                     const std::optional<models::CheckResult>& result, const Task* task) {
    CheckView view;
    auto status = display::check_status(result);
    view.name = check.name;
    view.origin = origin;
    view.description = display::describe_check(check);
    view.mark = std::string(status.mark);
    view.status = status.text;
    // Without a result, or with one of a kind not handled below, passed, running and finished all
    // stay false.
    if (result) {
        if (result->is<models::CheckResult::Running>()) view.running = true;
        if (const auto* passed = result->get_if<models::CheckResult::Passed>()) {
            view.passed = true;
            view.finished = true;
            if (task) {
                for (std::size_t k = 0; k < passed->findings.size(); ++k) {
                    const auto& f = passed->findings[k];
                    // A finding is named by its run's completion time, as the engine resolves it.
                    FindingRef ref{check.name, passed->completed_at, k + 1};
                    // The state must be looked up before the next statement moves ref into the
                    // view.
                    auto state = task->finding_state(ref, f);
                    view.findings.push_back(FindingView{std::move(ref), f.summary, f.detail, f.path, f.line,
                                                        f.severity, f.blocking, state});
                }
            }
        }
        if (const auto* failed = result->get_if<models::CheckResult::Failed>()) {
            view.finished = true;
            for (auto line : display::last_lines(failed->output, 12)) view.output.emplace_back(line);
        }
        // A skipped check counts as passed only if it is optional; finished stays false either
        // way.
        if (result->is<models::CheckResult::Skipped>()) view.passed = check.optional;
    }
    view.check = check;
    return view;
}

ItemView item_view(std::uint64_t number, const models::WorkItem& item) {
    ItemView view;
    view.id = models::ItemId::feedback_item(number).text();
    view.said = display::item_said(item);
    if (item.anchor) {
        view.place = display::anchor_place(*item.anchor);
        // Only these two anchor kinds supply a picture; any other anchor sets just the place.
        if (const auto* preview = std::get_if<models::PreviewAnchor>(&*item.anchor)) {
            view.picture = preview->screenshot.file;
        } else if (const auto* design = std::get_if<models::Boxed<models::DesignNoted>>(&*item.anchor)) {
            view.picture = (*design)->screenshot.file;
        }
    }
    view.reason = item.reason;
    view.reply = item.reply;
    view.status = item.status;
    return view;
}

std::vector<AttachmentView> attachment_views(std::span<const models::Attachment> attachments,
                                             const Task& task) {
    std::vector<AttachmentView> out;
    for (const auto& a : attachments) {
        AttachmentView view{a.name, display::file_size(a.size), std::nullopt};
        // The answer is an index from 0: with two questions, 0 and 1 find their text, while 2
        // leaves the question empty.
        if (a.answer && *a.answer < task.questions.size()) view.question = task.questions[*a.answer].question;
        out.push_back(std::move(view));
    }
    return out;
}

std::optional<FindingRef> first_open_finding(std::span<const CheckView> checks,
                                             const std::function<bool(const FindingRef&)>& said) {
    for (const auto& check : checks)
        for (const auto& f : check.findings)
            if (f.state == FindingState::Open && !said(f.finding)) return f.finding;
    return std::nullopt;
}

// The result points into the checks passed in, so it is valid only while they live and their
// findings are not changed.
const FindingView* find_finding(std::span<const CheckView> checks, const FindingRef& ref) {
    for (const auto& check : checks)
        for (const auto& f : check.findings)
            if (f.finding.check == ref.check && f.finding.number == ref.number && f.finding.run == ref.run)
                return &f;
    return nullptr;
}

std::vector<std::pair<std::uint64_t, bool>> settle_all(std::span<const SuggestionView> suggestions,
                                                       bool answer, bool with_covered) {
    std::vector<std::pair<std::uint64_t, bool>> out;
    for (const auto& s : suggestions) {
        if (s.decision != UNDECIDED) continue;
        bool covered = std::holds_alternative<CoveredChange>(s.change);
        if (covered && !with_covered) continue;
        // With undecided 1, accepted 2 and undecided covered 3, answering yes gives (1, true),
        // plus (3, false) if with_covered is set.
        out.emplace_back(s.number, covered ? false : answer);
    }
    return out;
}

}  // namespace tolvane_board::snapshot
