/*
 * Pins the sections that planning and triage prompts are put together from: what to show, designs,
 * other tasks, waiting suggestions and project settings. Each function under test appends to a
 * string and adds nothing when its section doesn't apply, so the tests either start from an empty
 * string or clear it between calls. Within a test the same input is changed step by step, so later
 * expectations depend on the earlier assignments, and moving one changes what the rest should see.
 */
#include "agent/prompts/plan_sections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompt_fixtures.hpp"

namespace tolvane::agent::prompt {
namespace {

using namespace tolvane::models;
using testing::prompts::at;
using testing::prompts::task_id;

// Expected once the project has a server, since the screenshots are taken from running servers.
const std::string SHOW =
    "\n## What you'll show\n\nOnce the work is built, the build agent runs the project's servers and "
    "presents "
    "screenshots of the result, so the user can see it's right without starting them. In the plan's "
    "`demonstrations`, "
    "list what it will show: the few things the user would notice using the work, each a sentence naming "
    "what's on "
    "screen, such as \"The members page with its Export button, and the file it downloads\". Not tests, code "
    "or "
    "steps; if the work changes nothing anyone sees, leave the list empty. The user agrees on these before "
    "reading "
    "the steps.\n";
// Expected once a designs folder is set, with or without servers. The path in the text is the
// test's designs_dir, /data/designs/t, with "/work" added, so the two have to change together.
const std::string DESIGNS =
    "\n## Designs\n\nFor work that changes what the user sees, such as a new screen, dialog or panel, or a "
    "change to "
    "an existing one's layout or controls, draw the screens as working mockups, so the user sees the design "
    "before "
    "it's built. Not for copy changes, a colour fixed to match the rest, or work with nothing to look "
    "at.\n\nWrite "
    "each design in a folder of its own in the designs workspace, /data/designs/t/work, with your file "
    "tools: an HTML "
    "page for each state the screen is in (such as Empty, With rows and Failed), with its CSS, and a little "
    "script "
    "only for what's seen working, such as tabs or a menu opening. Make it look like the product, not a "
    "sketch: read "
    "the project's stylesheets, design tokens, fonts, icons and a screen like this one, and copy what the "
    "design needs "
    "into its folder (`cp` and `mkdir` work there). A design loads only its own files, nothing from the "
    "repository or "
    "the network, and can't fetch data, so write sample data into the page. Draw each with `draw_design` and "
    "fix "
    "what's wrong before proposing it.\n\nGive the designs in `propose_plan`'s `designs`, numbered from 1 in "
    "the order "
    "you give them, and name them in the steps by number (\"Build the dialog as design 1\"). Draw one design "
    "when the "
    "screen follows from the task and the project's other screens. Where there's a real choice of layout, "
    "draw two or "
    "three and make it a decision whose options each name a design, with a note on each design saying what "
    "it "
    "favours. Draw at most 3 screens, counting a choice as one; a plan that needs more should be split. If "
    "one of the "
    "things the plan promises to show will show a design built, give that one's number as the design's "
    "`demonstration`. When you revise the plan, your designs are still in their folders: change them there, "
    "keeping "
    "their folders, so the user sees what changed.\n";
// Follows DESIGNS when the project has servers as well as a designs folder, because keeping a
// screen as it is now means starting them.
const std::string KEEP_NOW =
    "\nWhen a design changes a screen that already exists, show the user the screen as it is now beside it: "
    "`start_servers` starts the project's servers from its own checkout of the main branch, `open` shows a "
    "page, "
    "`read`, `click`, `type` and `press` get it to the screen, and `keep_now` keeps it with the design, by "
    "its folder. "
    "Then propose the design.\n";

// Leaves out servers and the designs folder, the two things that switch the sections on, so a test
// can add them one at a time. Tests for triage or build change the kind afterwards.
PromptInput plan_input() {
    PromptInput input;
    input.kind = JobKind::Plan;
    input.project = testing::prompts::project();
    input.task = testing::prompts::task("Add search", "", TaskStage::Planning);
    input.workspace = "/home/me/shop";
    return input;
}

std::string shown(const PromptInput& input) {
    std::string out;
    show_and_designs_section(out, input);
    return out;
}

// Goes from no section to all of them, then shows that the kind of job overrides the rest.
TEST(ShowAndDesignsSection, ByServersDesignsAndWhetherTheTaskNeedsThem) {
    auto input = plan_input();
    EXPECT_EQ(shown(input), "");
    input.designs_dir = "/data/designs/t";
    EXPECT_EQ(shown(input), DESIGNS);  // no servers: nothing to show, no screen to keep
    input.project.servers = {ServerDefinition{"web", "npm", {"run", "dev"}, Readiness::Http{"/"}}};
    EXPECT_EQ(shown(input), SHOW + DESIGNS + KEEP_NOW);

    // The flag alone adds the closing paragraph. With no suggestion to take a reason from, the
    // sentence runs straight on to its full stop, without brackets.
    input.task.needs_designs = true;
    const std::string needs_head = "\nThis task needs designs: the user agreed with triage that it does";
    const std::string needs_tail =
        ". Draw the screens it adds or changes; a plan without designs isn't saved. If it turns out to "
        "change nothing "
        "anyone sees, ask the user.\n";
    EXPECT_EQ(shown(input), SHOW + DESIGNS + KEEP_NOW + needs_head + needs_tail);
    // Makes a suggestion that nobody has decided on yet; the accepted one below gets its
    // resolution separately.
    auto asked = [](const char* reason) {
        return Suggestion{SuggestedChange{SuggestNeedsDesigns{}}, reason, at("2026-01-01T00:00:00Z")};
    };
    // The spaces round the reason check that it is trimmed before it goes into brackets, giving "
    // (It adds a dialog)".
    Suggestion accepted = asked(" It adds a dialog ");
    accepted.resolution = Resolution{true, at("2026-01-02T00:00:00Z")};
    // The accepted suggestion stands in the middle on purpose. Taking the first would give
    // "older", which is undecided, and taking the last would give "done", which is about another
    // kind of change.
    input.task.suggestions = {
        asked("older"), accepted,
        Suggestion{SuggestedChange{SuggestCovered{task_id("aaaaaaaa-0000-4000-8000-000000000000")}}, "done",
                   at("2026-01-01T00:00:00Z")}};
    EXPECT_EQ(shown(input), SHOW + DESIGNS + KEEP_NOW + needs_head + " (It adds a dialog)" + needs_tail);

    // Servers, designs folder and the need for designs are all still set, so the empty result
    // comes from the kind alone.
    input.kind = JobKind::Build;
    EXPECT_EQ(shown(input), "");
}

// The task fixture gives each task the same id, so it is replaced here. Otherwise the other tasks
// would look like the task in hand, and dependencies couldn't tell them apart.
Task other(const char* uuid, const char* title, TaskStage stage, std::vector<TaskId> dependencies = {}) {
    Task t = testing::prompts::task(title, "", stage);
    t.id = task_id(uuid);
    t.dependencies = std::move(dependencies);
    return t;
}

std::string other_tasks(const PromptInput& input) {
    std::string out;
    other_tasks_section(out, input);
    return out;
}

// Tasks are named by the first eight characters of their ids, and open and finished ones are
// listed apart, with the dependencies both ways between them.
TEST(OtherTasksSection, OpenTasksDependenciesDependentsAndFinished) {
    auto input = plan_input();
    input.kind = JobKind::Triage;
    input.task.stage = TaskStage::Backlog;
    input.task.dependencies = {task_id("11111111-0000-4000-8000-000000000000")};
    EXPECT_EQ(other_tasks(input), "");  // nothing, not even the dependencies, without other tasks

    // Filters is done and also depends on this task, so it appears twice: among the dependents,
    // where the stage doesn't matter, and among the finished. The finished come out in reverse,
    // Filters before Old search, while open tasks keep their order.
    input.other_tasks = {
        other("11111111-0000-4000-8000-000000000000", "Index", TaskStage::Building),
        other("22222222-0000-4000-8000-000000000000", "Old search", TaskStage::Done),
        other("33333333-0000-4000-8000-000000000000", "Paging", TaskStage::Backlog, {input.task.id}),
        other("44444444-0000-4000-8000-000000000000", "Filters", TaskStage::Done, {input.task.id})};
    const std::string finished =
        "\n## Finished tasks\n\nIf one already does what this task asks, suggest closing it with "
        "`suggest_covered`; if "
        "it does part, suggest narrowing this task to what's left.\n\n";
    EXPECT_EQ(
        other_tasks(input),
        "\n## Other open tasks in the project\n\n- 11111111 [Building] Index\n- 33333333 [Backlog] Paging\n"
        "\nThis task depends on 11111111.\n"
        "\nTasks that already depend on this one: 33333333, 44444444.\n" +
            finished + "- 44444444 Filters\n- 22222222 Old search\n");

    // Only finished tasks, 45 of them: the last forty, the latest first.
    input.task.dependencies.clear();
    input.other_tasks.clear();
    std::string expected = finished;
    // The number becomes the first eight digits of the id, so task 7 is listed as 00000007. With
    // no open tasks and no dependencies left, the finished list is the whole text.
    for (int i = 1; i <= 45; ++i) {
        auto uuid = fmt::format("{:08d}-0000-4000-8000-000000000000", i);
        input.other_tasks.push_back(other(uuid.c_str(), fmt::format("Task {}", i).c_str(), TaskStage::Done));
    }
    // Counting down from 45 to 6 gives forty entries; tasks 1 to 5, the earliest in the list, are
    // left out.
    for (int i = 45; i >= 6; --i) expected += fmt::format("- {:08d} Task {}\n", i, i);
    EXPECT_EQ(other_tasks(input), expected);
}

// A suggestion's number is its place in the full list, counted from 1. The withdrawn one holds
// place 1, so the waiting one is still "2." and `withdraw_suggestion` gets a number that fits the
// stored list.
TEST(WaitingSuggestionsSection, OpenOnesKeepTheirNumbers) {
    auto input = plan_input();
    input.kind = JobKind::Triage;
    auto suggestion = [](SuggestedChange change) {
        return Suggestion{change, "why", at("2026-01-01T00:00:00Z")};
    };
    Suggestion withdrawn = suggestion(SuggestedChange{SuggestNeedsDesigns{}});
    withdrawn.withdrawn_at = at("2026-01-02T00:00:00Z");
    Suggestion waiting = suggestion(SuggestedChange{SuggestNeedsDesigns{}});
    input.task.suggestions = {withdrawn, waiting};
    std::string out;
    waiting_suggestions_section(out, input);
    EXPECT_EQ(
        out,
        "\n## Suggestions already waiting for the user\n\nAn earlier triage made these, and the user hasn't "
        "decided on them yet. Don't suggest them again, unless the user's feedback changes one: then call "
        "`withdraw_suggestion` with its number and suggest it as revised.\n\n- 2. Draw the screens it "
        "changes as designs in its plan\n");

    // A list with only withdrawn suggestions counts as having none waiting, so the heading goes
    // too.
    input.task.suggestions = {withdrawn};
    // The function appends, so without this the text from the first call would still be there and
    // the comparison would fail.
    out.clear();
    waiting_suggestions_section(out, input);
    EXPECT_EQ(out, "");
}

// First the empty case, then a project with each kind of setting at once, which also fixes the
// order of the kinds.
TEST(SettingsSection, EveryKindOfSettingSecretsByNameOnly) {
    Project project = testing::prompts::project();
    // The fixture comes with a login, which would otherwise give the section a line.
    project.login.reset();
    std::string out;
    settings_section(out, project);
    EXPECT_EQ(out, "");  // none of the eight kinds

    // The argument contains the value of NPM_TOKEN, set further down, and must be printed as
    // "--token=[secret NPM_TOKEN]". Masking goes by value, so it works wherever the value turns
    // up, as in variable A too.
    project.setup = SetupCommand{"npm", {"ci", "--token=tok-9876543210"}};
    ServerDefinition web{"web", "npm", {"run", "dev"}, Readiness::Http{"/"}};
    ServerDefinition db{"db", "docker", {"compose", "up"}, Readiness::Output{"ready"}};
    // This flag changes the label from Server to Service and adds that it runs outside the
    // sandbox.
    db.service = true;
    project.servers = {web, db};
    project.default_checks = {testing::prompts::command_check("tests", "npm", {"test"})};
    // Only the user name may appear; the password has no place in the expected text, not even
    // masked.
    project.login = DevLogin{"dev@example.com", "pw-never-shown"};
    // Given as B then A, and printed as A then B. Secrets are likewise listed by name, API_KEY
    // first, so the text doesn't depend on the order they were entered in.
    project.env = {{"B", "2"}, {"A", "tok-9876543210"}};
    project.secrets = Secrets{{{"NPM_TOKEN", "tok-9876543210"}, {"API_KEY", "k-123456789"}}};
    project.allowed_hosts = {"registry.npmjs.org"};
    project.allowed_commands = {"make"};
    settings_section(out, project);
    EXPECT_EQ(out,
              "\n## The project's settings\n\nWhat they are now, for the plan's `setting_changes`:\n\n"
              "- Setup: `npm ci --token=[secret NPM_TOKEN]`\n"
              "- Server web: npm run dev; ready when / answers\n"
              "- Service db: a service, run outside the sandbox: docker compose up; ready when it prints "
              "\"ready\"\n"
              "- Check tests: npm test\n"
              "- Login: dev@example.com\n"
              "- Variable A=[secret NPM_TOKEN]\n"
              "- Variable B=2\n"
              "- Secret API_KEY\n"
              "- Secret NPM_TOKEN\n"
              "- Host registry.npmjs.org\n"
              "- Program make\n");
}

}  // namespace
}  // namespace tolvane::agent::prompt
