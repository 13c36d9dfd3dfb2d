#include "agent/prompts/review.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompt_fixtures.hpp"

namespace tolvane::agent::prompt {
namespace {

using namespace tolvane::models;
using testing::prompts::at;
using testing::prompts::batch;
using testing::prompts::item;
using testing::prompts::review_check;

const std::string OPENING =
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

std::string opening(const std::string& project, const std::string& focus, bool preview) {
    std::string out = OPENING;
    auto fill = [&](const std::string& value) { out.replace(out.find("{}"), 2, value); };
    fill(project);
    fill(focus);
    fill(preview ? " You may try them out in the task's preview, though: see Trying the changes out, below."
                 : "");
    fill(focus);
    return out;
}

const std::string WRITING =
    "\n\n## Writing\n\nThe user follows the work in Tolvane's board, which shows what you send through "
    "Tolvane's "
    "tools: questions, plans, suggestions, reviews and reasons. It doesn't show your messages; they're only "
    "kept in "
    "the run's transcript, which the user rarely reads. So never leave a question, an open issue or "
    "something for the "
    "user to check or decide in a message, as in \"Questions for you\" or \"Issues to note\" at the end of "
    "your turn: "
    "raise it with a tool, or the user won't see it. Keep what you send short and plain. Say what matters in "
    "a "
    "sentence or two; skip preambles, recaps of what you were asked, and narration of what you're about to "
    "do. A plan "
    "step's title is a few plain words a person can scan, with no file names, code or commands; those go in "
    "its "
    "description. Use Markdown lists or `code` only where they help.\n";

const std::optional<Instructions> NO_INSTRUCTIONS;
const std::optional<ReviewDesigns> NO_DESIGNS;

// The section under `heading`, without the line break that sets the next one apart; empty when absent.
std::string section(const std::string& text, const std::string& heading) {
    auto start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    ++start;
    auto end = text.find("\n## ", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ReviewPrompt, ASecurityReviewWithNothingElse) {
    Project project = testing::prompts::project("shop", "A web shop.");
    Task task = testing::prompts::task("Add search", "  Search by title. ", TaskStage::Building);
    auto check = review_check("security");
    std::string expected = opening("shop", "security problems", false) + WRITING +
                           "\n## The task\n\nTitle: Add search\n\nSearch by title.\n"
                           "\n## The changes\n\n```diff\n+search\n```\n"
                           "\n## About the project\n\nA web shop.\n";
    EXPECT_EQ(review_prompt(task, project, ReviewType::Security, "\n+search\n\n", NO_INSTRUCTIONS, NO_DESIGNS,
                            &check, false),
              expected);
}

TEST(ReviewPrompt, TheChangesHiddenSecretsAndCutOnACharacterBoundary) {
    Project project = testing::prompts::project();
    project.secrets = Secrets{{{"KEY", "s3cr3t-value-1"}}};
    Task task = testing::prompts::task();
    auto changes = [&](std::string diff) {
        return section(review_prompt(task, project, ReviewType::Quality, diff, NO_INSTRUCTIONS, NO_DESIGNS,
                                     nullptr, false),
                       "## The changes");
    };
    EXPECT_EQ(changes(""), "## The changes\n\n```diff\n(no changes yet)\n```\n");
    EXPECT_EQ(changes(" \n\t\n"), "## The changes\n\n```diff\n(no changes yet)\n```\n");
    EXPECT_EQ(changes("+key = s3cr3t-value-1"), "## The changes\n\n```diff\n+key = [secret KEY]\n```\n");
    std::string whole(100000, 'x');
    EXPECT_EQ(changes(whole), "## The changes\n\n```diff\n" + whole + "\n```\n");
    // 100,001 bytes whose byte 100,000 falls inside a three-byte character.
    std::string over = std::string(99998, 'x') + "€";
    ASSERT_EQ(over.size(), 100001u);
    EXPECT_EQ(changes(over), "## The changes\n\n```diff\n" + std::string(99998, 'x') +
                                 "\n\n(cut short; the full file is in the repository)\n```\n");
}

TEST(ReviewPrompt, WhatTheReviewCheckAsks) {
    struct Case {
        Blocks blocks;
        std::string rule;
    };
    const Case cases[] = {
        {Blocks::Reviewers, ""},
        {Blocks::Never, "Nothing you find blocks the merge: the review only informs."},
        {Blocks::High, "Findings of high severity block the merge; others don't."},
        {Blocks::HighAndMedium, "Findings of high or medium severity block the merge; low ones don't."},
        {Blocks::Any, "Every finding blocks the merge."},
    };
    Project project = testing::prompts::project();
    Task task = testing::prompts::task();
    for (const auto& c : cases) {
        SCOPED_TRACE(blocks_text(c.blocks));
        auto check = review_check("security", ReviewType::Security, c.blocks);
        std::string text = review_prompt(task, project, ReviewType::Security, "", NO_INSTRUCTIONS, NO_DESIGNS,
                                         &check, false);
        EXPECT_EQ(section(text, "## What blocks"),
                  c.rule.empty()
                      ? std::string()
                      : "## What blocks\n\nThe user decides what blocks by severity, whatever you say of "
                        "each finding: " +
                            c.rule + " Give each finding the severity it truly has.\n");
        EXPECT_EQ(section(text, "## What to look for in this project"), "");
        EXPECT_EQ(section(text, "## What to leave alone"), "");
    }
    auto check = review_check("quality", ReviewType::Quality);
    auto& review = *check.kind.get_if<ReviewCheck>();
    review.look_for = "  Error handling. ";
    review.leave_alone = {"vendor/**", "*.lock"};
    std::string text =
        review_prompt(task, project, ReviewType::Quality, "", NO_INSTRUCTIONS, NO_DESIGNS, &check, false);
    EXPECT_EQ(
        section(text, "## What to look for in this project"),
        "## What to look for in this project\n\nThe user asks this review to look for these too:\n\nError "
        "handling.\n");
    EXPECT_EQ(
        section(text, "## What to leave alone"),
        "## What to leave alone\n\nDon't review or comment on changes to these paths: vendor/**, *.lock. "
        "Findings about them are dropped.\n");
}

TEST(ReviewPrompt, TheLastReviewOnlyAfterAPassOrFindings) {
    Project project = testing::prompts::project();
    Task task = testing::prompts::task("Add search", "", TaskStage::Building);
    auto check = review_check("security");
    Finding open_blocking{"Injection", "", Severity::High, true, "src/db.rs", 7};
    Finding open_other{"Naming", "", Severity::Low, false};
    Finding sent{"Leak", "", Severity::Medium, true, "src/a.rs"};
    Finding fixed{"Race", "", Severity::High, true};
    Finding dismissed{"Style", "", Severity::Low, false};
    auto ran = at("2026-01-05T00:00:00Z");
    task.check_results[check.id] = CheckFailed{
        ran, Duration::from_secs(30), "summary", {open_blocking, open_other, sent, fixed, dismissed}};
    auto from = [&](std::uint64_t number, const Finding& f, ItemStatus status) {
        WorkItem w = item("Fix it", status);
        w.anchor = Boxed<FindingNoted>(FindingNoted{FindingRef{"security", ran, number}, f});
        return w;
    };
    task.feedback = {
        batch({from(3, sent, ItemStatus::Pending), from(4, fixed, ItemStatus::Done)}, TaskStage::Building)};
    task.dismissed_findings = {FindingRef{"security", ran, 5}};
    auto last = [&] {
        return section(review_prompt(task, project, ReviewType::Security, "", NO_INSTRUCTIONS, NO_DESIGNS,
                                     &check, false),
                       "## The last review");
    };
    EXPECT_EQ(
        last(),
        "## The last review"
        "\n\nThis review ran on the task before and found what's below. The build agent has worked since. "
        "Don't raise again what the user dismissed. Raise again, as findings of this review, any of the rest "
        "that still stand, and say in your summary which of them the changes now resolve.\n\n"
        "- 1. [high] src/db.rs:7: Injection (it blocked the merge)\n"
        "- 2. [low] Naming (the user hasn't acted on it)\n"
        "- 3. [medium] src/a.rs: Leak (the user passed it on to the build agent to fix)\n"
        "- 4. [high] Race (the build agent says it fixed it)\n"
        "- 5. [low] Style (the user dismissed it as not worth fixing)\n");

    task.check_results[check.id] = CheckFailed{ran, Duration::from_secs(30), "could not run"};
    EXPECT_EQ(last(), "");
    task.check_results[check.id] = CheckSkipped{"no reviewer"};
    EXPECT_EQ(last(), "");
    task.check_results[check.id] = CheckPassed{ran, Duration::from_secs(30), "fine"};
    EXPECT_EQ(
        last(),
        "## The last review"
        "\n\nThis review ran on the task before and found what's below. The build agent has worked since. "
        "Don't raise again what the user dismissed. Raise again, as findings of this review, any of the rest "
        "that still stand, and say in your summary which of them the changes now resolve.\n\n");
    task.check_results.clear();
    EXPECT_EQ(last(), "");
}

TEST(ReviewPrompt, DesignsOnlyInAComprehensiveReview) {
    Project project = testing::prompts::project();
    project.servers = {ServerDefinition{"web", "npm", {"run", "dev"}, Readiness::Http{"/"}}};
    ServerDefinition db{"db", "docker", {"compose", "up"}, Readiness::Output{"ready"}};
    db.service = true;
    project.servers.push_back(db);
    Task task = testing::prompts::task("Add search", "", TaskStage::Building);
    task.plan = Plan::with_entries("", {PlanEntry::detailed_step("Build it", "")});
    task.plan->demonstrations = {"The page", "The dialog"};
    Design page{"Search page", "", "page", {{"Empty", "empty.html"}}};
    page.demonstration = 1;
    Design dialog{"Dialog", "", "dialog", {{"Open", "open.html"}}};
    dialog.demonstration = 2;
    Design plain{"Settings", "", "settings", {{"Default", "index.html"}}};
    task.plan->designs = {page, dialog, plain};
    auto shot = [](std::uint64_t demonstration, const char* caption) {
        return PresentedScreenshot{.screenshot = Screenshot{"x.png", "/"},
                                   .caption = caption,
                                   .demonstration = demonstration,
                                   .at = {}};
    };
    task.presented = {shot(1, "Empty page"), shot(1, "Empty page, narrow"), shot(1, "Beyond the paths")};
    std::optional<ReviewDesigns> designs =
        ReviewDesigns{{"/data/shots/a.png", "/data/shots/b.png"}, "/data/designs/t"};

    std::string text =
        review_prompt(task, project, ReviewType::Comprehensive, "", NO_INSTRUCTIONS, designs, nullptr, true);
    EXPECT_EQ(
        section(text, "## Designs"),
        "## Designs"
        "\n\nThe plan was approved with designs of the screens it builds. The build agent was told to build "
        "to them with the project's own components, and to say where it departed from them when it presented "
        "each screen. Read each design's drawing and the screenshots presented for it, and compare them. A "
        "departure the build agent didn't explain is something to fix, so it fails the review; one it "
        "explained is for the user to judge, so it's non-blocking.\n"
        "\nDesign 1: Search page\n- Empty, drawn as /data/designs/t/kept/page/1/renderings/1-1280.png\n"
        "- Presented as /data/shots/a.png: Empty page\n- Presented as /data/shots/b.png: Empty page, narrow\n"
        "\nDesign 2: Dialog\n- Open, drawn as /data/designs/t/kept/dialog/1/renderings/1-1280.png\n"
        "- Not presented yet, though the plan promised to show it as number 2\n"
        "\nDesign 3: Settings\n- Default, drawn as /data/designs/t/kept/settings/1/renderings/1-1280.png\n"
        "- The plan didn't tie it to anything it would show; look for it among the screenshots presented\n");
    const std::string compare =
        " Compare the screens with their designs by opening them, not only from the screenshots the build "
        "presented.";
    const std::string servers =
        " The servers:\n\n- web: npm run dev; ready when / answers\n- db: a service, run "
        "outside the sandbox: docker compose up; ready when it prints \"ready\"\n";
    const std::string trying =
        "\n## Trying the changes out\n\nThe project's servers run from the task's worktree, and you have a "
        "browser page on them, the one the user sees too. `start_servers` starts them and gives their "
        "addresses; `open` shows one; `read` outlines the page, with a ref for each element you can act on; "
        "`click`, `type` and `press` act on it; `wait_for` waits for text; `screenshot` shows you how it "
        "looks; and `fill_login` fills the project's development login into a field, to sign in. Where the "
        "changes affect what users see or do, try them this way, as a user would, beside reading the diff, "
        "and report what doesn't work as findings, saying what you did and what happened.";
    EXPECT_EQ(section(text, "## Trying the changes out"), trying.substr(1) + compare + servers);
    EXPECT_EQ(section(text, "## Services"),
              std::string("\n## Services\n\nTolvane runs these for each worktree, each with a port of its "
                          "own, which setup, the checks and the build agent are told. Code that reads that "
                          "variable is how the project reaches its worktree's own service, so it isn't stray "
                          "tooling: don't raise it as one.\n\n")
                      .substr(1) +
                  "- db: its port is in `TOLVANE_SERVER_DB_PORT`\n");
    EXPECT_EQ(text.find(opening("shop", "correctness, security, performance and code quality", true)), 0u);

    text = review_prompt(task, project, ReviewType::Security, "", NO_INSTRUCTIONS, designs, nullptr, true);
    EXPECT_EQ(section(text, "## Designs"), "");
    EXPECT_EQ(section(text, "## Trying the changes out"), trying.substr(1) + servers);
    text = review_prompt(task, project, ReviewType::Comprehensive, "", NO_INSTRUCTIONS, NO_DESIGNS, nullptr,
                         false);
    EXPECT_EQ(section(text, "## Designs"), "");
    EXPECT_EQ(section(text, "## Trying the changes out"), "");
}

TEST(ReviewPrompt, FeedbackAnswersAndInstructions) {
    Project project = testing::prompts::project();
    Task task = testing::prompts::task("Add search", "", TaskStage::Building);
    Feedback applied = batch({item("Shorter", ItemStatus::Done)}, TaskStage::Planning);
    applied.applied_at = at("2026-01-04T00:00:00Z");
    task.feedback = {applied, batch({item("Wider")}, TaskStage::Building)};
    AgentQuestion question{
        TaskStage::Planning, "Paging?", {DecisionOption{"Yes", ""}, DecisionOption{"No", ""}}};
    question.answer = "Infinite scroll";
    task.questions = {question};
    std::optional<Instructions> instructions = Instructions{"CLAUDE.md", std::string(20001, 'i')};
    std::string text =
        review_prompt(task, project, ReviewType::Quality, "", instructions, NO_DESIGNS, nullptr, false);
    EXPECT_EQ(
        section(text, "## Feedback from the user"),
        "## Feedback from the user\n\nThe user asked for this along the way, so it's part of the task:\n\n"
        "- F1 [done]: Shorter\n\n- F2 [to do]: Wider\n\n");
    EXPECT_EQ(section(text, "## The agents' questions and the user's answers"),
              std::string("\n## The agents' questions and the user's answers\n\nThe user decided these when "
                          "asked, so they're part of the task. They hold over the plan, the feedback that "
                          "led to a question and the last review's findings: don't raise as a finding what "
                          "an answer settled, even one that still stands.\n\n")
                      .substr(1) +
                  "Q: Paging?\nA (none of the options; the user's own answer): Infinite scroll\n\n");
    EXPECT_TRUE(text.ends_with("\n## The repository's instructions (from CLAUDE.md)\n\n" +
                               std::string(20000, 'i') +
                               "\n\n(cut short; the full file is in the repository)\n"));
}

const std::string CRITIC =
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

TEST(DesignCritiquePrompt, TheTaskThePlanAndEachDrawing) {
    Project project = testing::prompts::project();
    Task task = testing::prompts::task("Add search", "", TaskStage::Planning);
    task.feedback = {batch({item("Less clutter"), item("Bigger box")}, TaskStage::Planning),
                     batch({item("From triage")}, TaskStage::Backlog)};
    Plan plan = Plan::with_entries("Search.", {});
    Design page{"Search page", "", "page", {{"Empty", "empty.html"}, {"Results", "results.html"}}};
    page.narrow = true;
    page.round = 2;
    plan.designs = {page};
    std::string critic = CRITIC;
    critic.replace(critic.find("{}"), 2, "shop");
    EXPECT_EQ(
        design_critique_prompt(task, project, plan, "/data/designs/t"),
        critic +
            "\n## The task\n\nAdd search\n\n\n"
            "\n## What the user said of earlier drafts\n\n- Less clutter\n- Bigger box\n"
            "\n## The plan (draft)\n\nSearch.\n\nDesign 1: Search page\n   In the folder page, round 2; "
            "drawn "
            "Empty (empty.html), Results (results.html), wide and narrow\n\n"
            "\n## The designs\n\n1. Search page (round 2): its pages are in "
            "/data/designs/t/kept/page/2/files\n"
            "   Empty (empty.html), drawn as /data/designs/t/kept/page/2/renderings/1-1280.png and "
            "/data/designs/t/kept/page/2/renderings/1-390.png\n"
            "   Results (results.html), drawn as /data/designs/t/kept/page/2/renderings/2-1280.png and "
            "/data/designs/t/kept/page/2/renderings/2-390.png\n"
            "\nRead each drawing (they're images) and its page's HTML. Then call `submit_review` once with "
            "your overview and findings, and end your turn.");
}

TEST(DesignCritiqueFindings, WhatBlocksThenTheRest) {
    const std::string head =
        "Before the user sees your draft, a design critic, starting cold with the task, the plan "
        "and your designs, critiqued them: Mostly fine.\n";
    const std::string end =
        "\nRevise the designs and the plan to fix what blocks, and the rest where it's worth it, then call "
        "`propose_plan` again. Where you're sure a finding is wrong, keep your design and say why in a "
        "paragraph of "
        "the plan. Then end your turn.";
    Finding empty_state{"No empty state", "Draw it.", Severity::High, true, "page/empty.html"};
    Finding badge{"Badge unexplained", "", Severity::Low, false};
    EXPECT_EQ(design_critique_findings({"Mostly fine.", {badge, empty_state}}),
              head +
                  "\n## What blocks\n\n- [high] page/empty.html: No empty state\n  Draw it.\n"
                  "\n## The rest\n\n- [low] Badge unexplained\n" +
                  end);
    EXPECT_EQ(design_critique_findings({"Mostly fine.", {empty_state}}),
              head + "\n## What blocks\n\n- [high] page/empty.html: No empty state\n  Draw it.\n" + end);
    EXPECT_EQ(design_critique_findings({"Mostly fine.", {badge}}),
              head + "\n## The rest\n\n- [low] Badge unexplained\n" + end);
    EXPECT_EQ(design_critique_findings({"Mostly fine.", {}}), head + end);
}

}  // namespace
}  // namespace tolvane::agent::prompt
