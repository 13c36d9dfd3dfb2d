#pragma once

// Tool servers on a real engine, driven by the real MCP TypeScript client over loopback.
//
//     auto out = tools_test.drive(server, {Json{{"list", true}}, Json{{"call", "ask_user"}, ...}});
//     EXPECT_EQ(reply(out["steps"][1]), "Your question has been sent ...");

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/check_requests.hpp"
#include "agent/protocol/mcp.hpp"
#include "agent/tools/frame.hpp"
#include "engine/fixture.hpp"
#include "process/process.hpp"
#include "support/async_run.hpp"
#include "support/node_tools.hpp"

namespace tolvane::testing {

using agent::protocol::Json;

class ToolServerTest : public EngineTest {
  protected:
    ToolServerTest() {
        auto started = agent::protocol::McpListener::start(io.get_executor());
        if (!started) throw std::runtime_error(started.error().message());
        listener = *started;
    }
    ~ToolServerTest() override { listener->stop(); }

    // An engine handle the servers can share; the fixture owns the engine.
    agent::tools::EngineRef shared_engine() {
        return agent::tools::EngineRef(engine.get(), [](auto*) {});
    }

    // Serves `server`, runs the steps through the real client, and gives what it printed.
    Json drive(std::shared_ptr<agent::protocol::ToolServer> server, Json steps) {
        if (auto missing = node_tools_missing()) throw std::runtime_error(*missing);
        auto entry = listener->serve(std::move(server), "test");
        auto command = process::Command::make(
            node_executable().string(),
            {(node_script_dir() / "mcp_client.mjs").string(), entry.url, steps.dump()});
        for (auto& [name, value] : node_env()) command.set(name, value);
        auto [ran, ended] = run_beside(
            io, [&] { return process::run_until(command, std::chrono::seconds(90)); },
            std::chrono::seconds(120));
        listener->withdraw("test");
        if (!ended || !ran || !ran->finished) throw std::runtime_error("the tool client did not finish");
        Json out = Json::parse(ran->out);
        if (out.contains("failure")) throw std::runtime_error(out.dump());
        return out;
    }

    // One call's answer: the text the handler gave, read back from the JSON string in the block.
    static std::string reply(const Json& step) {
        if (!step.contains("result")) return "protocol error: " + step.dump();
        const Json& content = step["result"]["content"];
        EXPECT_EQ(content.size(), 1u);
        EXPECT_EQ(step["result"]["isError"], false);
        return Json::parse(content[0]["text"].get<std::string>()).get<std::string>();
    }

    static Json call(std::string name, Json arguments) {
        return Json{{"call", std::move(name)}, {"arguments", std::move(arguments)}};
    }

    // An object's keys, in its order.
    static std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items()) out.push_back(key);
        return out;
    }

    // A check callback that notes each name in `asked` and answers what `answer` makes of it.
    agent::runner::RunCheckFn noting_check(std::function<std::string(const std::string&)> answer) {
        return [this, answer = std::move(answer)](std::string name) -> boost::asio::awaitable<std::string> {
            asked.push_back(name);
            co_return answer(name);
        };
    }
    agent::runner::RunCheckFn noting_check(std::string answer) {
        return noting_check([answer = std::move(answer)](const std::string&) { return answer; });
    }

    // A new task on an approved plan of `entries` (which `more` may add to), moved to Building, where it
    // gets its worktree.
    models::Task building_task(const models::ProjectId& project, std::string title,
                               std::vector<models::PlanEntry> entries,
                               const std::function<void(models::Plan&)>& more = {}) {
        using namespace std::chrono_literals;
        models::Task t = new_task(project, std::move(title));
        auto planning = engine->move_task(project, t.id, models::TaskStage::Planning, at(1s));
        if (!planning) throw std::runtime_error(planning.error().text());
        stored(t, [&](models::Task& s) {
            s.plan = models::Plan::with_entries("Carts", std::move(entries));
            if (more) more(*s.plan);
            s.plan->approved_at = at(2s);
        });
        auto built = engine->move_task(project, t.id, models::TaskStage::Building, at(3s));
        if (!built) throw std::runtime_error(built.error().text());
        if (!built->worktree) throw std::runtime_error("the task has no worktree");
        return *built;
    }

    boost::asio::io_context io;
    std::shared_ptr<agent::protocol::McpListener> listener;
    std::vector<std::string> asked;  // the checks `noting_check` was asked for
};

}  // namespace tolvane::testing
