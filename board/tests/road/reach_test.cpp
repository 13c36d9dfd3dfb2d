// Every view is reached from what the window shows, on the board as the program composes it: the title
// bar's Browse opens the file browser, the inspector's menu opens the worktree's changes and the task's
// conversations, the palette's commands do what they name, a button that can't be pressed says why when
// the pointer rests on it, and an agent's failure reads as one sentence. Driven by presses, keys and
// pointer moves through the test driver, over a real store and a real git repository.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/transcript.hpp"
#include "agents/agents.hpp"
#include "board/board.hpp"
#include "board/key_actions.hpp"
#include "engine/frames.hpp"
#include "input/keys.hpp"
#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace transcript = tolvane::agent::transcript;
namespace ui = tolvane_board::ui;
using namespace std::chrono_literals;
using models::TaskStage;
using tolvane_board::board::Board;

models::Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

class Reach : public ::testing::Test {
  protected:
    void SetUp() override {
        tolvane_board::input::bind_keys();
        tolvane_board::board::bind_keys();
        repo.write("cart.py", "def total(items):\n    return 0\n");
        repo.write("README.md", "A shop.\n");
        repo.commit("Start");
        auto data = dir.path() / "data";
        auto store = tolvane::persistence::file_store::FileStore::open(data);
        ASSERT_TRUE(store) << store.error().text();
        auto config = tolvane::engine::EngineConfig::in_data_dir(data);
        config.git_env = repo.env();
        program.emplace(tolvane_board::main::compose(std::move(*store), data, {.config = std::move(config)}));
        engine = program->services.engine;
        auto added = engine->add_project(repo.root(), "shop", std::nullopt, now());
        ASSERT_TRUE(added) << added.error().text();
        project = *added;
        auto created = engine->create_task(project.id, {.title = "Add a cart"}, now());
        ASSERT_TRUE(created) << created.error().text();
        task = *created;
    }

    void TearDown() override {
        if (board) board->update([](Board& b, auto&) { b.quit(); });
        board.reset();
        driver.reset();
    }

    // The task changed in the store, as the engine changes it.
    void change(const std::function<void(models::Task&)>& edit) {
        auto changed = engine->update_task(project.id, task.id, now(),
                                           [&](models::Task& t) -> tolvane::engine::Result<void> {
                                               edit(t);
                                               return {};
                                           });
        ASSERT_TRUE(changed) << changed.error().text();
        task = *engine->store().load_task(project.id, task.id);
    }
    // The task building in a worktree of its own.
    void building() {
        auto worktree = engine->create_worktree(project, task);
        ASSERT_TRUE(worktree) << worktree.error().text();
        change([&](models::Task& t) {
            t.stage_history.push_back({t.stage, TaskStage::Building, now()});
            t.stage = TaskStage::Building;
            t.worktree = *worktree;
        });
    }

    // A fresh window on the board, the task chosen in the rail unless told otherwise.
    void open(bool choose = true) {
        if (board) board->update([](Board& b, auto&) { b.quit(); });
        board.reset();
        driver = std::make_unique<ui::TestDriver>(ui::Size{1440, 900});
        board = Board::make(driver->app(), driver->window(), program->services,
                            tolvane_board::agents::Agents::off());
        driver->window().focus(board->update([](Board& b, auto&) { return b.focus_handle; }));
        driver->show(*board);
        ASSERT_TRUE(wait_until([&] { return driver->node("tree-row-0").has_value(); })) << offered();
        if (!choose) return;
        std::optional<std::string> row;
        for (const auto& node : driver->nodes())
            if (node.id.starts_with("tree-row-") && node.label == task.title) row = node.id;
        ASSERT_TRUE(row) << offered();
        ASSERT_TRUE(driver->press(*row)) << offered();
        ASSERT_TRUE(wait_until([&] { return detail() && detail()->id == task.id; }));
    }

