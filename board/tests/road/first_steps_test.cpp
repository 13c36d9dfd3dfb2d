// What a new user meets on the road through the window, on the board as the program composes it with its
// agents on (the real adapter and Claude Code, confined by the real sandbox, against the scripted model
// service): a fresh home whose git doesn't know who commits, a round that changes nothing, and a model
// service nothing answers at. Slow, since every program is real; `--gtest_filter='FirstSteps*'` runs them.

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
#include "input/keys.hpp"
#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "process/process.hpp"
#include "road/road_fixture.hpp"
#include "support/agent_road.hpp"
#include "support/git_repo.hpp"
#include "support/loopback.hpp"
#include "support/scripted_rules.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::models::Json;
using tolvane::models::TaskStage;
using tolvane_board::agents::Agents;
using tolvane_board::board::Board;

class FirstSteps : public board_road::RoadFixture {
  protected:
    void SetUp() override {
        RoadFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Nothing of the machine's own tells git who commits.
        for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                                 "GIT_COMMITTER_EMAIL", "EMAIL", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_COUNT"})
            road.world.env().unset(name);
    }

    // The program's start with `claude` as the Claude Code the board finds, until its agents are on.
    void start(const fs::path& claude) {
        RoadFixture::start(claude);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_until([&] { return board->read().snapshot.has_value(); }));
        ASSERT_TRUE(wait_until([&] {
            return shown("status-bar").find("Agents on · Claude Max") != std::string::npos;
        })) << shown("status-bar");
    }

    // What the box shows, without the break opportunities (U+200B) long words are drawn with.
    bool says(std::string_view id, std::string_view text) {
        auto said = shown(id);
        for (auto at = said.find("\u200B"); at != std::string::npos; at = said.find("\u200B", at))
            said.erase(at, 3);
        return said.find(text) != std::string::npos;
    }
    // The first pressable box whose label begins with `label`.
    std::optional<std::string> labelled(std::string_view label) {
        for (const auto& node : driver->nodes())
            if (node.label.starts_with(label)) return node.id;
        return std::nullopt;
    }

    // A project variable added in the settings pane's Variables section, as "NAME=value".
    void set_variable(const std::string& line) {
        ASSERT_TRUE(driver->press("project-settings")) << offered();
        ASSERT_TRUE(driver->press("settings-variables")) << offered();
        ASSERT_TRUE(driver->press("add-variable")) << offered();
        EXPECT_TRUE(driver->type(line));
        EXPECT_TRUE(driver->key("enter"));
        ASSERT_TRUE(wait_until([&] { return !engine->load_project(*project_id)->env.empty(); }));
        EXPECT_TRUE(driver->key("escape"));
        if (driver->window().find("settings-pane")) {
            EXPECT_TRUE(driver->key("escape"));
        }
    }
    // What the user runs in a terminal, as the board said it: `git config --global ...`.
    void git_config(const std::string& key, const std::string& value) {
        auto ran = tolvane::process::run_to_end(
            tolvane::process::Command::make("git", {"config", "--global", key, value}));
        ASSERT_TRUE(ran && tolvane::process::succeeded(ran->status)) << key;
    }

    // The project's own first task, which the inspector shows once the project is added, has no use
    // here: cancelled from the inspector's menu (the second press confirms).
    void cancel_the_starter() {
        ASSERT_TRUE(detail() && detail()->title == "Set up shop") << shown("main-area");
        auto starter = detail()->id;
        ASSERT_TRUE(driver->press("inspector-menu")) << offered();
        ASSERT_TRUE(driver->press("menu-Cancel")) << offered();
        ASSERT_TRUE(driver->press("menu-Cancel")) << offered();
        ASSERT_TRUE(wait_until([&] { return load(starter).stage == TaskStage::Cancelled; }));
    }
    // A task written in the composer, then opened by its row once triage has it; the task's id.
    std::optional<tolvane::models::TaskId> add_task(const std::string& title) {
        if (!driver->press("new-task")) return std::nullopt;
        EXPECT_TRUE(driver->type(title));
        EXPECT_TRUE(driver->key("enter"));
        EXPECT_TRUE(driver->key("escape"));
        if (!open_row(title)) return std::nullopt;
        return detail()->id;
    }
};

