// The inspector's Checks part over a real engine: the project's and the task's checks run for real in the
// task's git worktree (file rules, commands and reviews), their rows, icons and output; the task's own
// checks added, edited, moved and removed through the shared form and row buttons, busy or not; and the
// setup card while the worktree's setup runs and after it failed.

#include "task_checks/checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "board/task_checks_parts.hpp"
#include "panel_blocks/blocks.hpp"
#include "support/agent_road.hpp"
#include "support/scripted_model.hpp"
#include "task_checks/task_fixture.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace checks = tolvane_board::task_panel::checks;
namespace colour = tolvane_board::panel_blocks::colour;
using models::CheckDefinition;
using models::CheckKind;
using Json = nlohmann::json;
using tolvane_board::board::editing::Check;

CheckDefinition command(std::string name, std::string line) {
    return CheckDefinition::make(std::move(name),
                                 CheckKind(CheckKind::Command{"sh", {"-c", std::move(line)}}));
}
CheckDefinition file_rule(std::string name, std::string pattern) {
    return CheckDefinition::make(std::move(name), CheckKind(CheckKind::File{std::move(pattern), true}));
}
CheckDefinition review(std::string name, bool optional, std::string look_for = "") {
    auto c =
        CheckDefinition::make(std::move(name), CheckKind(CheckKind::Review{.look_for = std::move(look_for)}));
    c.optional = optional;
    return c;
}

class TaskChecks : public TaskFixture {
  protected:
    void add_project_check(CheckDefinition c) {
        auto done = engine->add_project_check(project.id, std::move(c), now_utc());
        ASSERT_TRUE(done) << done.error().text();
    }
    void add_task_check(CheckDefinition c) {
        auto done = engine->add_task_check(project.id, task.id, std::move(c), now_utc());
        ASSERT_TRUE(done) << done.error().text();
    }
    std::vector<std::string> own_names() {
        std::vector<std::string> out;
        for (const auto& c : stored_task().checks) out.push_back(c.name);
        return out;
    }
    const Check* form() {
        auto& b = state();
        return b.editing ? std::get_if<Check>(&*b.editing) : nullptr;
    }
};

// Two project checks, then three of the task's own: the row numbers count over all of them, the buttons
// only over the task's own.
TEST_F(TaskChecks, OnlyTheTasksOwnChecksHaveRowButtonsCountedAmongThemselves) {
    add_project_check(file_rule("readme", "README.md"));
    add_project_check(command("fails", "exit 1"));
    add_task_check(command("lint", "true"));
    add_task_check(command("unit", "true"));
    add_task_check(command("smoke", "true"));
    shown();
    ASSERT_EQ(detail().checks.size(), 5u);
    for (auto id : {"check-row-0", "check-row-1", "check-row-2", "check-row-4"}) EXPECT_TRUE(shows(id)) << id;
    EXPECT_FALSE(shows("check-0-buttons")) << "a project check has no buttons";
    EXPECT_FALSE(shows("check-1-buttons"));
    for (auto id : {"check-2-buttons", "check-3-buttons", "check-4-buttons"}) EXPECT_TRUE(shows(id)) << id;

    // The first of the task's own: its up button is there but takes no press; down does.
    EXPECT_TRUE(shows("move-check-up-false-0"));
    EXPECT_FALSE(driver->node("move-check-up-false-0"));
    ASSERT_TRUE(driver->node("move-check-down-false-0"));
    EXPECT_EQ(driver->node("move-check-down-false-0")->label, "Run it later");
    EXPECT_FALSE(driver->node("move-check-down-false-2")) << "the last one can't run later";
    EXPECT_EQ(driver->node("remove-check-false-0")->label, "Remove");

    // The buttons show only while the pointer is over their own row.
    hover("check-row-2");
    EXPECT_EQ(painted("check-2-buttons").opacity, 1.0f);
    EXPECT_EQ(painted("check-3-buttons").opacity, 0.0f);

    press("move-check-down-false-0");
    settled();
    EXPECT_EQ(own_names(), (std::vector<std::string>{"unit", "lint", "smoke"}));
    EXPECT_EQ(detail().checks[3].name, "lint");
}

