#pragma once
// A board over a real file store in a temporary data directory, driven in-process by the UI layer's test
// driver on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "engine.hpp"
#include "input/keys.hpp"
#include "main/compose.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "support/eventually.hpp"
#include "support/sandbox_folders.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_driver.hpp"

namespace board_test {

using namespace std::chrono_literals;
using tolvane::models::DevLogin;
using tolvane::models::Project;
using tolvane::models::ProjectId;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;
using tolvane::models::Timestamp;
using tolvane_board::board::Board;

inline Timestamp now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

class BoardFixture : public ::testing::Test {
  protected:
    tolvane::testing::TempDir dir;
    tolvane::testing::SandboxFoldersRemoved dir_sandbox_folders{dir.path()};  // once the program is gone
    std::unique_ptr<tolvane::persistence::file_store::FileStore> store;       // a second handle, for writing
    std::optional<tolvane_board::main::Program> program;
    std::shared_ptr<tolvane::engine::Engine> engine;
    std::unique_ptr<tolvane_board::ui::TestDriver> driver;
    std::optional<tolvane_board::ui::Entity<Board>> board;
    int quits_asked = 0;

    void SetUp() override {
        auto opened = tolvane::persistence::file_store::FileStore::open(dir.path());
        ASSERT_TRUE(opened.has_value());
        store = std::make_unique<tolvane::persistence::file_store::FileStore>(std::move(*opened));
        compose(tolvane::engine::EngineConfig::in_data_dir(dir.path()));
        driver = std::make_unique<tolvane_board::ui::TestDriver>();
        tolvane_board::input::bind_keys();
    }

    // The program's own composition over the data directory, with `config` for the engine (a test's
    // git variables, say), so a piece the program leaves out is one these tests leave out.
    void compose(tolvane::engine::EngineConfig config) {
        auto own = tolvane::persistence::file_store::FileStore::open(dir.path());
        ASSERT_TRUE(own.has_value());
        program.emplace(tolvane_board::main::compose(std::move(*own), dir.path(),
                                                     {.config = std::move(config),
                                                      .sandbox = std::nullopt,
                                                      .sign_ins = dir.path() / "preview-sign-ins"}));
        engine = program->parts.engine;
    }

    void TearDown() override {
        board.reset();
        driver.reset();
    }

    Board& open(tolvane_board::agents::Agents agents = tolvane_board::agents::Agents::off()) {
        auto services = program->services;
        services.quit_application = [this] { ++quits_asked; };
        board = Board::make(driver->app(), driver->window(), std::move(services), std::move(agents));
        driver->show(*board);
        return state();
    }

    Board& state() {
        return board->update([](Board& b, tolvane_board::ui::Context<Board>&) -> Board& { return b; });
    }

    // Lets the loop run its next tick.
    void tick() { driver->advance(tolvane_board::board::TICK); }

    // Runs the board's loop until `done` holds or `limit` of real time passed: background work, reloads,
    // servers, checks and set-ups take real time, which the fake clock doesn't give them.
    template <class F>
    bool until(F done, std::chrono::seconds limit = tolvane::testing::PEER_WAIT) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Ticks until `done` holds, at most `ticks` times.
    template <class F>
    bool tick_until(F done, int ticks = 20) {
        for (int i = 0; i < ticks && !done(); ++i) tick();
        return done();
    }

    Project save_project(std::string name) {
        auto p = Project::make(ProjectId::make(), std::move(name), "", dir.path() / "repo", now_utc(),
                               DevLogin::generate());
        auto writer = store->writer();
        EXPECT_TRUE(writer.has_value());
        EXPECT_TRUE((*writer)->save_project(p).has_value());
        return p;
    }
    Task save_task(const Project& p, std::string title) {
        auto t = Task::make(TaskId::make(), p.id, std::move(title), "", tolvane::models::Priority::Medium, {},
                            now_utc());
        save(t);
        return t;
    }
    void save(const Task& t) {
        auto writer = store->writer();
        EXPECT_TRUE(writer.has_value());
        EXPECT_TRUE((*writer)->save_task(t).has_value());
    }
};

}  // namespace board_test