// A fresh home: git knows nobody, so the folder isn't taken and the dialog says what to run; once run, it
// is. Then a round that changes nothing says so where its progress and its merge button are, and merging
// it asks first.
TEST_F(FirstSteps, AFreshHomeIsToldWhatCommittingNeedsAndARoundWithoutAChangeSaysSo) {
    std::ofstream(road.root() / "home" / ".gitconfig") << "[user]\n\tuseConfigOnly = true\n";
    repo.git({"config", "--unset", "user.name"});
    repo.git({"config", "--unset", "user.email"});
    namespace scripted = tolvane::testing::scripted;
    auto script = scripted::script({
        scripted::sizing("Tidy the readme", "small", "Sized."),
        scripted::planning("Tidy the readme", scripted::plan("Look the readme over.", {"Read the readme"}),
                           "Planned."),
        // The build finds nothing to change: the step is done with nothing to commit.
        {
            Json{{"offered", "mcp__tolvane__summarize_build"},
                 {"says", "Tidy the readme"},
                 {"reply", {{{"tool", "mcp__tolvane__complete_item"}, {"input", {{"item", "1"}}}}}}},
            Json{{"after", "mcp__tolvane__complete_item"},
                 {"reply",
                  {{{"tool", "mcp__tolvane__summarize_build"},
                    {"input", {{"summary", "The readme reads well as it is."}}}}}}},
            Json{{"after", "mcp__tolvane__summarize_build"}, {"reply", {{{"text", "Built."}}}}},
        },
    });
    tolvane::testing::ScriptedModel model(road.root(), script);
    start(road.claude(model));

    import_folder();
    // The dialog itself says it, the commands after it drawn as code, and keeps saying it: no notice
    // that goes away while the user is still typing them.
    const std::string refusal = "git doesn't know who commits in " + fs::canonical(repo.root()).string() +
                                ", so nothing can be committed there: tell it with";
    ASSERT_TRUE(wait_until([&] { return says("new-project-problem", refusal); })) << shown("board");
    EXPECT_TRUE(says("new-project-problem", "git config --global user.name \"Your Name\""))
        << shown("new-project-problem");
    EXPECT_EQ(shown("new-project-problem").find('`'), std::string::npos) << shown("new-project-problem");
    EXPECT_TRUE(engine->store().list_projects()->empty());
    ASSERT_TRUE(driver->node("add-project")) << "the dialog stays, as typed";
    driver->advance(std::chrono::seconds(30));
    EXPECT_TRUE(says("new-project-problem", refusal)) << shown("board");

    git_config("user.name", "Road User");
    git_config("user.email", "road@example.com");
    ASSERT_TRUE(driver->press("add-project")) << offered();
    ASSERT_TRUE(wait_until([&] { return board->read().snapshot && board->read().snapshot->project; }));
    project_id = *board->read().snapshot->project;
    ASSERT_NO_FATAL_FAILURE(cancel_the_starter());
    allow_host("localhost:" + std::to_string(model.port()));

    auto added = add_task("Tidy the readme");
    ASSERT_TRUE(added) << offered();
    auto task = *added;
    ASSERT_TRUE(wait_until([&] { return load(task).triaged_at.has_value(); }, 120s)) << model.answers();
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-Move(Planning)").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("bar-Move(Planning)")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-ApproveAndBuild").has_value(); }, 120s))
        << model.answers() << offered();
    ASSERT_TRUE(driver->press("bar-ApproveAndBuild")) << offered();
    ASSERT_TRUE(
        wait_until([&] { return load(task).build_summary.has_value() || load(task).agent_failure; }, 120s))
        << model.answers() << shown("main-area");
    ASSERT_FALSE(load(task).agent_failure) << load(task).agent_failure->error << "\n" << model.answers();

    // The round changed no file: its progress says so, and so does its merge button.
    ASSERT_TRUE(wait_until([&] { return says("main-area", "No file changed in this round"); }))
        << shown("main-area");
    EXPECT_TRUE(says("main-area", "no change to merge")) << shown("main-area");
    EXPECT_FALSE(says("main-area", "ready to merge")) << shown("main-area");
    ASSERT_TRUE(wait_until([&] { return driver->node("merge").has_value(); })) << offered();
    EXPECT_EQ(shown("merge"), "Merge · no change");
    ASSERT_TRUE(driver->press("merge")) << offered();
    EXPECT_EQ(shown("merge"), "Merge nothing?");
    EXPECT_EQ(load(task).stage, TaskStage::Building) << "the first press only asks";
    ASSERT_TRUE(driver->press("merge")) << offered();
    ASSERT_TRUE(
        wait_until([&] { return load(task).stage == TaskStage::Done || load(task).agent_failure; }, 120s))
        << shown("main-area");
    ASSERT_FALSE(load(task).agent_failure) << load(task).agent_failure->error;
}