TEST_F(TaskChecks, WhileBusyEditStillOpensTheFormAndRemoveIsRefused) {
    add_task_check(command("lint", "true"));
    add_task_check(command("unit", "true"));
    auto& b = shown();
    b.busy = "Doing something else…";
    with_board([](Board&, Cx& cx) { cx.notify(); });
    driver->settle();
    EXPECT_EQ(built("edit-check-false-1").text.color, std::optional(colour::DIM)) << "drawn disabled";

    press("remove-check-false-0");
    EXPECT_EQ(b.busy, std::optional<std::string>("Doing something else…"));
    EXPECT_EQ(own_names(), (std::vector<std::string>{"lint", "unit"})) << "refused while busy";

    press("edit-check-false-1");
    ASSERT_TRUE(form());
    ASSERT_TRUE(form()->existing);
    EXPECT_EQ(form()->existing->name, "unit");
    // The form stands in the edited row's place; nothing to add meanwhile.
    EXPECT_FALSE(shows("check-row-1"));
    EXPECT_TRUE(shows("check-row-0"));
    EXPECT_TRUE(shows("check-optional"));
    EXPECT_FALSE(shows("add-check"));
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.editing);
    EXPECT_TRUE(shows("check-row-1"));

    b.busy.reset();
    with_board([](Board&, Cx& cx) { cx.notify(); });
    driver->settle();
    press("remove-check-false-0");
    settled();
    EXPECT_EQ(own_names(), (std::vector<std::string>{"unit"}));
}

TEST_F(TaskChecks, AddingACheckPutsTheFormAfterTheRowsAndSavesItToTheTask) {
    add_project_check(file_rule("readme", "README.md"));
    auto& b = shown();
    EXPECT_EQ(driver->node("add-check")->label, "Add check");
    press("add-check");
    ASSERT_TRUE(form());
    EXPECT_FALSE(form()->for_project);
    EXPECT_TRUE(shows("check-row-0")) << "adding keeps every row";
    EXPECT_FALSE(shows("add-check"));
    EXPECT_FALSE(shows("check-servers")) << "the project has no servers";
    set_text(form()->name, "tests");
    set_text(form()->command, "sh -c 'exit 0'");
    with_board([](Board& b, Cx& cx) { b.commit_editing(cx); });
    settled();
    EXPECT_FALSE(b.editing);
    ASSERT_EQ(own_names(), (std::vector<std::string>{"tests"}));
    ASSERT_EQ(detail().checks.size(), 2u);
    EXPECT_EQ(detail().checks[1].origin, snapshot::FROM_TASK);
    EXPECT_TRUE(shows("check-1-buttons"));
}

// A form opened for one list never shows with the other; an edit whose check has gone shows nowhere,
// and Esc still closes it.
TEST_F(TaskChecks, AFormShowsOnlyWithItsOwnListAndNotAtAllWhenItsCheckIsGone) {
    add_task_check(command("lint", "true"));
    auto& b = shown();
    with_board([&](Board& b, Cx& cx) { b.start_check_form(std::nullopt, true, window(), cx); });
    driver->settle();
    ASSERT_TRUE(form());
    EXPECT_FALSE(shows("check-optional")) << "a project check form stays out of the inspector";
    EXPECT_TRUE(shows("add-check"));
    ASSERT_TRUE(driver->key("escape"));

    auto gone = command("gone", "true");
    with_board([&](Board& b, Cx& cx) { b.start_check_form(gone, false, window(), cx); });
    driver->settle();
    ASSERT_TRUE(form());
    EXPECT_FALSE(shows("check-optional")) << "its check is not among the task's";
    EXPECT_FALSE(shows("add-check"));
    EXPECT_TRUE(shows("check-row-0"));
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.editing);
    EXPECT_TRUE(shows("add-check"));
}

