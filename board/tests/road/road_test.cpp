// A user's road through the window: the board as the program composes it, on a fresh data directory,
// with its agents on (the real adapter and the real Claude Code, confined by the real sandbox, against
// the scripted model service on loopback), driven only by what a user does in the window: presses on
// what it shows, typed text and keys. Slow, since every program is real; `--gtest_filter='BoardRoad*'`
// runs it alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "board/key_actions.hpp"
#include "input/keys.hpp"
#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "road/road_fixture.hpp"
#include "support/agent_road.hpp"
#include "support/git_repo.hpp"
#include "ui/interactive_text.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::models::Json;
using tolvane::models::TaskStage;
using tolvane_board::agents::Agents;
using tolvane_board::board::Board;

class BoardRoad : public board_road::RoadFixture {
  protected:
    void start(const tolvane::testing::ScriptedModel& model) { RoadFixture::start(road.claude(model)); }

    // The label of the pressable box with this id, if the window offers it.
    std::optional<std::string> label(std::string_view id) {
        auto node = driver->node(id);
        return node ? std::optional(node->label) : std::nullopt;
    }
    // What the window shows first inside the box with this id, and whether it says `text`.
    std::string first_text(std::string_view id) {
        auto texts = driver->texts(id);
        return texts && !texts->empty() ? texts->front() : std::string();
    }
    bool holds(std::string_view id, std::string_view text) {
        auto texts = driver->texts(id);
        return texts && std::find(texts->begin(), texts->end(), text) != texts->end();
    }

    // A point on the middle of the character at `offset` of a text that takes marks, in the window.
    tolvane_board::ui::Point on(std::string_view id, std::size_t offset) {
        auto* text = dynamic_cast<tolvane_board::ui::InteractiveText*>(driver->window().find(id));
        if (!text || !text->text_layout()) throw std::runtime_error(std::string(id) + " takes no marks");
        const auto& layout = *text->text_layout();
        tolvane_board::ui::Point start = *layout.position_for_index(offset);
        auto next = layout.position_for_index(offset + 1);
        tolvane_board::ui::Point end =
            next && next->y == start.y ? *next : tolvane_board::ui::Point{start.x + 4, start.y};
        return text->bounds().origin +
               tolvane_board::ui::Point{(start.x + end.x) / 2, start.y + layout.options().line_height / 2};
    }
    // Marks the characters from `from` to `to` of a text with the mouse: pressed, dragged, released.
    void drag(std::string_view id, std::size_t from, std::size_t to) {
        auto& window = driver->window();
        window.mouse_down(on(id, from), tolvane_board::ui::MouseButton::Left);
        driver->settle();

        window.mouse_move(on(id, to));
        driver->settle();
        window.mouse_up(on(id, to), tolvane_board::ui::MouseButton::Left);
        driver->settle();
    }

    // A task as the store holds it: the road's own unless named.
    tolvane::models::Task load(std::optional<tolvane::models::TaskId> task = std::nullopt) {
        return RoadFixture::load(task.value_or(*task_id));
    }

    std::optional<tolvane::models::TaskId> task_id;
};

// The titles of a plan's steps.
std::vector<std::string> steps_of(const tolvane::models::Task& task) {
    std::vector<std::string> out;
    if (!task.plan) return out;
    for (const auto& entry : task.plan->entries)
        if (const auto* step = entry.step()) out.push_back(step->title);
    return out;
}