// Git loses who commits while a task is planned: the build's commit fails, the check the agent asks for
// says the run can't go on, and the run ends with that reason, never as items left open; the window says
// what to set, and the conversation shows each call's answer, the refused ones as failed.
TEST_F(FirstSteps, ARunThatCantCommitEndsWithWhyAndTheConversationShowsTheFailedCalls) {
    const auto gitconfig = road.root() / "home" / ".gitconfig";
    std::ofstream(gitconfig)
        << "[user]\n\tuseConfigOnly = true\n\tname = Road User\n\temail = road@example.com\n";
    repo.git({"config", "--unset", "user.name"});
    repo.git({"config", "--unset", "user.email"});
    namespace scripted = tolvane::testing::scripted;
    auto script = scripted::script({
        scripted::sizing("Add a greeting", "small", "Sized."),
        scripted::planning("Add a greeting", scripted::plan("Write the greeting.", {"Write hello.txt"}),
                           "Planned."),
    });
    tolvane::testing::ScriptedModel model(road.root(), script);
    start(road.claude(model));
    import_folder();
    ASSERT_TRUE(wait_until([&] { return board->read().snapshot && board->read().snapshot->project; }))
        << shown("board");
    project_id = *board->read().snapshot->project;
    ASSERT_NO_FATAL_FAILURE(cancel_the_starter());
    allow_host("localhost:" + std::to_string(model.port()));
    ASSERT_TRUE(driver->press("project-settings")) << offered();
    ASSERT_TRUE(driver->press("settings-checks")) << offered();
    ASSERT_TRUE(driver->press("add-command-check")) << offered();
    EXPECT_TRUE(driver->type("greeting"));
    EXPECT_TRUE(driver->key("tab"));
    EXPECT_TRUE(driver->type("test -f hello.txt"));
    EXPECT_TRUE(driver->key("enter"));
    ASSERT_TRUE(wait_until([&] { return !engine->load_project(*project_id)->default_checks.empty(); }));
    EXPECT_TRUE(driver->key("escape"));

    auto added = add_task("Add a greeting");
    ASSERT_TRUE(added) << offered();
    auto task = *added;
    ASSERT_TRUE(wait_until([&] { return load(task).triaged_at.has_value(); }, 120s)) << model.answers();
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-Move(Planning)").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("bar-Move(Planning)")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("bar-ApproveAndBuild").has_value(); }, 120s))
        << model.answers() << offered();

    // Git forgets who commits (a settings file replaced, say) before the build.
    std::ofstream(gitconfig) << "[user]\n\tuseConfigOnly = true\n";
    ASSERT_TRUE(driver->press("bar-ApproveAndBuild")) << offered();
    ASSERT_TRUE(wait_until([&] { return load(task).stage == TaskStage::Building && load(task).worktree; }))
        << shown("main-area");
    const auto worktree = *load(task).worktree;
    for (Json rule : {
             Json{{"offered", "mcp__tolvane__summarize_build"},
                  {"says", "Add a greeting"},
                  {"reply",
                   {{{"tool", "Write"},
                     {"input",
                      {{"file_path", (worktree.path / "hello.txt").string()}, {"content", "hello\n"}}}}}}},
             Json{{"after", "Write"},
                  {"reply", {{{"tool", "mcp__tolvane__complete_item"}, {"input", {{"item", "1"}}}}}}},
             Json{{"after", "mcp__tolvane__complete_item"},
                  {"reply", {{{"tool", "mcp__tolvane__run_check"}, {"input", {{"check", "greeting"}}}}}}},
             Json{{"after", "mcp__tolvane__run_check"}, {"reply", {{{"text", "Ending my turn."}}}}},
         })
        script["rules"].push_back(rule);
    model.rescript(script);

    ASSERT_TRUE(wait_until([&] { return load(task).agent_failure.has_value(); }, 120s))
        << model.answers() << shown("main-area");
    const std::string why = "can't commit the agent's changes: git doesn't know who commits in ";
    const std::string error = load(task).agent_failure->error;
    EXPECT_TRUE(error.starts_with(why + worktree.path.string() + ", so nothing can be committed there"))
        << error << "\n"
        << model.answers();
    EXPECT_EQ(error.find("items still open"), std::string::npos) << error;
    ASSERT_TRUE(wait_until([&] { return says("main-area", why); })) << shown("main-area");

    // The conversation: what each tool answered, the refusals marked as failed.
    ASSERT_TRUE(driver->press("inspector-menu")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("menu-run-0").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("menu-run-0")) << offered();
    ASSERT_TRUE(wait_until([&] { return says("conversation-view", "This run can't go on: " + why); }))
        << shown("conversation-view");
    EXPECT_TRUE(says("conversation-view", "Not done: git doesn't know who commits in "))
        << shown("conversation-view");
    std::vector<std::string> failed;
    for (const auto& entry : *board->read().conversation->entries)
        if (const auto* call = std::get_if<tolvane::agent::transcript::ToolCall>(&entry.value);
            call && call->status == tolvane::agent::transcript::ToolStatus::Failed)
            failed.push_back(call->result.substr(0, 10));
    EXPECT_EQ(failed, (std::vector<std::string>{"Not done: ", "This run c"}));
}