    bool wait_until(const std::function<bool()>& done,
                    std::chrono::seconds limit = tolvane::testing::PEER_WAIT) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            driver->advance(tolvane_board::board::TICK);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    const tolvane_board::snapshot::TaskDetail* detail() {
        const auto& snapshot = board->read().snapshot;
        return snapshot && snapshot->detail ? &*snapshot->detail : nullptr;
    }
    std::string offered() {
        std::string out;
        for (const auto& node : driver->nodes()) out += node.id + " (" + node.label + ")\n";
        return out;
    }
    std::string shown(std::string_view id) {
        auto texts = driver->texts(id);
        if (!texts) return "<" + std::string(id) + " not shown>";
        std::string out;
        for (const auto& t : *texts) out += t + " | ";
        return out;
    }
    bool holds(std::string_view id, std::string_view text) {
        auto texts = driver->texts(id);
        return texts && std::find(texts->begin(), texts->end(), text) != texts->end();
    }
    bool shows(std::string_view id) { return driver->window().find(id) != nullptr; }
    // No text the window paints holds a brace: no JSON shows, whole or cut.
    void no_brace() {
        for (const auto& text : driver->texts("board").value_or(std::vector<std::string>{}))
            EXPECT_EQ(text.find('{'), std::string::npos) << text;
    }
    // The pressable box whose label is this, if the frame has one.
    std::optional<std::string> labelled(std::string_view label) {
        for (const auto& node : driver->nodes())
            if (node.label == label) return node.id;
        return std::nullopt;
    }

    tolvane::testing::TempDir dir;
    tolvane::testing::GitRepo repo;
    std::optional<tolvane_board::main::Program> program;
    std::shared_ptr<tolvane::engine::Engine> engine;
    std::unique_ptr<ui::TestDriver> driver;
    std::optional<ui::Entity<Board>> board;
    models::Project project;
    models::Task task;
};

TEST_F(Reach, TheTitleBarsBrowseOpensTheFileBrowserOnTheProjectsFiles) {
    open();
    ASSERT_TRUE(driver->press("open-browse")) << offered();
    ASSERT_TRUE(wait_until([&] { return holds("browse-view", "cart.py"); })) << shown("browse-view");
    EXPECT_TRUE(holds("browse-view", "README.md")) << shown("browse-view");
    EXPECT_TRUE(holds("browse-view", "Choose a file"));

    // A file chosen in the tree shows its lines.
    auto row = labelled("cart.py");
    ASSERT_TRUE(row) << offered();
    ASSERT_TRUE(driver->press(*row)) << offered();
    ASSERT_TRUE(wait_until([&] { return holds("browse-file-header", "cart.py"); })) << shown("browse-view");
    EXPECT_NE(shown("browse-file").find("total"), std::string::npos) << shown("browse-file");
    EXPECT_FALSE(holds("browse-view", "Choose a file"));

    // Escape closes it, back to the board.
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_FALSE(shows("browse-view"));
}

TEST_F(Reach, TheInspectorsMenuOpensTheWorktreesChangesAndTheTasksConversations) {
    building();
    std::ofstream(task.worktree->path / "cart.py") << "def total(items):\n    return sum(items)\n";
    std::ofstream(task.worktree->path / "pay.py") << "# pay\n";
    auto folder = transcript::transcript_dir(program->services.data_dir, project.id, task.id);
    fs::create_directories(folder);
    auto started = now() - 1h;
    {
        std::ofstream out(folder / transcript::file_name(started, "build"));
        out << transcript::line(started, "prompt", "Build the cart").dump() << "\n";
        out << transcript::line(started, "outcome", "Succeeded").dump() << "\n";
    }
    open();

    // The changes: every changed file, in the diff viewer.
    ASSERT_TRUE(driver->press("inspector-menu")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("menu-changes").has_value(); }))
        << "the menu offers the changes once they are read\n"
        << offered();
    EXPECT_EQ(driver->node("menu-changes")->label, "Changes · 2 files");
    ASSERT_TRUE(driver->press("menu-changes")) << offered();
    ASSERT_TRUE(wait_until([&] { return holds("diff-view", "pay.py"); })) << shown("diff-view");
    EXPECT_TRUE(holds("diff-view", "cart.py")) << shown("diff-view");
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_FALSE(shows("diff-view"));

    // A conversation: the run's entries, in the conversation viewer.
    ASSERT_TRUE(driver->press("inspector-menu")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("menu-run-0").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("menu-run-0")) << offered();
    ASSERT_TRUE(wait_until([&] {
        return shown("conversation-view").find("Build the cart") != std::string::npos;
    })) << shown("conversation-view");
    EXPECT_FALSE(shows("diff-view"));
}

