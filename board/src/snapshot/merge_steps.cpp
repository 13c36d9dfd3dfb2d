/*
 * Words how a task's merge stands: a headline, three steps and who acts next. `merge_view` gives
 * up at once when there is no headline; otherwise `situation` sorts the recorded problem into one
 * that stops the merge now or one that is past. The steps are then built in order, since the
 * checks step reads the rebase step's state and the landing step reads both. A current problem can
 * stop a step, while a past one adds an "after ..." clause to a finished step or, for some
 * problems, a note.
 */
#include "snapshot/merge_steps.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "display.hpp"
#include "models/text.hpp"
#include "snapshot/rounds.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
using models::AgentState;
using models::JobKind;
using models::MergeProblem;
using models::TaskStage;

// "Passed" becomes "Passed, after ...", while an empty detail makes the clause the whole sentence,
// with a capital: "After ...".
void MergeStep::after(std::string_view clause) {
    detail = detail.empty() ? models::capitalized(clause) : fmt::format("{}, {}", detail, clause);
}

// Replaces the detail outright, so a clause added with `after` must come later or it is lost.
void MergeStep::stopped(std::string why, std::string text) {
    state = MergeStepState::Stopped;
    reason = std::move(why);
    detail = std::move(text);
}

// Three files read "a.cpp and 2 other files". The count is at least 2 in that form, so the plural
// fits.
std::string named(std::span<const std::string> files) {
    if (files.empty()) return "no files";
    if (files.size() == 1) return files[0];
    if (files.size() == 2) return fmt::format("{} and {}", files[0], files[1]);
    return fmt::format("{} and {} other files", files[0], files.size() - 1);
}