// A model service nothing answers at: the run's failed connections show as they happen, the agent line
// saying that it retries the project's model service and why, its count only growing, the starting strip
// saying what it waits for instead of "being written", and the run ending saying the service couldn't be
// reached.
TEST_F(FirstSteps, AModelNothingAnswersAtShowsItsRetriesAsTheyHappen) {
    tolvane::testing::ScriptedModel model(road.root(), Json{{"rules", Json::array()}});
    const auto closed = tolvane::testing::free_port();
    const auto address = "localhost:" + std::to_string(closed);
    const auto url = "http://127.0.0.1:" + std::to_string(closed);
    start(model.claude_program(road.bin(), url, "CLAUDE_CODE_MAX_RETRIES=6", true));
    import_folder();
    ASSERT_TRUE(wait_until([&] { return board->read().snapshot && board->read().snapshot->project; }));
    project_id = *board->read().snapshot->project;
    ASSERT_TRUE(detail() && detail()->title == "Set up shop") << shown("main-area");
    auto starter = detail()->id;

    // Without the model's host allowed, the run can't get out at all, and ends; the strip says so.
    ASSERT_TRUE(wait_until([&] { return load(starter).agent_failure.has_value(); }, 120s))
        << shown("main-area");
    EXPECT_EQ(load(starter).agent_failure->error, "the model service couldn't be reached");
    ASSERT_TRUE(wait_until([&] { return says("starting-step-0", "the agent stopped"); }))
        << shown("starting-step-0");
    EXPECT_FALSE(says("starting-step-0", "being written"));

    // With its host allowed and named as the project's model service, the run reaches the port, where
    // nothing answers: the agent line tells the retrying of that service as it happens.
    const auto first_failure = load(starter).agent_failure->at;
    allow_host(address);
    set_variable("ANTHROPIC_BASE_URL=" + url);
    auto retry = labelled("Retry");
    ASSERT_TRUE(retry) << offered();
    ASSERT_TRUE(driver->press(*retry)) << offered();
    // Claude Code tries six times over about half a minute, so the window has time to tell it; each
    // count read is at least the one before.
    std::vector<std::uint64_t> counts;
    EXPECT_TRUE(wait_until(
        [&] {
            auto line = shown("agent-line");
            auto at = line.find("tried again, ");
            if (at != std::string::npos) {
                auto count = std::stoull(line.substr(at + 13));
                if (counts.empty() || counts.back() != count) counts.push_back(count);
            }
            return says("agent-line", "Retrying: can't reach " + address) && counts.size() >= 2 &&
                   says("starting-step-0", "Interview · can't reach the model service");
        },
        120s))
        << shown("main-area") << shown("starting");
    EXPECT_TRUE(std::ranges::is_sorted(counts)) << ::testing::PrintToString(counts);
    EXPECT_FALSE(says("agent-line", "api.anthropic.com")) << shown("agent-line");
    ASSERT_TRUE(wait_until(
        [&] {
            auto t = load(starter);
            return t.agent_failure && t.agent_failure->at > first_failure;
        },
        120s))
        << shown("main-area");
    ASSERT_TRUE(wait_until([&] { return says("starting-step-0", "the agent stopped"); }))
        << shown("starting-step-0");

    // The conversation keeps what happened, the repeats counted.
    ASSERT_TRUE(driver->press("inspector-menu")) << offered();
    ASSERT_TRUE(wait_until([&] { return driver->node("menu-run-0").has_value(); })) << offered();
    ASSERT_TRUE(driver->press("menu-run-0")) << offered();
    ASSERT_TRUE(wait_until([&] {
        return says("conversation-view", "Can't reach " + address + " (Connection refused)");
    })) << shown("conversation-view");
}

