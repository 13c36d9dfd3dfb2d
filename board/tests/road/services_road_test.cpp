// The road of a task that adds its own service, through the window, on the board as the program composes
// it with its agents on (the real adapter and Claude Code, confined by the real sandbox, against the
// scripted model service): the plan proposes the service, the user applies it, the build writes the
// script the service runs and applies the service, the agent is told its services wait for the user, the
// board asks in "Waiting on you", and the user's "Allow and start" runs the service. Slow, since every
// program is real; `--gtest_filter='ServicesRoad*'` runs it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.hpp"
#include "preview/servers_support.hpp"
#include "road/road_fixture.hpp"
#include "support/agent_road.hpp"
#include "support/scripted_rules.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::models::Json;
using tolvane::models::TaskStage;

class ServicesRoad : public board_road::RoadFixture {
  protected:
    // The program's start, until its agents are on.
    void start(const tolvane::testing::ScriptedModel& model) {
        RoadFixture::start(road.claude(model));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_until([&] { return board->read().snapshot.has_value(); }));
        ASSERT_TRUE(wait_until([&] {
            return shown("status-bar").find("Agents on · Claude Max") != std::string::npos;
        })) << shown("status-bar");
    }

    // The project's own first task has no use here: cancelled from the inspector's menu.
    void cancel_the_starter() {
        ASSERT_TRUE(detail() && detail()->title == "Set up shop") << shown("main-area");
        auto starter = detail()->id;
        ASSERT_TRUE(driver->press("inspector-menu")) << offered();
        ASSERT_TRUE(driver->press("menu-Cancel")) << offered();
        ASSERT_TRUE(driver->press("menu-Cancel")) << offered();
        ASSERT_TRUE(wait_until([&] { return load(starter).stage == TaskStage::Cancelled; }));
    }

    // The task's row in "Waiting on you", when it stands there with its services.
    const tolvane_board::queue::ServicesWait* services_asked(const tolvane::models::TaskId& task) {
        const auto& snapshot = board->read().snapshot;
        if (!snapshot) return nullptr;
        for (const auto& waiting : snapshot->queue.waiting)
            if (waiting.task == task && waiting.kind == tolvane_board::queue::WaitKind::Services)
                return std::get_if<tolvane_board::queue::ServicesWait>(&waiting.detail);
        return nullptr;
    }
    bool service_ready(const tolvane::models::TaskId& task, const std::string& name) {
        for (const auto& status : engine->servers()->statuses(tolvane::preview::Workspace::task(task)))
            if (status.name == name && status.service) return status.state.is_ready();
        return false;
    }
};

