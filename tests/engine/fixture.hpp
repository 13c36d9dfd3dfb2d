#pragma once

// An engine over a real file store in a temporary folder, with one real git repository that holds a
// commit on main and is already added as a project.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "persistence/file_store.hpp"
#include "support/git_repo.hpp"
#include "support/sandbox_folders.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::testing {

using namespace std::chrono_literals;

// A fixed point in time and seconds after it.
inline models::Timestamp at(std::chrono::seconds offset = 0s) {
    return models::Timestamp(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 9h + 30min + offset);
}

// What git commands of the engine get in tests: no user settings, and an identity for its commits.
inline GitEnv engine_git_env(const std::filesystem::path& ceiling) {
    GitEnv env = isolated_git_env(ceiling);
    env.insert(env.end(), {{"GIT_AUTHOR_NAME", "Test Person"},
                           {"GIT_AUTHOR_EMAIL", "test@example.com"},
                           {"GIT_COMMITTER_NAME", "Test Person"},
                           {"GIT_COMMITTER_EMAIL", "test@example.com"}});
    return env;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EngineTest : public ::testing::Test {
  protected:
    EngineTest() {
        std::filesystem::create_directories(temp.path() / "data");
        auto opened = persistence::file_store::FileStore::open(temp.path() / "data");
        if (!opened) throw std::runtime_error(opened.error().text());
        files = std::make_unique<persistence::file_store::FileStore>(*opened);
        engine::EngineConfig config = engine::EngineConfig::in_data_dir(temp.path() / "data");
        config.git_env = engine_git_env(std::filesystem::canonical(temp.path()));
        // Leases are judged by this clock, which moves only when a test moves it.
        config.steady = [clock = steady] { return *clock; };
        engine = std::make_unique<engine::Engine>(std::move(*opened), std::move(config));
        repo.write("README.md", "hello\n");
        repo.commit("First");
    }

    // Changes the stored task directly, the way other operations would have left it.
    models::Task stored(const models::Task& task, const std::function<void(models::Task&)>& change) {
        auto result = engine->update_task(task.project_id, task.id, at(),
                                          [&](models::Task& t) -> engine::Result<models::Task> {
                                              change(t);
                                              return t;
                                          });
        if (!result) throw std::runtime_error(result.error().text());
        return *result;
    }

    // The repository added as a project.
    models::Project add_repo() {
        auto project = engine->add_project(repo.root(), "shop", std::nullopt, at());
        if (!project) throw std::runtime_error(project.error().text());
        return *project;
    }

    models::Task new_task(const models::ProjectId& project, std::string title = "Add a cart") {
        auto task = engine->create_task(project, {.title = std::move(title)}, at());
        if (!task) throw std::runtime_error(task.error().text());
        return *task;
    }

    models::Task load(const models::Task& task) const {
        auto loaded = engine->store().load_task(task.project_id, task.id);
        if (!loaded) throw std::runtime_error(loaded.error().text());
        return *loaded;
    }

    std::string task_file(const models::Task& task) const {
        return file_text(files->task_file(task.project_id, task.id));
    }

    // The engine's steady clock.
    std::shared_ptr<std::chrono::steady_clock::time_point> steady =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    TempDir temp;
    SandboxFoldersRemoved sandbox_folders{temp.path()};  // of the worktrees, once the engine is gone
    GitRepo repo;
    // The same store's paths, for looking at the files themselves.
    std::unique_ptr<persistence::file_store::FileStore> files;
    std::unique_ptr<engine::Engine> engine;
};

}  // namespace tolvane::testing
