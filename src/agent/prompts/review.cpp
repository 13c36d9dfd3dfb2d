/*
 * Builds the reviewer's and the design critic's prompts, and the planner's follow-up turn, each as
 * one string that grows from top to bottom. The opening is formatted first; helpers then take that
 * string by reference and append a headed section, or return early when there is nothing to show.
 * Sections usually open with a newline and close with one, so a blank line falls between them
 * whichever are left out.
 */
#include "agent/prompts/review.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "agent/prompts/shared.hpp"
#include "display.hpp"
#include "engine/designs.hpp"
#include "models/design.hpp"
#include "models/text.hpp"
#include "preview/servers/environment.hpp"

namespace tolvane::agent::prompt {

using models::trim;

namespace {

// Has four placeholders, filled in order with the project's name, the focus, the preview note or
// nothing, and the focus again. It's formatted through `fmt::runtime`, so a placeholder added
// without an argument throws when the prompt is built instead of failing to compile, and a literal
// brace must be doubled.
constexpr std::string_view REVIEW_OPENING =
    "You're a reviewer working for Tolvane, a task board, in the {} repository. Review the changes made for "
    "the task below, looking for {}.\n\nYou may read files in the task's worktree, and run commands that "
    "only read, one at a time (no chaining, pipes or redirection): ls, cat, grep, rg, find and the like, and "
    "git log, show, diff or blame, to understand the changes. You can't change files or run anything else, "
    "such as the tests: the task's checks run those.{}\n\nWhen you've decided, call the `submit_review` tool "
    "once, with a short `summary` of the changes as far as {} go, and each thing you found as a finding of "
    "its own, most important first. Each finding has a severity (high, medium or low), says whether it "
    "blocks the merge, and gives the file and line it's about when it's about one; a missing test or a point "
    "about the design may have neither. Sort what you find strictly. Anything you'd want fixed before this "
    "merges blocks, however small: the review fails while any finding blocks. The build agent fixes those "
    "and the review runs again, so name every such problem now rather than leaving some for the next review. "
    "A finding that doesn't block is only for what's truly optional: a choice you'd be content to see merged "
    "as it is, which the user might still want to know of. Leave out style a linter would catch, matters of "
    "taste, and cases too unlikely to matter. Most reviews have no findings that don't block. Then end your "
    "turn.\n";
// Follows straight on from a full stop in the opening, hence the leading space. It points to the
// section that `TRYING_HEAD` starts, so both must hang on the same `preview` flag.
constexpr std::string_view PREVIEW_NOTE =
    " You may try them out in the task's preview, though: see Trying the changes out, below.";
constexpr std::string_view ANSWERS_HEAD =
    "\n## The agents' questions and the user's answers\n\nThe user decided these when asked, so they're part "
    "of the task. They hold over the plan, the feedback that led to a question and the last review's "
    "findings: don't raise as a finding what an answer settled, even one that still stands.\n\n";
constexpr std::string_view SERVICES_HEAD =
    "\n## Services\n\nTolvane runs these for each worktree, each with a port of its own, which setup, the "
    "checks and the build agent are told. Code that reads that variable is how the project reaches its "
    "worktree's own service, so it isn't stray tooling: don't raise it as one.\n\n";
// Ends without a newline because the caller carries the paragraph on, with a sentence on designs
// when it applies and then the list of servers.
constexpr std::string_view TRYING_HEAD =
    "\n## Trying the changes out\n\nThe project's servers run from the task's worktree, and you have a "
    "browser page on them, the one the user sees too. `start_servers` starts them and gives their addresses; "
    "`open` shows one; `read` outlines the page, with a ref for each element you can act on; `click`, `type` "
    "and `press` act on it; `wait_for` waits for text; `screenshot` shows you how it looks; and `fill_login` "
    "fills the project's development login into a field, to sign in. Where the changes affect what users see "
    "or do, try them this way, as a user would, beside reading the diff, and report what doesn't work as "
    "findings, saying what you did and what happened.";
constexpr std::string_view DESIGNS_HEAD =
    "\n## Designs\n\nThe plan was approved with designs of the screens it builds. The build agent"
    " was told to build to them with the project's own components, and to say where it departed from them "
    "when it presented each screen. Read each design's drawing and the screenshots presented for it, and "
    "compare them. A departure the build agent didn't explain is something to fix, so it fails the review; "
    "one it explained is for the user to judge, so it's non-blocking.\n";
// Tells the reviewer to treat findings by what became of them, which it learns from the words in
// brackets that `finding_fate` puts after each. If those words change, this has to still match
// them.
constexpr std::string_view LAST_REVIEW_HEAD =
    "\n## The last review"
    "\n\nThis review ran on the task before and found what's below. The build agent has worked since. Don't "
    "raise again what the user dismissed. Raise again, as findings of this review, any of the rest that "
    "still stand, and say in your summary which of them the changes now resolve.\n\n";
// Has one placeholder, the project's name, and goes through `fmt::runtime` too, so any other brace
// in the text would be read as formatting.
constexpr std::string_view CRITIC_OPENING =
    "You're a design critic working for Tolvane, a task board, on one task in the {} repository. A planning "
    "agent drew the screens this task's draft plan will build; before the user sees the plan, you critique "
    "them. You start cold: you have the task, the plan and the designs, and none of the planner's reasoning, "
    "so judge what's drawn, not what was meant.\n\nYour job is to find what's wrong, not to confirm what's "
    "right. Look for:\n\n- What the task asks that no design shows, and states not drawn: empty (nothing "
    "yet), everyday, failing (and its way out), working (an agent or a job mid-run), a narrow window\n- "
    "Elements whose meaning the user couldn't say in a sentence, and copy explaining what grouping, order or "
    "an icon should carry\n- What breaks at real sizes: long names, many rows, nothing at all\n- A failure "
    "with no way out, and controls with nothing to say what they do\n- Inconsistency with the rest of the "
    "app's screens and its own conventions\n- Anything the plan's steps build that its designs contradict\n- "
    "What isn't justified: every element, state, control and line of copy should trace to what the task "
    "asks, what the user said (in its description, their feedback or their answers to its decisions), or a "
    "technical constraint. Flag anything added beyond those (a feature, a setting, a summary panel, a "
    "decorative stat or badge) as a finding of its own, saying what it isn't justified by\n- AI tells: what "
    "makes a screen look generated rather than designed, such as gradient or glass backgrounds, emoji used "
    "as icons, a card around everything, everything centred, hero headings and marketing copy on a working "
    "screen, filler words (seamless, effortless, powerful, unlock), invented numbers or testimonials, and "
    "looks that ignore the app's own\n\nLeave taste alone. Mark a finding blocking when the planner must fix "
    "it before the user sees the plan. Give each finding the design's folder and page as its `path`.\n";

// Gives a whole sentence, full stop included, as the caller sets it in the middle of a paragraph.
// With no `default`, a compiler that warns of unhandled enumerators points out a new one here.
std::string_view blocks_rule(models::Blocks blocks) {
    switch (blocks) {
        case models::Blocks::Never:
            return "Nothing you find blocks the merge: the review only informs.";
        case models::Blocks::High:
            return "Findings of high severity block the merge; others don't.";
        case models::Blocks::HighAndMedium:
            return "Findings of high or medium severity block the merge; low ones don't.";
        case models::Blocks::Any:
            return "Every finding blocks the merge.";
        // There's no rule by severity to state: the reviewer's own word on each finding counts, as
        // the opening describes. The caller leaves the section out for this value, so the empty
        // result isn't printed.
        case models::Blocks::Reviewers:
            break;
    }
    return {};
}

std::string_view finding_fate(models::FindingState state, const models::Finding& finding) {
    switch (state) {
        case models::FindingState::Open:
            return finding.blocking ? "it blocked the merge" : "the user hasn't acted on it";
        case models::FindingState::Sent:
            return "the user passed it on to the build agent to fix";
        case models::FindingState::Fixed:
            return "the build agent says it fixed it";
        case models::FindingState::Dismissed:
            return "the user dismissed it as not worth fixing";
    }
    return {};
}

// Lists each design to be built with its drawings, then the screenshots that belong to it. The two
// are tied by the demonstration number: a design with demonstration 2 gets every presented item
// whose demonstration is 2, each on its own line. The design's printed number is the one
// `built_designs` returns, not a count of this loop.
void designs_section(std::string& out, const models::Task& task, const models::Plan& plan,
                     const ReviewDesigns& designs) {
    auto built = models::built_designs(plan.designs, plan.decisions);
    if (built.empty()) return;
    auto to = std::back_inserter(out);
    out += DESIGNS_HEAD;
    // `presented` and `screenshots` are parallel lists, so one index serves both and the shorter
    // sets the end. With 3 presented and 2 files, `pairs` is 2 and the loop stops before reading a
    // third file.
    std::size_t pairs = std::min(task.presented.size(), designs.screenshots.size());
    for (const auto& [number, design] : built) {
        fmt::format_to(to, "\nDesign {}: {}\n", number, design->title);
        // States are numbered from 1 in the rendering paths, so index 0 asks for state 1. Only the
        // 1280 width is listed here, where the critic gets all of a design's widths.
        for (std::size_t s = 0; s < design->states.size(); ++s)
            fmt::format_to(
                to, "- {}, drawn as {}\n", design->states[s].name,
                tolvane::designs::rendering_path(designs.designs_dir, *design, s + 1, 1280).string());
        // Without a number there's nothing to match screenshots by. Going on to the next design
        // here also guarantees that `demonstration` has a value where it's dereferenced below.
        if (!design->demonstration) {
            out +=
                "- The plan didn't tie it to anything it would show; look for it among the screenshots "
                "presented\n";
            continue;
        }
        bool presented = false;
        for (std::size_t i = 0; i < pairs; ++i) {
            if (task.presented[i].demonstration != design->demonstration) continue;
            presented = true;
            fmt::format_to(to, "- Presented as {}: {}\n", designs.screenshots[i].string(),
                           task.presented[i].caption);
        }
        if (!presented)
            fmt::format_to(to, "- Not presented yet, though the plan promised to show it as number {}\n",
                           *design->demonstration);
    }
}

// Recalls what this same check found when it last ran, so the reviewer can settle each finding.
// Appends nothing when the check has no result yet, or when its result is neither a pass nor a
// failure with findings.
void last_review_section(std::string& out, const models::Task& task, const models::CheckDefinition& check) {
    auto found = task.check_results.find(check.id);
    if (found == task.check_results.end()) return;
    const auto& result = found->second;
    const auto* passed = result.get_if<models::CheckPassed>();
    const auto* failed = result.get_if<models::CheckFailed>();
    // A failure with no findings has nothing to recall. Past this line `failed` is set whenever
    // `passed` is null, which the choice of completion time relies on.
    if (!passed && !(failed && !failed->findings.empty())) return;
    // Findings are named by the completion time of their run, as the feedback made of them names them.
    models::Timestamp run = passed ? passed->completed_at : failed->completed_at;
    auto to = std::back_inserter(out);
    out += LAST_REVIEW_HEAD;
    auto findings = result.findings();
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const auto& finding = findings[i];
        // The result is found by the check's id, but a finding is named by the check's name, its
        // run's time and a number from 1. The same number is printed, so the third finding is 3
        // both in the prompt and in the ref.
        auto state = task.finding_state(models::FindingRef{check.name, run, i + 1}, finding);
        fmt::format_to(to, "- {}. {} ({})\n", i + 1, finding.line_text(), finding_fate(state, finding));
    }
}

// Trims before cutting, so blank lines at the ends don't use up the limit.
void instructions_section(std::string& out, const std::optional<Instructions>& instructions) {
    if (!instructions) return;
    fmt::format_to(std::back_inserter(out), "\n## The repository's instructions (from {})\n\n{}\n",
                   instructions->file, cut_with_note(trim(instructions->text), INSTRUCTIONS_LIMIT));
}

}  // namespace