// File rules, commands and reviews run in the worktree; each row shows how it went. The reviews are the
// composed board's own reviewer (the real adapter and Claude Code, confined, found as the program finds
// them) against the scripted model, which finds a blocking fault in the optional review's look and a
// minor one in the required review's.
TEST_F(TaskChecks, RunChecksRunsEveryKindInTheWorktreeAndTheRowsShowTheirResults) {
    tolvane::testing::AgentRoad road;
    TOLVANE_PREPARE_ROAD(road);
    Json blocking =
        Json::array({{{"summary", "The cart forgets its items"}, {"severity", "high"}, {"blocking", true}}});
    Json minor = Json::array({{{"summary", "A word is misspelt"}, {"severity", "low"}, {"blocking", false}}});
    auto submits = [](Json findings) {
        return Json::array(
            {{{"text", "Reviewing."}},
             {{"tool", "mcp__tolvane__submit_review"},
              {"input", {{"summary", "Looked at the cart."}, {"findings", std::move(findings)}}}}});
    };
    Json script = {
        {"rules",
         {
             {{"offered", "mcp__tolvane__submit_review"},
              {"says", "the cart's memory"},
              {"reply", submits(blocking)}},
             {{"offered", "mcp__tolvane__submit_review"},
              {"says", "the cart's spelling"},
              {"reply", submits(minor)}},
             {{"after", "mcp__tolvane__submit_review"}, {"times", 2}, {"reply", {{{"text", "Submitted."}}}}},
         }},
        {"otherwise", {{{"text", "Unscripted."}}}},
    };
    tolvane::testing::ScriptedModel model(road.root(), script);
    road.world.env().set("TOLVANE_ACP_ADAPTER", tolvane::testing::node_program("claude-agent-acp").string());
    road.world.env().set("TOLVANE_CLAUDE", road.claude(model).string());
    auto allowed =
        engine->update_project(project.id, now_utc(), [&](Project& p) -> tolvane::engine::Result<Project> {
            p.allowed_hosts.push_back("localhost:" + std::to_string(model.port()));
            return p;
        });
    ASSERT_TRUE(allowed) << allowed.error().text();

    add_project_check(file_rule("readme", "README.md"));
    add_project_check(command("fails", "echo first; echo second; exit 3"));
    add_task_check(review("optional review", true, "the cart's memory"));
    add_task_check(review("required review", false, "the cart's spelling"));
    add_task_check(command("later", "true"));
    shown();
    for (const auto& c : detail().checks) {
        EXPECT_EQ(checks::status_look(c), (checks::StatusLook{"icons/circle.svg", colour::DIM})) << c.name;
    }
    ASSERT_TRUE(driver->node("run-checks"));
    EXPECT_EQ(driver->node("run-checks")->label, "Run checks");
    press("run-checks");
    ASSERT_TRUE(until([&] { return !state().busy; }, std::chrono::seconds(240)));
    ASSERT_TRUE(reload_until([](const Board& b) {
        for (const auto& c : b.snapshot->detail->checks)
            if (c.mark == "·" || c.mark == "…") return false;
        return true;
    }));
    const auto& shown_checks = detail().checks;
    ASSERT_EQ(shown_checks.size(), 5u);
    // A failed command or review keeps its last lines in a box under its row; a passed review lists its
    // findings instead.
    struct Case {
        const char* name;
        std::string_view icon;
        tolvane_board::ui::Color colour;
        std::size_t findings;
        std::optional<std::string> output;
    } cases[] = {
        {"readme", "icons/check.svg", colour::GREEN, 0, std::nullopt},
        {"fails", "icons/close.svg", colour::RED, 0, "first"},
        {"optional review", "icons/close.svg", colour::RED, 0, "The cart forgets its items"},
        {"required review", "icons/check.svg", colour::GREEN, 1, std::nullopt},
        {"later", "icons/check.svg", colour::GREEN, 0, std::nullopt},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& shown_check = shown_checks[i];
        std::string output;
        for (const auto& line : shown_check.output) output += line + "\n";
        SCOPED_TRACE(cases[i].name + std::string(": ") + shown_check.status + "\n" + output);
        EXPECT_EQ(shown_check.name, cases[i].name);
        EXPECT_EQ(checks::status_look(shown_check), (checks::StatusLook{cases[i].icon, cases[i].colour}));
        EXPECT_EQ(shown_check.findings.size(), cases[i].findings);
        EXPECT_EQ(shows("check-output-" + std::to_string(i)), cases[i].output.has_value());
        if (cases[i].output) {
            EXPECT_NE(output.find(*cases[i].output), std::string::npos);
        }
    }
    ASSERT_GE(shown_checks[1].output.size(), 2u);
    EXPECT_EQ(shown_checks[1].output[0], "first");
    EXPECT_EQ(shown_checks[1].output[1], "second");
    // Both reviews reached the model, each with its own look.
    auto asked = model.requests();
    for (auto look : {"the cart's memory", "the cart's spelling"})
        EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const Json& r) {
            return r.value("text", std::string()).find(look) != std::string::npos;
        })) << look;
}