// From an imported folder to Done: the project added and set up in the window, the task written in the
// composer, sized by triage and its suggestion taken, planned with a word the user marks and notes and a
// decision the user answers, both sent back, the revised plan approved, the agent's question answered, the
// build's result and its change read (a merge armed before says both are still to look at), a line of the
// change noted and addressed, and merged.
TEST_F(BoardRoad, ATaskGoesFromAnImportedFolderToDoneThroughTheWindow) {
    Json decision = {{"question", "What does the greeting say?"},
                     {"options",
                      {{{"label", "hello"}, {"consequence", "One short word"}},
                       {{"label", "Hello, world"}, {"consequence", "The classic line"}}}},
                     {"pick", 2},
                     {"steps", {1}}};
    auto plan = [&](std::string summary) {
        return Json{{"tool", "mcp__tolvane__propose_plan"},
                    {"input",
                     {{"summary", std::move(summary)},
                      {"entries", {{{"kind", "step"}, {"text", "Write hello.txt"}}}},
                      {"demonstrations", {"The greeting file's text"}},
                      {"decisions", {decision}}}}};
    };
    Json script = {
        {"rules",
         {
             // Triage: the size, then a higher priority as a suggestion.
             {{"offered", "mcp__tolvane__estimate_size"},
              {"says", "Add a greeting file"},
              {"reply",
               {{{"text", "A small task."}},
                {{"tool", "mcp__tolvane__estimate_size"}, {"input", {{"size", "small"}}}}}}},
             {{"after", "mcp__tolvane__estimate_size"},
              {"reply",
               {{{"tool", "mcp__tolvane__suggest_update"},
                 {"input", {{"priority", "high"}, {"reason", "Every visitor reads it first."}}}}}}},
             {{"after", "mcp__tolvane__suggest_update"}, {"reply", {{{"text", "Triaged."}}}}},
             // Planning: a plan with a decision; then, given the user's answer, the plan again.
             {{"offered", "mcp__tolvane__propose_plan"},
              {"says", "Add a greeting file"},
              {"reply", {plan("Write the greeting.")}}},
             {{"after", "mcp__tolvane__propose_plan"}, {"reply", {{{"text", "The plan is proposed."}}}}},
             // (Its words, whether the feedback comes with a fresh run or while the agent still works.)
             {{"offered", "mcp__tolvane__propose_plan"},
              {"says", "On D1, \"What does the greeting say?\": hello."},
              {"reply", {plan("Write the greeting: hello.")}}},
             // The word noted is F1 and the decision's answer F2, as the draft held them.
             {{"after", "mcp__tolvane__propose_plan"},
              {"reply",
               {{{"tool", "mcp__tolvane__complete_item"},
                 {"input", {{"item", "F1"}, {"reply", "It stays one line."}}}}}}},
             {{"after", "mcp__tolvane__complete_item"},
              {"result_has", "F1 is checked off"},
              {"reply",
               {{{"tool", "mcp__tolvane__complete_item"},
                 {"input", {{"item", "F2"}, {"reply", "The file says hello."}}}}}}},
             {{"after", "mcp__tolvane__complete_item"},
              {"result_has", "F2 is checked off"},
              {"reply", {{{"text", "Revised."}}}}},
         }},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    tolvane::testing::ScriptedModel model(road.root(), script);
    start(model);
    ASSERT_TRUE(wait_until([&] { return board->read().snapshot.has_value(); }));
    // The agents host checks the sign-in after the window opens, saying "Agents starting…" meanwhile.
    EXPECT_TRUE(wait_until([&] {
        return shown("status-bar").find("Agents on · Claude Max") != std::string::npos;
    })) << shown("status-bar");

    // The project: a folder with a git repository, imported through the new-project dialog.
    ASSERT_NO_FATAL_FAILURE(import_folder());
    ASSERT_TRUE(wait_until([&] { return board->read().snapshot && board->read().snapshot->project; }));
    project_id = *board->read().snapshot->project;
    auto project = engine->load_project(*project_id);
    ASSERT_TRUE(project) << project.error().text();
    EXPECT_EQ(project->name, "shop");
    EXPECT_EQ(project->root_path, repo.root());
    EXPECT_EQ(first_text("project-0"), "shop");

    // With agents on, the project starts with a task of its own that reads the repository; this road
    // has no use for it, so it is cancelled from the inspector's menu, a second press confirming.
    ASSERT_TRUE(detail() && detail()->title == "Set up shop") << shown("main-area");
    auto starter = detail()->id;
    ASSERT_TRUE(driver->press("inspector-menu")) << offered();
    ASSERT_TRUE(driver->press("menu-Cancel")) << offered();
    EXPECT_EQ(shown("menu-Cancel"), "Click again to cancel");
    ASSERT_TRUE(driver->press("menu-Cancel")) << offered();
    ASSERT_TRUE(wait_until([&] { return load(starter).stage == TaskStage::Cancelled; }));

    // Its settings: the model service's address as an allowed host, and a command check.
    ASSERT_TRUE(driver->press("project-settings")) << offered();
    ASSERT_TRUE(driver->press("settings-agents")) << offered();
    ASSERT_TRUE(driver->press("allow-host")) << offered();
    auto host = "localhost:" + std::to_string(model.port());
    EXPECT_TRUE(driver->type(host));
    EXPECT_TRUE(driver->key("enter"));
    ASSERT_TRUE(wait_until([&] { return !engine->load_project(*project_id)->allowed_hosts.empty(); }));
    EXPECT_EQ(engine->load_project(*project_id)->allowed_hosts, std::vector<std::string>{host});
    EXPECT_TRUE(holds("settings-pane", host));

    ASSERT_TRUE(driver->press("settings-checks")) << offered();
    ASSERT_TRUE(driver->press("add-command-check")) << offered();
    EXPECT_TRUE(driver->type("greeting")) << "the form opens with its name focused";
    EXPECT_TRUE(driver->key("tab"));
    EXPECT_TRUE(driver->type("grep -q hello hello.txt"));
    EXPECT_TRUE(driver->key("enter"));
    ASSERT_TRUE(wait_until([&] { return !engine->load_project(*project_id)->default_checks.empty(); }));
    auto checks = engine->load_project(*project_id)->default_checks;
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].name, "greeting");
    EXPECT_EQ(checks[0].kind, tolvane::models::CheckKind(
                                  tolvane::models::CheckKind::Command{"grep", {"-q", "hello", "hello.txt"}}));
    EXPECT_FALSE(checks[0].optional);
    EXPECT_TRUE(holds("settings-pane", "greeting"));
    EXPECT_TRUE(holds("settings-pane", "grep -q hello hello.txt"));
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_FALSE(driver->window().find("settings-pane"));

    // The task, from the composer, which stays open for the next until Escape.
    ASSERT_TRUE(driver->press("new-task")) << offered();
    EXPECT_TRUE(driver->type("Add a greeting file"));
    EXPECT_TRUE(driver->key("enter"));
    ASSERT_TRUE(wait_until([&] { return engine->store().list_tasks(*project_id)->size() == 2; }));
    EXPECT_TRUE(driver->key("escape"));
    ASSERT_TRUE(wait_until([&] { return first_text("tree-row-0") == "Add a greeting file"; }))
        << shown("rail");
    ASSERT_TRUE(driver->press("tree-row-0")) << offered();
    ASSERT_TRUE(wait_until([&] { return detail() && detail()->title == "Add a greeting file"; }));
    task_id = detail()->id;
    EXPECT_EQ(load().title, "Add a greeting file");
    EXPECT_EQ(load().stage, TaskStage::Backlog);

    // Triage sizes it and suggests a higher priority; the inspector shows the size and the suggestion,
    // which the user takes, and offers to plan it.
    ASSERT_TRUE(wait_until([&] { return load().triaged_at.has_value() && detail()->triaged; }, 120s))
        << model.answers() << shown("main-area");
    EXPECT_FALSE(load().agent_failure);
    EXPECT_EQ(load().size(), tolvane::models::Size::Small);
    EXPECT_EQ(shown("facts-size"), "S");
    ASSERT_TRUE(wait_until([&] { return driver->node("apply-1").has_value(); })) << offered();
    EXPECT_TRUE(holds("suggestion-1", "High")) << shown("suggestion-1");
    EXPECT_EQ(label("apply-1"), "Change");
    ASSERT_TRUE(driver->press("why-1")) << offered();
    EXPECT_TRUE(holds("suggestion-1", "Every visitor reads it first.")) << shown("suggestion-1");
    EXPECT_EQ(label("bar-apply-changes"), "Apply 1 change");
    ASSERT_TRUE(driver->press("apply-1")) << offered();
    ASSERT_TRUE(wait_until([&] { return load().priority == tolvane::models::Priority::High; }))
        << shown("main-area");
    ASSERT_TRUE(wait_until([&] { return driver->node("undo-1").has_value(); })) << offered();
    // With its one change taken, the bar offers to plan the task.
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-start-planning").has_value(); })) << offered();
    EXPECT_FALSE(driver->node("bar-apply-changes")) << "no change is left open";

    // Planning: the plan comes with its decision. The user notes a word of it and answers the decision
    // otherwise than the agent's pick, and sends both back; the revised plan answers both notes and takes
    // the answer.
    ASSERT_TRUE(driver->press("bar-start-planning")) << offered();
    ASSERT_TRUE(wait_until([&] { return load().plan.has_value() && detail()->plan; }, 120s))
        << model.answers() << shown("main-area");
    EXPECT_EQ(load().stage, TaskStage::Planning);
    EXPECT_EQ(steps_of(load()), (std::vector<std::string>{"Write hello.txt"}));
    EXPECT_EQ(load().plan->summary, "Write the greeting.");
    // A word of the plan noted: "hello" of its step, marked with the mouse (released on the text, as a
    // release beside it leaves the phrase being dragged), commented on in the phrase tools' composer and
    // put in the draft.
    // The plan opens on its decisions; its words are on the Plan lens.
    ASSERT_TRUE(wait_until([&] { return driver->node("lens-plan").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("lens-plan")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->window().find("words-entry-0") != nullptr; })) << offered();
    EXPECT_TRUE(holds("words-entry-0", "Write hello.txt")) << shown("words-entry-0");
    drag("words-entry-0", 6, 11);
    ASSERT_TRUE(driver->press("phrase-comment-entry-0")) << offered();
    EXPECT_TRUE(holds("comment-composer", "on \u201Chello\u201D")) << shown("comment-composer");
    EXPECT_TRUE(driver->type("Keep it to one line")) << "the composer opens with its input focused";
    // The card's button is below the fold at this height; its key, which the card shows, adds the note.
    EXPECT_EQ(label("add-note"), "Add the comment");
    ASSERT_TRUE(driver->key("ctrl-enter"));
    EXPECT_FALSE(driver->window().find("comment-composer"));
    ASSERT_TRUE(driver->press("lens-decisions")) << offered();

    ASSERT_TRUE(wait_until([&] { return driver->node("decision-1-option-1").has_value(); })) << offered();
    EXPECT_EQ(label("decision-1-option-1"), "hello");
    EXPECT_TRUE(holds("main-area", "What does the greeting say?")) << shown("main-area");
    ASSERT_TRUE(driver->press("decision-1-option-1")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("send-draft").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("send-draft")) << offered();
    ASSERT_TRUE(wait_until([&] { return load().feedback.size() == 1; })) << shown("main-area");
    {
        auto sent = load().feedback[0];
        ASSERT_EQ(sent.items.size(), 2u) << "the word's note and the decision's answer, in one batch";
        EXPECT_EQ(sent.items[0].title, "Keep it to one line");
        ASSERT_TRUE(sent.items[0].anchor);
        const auto* mark = std::get_if<tolvane::models::PlanAnchor>(&*sent.items[0].anchor);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->entry, 0u);
        EXPECT_EQ(mark->quote, "hello");
        EXPECT_FALSE(sent.items[0].change) << "a comment changes no words";
    }
    ASSERT_TRUE(wait_until(
        [&] {
            auto t = load();
            return t.plan && t.plan->summary == "Write the greeting: hello." && !t.feedback.empty() &&
                   t.feedback[0].applied_at.has_value();
        },
        120s))
        << model.answers() << shown("main-area");
    auto revised = load();
    ASSERT_EQ(revised.feedback[0].items.size(), 2u);
    EXPECT_EQ(revised.feedback[0].items[0].reply, "It stays one line.");
    EXPECT_EQ(revised.feedback[0].items[0].status, tolvane::models::ItemStatus::Done);
    EXPECT_EQ(revised.feedback[0].items[1].reply, "The file says hello.");
    ASSERT_EQ(revised.plan->decisions.size(), 1u);
    EXPECT_EQ(revised.plan->decisions[0].choice, tolvane::models::Choice(tolvane::models::ChoiceOption{1}))
        << "the user's answer stands in the revised plan";
    ASSERT_TRUE(wait_until([&] { return holds("main-area", "The file says hello."); })) << shown("main-area");
    EXPECT_TRUE(holds("main-area", "It stays one line.")) << shown("main-area");
    EXPECT_TRUE(holds("round-notes", "YOUR NOTES ON ROUND 1 · 2 OF 2 ANSWERED")) << shown("main-area");
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-ApproveAndBuild").has_value(); })) << offered();

    // Approving starts the build in a worktree of its own; the build is scripted once its place is known.
    ASSERT_TRUE(driver->press("bar-ApproveAndBuild")) << offered();
    ASSERT_TRUE(wait_until([&] { return load().stage == TaskStage::Building && load().worktree; }))
        << shown("main-area");
    const auto worktree = *load().worktree;
    const fs::path greeting = worktree.path / "hello.txt";
    auto write = [&](std::string content) {
        return Json{{"tool", "Write"},
                    {"input", {{"file_path", greeting.string()}, {"content", std::move(content)}}}};
    };
    for (Json rule : {
             // It asks which greeting first, and goes on once answered.
             Json{{"offered", "mcp__tolvane__summarize_build"},
                  {"says", "Add a greeting file"},
                  {"reply",
                   {{{"tool", "mcp__tolvane__ask_user"},
                     {"input",
                      {{"question", "Should the greeting end with a new line?"},
                       {"options",
                        {{{"label", "With a new line"}, {"consequence", "Tools read it as a line"}},
                         {{"label", "Without"}, {"consequence", "Exactly the word"}}}},
                       {"pick", 1}}}}}}},
             Json{{"after", "mcp__tolvane__ask_user"}, {"reply", {{{"text", "I asked."}}}}},
             Json{{"offered", "mcp__tolvane__summarize_build"},
                  {"says", "With a new line"},
                  {"reply", {{{"text", "Writing the greeting."}}, write("hello\n")}}},
             Json{{"after", "Write"},
                  {"reply", {{{"tool", "mcp__tolvane__complete_item"}, {"input", {{"item", "1"}}}}}}},
             Json{{"after", "mcp__tolvane__complete_item"},
                  {"result_has", "Step 1 is done; committed as"},
                  {"reply",
                   {{{"tool", "mcp__tolvane__present_text"},
                     {"input",
                      {{"text", "$ cat hello.txt\nhello"},
                       {"caption", "The greeting file says hello."},
                       {"demonstration", 1}}}}}}},
             Json{{"after", "mcp__tolvane__present_text"},
                  {"reply", {{{"tool", "mcp__tolvane__run_check"}, {"input", {{"check", "greeting"}}}}}}},
             Json{{"after", "mcp__tolvane__run_check"},
                  {"result_has", "greeting passed"},
                  {"reply",
                   {{{"tool", "mcp__tolvane__summarize_build"},
                     {"input", {{"summary", "Wrote the greeting."}}}}}}},
             Json{{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Built."}}}}},
             // The note on the changed line: the file is written again and the note checked off.
             Json{{"offered", "mcp__tolvane__summarize_build"},
                  {"says", "Say hello, world"},
                  {"reply", {write("hello, world\n")}}},
             Json{{"after", "Write"},
                  {"reply",
                   {{{"tool", "mcp__tolvane__complete_item"},
                     {"input", {{"item", "F3"}, {"reply", "It says hello, world now."}}}}}}},
             Json{{"after", "mcp__tolvane__complete_item"},
                  {"reply", {{{"tool", "mcp__tolvane__run_check"}, {"input", {{"check", "greeting"}}}}}}},
             Json{{"after", "mcp__tolvane__run_check"},
                  {"result_has", "greeting passed"},
                  {"reply",
                   {{{"tool", "mcp__tolvane__summarize_build"},
                     {"input", {{"summary", "The greeting says hello, world."}}}}}}},
             Json{{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Addressed."}}}}},
         })
        script["rules"].push_back(rule);
    model.rescript(script);

    // The agent's question shows in the inspector, and the user answers it there.
    ASSERT_TRUE(wait_until(
        [&] { return driver->node("question-option-1").has_value() || load().agent_failure; }, 120s))
        << model.answers() << offered();
    ASSERT_FALSE(load().agent_failure) << load().agent_failure->error;
    EXPECT_TRUE(holds("question-card", "Should the greeting end with a new line?")) << shown("question-card");
    EXPECT_EQ(label("question-option-1"), "With a new line");
    ASSERT_TRUE(driver->press("question-option-1")) << offered();
    ASSERT_TRUE(wait_until([&] { return !load().questions.empty() && load().questions[0].answer; }));
    EXPECT_EQ(load().questions[0].answer, "With a new line");

    // The build writes the file, finishes its step with a commit, shows what it promised, passes the
    // check and sums up; the inspector shows the step done, the check passing, the result and the change.
    ASSERT_TRUE(wait_until([&] { return load().build_summary.has_value() || load().agent_failure; }, 120s))
        << model.answers() << shown("main-area");
    ASSERT_FALSE(load().agent_failure) << load().agent_failure->error << "\n" << model.answers();
    EXPECT_EQ(load().build_summary, "Wrote the greeting.");
    EXPECT_EQ(repo.git({"show", worktree.branch + ":hello.txt"}), "hello\n");
    auto built = load();
    ASSERT_TRUE(built.plan);
    const auto* step = built.plan->entries.front().step();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->status, tolvane::models::ItemStatus::Done);
    EXPECT_TRUE(step->commit.has_value());
    ASSERT_TRUE(wait_until([&] { return driver->node("merge").has_value(); })) << offered();
    EXPECT_EQ(label("merge"), "Merge");
    EXPECT_TRUE(holds("main-area", "1 of 1 done")) << shown("main-area");
    EXPECT_TRUE(holds("main-area", "1/1")) << "the check passed: " << shown("main-area");
    auto results = load().check_results;
    ASSERT_EQ(results.count(checks[0].id), 1u);
    EXPECT_TRUE(std::holds_alternative<tolvane::models::CheckResult::Passed>(results.at(checks[0].id).value));
    ASSERT_TRUE(wait_until([&] { return holds("main-area", "1 file · +1 \u22120 · 1 unread"); }))
        << shown("main-area");
    // Armed while its result and its change are still to look at, the merge says so; Esc disarms it.
    ASSERT_TRUE(driver->press("merge")) << offered();
    EXPECT_EQ(shown("merge"), "Confirm merge");
    EXPECT_EQ(shown("merge-unreviewed"), "1 result to review · 1 file unread");
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_EQ(shown("merge"), "Merge into main");
    ASSERT_TRUE(driver->press("lens-results")) << offered();
    ASSERT_TRUE(wait_until([&] { return holds("main-area", "The greeting file says hello."); }))
        << shown("main-area");
    EXPECT_TRUE(holds("main-area", "Not shown yet"))
        << "a text told about the result still leaves it waiting for a screenshot: " << shown("main-area");

    // The change, opened from the inspector's menu: the added line is noted and the note sent.
    ASSERT_TRUE(driver->press("inspector-menu")) << offered();
    ASSERT_TRUE(driver->press("menu-changes")) << offered();
    std::optional<std::string> added_line;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& node : driver->nodes())
            if (node.id.starts_with("diff-line-") && holds(node.id, "hello")) added_line = node.id;
        return added_line.has_value();
    })) << offered();
    ASSERT_TRUE(driver->press(*added_line)) << offered();
    EXPECT_TRUE(driver->type("Say hello, world"));
    ASSERT_TRUE(driver->press("add-note")) << offered();
    EXPECT_TRUE(driver->key("escape"));
    ASSERT_TRUE(wait_until([&] { return driver->node("send-draft").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("send-draft")) << offered();

    // The agent addresses it: the file changes, the note is answered, the check passes again.
    ASSERT_TRUE(wait_until(
        [&] {
            auto t = load();
            return t.agent_failure || t.build_summary == "The greeting says hello, world.";
        },
        120s))
        << model.answers() << shown("main-area");
    ASSERT_FALSE(load().agent_failure) << load().agent_failure->error << "\n" << model.answers();
    ASSERT_EQ(load().feedback.size(), 2u);
    EXPECT_TRUE(load().feedback[1].applied_at.has_value());
    EXPECT_EQ(repo.git({"show", worktree.branch + ":hello.txt"}), "hello, world\n");
    ASSERT_TRUE(wait_until([&] { return holds("main-area", "It says hello, world now."); }))
        << shown("main-area");

    // Merge and confirm: the merge job lands the work on main and the task is Done, its worktree and
    // branch gone.
    ASSERT_TRUE(wait_until([&] { return driver->node("merge").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("merge")) << offered();
    EXPECT_EQ(shown("merge"), "Confirm merge");
    EXPECT_EQ(load().stage, TaskStage::Building) << "the first press only asks";
    ASSERT_TRUE(driver->press("merge")) << offered();
    ASSERT_TRUE(wait_until([&] { return load().stage == TaskStage::Done || load().agent_failure; }, 120s))
        << shown("main-area");
    ASSERT_FALSE(load().agent_failure) << load().agent_failure->error;
    EXPECT_EQ(repo.git({"show", "main:hello.txt"}), "hello, world\n");
    EXPECT_EQ(repo.trimmed({"log", "-1", "--format=%s", "main"}), "Add a greeting file");
    EXPECT_FALSE(fs::exists(worktree.path)) << worktree.path;
    EXPECT_EQ(repo.git({"branch", "--list", worktree.branch}), "");
    auto head = repo.rev("main").substr(0, 8);
    ASSERT_TRUE(wait_until([&] { return detail() && detail()->stage == TaskStage::Done; }));
    EXPECT_TRUE(holds("main-area", "Merged")) << shown("main-area");
    EXPECT_TRUE(holds("board", "Merged “Add a greeting file” into main at " + head)) << shown("board");
}

}  // namespace