// The task comes first, then what was decided about it, then the rules of the check, and the diff
// only after those. `check` may be null: the last review, what to look for, what to leave alone
// and what blocks are then left out.
std::string review_prompt(const models::Task& task, const models::Project& project,
                          models::ReviewType review_type, std::string_view diff,
                          const std::optional<Instructions>& instructions,
                          const std::optional<ReviewDesigns>& designs, const models::CheckDefinition* check,
                          bool preview) {
    auto focus = models::review_type_focus(review_type);
    // Designs are compared only in a comprehensive review; one with a narrower focus gets neither
    // the designs section nor the request to open the screens beside them.
    bool comprehensive = review_type == models::ReviewType::Comprehensive;
    std::string out =
        fmt::format(fmt::runtime(REVIEW_OPENING), project.name, focus, preview ? PREVIEW_NOTE : "", focus);
    // Holds a pointer to `out`, not a position in it, so it stays valid as the string grows and
    // can be mixed with `+=`.
    auto to = std::back_inserter(out);
    out += models::trim_end(WRITING_SECTION);
    out += "\n";

    fmt::format_to(to, "\n## The task\n\nTitle: {}\n", task.title);
    auto description = trim(task.description);
    if (!description.empty()) fmt::format_to(to, "\n{}\n", description);

    if (task.plan) {
        plan_section(out, *task.plan);
        if (designs && comprehensive) designs_section(out, task, *task.plan, *designs);
    }
    if (!task.feedback.empty()) {
        out +=
            "\n## Feedback from the user\n\nThe user asked for this along the way, so it's part of the "
            "task:\n\n";
        // Every batch goes in, applied or not, because the reviewer judges the work against all of
        // it. The loop must bind by reference: a copy would leave pointers to a dead object.
        std::vector<const models::Feedback*> every;
        for (const auto& batch : task.feedback) every.push_back(&batch);
        out += feedback_list(task.feedback, every, false);
    }
    if (check) last_review_section(out, task, *check);
    auto answered = all_answers(task.questions);
    if (!answered.empty()) {
        out += ANSWERS_HEAD;
        answers_list(out, answered, "the");
    }
    // Null when there's no check or it's of another kind, which skips the three sections below
    // together.
    if (const auto* review = check ? check->kind.get_if<models::CheckKind::Review>() : nullptr) {
        auto look_for = trim(review->look_for);
        if (!look_for.empty())
            fmt::format_to(
                to,
                "\n## What to look for in this project\n\nThe user asks this review to look for these "
                "too:\n\n{}\n",
                look_for);
        // Only tells the reviewer: nothing here takes these paths out of the diff, so their
        // changes still appear in it.
        if (!review->leave_alone.empty())
            fmt::format_to(
                to,
                "\n## What to leave alone\n\nDon't review or comment on changes to these paths: {}. "
                "Findings about them are dropped.\n",
                fmt::join(review->leave_alone, ", "));
        if (review->blocks != models::Blocks::Reviewers)
            fmt::format_to(
                to,
                "\n## What blocks\n\nThe user decides what blocks by severity, whatever you say of each "
                "finding: {} Give each finding the severity it truly has.\n",
                blocks_rule(review->blocks));
    }
    bool services = false;
    for (const auto& server : project.servers) {
        if (!server.service) continue;
        if (!services) out += SERVICES_HEAD;
        services = true;
        fmt::format_to(to, "- {}: its port is in `{}_PORT`\n", server.name,
                       preview::servers::env_prefix(server.name));
    }

    // Secrets are hidden before the diff is cut. The other way round, a secret lying across the
    // limit would lose its tail, no longer match and leave its first part in the prompt.
    std::string redacted = project.secrets.redact(diff);
    auto changes = trim(redacted);
    fmt::format_to(
        to, "\n## The changes\n\n```diff\n{}\n```\n",
        changes.empty() ? std::string("(no changes yet)") : cut_with_note(changes, REVIEW_DIFF_LIMIT));

    if (preview) {
        out += TRYING_HEAD;
        if (designs && comprehensive)
            out +=
                " Compare the screens with their designs by opening them, not only from the screenshots the "
                "build "
                "presented.";
        out += " The servers:\n\n";
        // Lists services as well as ordinary servers, so a service shows up both here and under
        // Services.
        for (const auto& server : project.servers)
            fmt::format_to(to, "- {}: {}\n", server.name, display::describe_server(server));
    }
    about_section(out, project.description);
    instructions_section(out, instructions);
    return out;
}

