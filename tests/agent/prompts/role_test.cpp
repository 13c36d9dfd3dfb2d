#include "agent/prompts/role.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "agent/prompts/shared.hpp"
#include "prompt_fixtures.hpp"

namespace tolvane::agent::prompt {
namespace {

using namespace tolvane::models;
using testing::prompts::at;
using testing::prompts::batch;
using testing::prompts::item;

PromptInput input_for(JobKind kind, TaskStage stage) {
    PromptInput input;
    input.kind = kind;
    input.project = testing::prompts::project();
    input.task = testing::prompts::task("Add search", "", stage);
    input.workspace = "/home/me/shop";
    return input;
}

// The section of the prompt under `heading` (its first occurrence) without the line break that sets the
// next one apart, or empty when there is none.
std::string section(const std::string& text, const std::string& heading) {
    auto start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    ++start;
    auto end = text.find("\n## ", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> headings(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& s : sections(text)) out.emplace_back(s.heading);
    return out;
}

const std::string READ_ONLY =
    " You can't change files, but you may run commands that only read, one at a time (no chaining, pipes or "
    "redirection): ls, cat, grep, rg, find and the like, and git log, show, diff or blame.";
const std::string ASK =
    " If you need a decision only the user can make, call the `ask_user` tool with one specific question, "
    "then end "
    "your turn; you'll be started again with their answer. Where you can see the possible answers, offer "
    "them as "
    "options, each saying in a line what follows from it, and pick the one you'd choose; the user can always "
    "suggest "
    "something else.";

TEST(RolePrompt, ATriageJobWithNothingElseToSay) {
    std::string expected =
        "You're an agent working for Tolvane, a task board, on one task in the shop repository.\n\n"
        "Your job is to triage this Backlog task: read enough of the repository to judge whether the task is "
        "clear and "
        "well scoped. If part of it should be split out, or you found related work, call the `suggest_task` "
        "tool for "
        "each new task. If the task's title, description, priority or dependencies should change, call "
        "`suggest_update`. If another task should wait for this one, call `suggest_dependent` for it. The "
        "user accepts "
        "or dismisses each suggestion, so only suggest what's worth their time. If the task adds or changes "
        "a screen, "
        "such as a new page, dialog or panel, or a change to one's layout or controls, call "
        "`suggest_designs`, so its "
        "plan draws them for the user to see before they're built. Call `estimate_size` with roughly how big "
        "it is. If "
        "its scope is unclear, so that planning would start from the wrong question, call `ask_user` with "
        "the question "
        "and the ways it could go rather than guessing. Then end your turn with a short summary of what the "
        "task "
        "involves."
        "\n\n## Rules\n\nTolvane decides what you may do. You may read files only inside /home/me/shop." +
        READ_ONLY + ASK +
        "\n\n## Writing\n\nThe user follows the work in Tolvane's board, which shows what you send through "
        "Tolvane's "
        "tools: questions, plans, suggestions, reviews and reasons. It doesn't show your messages; they're "
        "only kept in "
        "the run's transcript, which the user rarely reads. So never leave a question, an open issue or "
        "something for "
        "the user to check or decide in a message, as in \"Questions for you\" or \"Issues to note\" at the "
        "end of your "
        "turn: raise it with a tool, or the user won't see it. Keep what you send short and plain. Say what "
        "matters in "
        "a sentence or two; skip preambles, recaps of what you were asked, and narration of what you're "
        "about to do. A "
        "plan step's title is a few plain words a person can scan, with no file names, code or commands; "
        "those go in "
        "its description. Use Markdown lists or `code` only where they help."
        "\n\n## The task\n\nTitle: Add search\nPriority: High\n";
    auto input = input_for(JobKind::Triage, TaskStage::Backlog);
    EXPECT_EQ(prompt(input), expected);

    input.task.description = "  Search the catalogue by title.\n ";
    EXPECT_EQ(prompt(input), expected + "\nSearch the catalogue by title.\n");
}

TEST(RolePrompt, AMergeJobHasNoPrompt) {
    EXPECT_THROW(prompt(input_for(JobKind::Merge, TaskStage::Merging)), std::logic_error);
}

TEST(RolePrompt, WhatTheTaskWasStartedFor) {
    struct Case {
        const char* name;
        JobKind kind;
        std::optional<Starting> starts;
        std::string after_opening;  // what follows the opening, up to "\n\n## Rules"
    };
    const std::string keep =
        "\n\nKeep the plan to what the task's description asks, and what it takes to do that. Work beyond "
        "it, or "
        "against it, that neither the description nor a note of the user's names doesn't go in the steps: "
        "put it in "
        "the plan's `decisions`, saying what it involves, with your pick an option that stays within the "
        "task, so "
        "approving the plan as it stands never widens it. A task or a note about what something says, such "
        "as a "
        "figure on a page, doesn't ask you to change what the app does so that it comes true.";
    const Case cases[] = {
        {"triage", JobKind::Triage, std::nullopt, ""},
        {"triage of a project's start", JobKind::Triage, Starting::Project, ""},
        {"build", JobKind::Build, Starting::FirstTasks, ""},
        {"plan", JobKind::Plan, std::nullopt, keep},
        {"plan of the first tasks", JobKind::Plan, Starting::FirstTasks, keep},
        {"triage of the first tasks", JobKind::Triage, Starting::FirstTasks,
         "\n\n## Suggesting the project's first tasks\n\nshop's first task has merged, so the project runs. "
         "This task "
         "is here to suggest its first tasks: read the code on the main branch, the task's description and "
         "any plan "
         "attached, then call `suggest_task` once for each, in the order they'd be built, each small enough "
         "to plan on "
         "its own. For one that needs another of yours done first, give that one's number in "
         "`after_suggestions`. "
         "Leave out what the plan says comes later. Don't suggest changes to this task: once the user "
         "applies your "
         "suggestions, it closes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = input_for(c.kind, TaskStage::Backlog);
        input.task.starts = c.starts;
        std::string text = prompt(input);
        auto rules = text.find("\n\n## Rules\n\n");
        ASSERT_NE(rules, std::string::npos);
        std::string_view last = c.kind == JobKind::Plan    ? "so end your turn after proposing it."
                                : c.kind == JobKind::Build ? "listing questions or issues for them."
                                                           : "a short summary of what the task involves.";
        auto end = text.find(last) + last.size();
        EXPECT_EQ(text.substr(end, rules - end), c.after_opening);
    }

    auto input = input_for(JobKind::Plan, TaskStage::Planning);
    input.task.starts = Starting::Project;
    std::string starting = section(prompt(input), "## Starting the project");
    EXPECT_TRUE(
        starting.starts_with("## Starting the project\n\nThis is shop's first task: the user is starting"));
    EXPECT_NE(
        starting.find("a compose file without a fixed `name` that maps `${PORT}`, and a `ready_command`."),
        std::string::npos);
    EXPECT_TRUE(
        starting.ends_with("Building that step applies them and runs the checks with them, and needs no "
                           "commit.\n"));
}

TEST(RolePrompt, RulesByRole) {
    const std::string build_rules =
        " You may change files only there too, and never under .git. You may run one command at a time (no "
        "chaining, "
        "pipes or redirection). Commands that only read (ls, cat, grep, rg, find and the like) or only "
        "change files "
        "(mkdir, touch, cp, mv, rm, chmod) may be run on what's in the worktree; anything else, such as "
        "builds and "
        "tests, only from these programs: {}. Never run git: Tolvane commits your work. Network tools (curl, "
        "ssh and "
        "the like) aren't allowed. Code can't be passed to a shell or interpreter on the command line (as "
        "with `sh "
        "-c`): put it in a file and run that.";
    auto with_programs = [&](std::string programs) {
        std::string out = build_rules;
        out.replace(out.find("{}"), 2, programs);
        return out;
    };
    struct Case {
        const char* name;
        JobKind kind;
        std::vector<std::string> programs;
        bool designs;
        bool attachments;
        std::string middle;
    };
    const Case cases[] = {
        {"build without programs",
         JobKind::Build,
         {},
         false,
         false,
         with_programs("none (ask the user if you need to run something)")},
        {"resolve with programs",
         JobKind::Resolve,
         {"cargo", "make"},
         false,
         false,
         with_programs("cargo, make")},
        {"plan with designs",
         JobKind::Plan,
         {"make"},
         true,
         false,
         " You may change files only in the designs workspace, /data/designs/t/work (see Designs), and run "
         "commands "
         "that only read, or only change files there, one at a time (no chaining, pipes or redirection): ls, "
         "cat, "
         "grep, rg, find and the like, cp and mkdir, and git log, show, diff or blame."},
        {"plan without designs", JobKind::Plan, {}, false, false, READ_ONLY},
        {"triage", JobKind::Triage, {"make"}, true, false, READ_ONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = input_for(c.kind, TaskStage::Building);
        input.allowed_programs = c.programs;
        if (c.designs) input.designs_dir = "/data/designs/t";
        EXPECT_EQ(
            section(prompt(input), "## Rules"),
            "## Rules\n\nTolvane decides what you may do. You may read files only inside /home/me/shop." +
                c.middle + ASK + "\n");
    }
    auto input = input_for(JobKind::Triage, TaskStage::Backlog);
    input.attachments_dir = "/data/attachments/t";
    EXPECT_TRUE(
        section(prompt(input), "## Rules")
            .starts_with("## Rules\n\nTolvane decides what you may do. You may read files only inside "
                         "/home/me/shop, and the files the user attached to the task. You can't"));
}

TEST(RolePrompt, AttachmentsWithSizesAndAnswers) {
    auto input = input_for(JobKind::Build, TaskStage::Building);
    input.attachments_dir = "/data/attachments/t";
    input.task.questions = {AgentQuestion{TaskStage::Building, "Which data?"}};
    auto file = [](std::string name, std::uint64_t size, std::optional<std::uint64_t> answer = std::nullopt) {
        return Attachment{std::move(name), size, TaskStage::Building, answer};
    };
    input.task.attachments = {file("a.txt", 1023), file("b.csv", 1024, 0), file("c.bin", 1048575, 1),
                              file("d.png", 1048576)};
    EXPECT_EQ(section(prompt(input), "## Files the user attached"),
              "## Files the user attached\n\nThey're kept with the task, outside the repository, and can't "
              "be changed. "
              "Read them with your file tools; to use one in the work, such as sample data for a test, copy "
              "it into "
              "the worktree with cp. Images among them are shown to you too.\n\n"
              "- /data/attachments/t/a.txt (1023 bytes)\n"
              "- /data/attachments/t/b.csv (1.0 KB), given with the answer to your question \"Which data?\"\n"
              "- /data/attachments/t/c.bin (1024.0 KB)\n"
              "- /data/attachments/t/d.png (1.0 MB)\n");

    input.kind = JobKind::Plan;
    EXPECT_NE(prompt(input).find("Read them with your file tools. Images among them"), std::string::npos);
    input.attachments_dir.reset();
    EXPECT_EQ(section(prompt(input), "## Files the user attached"), "");
}

TEST(RolePrompt, FeedbackByWhetherItWasApplied) {
    auto input = input_for(JobKind::Plan, TaskStage::Planning);
    Feedback applied = batch({item("Shorter", ItemStatus::Done)}, TaskStage::Backlog);
    applied.applied_at = at("2026-01-03T01:00:00Z");
    Feedback earlier = batch({item("Never applied")}, TaskStage::Backlog);
    Feedback now = batch({item("Wider")}, TaskStage::Planning);
    input.task.feedback = {applied, earlier, now};
    std::string text = prompt(input);
    EXPECT_EQ(
        section(text, "## Feedback already applied"),
        "## Feedback already applied\n\nThe user asked for this earlier, and it's part of the task now:\n\n"
        "- F1 [done]: Shorter\n\n");
    EXPECT_EQ(
        section(text, "## Feedback from the user"),
        "## Feedback from the user\n\n- F3 [to do]: Wider\n\nRevise the plan to take these items into "
        "account, "
        "and propose it again with `propose_plan`. Then, for each item, call `complete_item` with its ID and "
        "a "
        "short reply saying how the revised plan takes it in, or `skip_item` with its ID and why if it "
        "shouldn't: the user sees your reply or reason beside what they said. An item can't be checked off "
        "before the revised plan is proposed.\n");
    EXPECT_EQ(text.find("Never applied"), std::string::npos);
}

TEST(RolePrompt, TheLastRun) {
    struct Case {
        const char* name;
        JobKind kind;
        std::optional<TaskStage> failed_in;
        bool interrupted;
        std::string expected;
    };
    const std::string interrupted =
        "## The last run was interrupted\n\nThe last run of this job stopped partway, without finishing: "
        "Tolvane, or "
        "the machine, stopped while it ran. What it finished is recorded and committed; look at what it left "
        "in the "
        "worktree before going on.\n";
    const Case cases[] = {
        {"build retried", JobKind::Build, TaskStage::Building, true,
         "## Where the last run stopped\n\nThe last run on this task stopped: ran out of time. The user has "
         "asked for "
         "the work to go on from there. The items it finished are committed, and what it left uncommitted is "
         "still in "
         "the worktree. Don't just repeat what it was doing: if it was stuck, try another way, or skip the "
         "item saying "
         "why, call `request_replan` if the step is too big, or ask the user.\n"},
        {"resolve retried", JobKind::Resolve, TaskStage::Building, false,
         "## Where the last run stopped\n\nThe last run on this task stopped: ran out of time. The user has "
         "asked for "
         "the work to go on from there. Don't just repeat what it was doing: if it was stuck, try another "
         "way, or ask "
         "the user.\n"},
        {"a failure of another stage", JobKind::Build, TaskStage::Planning, true, interrupted},
        {"nothing", JobKind::Build, std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = input_for(c.kind, TaskStage::Building);
        if (c.failed_in) input.task.retried_failure = AgentFailure{*c.failed_in, "ran out of time"};
        input.interrupted = c.interrupted;
        std::string text = prompt(input);
        EXPECT_EQ(
            section(text, "## Where the last run stopped") + section(text, "## The last run was interrupted"),
            c.expected);
    }
}

TEST(RolePrompt, UncommittedChangesRevisionAndInstructions) {
    auto input = input_for(JobKind::Build, TaskStage::Building);
    input.uncommitted = " \n\t";
    input.task.revision_requested = "Smaller steps";
    std::string text = prompt(input);
    EXPECT_EQ(section(text, "## Uncommitted changes"), "");
    EXPECT_EQ(section(text, "## Revision requested"), "");

    input.uncommitted = " M src/a.rs\n?? notes.txt\n\n";
    EXPECT_EQ(
        section(prompt(input), "## Uncommitted changes"),
        "## Uncommitted changes\n\nAn earlier run on this task left these files changed but not committed "
        "(as "
        "`git status --short` shows them). Look at them before going on: they may be a step that was nearly "
        "finished.\n\n```\n M src/a.rs\n?? notes.txt\n```\n");

    input.kind = JobKind::Plan;
    input.task.stage = TaskStage::Planning;
    EXPECT_EQ(
        section(prompt(input), "## Revision requested"),
        "## Revision requested\n\nSmaller steps\n\nPropose a revised plan that takes this into account.\n");

    std::string whole(20000, 'x');
    input.instructions = Instructions{"AGENT.md", "\n" + whole + "\n\n"};
    text = prompt(input);
    EXPECT_EQ(section(text, "## The repository's instructions (from AGENT.md)"),
              "## The repository's instructions (from AGENT.md)\n\n" + whole + "\n");
    input.instructions = Instructions{"CLAUDE.md", std::string(19999, 'x') + "ü"};
    EXPECT_EQ(section(prompt(input), "## The repository's instructions (from CLAUDE.md)"),
              "## The repository's instructions (from CLAUDE.md)\n\n" + std::string(19999, 'x') +
                  "\n\n(cut short; the full file is in the repository)\n");
}

TEST(RolePrompt, SectionsInOrderForEachRole) {
    auto loaded = [](JobKind kind, TaskStage stage) {
        auto input = input_for(kind, stage);
        input.project.description = "A web shop.";
        ServerDefinition web{"web", "npm", {"run", "dev"}, Readiness::Http{"/"}};
        ServerDefinition db{"db", "docker", {"compose", "up"}, Readiness::Command{"pg_isready", {}}};
        db.service = true;
        input.project.servers = {web, db};
        input.project.default_checks = {testing::prompts::command_check("tests", "make", {"test"})};
        input.task.plan = Plan::with_entries("Do it.", {PlanEntry::detailed_step("Step", "")});
        input.task.plan->demonstrations = {"The page"};
        input.task.feedback = {batch({item("Wider")}, stage)};
        AgentQuestion question{stage, "Which?"};
        question.answer = "This";
        input.task.questions = {question};
        input.task.attachments = {Attachment{"a.txt", 3, stage}};
        input.attachments_dir = "/data/attachments/t";
        input.task.retried_failure = AgentFailure{stage, "stuck"};
        input.uncommitted = "?? x\n";
        input.failed_checks = {{input.project.default_checks[0],
                                CheckFailed{at("2026-01-01T00:00:00Z"), Duration::from_secs(1), "boom"}}};
        input.conflicts = Conflicts{std::nullopt, "abc", "Add", {"a.rs"}, ""};
        input.task.merge_problem = MergeProblem{MergeProblem::Uncommitted{}};
        input.task.fixing_merge = true;
        input.task.setup =
            SetupState{SetupFailed{SetupCommand{"make", {"setup"}}, at("2026-01-01T00:00:00Z"), "no"}};
        input.task.build_summary = "Built it.";
        input.can_preview = kind == JobKind::Build;
        input.instructions = Instructions{"AGENT.md", "Be nice."};
        return input;
    };
    struct Case {
        JobKind kind;
        TaskStage stage;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {JobKind::Build,
         TaskStage::Building,
         {"",
          "## Rules",
          "## Writing",
          "## The task",
          "## Files the user attached",
          "## The plan (draft)",
          "## Feedback from the user",
          "## Where the last run stopped",
          "## Uncommitted changes",
          "## The checks",
          "## Checks that didn't pass",
          "### tests (make test)",
          "## Conflicts with main",
          "## The setup command failed",
          "## Trying it out",
          "## Services",
          "## Showing your work",
          "## Development login",
          "## Your earlier questions and the user's answers",
          "## About the project",
          "## The repository's instructions (from AGENT.md)"}},
        {JobKind::Resolve,
         TaskStage::Merging,
         {"",
          "## Rules",
          "## Writing",
          "## The task",
          "## Files the user attached",
          "## The plan (draft)",
          "## Feedback from the user",
          "## Where the last run stopped",
          "## Uncommitted changes",
          "## The checks",
          "## Checks that didn't pass",
          "### tests (make test)",
          "## Conflicts with main",
          "## The merge stopped",
          "## The setup command failed",
          "## Services",
          "## What was built",
          "## Your earlier questions and the user's answers",
          "## About the project",
          "## The repository's instructions (from AGENT.md)"}},
        {JobKind::Plan,
         TaskStage::Planning,
         {"", "## Rules", "## Writing", "## The task", "## Files the user attached", "## The plan (draft)",
          "## Feedback from the user", "## Where the last run stopped", "## Uncommitted changes",
          "## Checks that didn't pass", "### tests (make test)", "## Conflicts with main",
          "## What you'll show", "## Development login", "## Your earlier questions and the user's answers",
          "## About the project", "## The repository's instructions (from AGENT.md)",
          "## The project's settings"}},
        {JobKind::Triage,
         TaskStage::Backlog,
         {"", "## Rules", "## Writing", "## The task", "## Files the user attached", "## The plan (draft)",
          "## Feedback from the user", "## Where the last run stopped", "## Uncommitted changes",
          "## Checks that didn't pass", "### tests (make test)", "## Conflicts with main",
          "## Your earlier questions and the user's answers", "## About the project",
          "## The repository's instructions (from AGENT.md)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(job_kind_text(c.kind));
        auto text = prompt(loaded(c.kind, c.stage));
        std::vector<std::string> got;
        // "### tests" lines sit inside a section; list them where they appear too.
        for (const auto& h : headings(text)) {
            got.push_back(h);
            if (h.empty()) continue;
            auto body = section(text, h);
            for (auto at = body.find("\n### "); at != std::string::npos; at = body.find("\n### ", at + 1))
                got.push_back(body.substr(at + 1, body.find('\n', at + 1) - at - 1));
        }
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace tolvane::agent::prompt