TEST_F(ServicesRoad, ATaskThatAddsItsServiceIsAskedForInTheQueueAndAllowedFromThere) {
    const std::string title = "Keep the orders in a database";
    // The service's script notes each run outside every worktree and copy.
    const fs::path marker = road.root() / "service-ran";
    namespace scripted = tolvane::testing::scripted;
    auto plan =
        scripted::plan("Keep the orders in a database run as a service.", {"Write the database's script"});
    plan["setting_changes"] = Json::array({Json{{"setting", "server"},
                                                {"name", "db"},
                                                {"command", {"sh", "./db.sh"}},
                                                {"ready_output", "up"},
                                                {"service", true},
                                                {"reason", "The orders live in it."}}});
    auto script = scripted::script({
        scripted::sizing(title, "small", "Sized."),
        scripted::planning(title, plan, "Planned."),
    });
    tolvane::testing::ScriptedModel model(road.root(), script);
    ASSERT_NO_FATAL_FAILURE(start(model));

    ASSERT_NO_FATAL_FAILURE(import_folder());
    ASSERT_TRUE(wait_until([&] { return board->read().snapshot && board->read().snapshot->project; }))
        << shown("board");
    project_id = *board->read().snapshot->project;
    ASSERT_NO_FATAL_FAILURE(cancel_the_starter());
    ASSERT_NO_FATAL_FAILURE(allow_host("localhost:" + std::to_string(model.port())));

    ASSERT_TRUE(driver->press("new-task")) << offered();
    EXPECT_TRUE(driver->type(title));
    EXPECT_TRUE(driver->key("enter"));
    EXPECT_TRUE(driver->key("escape"));
    ASSERT_TRUE(open_row(title)) << offered();
    auto task = detail()->id;
    ASSERT_TRUE(wait_until([&] { return load(task).triaged_at.has_value(); }, 120s)) << model.answers();
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-Move(Planning)").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("bar-Move(Planning)")) << offered();
    // The service runs outside the sandbox, so it is not applied unless the user says so: the plan waits
    // for that answer before it can be approved.
    ASSERT_TRUE(wait_until([&] { return driver->node("lens-setting-changes").has_value(); }, 120s))
        << model.answers() << offered();
    ASSERT_TRUE(driver->press("lens-setting-changes")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("apply-setting-1").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("apply-setting-1")) << offered();
    ASSERT_TRUE(wait_until([&] {
        auto t = load(task);
        return t.plan && !t.plan->setting_changes.empty() && t.plan->setting_changes[0].marked;
    }));
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-ApproveAndBuild").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("bar-ApproveAndBuild")) << offered();
    ASSERT_TRUE(wait_until([&] { return load(task).stage == TaskStage::Building && load(task).worktree; }))
        << shown("main-area");
    const auto worktree = load(task).worktree->path;

    // The build writes the service's script and applies the service; started again with it in place, the
    // agent is told the services wait for the user.
    for (Json rule : {
             Json{{"offered", "mcp__tolvane__summarize_build"},
                  {"says", title},
                  {"reply",
                   {{{"tool", "Write"},
                     {"input",
                      {{"file_path", (worktree / "db.sh").string()},
                       {"content", "echo ran >> '" + marker.string() + "'; echo up; exec sleep 60\n"}}}}}}},
             Json{
                 {"after", "Write"},
                 {"reply", {{{"tool", "mcp__tolvane__apply_setting_changes"}, {"input", {{"apply", {1}}}}}}}},
             // Told to end its turn so that it starts again with the service in place.
             Json{{"after", "mcp__tolvane__apply_setting_changes"},
                  {"result_has", "Applied setting changes 1"},
                  {"reply", {{{"text", "Ending my turn, as the service starts with the next run."}}}}},
             Json{{"says", "## The worktree's services wait for the user"},
                  {"reply", {{{"tool", "mcp__tolvane__complete_item"}, {"input", {{"item", "1"}}}}}}},
             Json{{"after", "mcp__tolvane__complete_item"},
                  {"reply",
                   {{{"tool", "mcp__tolvane__summarize_build"},
                     {"input",
                      {{"summary", "The orders live in the db service, once the user allows it."}}}}}}},
             Json{{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Ending my turn."}}}}},
         })
        script["rules"].push_back(rule);
    model.rescript(script);

    // The board asks in "Waiting on you": the file that differs from main, with its size and first lines.
    ASSERT_TRUE(wait_until([&] { return services_asked(task) != nullptr; }, 180s))
        << model.answers() << shown("main-area");
    const auto* asked = services_asked(task);
    ASSERT_EQ(asked->files.size(), 1u);
    EXPECT_EQ(asked->files[0].path, "db.sh");
    EXPECT_EQ(asked->files[0].size, fs::file_size(worktree / "db.sh"));
    ASSERT_TRUE(asked->files[0].head);
    EXPECT_TRUE(asked->files[0].head->starts_with("echo ran >> ")) << *asked->files[0].head;
    EXPECT_FALSE(fs::exists(marker)) << "nothing runs the agent's script before the user allows it";

    // The agent was told its services wait for the user, not that they failed.
    ASSERT_TRUE(wait_until([&] {
        for (const auto& request : model.requests())
            if (request.value("text", std::string()).find("## The worktree's services wait for the user") !=
                std::string::npos)
                return true;
        return false;
    })) << model.answers();
    for (const auto& request : model.requests())
        EXPECT_EQ(request.value("text", std::string()).find("Fix what makes them fail"), std::string::npos);

    // Nothing of the agent's failed: it went on with what doesn't need the services.
    ASSERT_TRUE(
        wait_until([&] { return load(task).build_summary.has_value() || load(task).agent_failure; }, 120s))
        << model.answers();
    ASSERT_FALSE(load(task).agent_failure) << load(task).agent_failure->error << "\n" << model.answers();

    // The user allows them from the queue's row, and the service runs the script they were shown.
    const std::string button = "allow-services-" + task.short_form();
    ASSERT_TRUE(wait_until([&] { return driver->node(button).has_value(); })) << offered();
    EXPECT_EQ(driver->node(button)->label, "Allow and start");
    ASSERT_TRUE(driver->press(button)) << offered();
    ASSERT_TRUE(wait_until([&] { return service_ready(task, "db"); }, 120s)) << shown("main-area");
    EXPECT_EQ(tolvane::testing::servers::read_text(marker), "ran\n");
    ASSERT_TRUE(wait_until([&] { return services_asked(task) == nullptr; })) << shown("main-area");
    EXPECT_FALSE(load(task).services_waiting);
}

}  // namespace
