#pragma once
// A real file store over a temporary data directory, and small builders for the records the snapshot
// reads, all at fixed times.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/lease.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/time.hpp"
#include "persistence/file_store.hpp"
#include "support/temp_dir.hpp"

namespace snapshot_test {

using namespace std::chrono_literals;
using tolvane::models::DevLogin;
using tolvane::models::Project;
using tolvane::models::ProjectId;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;
using tolvane::models::Timestamp;

// Pins the local time zone for a test's time texts and puts the old one back.
class LocalZone {
  public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::optional<std::string> old_;
};

inline Timestamp at(const char* text) {
    return *tolvane::models::parse_timestamp(text);
}
inline const Timestamp t0 = at("2026-03-02T09:00:00Z");

inline Project project(std::string name, Timestamp created = t0) {
    auto p = Project::make(ProjectId::make(), std::move(name), "", "/nonexistent/" + std::string("repo"),
                           created, DevLogin::generate());
    return p;
}

inline Task task(const Project& p, std::string title, Timestamp created = t0) {
    return Task::make(TaskId::make(), p.id, std::move(title), "", tolvane::models::Priority::Medium, {},
                      created);
}

// A task in a stage, with a transition into it recorded.
inline Task in_stage(Task t, TaskStage stage, Timestamp when = t0 + 1min) {
    t.stage_history.push_back({t.stage, stage, when});
    t.stage = stage;
    t.updated_at = when;
    return t;
}

class StoreFixture : public ::testing::Test {
  protected:
    tolvane::testing::TempDir dir;
    std::unique_ptr<tolvane::persistence::file_store::FileStore> store;

    void SetUp() override {
        auto opened = tolvane::persistence::file_store::FileStore::open(dir.path());
        ASSERT_TRUE(opened.has_value());
        store = std::make_unique<tolvane::persistence::file_store::FileStore>(std::move(*opened));
    }

    void save(const Project& p) {
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE((*writer)->save_project(p).has_value());
    }
    void save(const Task& t) {
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE((*writer)->save_task(t).has_value());
    }
    void save(const tolvane::models::Lease& l) {
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE((*writer)->save_lease(l).has_value());
    }
};

}  // namespace snapshot_test