TEST_F(Reach, TheMenuOffersNoChangesWhileTheWorktreeHasNone) {
    building();
    open();
    ASSERT_TRUE(wait_until([&] {
        const auto& changes = board->read().changes;
        return changes && changes->first == task.id;
    }));
    ASSERT_TRUE(driver->press("inspector-menu")) << offered();
    EXPECT_TRUE(driver->node("menu-Cancel")) << offered();
    EXPECT_FALSE(driver->node("menu-changes")) << offered();
}

// Each command the palette lists, chosen by its words and Enter, does what it names where the user sees
// it.
TEST_F(Reach, ThePalettesCommandsDoWhatTheyName) {
    building();
    struct Case {
        const char* words;
        std::function<bool()> done;
        const char* what;
        const char* then_typed = nullptr;
    } cases[] = {
        {"add check", [&] { return shows("checks") && driver->node("check-command").has_value(); },
         "the task's check form, among its checks"},
        {"project settings", [&] { return shows("settings-pane"); }, "the settings pane"},
        {"rename", [&] { return shows("title-editor"); }, "the title's editor"},
        {"new task", [&] { return shows("composer"); }, "the task composer"},
        {"import a folder", [&] { return driver->node("add-project").has_value(); },
         "the new-project dialog"},
        {"back to planning",
         [&] { return engine->store().load_task(project.id, task.id)->stage == TaskStage::Planning; },
         "the task moved back"},
        {"search tasks",
         [&] { return board->read().filter.search == "zzz" && !driver->node("tree-row-0").has_value(); },
         "the search box, taking what is typed next, which the rail's rows follow", "zzz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        open();
        ASSERT_FALSE(c.done()) << c.what << " shows before the command";
        ASSERT_TRUE(driver->key("cmd-k"));
        ASSERT_TRUE(driver->type(c.words));
        driver->settle();
        ASSERT_EQ(board->read().palette_commands().size(), 1u) << "one entry names " << c.words;
        ASSERT_TRUE(driver->key("enter"));
        if (c.then_typed) {
            driver->settle();
            EXPECT_TRUE(driver->type(c.then_typed)) << "an input has the focus";
        }
        EXPECT_TRUE(wait_until(c.done)) << c.what << "\n" << offered();
    }
}

// A command the board can't carry out where the task stands is not listed.
TEST_F(Reach, ThePaletteLeavesOutWhatTheTaskCantDoNow) {
    open();
    ASSERT_TRUE(driver->key("cmd-k"));
    auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& e : board->read().palette_commands()) out.push_back(e.label);
        return out;
    }();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Rename: Add a cart"), listed.end());
    for (const auto& label : listed) {
        EXPECT_FALSE(label.starts_with("Add check")) << "a task in Backlog lists no checks to add to";
        EXPECT_FALSE(label.starts_with("Run checks")) << "nor has it a worktree to run them in";
    }
}

// A button that can't be pressed now says why on hover, as a sentence; pressing it does nothing.
TEST_F(Reach, ADisabledButtonSaysWhyWhenThePointerRestsOnIt) {
    // A plan under review, on a task that waits for another to be done first.
    auto first = engine->create_task(project.id, {.title = "Make the shop"}, now());
    ASSERT_TRUE(first) << first.error().text();
    change([&](models::Task& t) {
        t.stage_history.push_back({t.stage, TaskStage::Planning, now()});
        t.stage = TaskStage::Planning;
        t.dependencies = {first->id};
        t.plan =
            models::Plan::with_entries("Add it.", {models::PlanEntry::detailed_step("Write the cart", "")});
        t.plan->proposed_at = now();
    });
    open();
    // Shown, but not among what can be pressed.
    ASSERT_TRUE(wait_until([&] { return driver->window().bounds_of("bar-ApproveAndBuild").has_value(); }))
        << shown("main-area");
    EXPECT_FALSE(driver->node("bar-ApproveAndBuild")) << "offered as pressable";
    auto bounds = *driver->window().bounds_of("bar-ApproveAndBuild");
    const std::string why = "Blocked by unfinished dependencies: " + first->id.short_form();
    EXPECT_FALSE(holds("board", why)) << "said only on hover";
    driver->move_mouse(bounds.center());
    driver->advance(ui::Window::TOOLTIP_DELAY + 50ms);
    EXPECT_TRUE(holds("board", why)) << shown("board");
    driver->click(bounds.center());
    driver->settle();
    auto stored = engine->store().load_task(project.id, task.id);
    EXPECT_EQ(stored->stage, TaskStage::Planning);
    EXPECT_FALSE(stored->plan->approved_at);
}