// A new project's first agent starts before the user could say where the model is: while it retries an
// address nothing answers at, the user allows the model's host and names it in a variable, and the
// waiting agent starts again with them, reaching the model, instead of retrying for minutes with what
// it started with and failing.
TEST_F(FirstSteps, AWaitingAgentStartsAgainWithTheProjectsChangedSettings) {
    tolvane::testing::ScriptedModel model(road.root(), Json{{"rules", Json::array()}});
    const auto closed = tolvane::testing::free_port();
    start(model.claude_program(road.bin(), "http://127.0.0.1:" + std::to_string(closed), {}, true));
    import_folder();
    ASSERT_TRUE(wait_until([&] { return board->read().snapshot && board->read().snapshot->project; }));
    project_id = *board->read().snapshot->project;
    ASSERT_TRUE(detail() && detail()->title == "Set up shop") << shown("main-area");
    auto starter = detail()->id;
    auto run_texts = [&] {
        std::vector<std::string> texts;
        for (const auto& run : tolvane::agent::transcript::runs(data_dir, *project_id, starter)) {
            std::ifstream in(run.path);
            texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return texts;
    };
    // The interview's agent is under way, its model client retrying the closed address.
    ASSERT_TRUE(wait_until(
        [&] {
            auto texts = run_texts();
            return !texts.empty() && texts.front().find("\"connection\"") != std::string::npos;
        },
        120s))
        << shown("main-area");
    EXPECT_TRUE(model.requests().empty());

    allow_host("localhost:" + std::to_string(model.port()));
    set_variable("ANTHROPIC_BASE_URL=" + model.url());
    ASSERT_TRUE(wait_until([&] { return !model.requests().empty(); }, 120s))
        << shown("main-area") << ::testing::PrintToString(run_texts().size());
    auto failure = load(starter).agent_failure;
    EXPECT_FALSE(failure && failure->error == "the model service couldn't be reached") << failure->error;
    // The run that waited ended to start again; the one that reached the model is another.
    auto texts = run_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts.back().find("\"outcome\":\"Stopped\""), std::string::npos) << texts.back();
}

}  // namespace