// Takes the draft as an argument of its own and doesn't look at `task.plan`, so the caller decides
// which draft is judged. The user's words come before the plan, since the critic is told to trace
// each element to them or to the task.
std::string design_critique_prompt(const models::Task& task, const models::Project& project,
                                   const models::Plan& plan, const std::filesystem::path& designs_dir) {
    std::string out = fmt::format(fmt::runtime(CRITIC_OPENING), project.name);
    auto to = std::back_inserter(out);
    fmt::format_to(to, "\n## The task\n\n{}\n\n{}\n", task.title, trim(task.description));
    about_section(out, project.description);

    bool said = false;
    for (const auto& batch : task.feedback) {
        // Feedback given at other stages isn't about the drafts. Of the rest only the titles are
        // shown.
        if (batch.stage != models::TaskStage::Planning) continue;
        for (const auto& item : batch.items) {
            // Written at the first item, not the first batch, so batches without items leave no
            // bare heading.
            if (!said) out += "\n## What the user said of earlier drafts\n\n";
            said = true;
            fmt::format_to(to, "- {}\n", item.title);
        }
    }
    auto answered = all_answers(task.questions);
    if (!answered.empty()) {
        out += "\n## What the user answered when asked\n\n";
        answers_list(out, answered, "the");
    }
    plan_section(out, plan);

    out += "\n## The designs\n\n";
    // Numbers every design in the draft by its place, from 1: nothing is filtered through
    // `built_designs` here.
    for (std::size_t d = 0; d < plan.designs.size(); ++d) {
        const auto& design = plan.designs[d];
        fmt::format_to(
            to, "{}. {} (round {}): its pages are in {}\n", d + 1, design.title, design.round,
            (tolvane::designs::round_dir(designs_dir, design.folder, design.round) / "files").string());
        for (std::size_t s = 0; s < design.states.size(); ++s) {
            // Collects one drawing for each width the design has, so a state drawn at two widths
            // names two files joined by "and".
            std::vector<std::string> drawings;
            for (auto width : design.widths())
                drawings.push_back(
                    tolvane::designs::rendering_path(designs_dir, design, s + 1, width).string());
            fmt::format_to(to, "   {} ({}), drawn as {}\n", design.states[s].name, design.states[s].page,
                           fmt::join(drawings, " and "));
        }
    }
    out +=
        "\nRead each drawing (they're images) and its page's HTML. Then call `submit_review` once with your "
        "overview "
        "and findings, and end your turn.";
    return out;
}

