#pragma once

// What the roads through the window share: the board as the program composes it, on a fresh data
// directory, with its agents on (the real adapter and Claude Code, confined by the real sandbox, against
// the scripted model service on loopback), over a git repository holding a readme; the board's loop run in
// real time while the agents work; and what the window shows and offers, read for the tests' checks.
//
//     class MyRoad : public board_road::RoadFixture {};
//     TEST_F(MyRoad, ...) { ScriptedModel model(road.root(), script); start(road.claude(model)); ... }

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "board/key_actions.hpp"
#include "input/keys.hpp"
#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "support/agent_road.hpp"
#include "support/git_repo.hpp"
#include "ui/test_driver.hpp"

namespace board_road {

using tolvane_board::board::Board;

class RoadFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        TOLVANE_PREPARE_ROAD(road);
        tolvane_board::input::bind_keys();
        tolvane_board::board::bind_keys();
        data_dir = road.root() / "data";
        repo.write("README.md", "A shop.\n");
        repo.commit("First");
    }

    void TearDown() override {
        if (board) board->update([](Board& b, auto&) { b.quit(); });
        board.reset();
        driver.reset();
    }

    // The program's start with `claude` as the Claude Code the board finds: the store, the composition,
    // the agents host as `tolvane-board` makes them (finding the adapter and Claude Code through the
    // variables a user may set), and the window.
    void start(const std::filesystem::path& claude) {
        road.world.env().set("TOLVANE_ACP_ADAPTER",
                             tolvane::testing::node_program("claude-agent-acp").string());
        road.world.env().set("TOLVANE_CLAUDE", claude.string());
        auto store = tolvane::persistence::file_store::FileStore::open(data_dir);
        ASSERT_TRUE(store) << store.error().text();
        auto program = tolvane_board::main::compose(std::move(*store), data_dir);
        engine = program.parts.engine;
        auto agents = tolvane_board::agents::Agents::start(engine, data_dir, program.services.make_runner);
        driver = std::make_unique<tolvane_board::ui::TestDriver>(tolvane_board::ui::Size{1440, 900});
        board = Board::make(driver->app(), driver->window(), program.services, std::move(agents));
        driver->window().focus(board->update([](Board& b, auto&) { return b.focus_handle; }));
        driver->show(*board);
    }

    // Lets the board's loop run in real time (the agents work meanwhile) until `done` holds.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            driver->advance(tolvane_board::board::TICK);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return true;
    }

    // Every pressable box of the frame, for telling what the window offered instead.
    std::string offered() {
        std::string out;
        for (const auto& node : driver->nodes()) out += node.id + " (" + node.label + ")\n";
        return out;
    }
    // What the window shows inside the box with this id.
    std::string shown(std::string_view id) {
        return driver->text(id).value_or("<" + std::string(id) + " not shown>");
    }

    // The task the inspector shows, as the window last loaded it.
    const tolvane_board::snapshot::TaskDetail* detail() {
        const auto& snapshot = board->read().snapshot;
        return snapshot && snapshot->detail ? &*snapshot->detail : nullptr;
    }
    // A task of the road's project as the store holds it.
    tolvane::models::Task load(const tolvane::models::TaskId& task) {
        auto loaded = engine->store().load_task(*project_id, task);
        if (!loaded) throw std::runtime_error(loaded.error().text());
        return *loaded;
    }

    // Opens the task whose row in the rail is labelled `title`.
    bool open_row(const std::string& title) {
        std::optional<std::string> row;
        if (!wait_until([&] {
                for (const auto& node : driver->nodes())
                    if (node.id.starts_with("tree-row-") && node.label == title) row = node.id;
                return row.has_value();
            }))
            return false;
        return driver->press(*row) && wait_until([&] { return detail() && detail()->title == title; });
    }

    // `host` allowed in the road's project's Agents settings, the settings closed again.
    void allow_host(const std::string& host) {
        ASSERT_TRUE(driver->press("project-settings")) << offered();
        ASSERT_TRUE(driver->press("settings-agents")) << offered();
        ASSERT_TRUE(driver->press("allow-host")) << offered();
        EXPECT_TRUE(driver->type(host));
        EXPECT_TRUE(driver->key("enter"));
        ASSERT_TRUE(wait_until([&] { return !engine->load_project(*project_id)->allowed_hosts.empty(); }));
        EXPECT_TRUE(driver->key("escape"));
        if (driver->window().find("settings-pane")) {
            EXPECT_TRUE(driver->key("escape"));
        }
    }

    // The new-project dialog, filled for the road's repository and sent: the project it adds is the
    // road's.
    void import_folder() {
        ASSERT_TRUE(driver->press("empty-Folder")) << offered();
        EXPECT_TRUE(driver->type(repo.root().string())) << "the dialog opens with its folder field focused";
        EXPECT_TRUE(driver->key("tab"));
        EXPECT_TRUE(driver->type("shop"));
        ASSERT_TRUE(driver->press("add-project")) << offered();
    }

    tolvane::testing::AgentRoad road;
    tolvane::testing::GitRepo repo;
    std::filesystem::path data_dir;
    std::shared_ptr<tolvane::engine::Engine> engine;
    std::unique_ptr<tolvane_board::ui::TestDriver> driver;
    std::optional<tolvane_board::ui::Entity<Board>> board;
    std::optional<tolvane::models::ProjectId> project_id;
};

}  // namespace board_road