namespace {

std::string clock(models::Timestamp time) {
    // Rounded down to whole seconds, then shown as the machine's local time of day without a date,
    // as in "09:05".
    auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

// Later moves overwrite earlier ones, so a task that entered the stage twice gives its latest
// entry. This relies on the history being oldest first. None when it was never there.
std::optional<models::Timestamp> last_into(const models::Task& task, TaskStage stage) {
    std::optional<models::Timestamp> at;
    for (const auto& move : task.stage_history)
        if (move.to == stage) at = move.at;
    return at;
}

bool running_kind(const std::optional<AgentState>& agent, JobKind kind) {
    if (!agent) return false;
    const auto* running = std::get_if<AgentState::Running>(&agent->value);
    return running && running->kind == kind;
}

// Null both when there is no problem and when it is of another kind. The pointer leads into the
// optional passed in, so it is good only while that lives.
template <class T>
const T* problem_as(const std::optional<MergeProblem>& problem) {
    return problem ? std::get_if<T>(&problem->value) : nullptr;
}

std::string join(std::span<const std::string> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
    return out;
}

constexpr std::string_view RESTART =
    "Once it has, the merge starts again from the top by itself: you don't confirm it again.";

// ---- The merge view's parts, in the order `merge_view` puts them together.

// The headline of a task being merged or ready to be, or merged by a confirmed merge; none otherwise.
std::optional<std::string> headline(const models::Task& task, const models::Project& project,
                                    const std::optional<std::string>& waits_for) {
    const auto& main = project.main_branch;
    switch (task.stage) {
        case TaskStage::Building:
            // With a blocker there is no headline, and `merge_view` then shows no merge at all.
            if (models::merge_blocker(task, project.default_checks)) return std::nullopt;
            return fmt::format("Ready to merge into {}", main);
        case TaskStage::Merging: {
            auto text = fmt::format("Merging into {}", main);
            if (auto confirmed = last_into(task, TaskStage::Merging))
                text += fmt::format(" · you confirmed it at {}", clock(*confirmed));
            if (waits_for) text += fmt::format(" · waits for “{}” to merge first", *waits_for);
            return text;
        }
        case TaskStage::Done: {
            // A task that reached Done without passing through Merging had no confirmed merge to
            // tell of.
            auto confirmed = last_into(task, TaskStage::Merging);
            if (!confirmed) return std::nullopt;
            auto text = fmt::format("Merged into {}", main);
            if (auto merged = last_into(task, TaskStage::Done)) {
                text += fmt::format(" at {}", clock(*merged));
                // A merge 45 seconds after the confirmation reads "as soon as you confirmed it";
                // from 60 seconds on the elapsed time is spelled out.
                if (*merged - *confirmed >= std::chrono::seconds(60)) {
                    text += fmt::format(", {} after you confirmed it",
                                        tolvane::display::elapsed(*confirmed, *merged));
                } else {
                    text += ", as soon as you confirmed it";
                }
            }
            return text;
        }
        default:
            return std::nullopt;
    }
}

// Where the merge stands: the problem it is stopped on now, one recorded earlier that only tells how it
// got here, the job running, and how the last rebase went.
struct Situation {
    bool merging = false;
    bool failed_here = false;  // the merge's agent failed
    // At most one of these two is set, and both come from the task's single recorded problem.
    std::optional<MergeProblem> current;
    std::optional<MergeProblem> past;
    bool merge_running = false;
    bool resolve_running = false;
    bool rebased_onto = false;
    bool up_to_date = false;
};

Situation situation(const models::Task& task, const std::optional<AgentState>& agent) {
    Situation at;
    at.merging = task.stage == TaskStage::Merging;
    at.failed_here = agent && std::holds_alternative<AgentState::Failed>(agent->value) &&
                     std::get<AgentState::Failed>(agent->value).failure.stage == TaskStage::Merging;
    // A recorded problem is current only during Merging, and only while it is being fixed or the
    // merge's agent has failed. In every other case it goes to `past`.
    if (at.merging && task.merge_problem && (task.fixing_merge || at.failed_here))
        at.current = task.merge_problem;
    if (task.merge_problem && !at.current) at.past = task.merge_problem;
    at.merge_running = running_kind(agent, JobKind::Merge);
    at.resolve_running = running_kind(agent, JobKind::Resolve);
    // Without a recorded rebase both this and `up_to_date` are false, so neither may be read as
    // the opposite of the other.
    at.rebased_onto =
        task.merge_rebase && std::holds_alternative<models::MergeRebase::Onto>(task.merge_rebase->value);
    at.up_to_date =
        task.merge_rebase && std::holds_alternative<models::MergeRebase::UpToDate>(task.merge_rebase->value);
    return at;
}

// Up to date with the main branch.
MergeStep rebase_step(const models::Task& task, const std::string& main, const Situation& at) {
    MergeStep rebase{fmt::format("Up to date with {}", main)};
    // Current problems are tested before the stage and the recorded rebase, so a rebase recorded
    // earlier cannot make a stopped step look done.
    if (const auto* conflicts = problem_as<MergeProblem::Conflicts>(at.current)) {
        rebase.stopped(fmt::format("Conflicts with {}", main), fmt::format("in {}", named(conflicts->files)));
        // `named` spells out up to two files, so the full list is needed from three on, one path
        // to a line.
        if (conflicts->files.size() >= 3) {
            std::string list;
            for (std::size_t i = 0; i < conflicts->files.size(); ++i)
                list += (i ? "\n" : "") + conflicts->files[i];
            rebase.more = list;
        }
    } else if (problem_as<MergeProblem::Uncommitted>(at.current)) {
        rebase.stopped("Not rebased:", "the worktree has uncommitted changes");
    } else if (const auto* moving = problem_as<MergeProblem::MainKeptMoving>(at.current)) {
        rebase.stopped(fmt::format("{} kept moving:", models::capitalized(main)),
                       fmt::format("it moved on again each of the {} times it was checked", moving->times));
    } else if (task.stage == TaskStage::Building) {
        // Nothing has been tried yet, so the step says what will happen and keeps its initial
        // state.
        rebase.detail = fmt::format("Rebases onto {}'s latest, if {} has moved on", main, main);
    } else if (!task.merge_rebase) {
        if (task.stage == TaskStage::Done) {
            // Done without a record of how the rebase went, so no detail is claimed.
            rebase.state = MergeStepState::Done;
        } else if (at.merge_running) {
            // The merge job is running but has recorded no rebase yet, which is taken to mean it
            // is still at this step.
            rebase.state = MergeStepState::Running;
            rebase.detail = fmt::format("Rebasing onto {}'s latest", main);
        } else {
            rebase.detail = fmt::format("Rebases onto {}'s latest, if {} has moved on", main, main);
        }
    } else if (at.up_to_date) {
        rebase.state = MergeStepState::Done;
        rebase.detail = fmt::format("{} hadn't moved on", models::capitalized(main));
    } else if (const auto& onto = std::get<models::MergeRebase::Onto>(task.merge_rebase->value);
               onto.dropped_base) {
        // The user took the commit the task was made on off the main branch: it stays off.
        rebase.state = MergeStepState::Done;
        // Reached only with a recorded rebase that is not UpToDate. The `std::get` above takes it
        // to be Onto and would throw on a third kind, so a new kind needs its own branch before
        // it.
        rebase.detail = fmt::format(
            "{} no longer holds {}, the commit this task was made on: only the task's own commits were "
            "carried onto its latest",
            models::capitalized(main), onto.dropped_base->substr(0, 8));
    } else {
        rebase.state = MergeStepState::Done;
        rebase.detail = fmt::format("{} had moved on: rebased onto its latest", models::capitalized(main));
    }
    // How the step got here is told only once it is done. With conflicts behind it, the line reads
    // like "Main hadn't moved on, after the merge agent resolved conflicts in a.cpp".
    if (rebase.state == MergeStepState::Done) {
        if (const auto* conflicts = problem_as<MergeProblem::Conflicts>(at.past))
            rebase.after(
                fmt::format("after the merge agent resolved conflicts in {}", named(conflicts->files)));
        else if (problem_as<MergeProblem::Uncommitted>(at.past))
            rebase.after("after uncommitted changes in the worktree were seen to");
        else if (problem_as<MergeProblem::MainKeptMoving>(at.past))
            rebase.after(fmt::format("after {} had kept moving", main));
    }
    return rebase;
}

// The checks pass.
MergeStep checks_step(const models::Task& task, std::span<const CheckView> checks, const Situation& at,
                      const MergeStep& rebase) {
    MergeStep gate{"Checks pass"};
    bool none = checks.empty();
    // Separates checks that passed with no rebase recorded, those whose results still held because
    // nothing moved, and those run again after a rebase.
    auto passed_text = [&]() -> std::string {
        if (!task.merge_rebase) return "Passed";
        return at.up_to_date ? "Passed on this work already" : "Passed again on the rebased work";
    };
    bool any_running = std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.running; });
    if (task.stage == TaskStage::Building) {
        gate.detail = none ? "It has no checks" : "Run again, if it's rebased";
    } else if (task.stage == TaskStage::Done) {
        gate.state = MergeStepState::Done;
        gate.detail = none ? "It has no checks" : passed_text();
    } else if (any_running) {
        gate.state = MergeStepState::Running;
        // Of three checks with one passed, one running and one not begun, the line counts "1 of 3"
        // and names the first two; the one not begun is not named.
        auto finished = std::count_if(checks.begin(), checks.end(), [](const auto& c) { return c.finished; });
        gate.detail = fmt::format("Running{}, {} of {}", at.rebased_onto ? " again on the rebased work" : "",
                                  finished, checks.size());
        for (const auto& c : checks) {
            if (c.running)
                gate.detail += fmt::format(" · {} running", c.name);
            else if (c.finished)
                gate.detail += fmt::format(" · {} {}", c.name, c.passed ? "passed" : "failed");
        }
    } else if (rebase.state == MergeStepState::Stopped) {
        // Tested before the failures below, so while the rebase is stopped, failed results on the
        // unrebased work do not stop this step too.
        gate.detail = none ? "It has no checks" : "Run again, once it's rebased";
    } else {
        std::vector<std::string> failed;
        std::uint64_t findings = 0;
        for (const auto& c : checks) {
            // A check that has not finished is no failure; it is left for the "To run" wording
            // below.
            if (c.finished && !c.passed && !c.running) {
                failed.push_back(c.name);
                findings += c.findings.size();
            }
        }
        if (!failed.empty()) {
            // Two failed checks with 2 and 1 findings after a rebase give the reason "lint, tests
            // failed" and the detail "on the rebased work · 3 findings".
            std::string detail = at.rebased_onto ? "on the rebased work" : "";
            if (findings > 0) {
                if (!detail.empty()) detail += " · ";
                detail += fmt::format("{} {}", findings, findings == 1 ? "finding" : "findings");
            }
            gate.stopped(fmt::format("{} failed", join(failed)), detail);
            // Set beside the stopped state, since `stopped` does not touch it.
            gate.checks_failed = true;
        } else if (rebase.state == MergeStepState::Done) {
            // True for an empty list as well, which is why `none` is tested before it.
            bool all = std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.passed; });
            if (none) {
                gate.state = MergeStepState::Done;
                gate.detail = "It has no checks";
            } else if (all) {
                gate.state = MergeStepState::Done;
                gate.detail = passed_text();
            } else {
                // Nothing failed, yet not everything passed, so some checks still have no result.
                gate.detail = "To run on the rebased work";
            }
        } else {
            gate.detail = none ? "It has no checks" : "Run again, if it's rebased";
        }
    }
    // Only a finished step mentions the earlier failure; a step stopped again speaks of the
    // present one.
    if (gate.state == MergeStepState::Done)
        if (const auto* failed = problem_as<MergeProblem::ChecksFailed>(at.past))
            gate.after(fmt::format("after the merge agent saw to {} failing", join(failed->checks)));
    return gate;
}