TEST_F(TaskChecks, TheRunButtonFollowsItsActionAndTheBusyBoard) {
    auto& b = shown();
    // No checks: the snapshot's reason stands as the tooltip and there is nothing to press.
    ASSERT_TRUE(shows("run-checks"));
    EXPECT_FALSE(driver->node("run-checks"));
    const snapshot::ActionView* run = nullptr;
    for (const auto& a : detail().actions)
        if (a.action.kind == snapshot::Action::Kind::RunChecks) run = &a;
    ASSERT_TRUE(run);
    EXPECT_EQ(checks::run_tooltip(*run), "The task has no checks");
    EXPECT_EQ(checks::run_tooltip({"Run checks", run->action, std::nullopt}),
              "Run every check in the worktree");

    add_task_check(command("lint", "true"));
    ASSERT_TRUE(reload_until([](const Board& b) { return !b.snapshot->detail->checks.empty(); }));
    // Busy: drawn disabled, still pressed, and the board refuses it.
    b.busy = "Doing something else…";
    with_board([](Board&, Cx& cx) { cx.notify(); });
    driver->settle();
    ASSERT_TRUE(driver->node("run-checks"));
    press("run-checks");
    EXPECT_EQ(b.busy, std::optional<std::string>("Doing something else…"));
    EXPECT_EQ(detail().checks[0].mark, "·");

    // A task with no worktree has no run button.
    b.busy.reset();
    auto t = stored_task();
    t.worktree.reset();
    save(t);
    ASSERT_TRUE(reload_until([](const Board& b) { return !b.snapshot->detail->worktree; }));
    EXPECT_FALSE(shows("run-checks"));
}

// ---- The setup card ----

class SetupCard : public TaskChecks {
  protected:
    // The window shows the card of `setup` alone, drawn afresh from the board.
    void show_card(snapshot::SetupView setup) {
        driver->show([this, setup](tolvane_board::ui::Window&) -> tolvane_board::ui::AnyElement {
            return board->update([&](Board& b, Cx& cx) -> tolvane_board::ui::AnyElement {
                return tolvane_board::ui::div()
                    .flex_col()
                    .width(tolvane_board::ui::px(480))
                    .child(checks::setup_card(setup, project.id, task.id, b.busy.has_value(),
                                              tolvane_board::board::checks_actions(cx).rerun_setup));
            });
        });
    }
    void set_setup(std::string script) {
        auto p = engine->store().load_project(project.id);
        ASSERT_TRUE(p.has_value());
        p->setup = models::SetupCommand{"sh", {"-c", std::move(script)}};
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE((*writer)->save_project(*p).has_value());
    }
};