// Notes kept for a task that has gone on to merge can't be sent, and the send button says so.
TEST_F(Reach, TheSendButtonOfATaskThatMergesSaysWhyItCantSend) {
    building();
    change([](models::Task& t) {
        t.stage_history.push_back({t.stage, TaskStage::Merging, now()});
        t.stage = TaskStage::Merging;
    });
    open();
    board->update([&](Board& b, auto& cx) {
        b.drafts[task.id].push_back({tolvane::engine::jobs::NewNote{
            tolvane::engine::jobs::FileNote{.path = "cart.py", .text = "Name it basket"}}});
        cx.notify();
    });
    ASSERT_TRUE(wait_until([&] { return driver->window().bounds_of("send-draft").has_value(); }))
        << shown("main-area");
    EXPECT_FALSE(driver->node("send-draft")) << "offered as pressable";
    auto bounds = *driver->window().bounds_of("send-draft");
    driver->move_mouse(bounds.center());
    driver->advance(ui::Window::TOOLTIP_DELAY + 50ms);
    EXPECT_TRUE(holds("board", "Notes can't be sent to a task that is merging")) << shown("board");
    driver->click(bounds.center());
    driver->settle();
    EXPECT_EQ(board->read().drafts.at(task.id).size(), 1u) << "the note stays with the user";
    EXPECT_TRUE(engine->store().load_task(project.id, task.id)->feedback.empty());
}

// An agent's failure as the agents' protocol reports it, its data indented JSON, reads as one sentence
// where the window shows it, never cut at the JSON's first brace.
const std::string PROTOCOL_FAILURE =
    "Internal error: {\n  \"error\": {\n    \"message\": \"The model is overloaded\"\n  }\n}";
const std::string SENTENCE = "Internal error: The model is overloaded";

TEST_F(Reach, AnAgentsFailureShowsAsOneReadableSentence) {
    change([](models::Task& t) {
        t.agent_failure =
            models::AgentFailure{.stage = TaskStage::Backlog, .error = PROTOCOL_FAILURE, .at = now()};
    });
    // The waiting row, while no task is open and the rows have room for what they wait on.
    open(false);
    auto row = "waiting-" + task.id.short_form();
    ASSERT_TRUE(wait_until([&] { return holds(row, SENTENCE); })) << shown("board");
    no_brace();
    // The inspector's agent line.
    ASSERT_TRUE(driver->press("tree-row-0")) << offered();
    ASSERT_TRUE(wait_until([&] { return holds("main-area", SENTENCE); })) << shown("main-area");
    no_brace();
}

// The merge agent's failure, under "Not merged:" in the merge chapter.
TEST_F(Reach, AMergeAgentsFailureShowsAsOneReadableSentence) {
    building();
    change([](models::Task& t) {
        t.stage_history.push_back({t.stage, TaskStage::Merging, now()});
        t.stage = TaskStage::Merging;
        t.agent_failure =
            models::AgentFailure{.stage = TaskStage::Merging, .error = PROTOCOL_FAILURE, .at = now()};
    });
    open();
    ASSERT_TRUE(wait_until([&] { return holds("main-area", "Not merged:"); })) << shown("main-area");
    EXPECT_NE(shown("main-area").find(SENTENCE), std::string::npos) << shown("main-area");
    no_brace();
}

}  // namespace