// Bytes as people read them: "1.0 GiB", "50 MiB", "900 KiB".
std::string size_words(std::uint64_t bytes) {
    constexpr double KIB = 1024.0, MIB = KIB * 1024, GIB = MIB * 1024;
    const auto b = static_cast<double>(bytes);
    // The largest unit that fits is used: 1572864 bytes read "1.5 MiB" and 921600 bytes "900 KiB".
    // Below one MiB there are no decimals.
    if (b >= GIB) return fmt::format("{:.1f} GiB", b / GIB);
    if (b >= MIB) return fmt::format("{:.1f} MiB", b / MIB);
    return fmt::format("{:.0f} KiB", b / KIB);
}

// On the main branch.
MergeStep landing_step(const models::Task& task, const models::Project& project, const Situation& at,
                       const MergeStep& rebase, const MergeStep& gate) {
    const auto& main = project.main_branch;
    bool squash = project.merge == models::MergeStyle::Squash;
    std::string phrase = squash ? "one squashed commit" : "with the commits it was built in";
    MergeStep merge{fmt::format("On {}", main)};
    // Uncommitted changes in the checkout stop this step whatever the two before it say.
    if (const auto* dirty = problem_as<MergeProblem::CheckoutDirty>(at.current)) {
        merge.stopped("Not merged:", fmt::format("your checkout of {} has uncommitted changes", main));
        merge.more = dirty->path;
    } else if (task.stage == TaskStage::Done) {
        merge.state = MergeStepState::Done;
        // With a commit the line reads "01234567, one squashed commit"; without one the manner of
        // merging stands alone as a sentence.
        merge.detail = task.merge_commit
                           ? fmt::format("{}, {}", snapshot::first_bytes(*task.merge_commit, 8), phrase)
                           : (squash ? "As one squashed commit" : "With the commits it was built in");
        if (problem_as<MergeProblem::CheckoutDirty>(at.past))
            merge.after(fmt::format("after your checkout of {} had uncommitted changes", main));
    } else if (rebase.state == MergeStepState::Done && gate.state == MergeStepState::Done &&
               at.merge_running) {
        // A running merge job alone is not enough, because the same job also covers the two steps
        // before. Both must be done first.
        merge.state = MergeStepState::Running;
        merge.detail = fmt::format("Merging into {}", main);
    } else if (gate.state == MergeStepState::Stopped) {
        merge.detail = "Once the checks pass";
    } else {
        merge.detail = squash ? "As one squashed commit" : "With the commits it was built in";
    }
    // Large files are named before they land, where the user can still keep them out.
    if (task.worktree && !task.worktree->large_files.empty() && task.stage != TaskStage::Done) {
        // Comes after the branches above because it adds to their detail: "As one squashed commit,
        // bringing 1 large file: a.bin".
        const auto& large = task.worktree->large_files;
        std::vector<std::string> paths;
        std::string list;
        for (const auto& [path, size] : large) {
            paths.push_back(path);
            list += fmt::format("{}{} ({})", list.empty() ? "" : "\n", path, size_words(size));
        }
        merge.after(fmt::format("bringing {} large {}: {}", large.size(),
                                large.size() == 1 ? "file" : "files", named(paths)));
        // When the checkout is dirty `more` already holds its path, which is kept in place of the
        // list.
        if (!merge.more) merge.more = std::move(list);
    }
    return merge;
}