TEST_F(SetupCard, AFailedSetupShowsItsOutputAndRunsAgainOnceTheBoardIsFree) {
    set_setup("echo installing; echo 'no such package' >&2; exit 2");
    // The engine answers a failed setup with an error; what it recorded on the task is what counts.
    (void)engine->prepare_worktree(project.id, task.id, [] { return now_utc(); });
    auto& b = shown();
    ASSERT_TRUE(detail().setup);
    ASSERT_TRUE(detail().setup->lines) << "the setup failed";
    EXPECT_NE(std::find(detail().setup->lines->begin(), detail().setup->lines->end(), "installing"),
              detail().setup->lines->end());
    show_card(*detail().setup);
    EXPECT_TRUE(shows("setup-output"));
    ASSERT_TRUE(driver->node("rerun-setup"));
    EXPECT_EQ(driver->node("rerun-setup")->label, "Run the setup again");

    // Busy: drawn disabled, pressed all the same, refused by the board.
    b.busy = "Doing something else…";
    show_card(*detail().setup);
    EXPECT_EQ(built("rerun-setup").text.color, std::optional(colour::DIM));
    press("rerun-setup");
    EXPECT_EQ(b.busy, std::optional<std::string>("Doing something else…"));
    b.busy.reset();

    // Mended and run again, the setup passes and the card has nothing more to show.
    set_setup("echo installed");
    show_card(*detail().setup);
    press("rerun-setup");
    driver->show(*board);
    ASSERT_TRUE(until([&] { return !state().busy; }, std::chrono::seconds(60)));
    ASSERT_TRUE(reload_until([](const Board& b) { return !b.snapshot->detail->setup; }));
}

TEST_F(SetupCard, RunningShowsOneLineAndALongOutputScrollsInsideItsBox) {
    shown();
    show_card({std::nullopt, "npm install", "12:04"});
    EXPECT_TRUE(shows("setup-card"));
    EXPECT_FALSE(shows("rerun-setup"));
    EXPECT_FALSE(shows("setup-output"));

    show_card({std::vector<std::string>{}, "npm install", "12:04"});
    EXPECT_TRUE(shows("setup-output")) << "an empty output still has its box";
    EXPECT_TRUE(shows("rerun-setup"));

    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(fmt::format("line {}", i));
    show_card({lines, std::string(300, 'x'), "12:04"});
    EXPECT_LE(driver->window().bounds_of("setup-output")->size.height, 220.0f);
    // A long command takes only the room beside the button, which keeps its place inside the card.
    auto card = *driver->window().bounds_of("setup-card");
    auto button = *driver->window().bounds_of("rerun-setup");
    EXPECT_LE(button.origin.x + button.size.width, card.origin.x + card.size.width);
}

TEST(TaskCheckRows, IconsAndOriginLabels) {
    struct Case {
        const char* mark;
        bool passing;
        std::string_view icon;
        tolvane_board::ui::Color colour;
    } cases[] = {
        {"✓", true, "icons/check.svg", colour::GREEN},   {"✗", false, "icons/close.svg", colour::RED},
        {"-", true, "icons/close.svg", colour::GREEN},   {"-", false, "icons/close.svg", colour::DIM},
        {"…", false, "icons/progress.svg", colour::DIM}, {"·", false, "icons/circle.svg", colour::DIM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        snapshot::CheckView v;
        v.mark = c.mark;
        v.passed = c.passing;
        EXPECT_EQ(checks::status_look(v), (checks::StatusLook{c.icon, c.colour}));
    }
    EXPECT_EQ(checks::origin_label(snapshot::FROM_PROJECT), "project");
    EXPECT_EQ(checks::origin_label(snapshot::FROM_SETTINGS), "this task's setting changes");
    EXPECT_EQ(checks::origin_label(snapshot::FROM_TASK), "task");
}

}  // namespace
}  // namespace board_test
