/*
 * Checks the functions that each write one section of an agent's prompt, comparing the whole text
 * exactly, so a change of wording, spacing or line breaks in a section has to be matched here.
 * Each test builds a `PromptInput`, changes the fields that switch a section or a sentence of it
 * on or off, and collects what the section appends to a string. An empty result means that the
 * section leaves itself out of the prompt. Most tests go on changing one input from check to
 * check, so the order of their statements matters: a later expectation relies on what earlier
 * lines set.
 */
#include "agent/prompts/build_sections.hpp"

#include <gtest/gtest.h>

#include <string>

#include "prompt_fixtures.hpp"

namespace tolvane::agent::prompt {
namespace {

using namespace tolvane::models;
using testing::prompts::at;
using testing::prompts::batch;
using testing::prompts::item;

// Gives the tests a common starting point, which they then adjust. The task's stage follows the
// kind passed in: Building for a Build job, Merging for any other. Tests that assign `input.kind`
// afterwards change the kind alone and leave the stage as it was set here.
PromptInput build_input(JobKind kind = JobKind::Build) {
    PromptInput input;
    input.kind = kind;
    input.project = testing::prompts::project();
    // The merge section's expected text names this branch, so that test depends on the value.
    input.project.main_branch = "trunk";
    input.task = testing::prompts::task("Add search", "",
                                        kind == JobKind::Build ? TaskStage::Building : TaskStage::Merging);
    input.workspace = "/wt/search";
    return input;
}

// Accepts any callable that takes the output string and the input. The string starts empty, so
// comparing the result with "" proves that the section appended nothing at all, not even its
// leading newline.
template <class F>
std::string written(F section, const PromptInput& input) {
    std::string out;
    section(out, input);
    return out;
}

TEST(MergeStoppedSection, OnlyWhileResolvingAStoppedMerge) {
    auto input = build_input(JobKind::Resolve);
    // The problem is recorded before `fixing_merge` is set, to show that a stopped merge alone
    // doesn't bring the section in.
    input.task.merge_problem = MergeProblem{MergeProblem::Other{"the hook refused it"}};
    EXPECT_EQ(written(merge_stopped_section, input), "");  // not fixing the merge
    input.task.fixing_merge = true;
    // The description comes from the same method on the model, so this test fixes the text around
    // it but not the wording of `describe` itself.
    std::string described = input.task.merge_problem->describe("trunk", input.task.id);
    EXPECT_EQ(
        written(merge_stopped_section, input),
        "\n## The merge stopped\n\nThe user confirmed this task's merge into trunk, and it stopped: " +
            described +
            ". See to what stopped it, then run the checks with `run_check`; once they've all passed on the "
            "work as it stands and you end your turn, Tolvane carries on with the merge, without asking the "
            "user again. If it's something you can't put right from the worktree, such as changes in the "
            "user's own checkout, ask them with `ask_user`.\n");
    // The problem and the flag both stay set, so the kind alone accounts for the section's absence
    // here.
    input.kind = JobKind::Build;
    EXPECT_EQ(written(merge_stopped_section, input), "");
}

TEST(SetupFailedSection, CommandLineAndOutput) {
    // The opening and closing text are the same for every case; only the command and output
    // between them vary, and those come from `Case::middle`.
    const std::string head =
        "\n## The setup command failed\n\nThe project's setup command, which prepares the worktree before "
        "you build "
        "(installing dependencies and the like), failed, so the worktree isn't ready and you can't build or "
        "test yet. "
        "It ran as:\n\n";
    const std::string tail =
        "\nDon't start the plan's steps: setup has to succeed first. Work out why it failed and put it "
        "right:\n\n- If "
        "the fix is a project setting — a corrected setup command, a program the sandbox should let you run, "
        "or a host "
        "it should let setup reach — propose it with `apply_setting_changes` (`changes`, `needs_approval: "
        "true`, and a "
        "`reason`); the user approves it and setup runs again.\n- If it failed because a tool isn't "
        "installed on the "
        "machine at all (not something you can install from inside the sandbox), say so with `ask_user`: "
        "name what's "
        "missing and how to install it, so the user can put it right and run setup again.\n\nEnd your turn "
        "once you've "
        "proposed the fix or asked; you'll be started again once setup can run.\n";
    struct Case {
        const char* name;
        SetupCommand command;
        std::string output;
        std::string middle;
    };
    // The first case has output of nothing but whitespace, so the "and ended with" block is
    // dropped altogether. The second joins the program and its arguments with spaces, puts
    // `[secret NPM_TOKEN]` where the secret's value stood in the output, and reduces the two
    // trailing newlines to the one before the closing fence.
    const Case cases[] = {
        {"program alone, blank output", {"./setup.sh", {}}, " \n", "```\n./setup.sh\n```\n"},
        {"arguments and output",
         {"npm", {"ci", "--no-audit"}},
         "npm ERR! token tok-12345678 rejected\n\n",
         "```\nnpm ci --no-audit\n```\n\nand ended with:\n\n```\nnpm ERR! token [secret NPM_TOKEN] "
         "rejected\n```\n"},
    };
    for (const auto& c : cases) {
        // Every case fails at the same lines of the loop, so the trace is what tells which one a
        // failure belongs to.
        SCOPED_TRACE(c.name);
        // A fresh input for each case keeps the switch to Plan at the end of the loop body from
        // carrying over into the next one.
        auto input = build_input();
        // The value here must be the one in the second case's output, or there would be nothing to
        // replace. The first case has it too, without effect.
        input.project.secrets = Secrets{{{"NPM_TOKEN", "tok-12345678"}}};
        input.task.setup = SetupState{SetupFailed{c.command, at("2026-01-01T00:00:00Z"), c.output}};
        EXPECT_EQ(written(setup_failed_section, input), head + c.middle + tail);
        input.kind = JobKind::Plan;
        EXPECT_EQ(written(setup_failed_section, input), "");
    }
    auto input = build_input();
    // Setup that finished also holds a command, a time and output, but only the failed state
    // produces the section.
    input.task.setup = SetupState{SetupDone{{"make", {}}, at("2026-01-01T00:00:00Z"), ""}};
    EXPECT_EQ(written(setup_failed_section, input), "");
}

// Builds a plan in which one of three designs was turned down, so the section has something to
// leave out. The designs also differ in round, description and number of pages, and each
// difference shows in the expected text.
Plan plan_with_designs() {
    Plan plan = Plan::with_entries("", {PlanEntry::detailed_step("Build it", "")});
    plan.demonstrations = {"The search page"};
    Design page{"Search page", "Roomy", "page", {{"Empty", "empty.html"}, {"Results", "results.html"}}};
    // Counts from 1, so this points to "The search page", and the section asks for the result to
    // be presented as number 1.
    page.demonstration = 1;
    // The round becomes a folder in the paths: this design is read from `kept/page/2`, while the
    // Settings design, whose round isn't set here, is read from `kept/settings/1`.
    page.round = 2;
    Design dialog{"Search dialog", "", "dialog", {{"Open", "index.html"}}};
    Design plain{"Settings", "", "settings", {{"Default", "index.html"}}};
    plan.designs = {page, dialog, plain};
    // Each option ends with the number of the design it stands for, and the decision's final 1
    // picks Page. Design 2, the dialog, belongs to the option not chosen and is left out; design 3
    // belongs to no option and stays in.
    plan.decisions = {
        Decision{"Page or dialog?", {DecisionOption{"Page", "", 1}, DecisionOption{"Dialog", "", 2}}, 1}};
    return plan;
}

TEST(ApprovedDesignsSection, TheDesignsTheBuildCarriesOut) {
    auto input = build_input();
    input.task.plan = plan_with_designs();
    EXPECT_EQ(written(approved_designs_section, input), "");  // no designs folder
    input.designs_dir = "/data/designs/t";
    // Designs keep their numbers from the plan, so the list goes from 1 to 3 when the dialog is
    // dropped. Renderings are numbered by the page's position within its design: Results is
    // second, hence `2-1280.png`. An empty description leaves out the colon after the title, as
    // with Settings.
    EXPECT_EQ(
        written(approved_designs_section, input),
        "\n## Designs\n\nThe plan was approved with designs of the screens it builds, drawn as working "
        "mockups. "
        "Build each to look and work as its design does, but with the project's own components and styles, "
        "not "
        "by copying the design's markup. Where the project's components can't match a design, follow the "
        "project, and say where you departed from the design when you present the screen. Each design's "
        "drawings are attached as images, after any screenshots of the feedback, in the order listed here; "
        "its "
        "pages are in its folder, to read its markup and styles.\n"
        "\nDesign 1: Search page: Roomy. When it's built, present it as what the plan promised to show, "
        "number "
        "1\n"
        "- Empty: the page /data/designs/t/kept/page/2/files/empty.html, drawn as "
        "/data/designs/t/kept/page/2/renderings/1-1280.png\n"
        "- Results: the page /data/designs/t/kept/page/2/files/results.html, drawn as "
        "/data/designs/t/kept/page/2/renderings/2-1280.png\n"
        "\nDesign 3: Settings\n"
        "- Default: the page /data/designs/t/kept/settings/1/files/index.html, drawn as "
        "/data/designs/t/kept/settings/1/renderings/1-1280.png\n");
    input.kind = JobKind::Resolve;
    EXPECT_EQ(written(approved_designs_section, input), "");
}

TEST(TryingItOutAndServices, EveryServerThenServicesOnly) {
    auto input = build_input();
    ServerDefinition web{"web", "npm", {"run", "dev"}, Readiness::Http{"/"}};
    ServerDefinition db{"main db", "docker", {"compose", "up"}, Readiness::Command{"pg_isready", {}}};
    // Marks the second server as a service, which changes its line in the server list and is what
    // gets it into the services section.
    db.service = true;
    input.project.servers = {web, db};
    input.task.plan = Plan::with_entries("", {});
    input.task.plan->demonstrations = {"The page"};
    // Starts with a space because it continues the paragraph before it, whether that ends with the
    // sentence about demonstrations or without it.
    const std::string servers =
        " The servers:\n\n- web: npm run dev; ready when / answers\n- main db: a service, run "
        "outside the sandbox: docker compose up; ready when `pg_isready` succeeds\n";
    const std::string trying =
        "\n## Trying it out\n\nThe project's servers run from this worktree, and the task has a browser page "
        "the user "
        "sees too. `start_servers` starts them and gives their addresses; `open` shows one; `read` outlines "
        "the page, "
        "with a ref for each element you can act on; `click`, `type` and `press` act on it; `wait_for` waits "
        "for text; "
        "and `screenshot` shows you how it looks. Where your work changes what users see, try it this way "
        "before you "
        "finish, and `present` a screenshot or two of the result with captions saying what they show, so the "
        "user can "
        "review it without starting the servers.";
    // Servers and a demonstration are already in place, so the missing preview is what keeps the
    // section out.
    EXPECT_EQ(written(trying_it_out_section, input), "");
    input.can_preview = true;
    EXPECT_EQ(written(trying_it_out_section, input), trying +
                                                         " The plan lists what you'll show the user: once "
                                                         "the work for one is done, `present` it, giving its "
                                                         "number as `demonstration`." +
                                                         servers);
    input.task.plan->demonstrations.clear();
    EXPECT_EQ(written(trying_it_out_section, input), trying + servers);

    // Lists `main db` but not `web`, which isn't a service. The port variable is made from the
    // server's name in capitals with the space turned into an underscore: `main db` gives
    // `TOLVANE_SERVER_MAIN_DB_PORT`.
    const std::string services =
        "\n## Services\n\nTolvane runs these outside the sandbox for this worktree, each with a port of its "
        "own, before "
        "setup, the checks and your session; you, setup and the checks are told where each is. Don't start "
        "them or run "
        "Docker yourself: you can't from the sandbox.\n\n- main db: a service, run outside the sandbox: "
        "docker compose "
        "up; ready when `pg_isready` succeeds; its port is in `TOLVANE_SERVER_MAIN_DB_PORT`\n";
    EXPECT_EQ(written(services_section, input), services);
    // Unlike the sections on designs and on showing work, this one is also written for a Resolve
    // job, with the same text.
    input.kind = JobKind::Resolve;
    EXPECT_EQ(written(services_section, input), services);
    input.project.servers = {web};
    EXPECT_EQ(written(services_section, input), "");
}

TEST(ShowingYourWorkSection, DemonstrationsAndFeedback) {
    // Ends without punctuation because two continuations follow it: a full stop when nothing was
    // promised, or `cannot_show`, which starts with a comma.
    const std::string text_part =
        "For work with nothing to look at in a browser, such as an API or a command, `present_text` the "
        "requests and "
        "responses or the command's output, as they came, with a caption";
    const std::string cannot_show =
        ", giving the promised one's number as `demonstration`. If one can't be shown as promised, show the "
        "nearest you "
        "can, then call `cannot_show` with its number, why, and what you showed instead; the user decides "
        "whether "
        "that's enough. ";
    const std::string again =
        "Once you've made the changes the user's feedback asks for, present again each result they affected, "
        "with its "
        "`demonstration` number, so what the user reviews shows the work as it is now; what you presented "
        "before is "
        "kept as it was. ";
    const std::string summarize =
        "Before you end your turn, `summarize_build`, which opens the user's review. Write for the person "
        "who'll use "
        "the work: what changed, in two sentences at most, not what the board shows already (files, tests "
        "and checks, "
        "steps, setting changes, the results you present); and, apart, what they should check or decide "
        "before "
        "merging: anything you couldn't run or check, a guess, a shortcut, something rough, a sentence each "
        "saying "
        "what to check.\n";

    auto input = build_input();
    input.task.plan = Plan::with_entries("", {});
    EXPECT_EQ(written(showing_your_work_section, input),
              "\n## Showing your work\n\n" + text_part + ". " + summarize);

    input.task.plan->demonstrations = {"The page", "The export"};
    Feedback applied = batch({item("x", ItemStatus::Done)}, TaskStage::Building);
    applied.applied_at = at("2026-01-04T00:00:00Z");
    // Neither batch asks for results to be presented again: the first is for the build but already
    // has `applied_at` set, and the second was given at the planning stage.
    input.task.feedback = {applied, batch({item("Old")}, TaskStage::Planning)};
    std::string promised =
        "\n## Showing your work\n\nThe plan promised to show the user:\n\n1. The page\n2. The "
        "export\n\n" +
        text_part + cannot_show;
    EXPECT_EQ(written(showing_your_work_section, input), promised + summarize);
    // Building feedback with no `applied_at` set here is what adds the `again` passage, placed
    // between `cannot_show` and `summarize`.
    input.task.feedback.push_back(batch({item("Wider")}, TaskStage::Building));
    EXPECT_EQ(written(showing_your_work_section, input), promised + again + summarize);
    input.kind = JobKind::Resolve;
    EXPECT_EQ(written(showing_your_work_section, input), "");
}

TEST(WhatWasBuiltSection, SummaryThenCaveats) {
    auto input = build_input(JobKind::Resolve);
    // The spaces around this text and the summary are there to show that both are trimmed before
    // they are written.
    input.task.build_caveats = {" The export is slow "};
    EXPECT_EQ(written(what_was_built_section, input), "");  // caveats without a summary
    input.task.build_summary = " Members can export visits. ";
    EXPECT_EQ(
        written(what_was_built_section, input),
        "\n## What was built\n\nThe build agent summed it up: Members can export visits.\n\nIt said the user "
        "should check:\n\n- The export is slow\n");
    input.task.build_caveats.clear();
    EXPECT_EQ(written(what_was_built_section, input),
              "\n## What was built\n\nThe build agent summed it up: Members can export visits.\n");
}

TEST(DevelopmentLoginSection, PlanAndBuild) {
    const std::string base =
        "\n## Development login\n\nThe project has a login for development: its setup command and servers "
        "are given "
        "the username and password as the environment variables `TOLVANE_LOGIN_USERNAME` and "
        "`TOLVANE_LOGIN_PASSWORD` "
        "(your own commands and the checks aren't). If this task builds or changes authentication or the "
        "seed data, "
        "have the seed data create an account from those variables, never writing their values into the "
        "code, so "
        "every worktree has the account once its setup has run.";
    auto input = build_input();
    // The section is expected even after the login is reset. Its text names the environment
    // variables and never the values behind them.
    input.project.login.reset();
    EXPECT_EQ(written(development_login_section, input), base + "\n");
    input.can_preview = true;
    EXPECT_EQ(written(development_login_section, input),
              base +
                  " To sign in to the preview as it, `fill_login` fills its username or password into a "
                  "field; then "
                  "submit the form with the other tools.\n");
    // `can_preview` is still true, yet the `fill_login` sentence goes: it takes both a Build job
    // and a preview.
    input.kind = JobKind::Plan;
    EXPECT_EQ(written(development_login_section, input), base + "\n");
    input.kind = JobKind::Resolve;
    EXPECT_EQ(written(development_login_section, input), "");
}

}  // namespace
}  // namespace tolvane::agent::prompt