// Who acts next on a merge in progress: its failed agent, the user's answer, or the merge agent seeing
// to the problem; none while nothing waits on anyone.
std::optional<MergeWho> who_acts(const models::Task& task, const std::optional<AgentState>& agent,
                                 const Situation& at) {
    if (!at.merging) return std::nullopt;
    std::optional<std::string> other;
    if (const auto* o = problem_as<MergeProblem::Other>(at.current)) other = o->text;
    // Comes first, so a failed agent is reported even while a question is open. `failed_here`
    // already proves that the agent is set and Failed, so reading it here cannot throw.
    if (at.failed_here) return AgentFailed{std::get<AgentState::Failed>(agent->value).failure.error};
    // The user's answer is needed before the merge agent can be said to act, so this precedes the
    // agent's lines.
    if (task.open_question()) return WaitsForAnswer{other};
    // No one is working on a problem, so there is nobody to name.
    if (!task.fixing_merge) return std::nullopt;
    bool conflicts = problem_as<MergeProblem::Conflicts>(at.current) != nullptr;
    bool dirty = problem_as<MergeProblem::CheckoutDirty>(at.current) != nullptr;
    std::string text;
    // A dirty checkout gets its own wording because the user can clear it as well as the agent.
    auto stash = [](std::string_view who) {
        return fmt::format(
            "Commit or stash them there. The merge agent {} too; the merge starts again by itself "
            "once it has.",
            who);
    };
    // The two halves differ in whether the agent is at work now or takes it up next. A problem
    // that is neither conflicts nor a dirty checkout gets the general wording.
    if (at.resolve_running) {
        text = conflicts ? fmt::format("The merge agent is resolving the conflicts. {}", RESTART)
               : dirty   ? stash("is seeing to it")
                         : fmt::format("The merge agent is seeing to it. {}", RESTART);
    } else {
        text = conflicts ? fmt::format("The merge agent resolves the conflicts next. {}", RESTART)
               : dirty   ? stash("sees to it next")
                         : fmt::format("The merge agent sees to it next. {}", RESTART);
    }
    return AgentLine{std::move(text), other};
}

}  // namespace

std::optional<MergeView> merge_view(const models::Task& task, const models::Project& project,
                                    const std::optional<AgentState>& agent, std::span<const CheckView> checks,
                                    const std::optional<std::string>& waits_for) {
    auto title = headline(task, project, waits_for);
    if (!title) return std::nullopt;
    MergeView view;
    view.headline = std::move(*title);
    auto at = situation(task, agent);
    // The order is fixed: the checks step reads `rebase`, and the landing step reads `rebase` and
    // `gate`.
    auto rebase = rebase_step(task, project.main_branch, at);
    auto gate = checks_step(task, checks, at, rebase);
    auto merge = landing_step(task, project, at, rebase, gate);
    // Moved from only here, after the last step has read the first two.
    view.steps = {std::move(rebase), std::move(gate), std::move(merge)};
    view.who = who_acts(task, agent, at);
    // A problem of this kind belongs to none of the three steps, so a finished merge tells it as a
    // note. While merging, `who_acts` carries the text instead.
    if (task.stage == TaskStage::Done)
        if (const auto* o = problem_as<MergeProblem::Other>(at.past)) view.note = o->text;
    return view;
}

}  // namespace tolvane_board::snapshot