// Writes the findings in two passes over the same list, which keeps the critic's order within each
// group. With findings A (doesn't block), B (blocks) and C (doesn't), the result is B under What
// blocks, then A and C under The rest. With none, only the summary and the closing instruction
// remain.
std::string design_critique_findings(const checks::Review& review) {
    std::string out = fmt::format(
        "Before the user sees your draft, a design critic, starting cold with the task, the plan and your "
        "designs, "
        "critiqued them: {}\n",
        review.summary);
    auto to = std::back_inserter(out);
    for (bool blocking : {true, false}) {
        bool any = false;
        for (const auto& finding : review.findings) {
            if (finding.blocking != blocking) continue;
            if (!any) fmt::format_to(to, "\n## {}\n\n", blocking ? "What blocks" : "The rest");
            any = true;
            fmt::format_to(to, "- {}\n", finding.line_text());
            if (!finding.detail.empty()) fmt::format_to(to, "  {}\n", finding.detail);
        }
    }
    out +=
        "\nRevise the designs and the plan to fix what blocks, and the rest where it's worth it, then call "
        "`propose_plan` again. Where you're sure a finding is wrong, keep your design and say why in a "
        "paragraph "
        "of the plan. Then end your turn.";
    return out;
}

}  // namespace tolvane::agent::prompt
