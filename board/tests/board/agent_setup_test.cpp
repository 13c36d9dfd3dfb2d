#include "setup_view/agent_setup.hpp"

#include <gtest/gtest.h>

#include "board/board_fixture.hpp"
#include "main/compose.hpp"
#include "setup_view/setup_view.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace tolvane_board;
using Kind = tolvane::agent::runner::SetupProblem::Kind;
using tolvane::agent::runner::SetupProblem;

// Each row fixes a page's title, its number of steps and how many of them carry a command to copy.
// The closing step has no command, so NoGitIdentity with 3 steps has 2 commands. On macOS the
// adapter and sandbox pages offer no command at all, hence the rows chosen by platform.
TEST(AgentSetupPage, EveryPageEndsWithCheckingAgain) {
    struct Case {
        Kind kind;
        std::string_view title;
        std::size_t steps;
        std::size_t commands;
    } cases[] = {
        {Kind::ClaudeMissing, "Install Claude Code", 4, 3},
#ifdef __APPLE__
        {Kind::AdapterMissing, "Reinstall Tolvane", 2, 0},
        {Kind::SandboxMissing, "Install Tolvane's sandbox", 2, 0},
#else
        {Kind::AdapterMissing, "Install Tolvane's adapter", 2, 1},
        {Kind::SandboxMissing, "Install Tolvane's sandbox", 2, 1},
#endif
        {Kind::RelayMissing, "Build Tolvane's sandbox relay", 2, 1},
        {Kind::Other, "Claude Code didn't answer", 2, 1},
        {Kind::NotLoggedIn, "Log in to Claude Code", 2, 1},
        {Kind::WrongAccount, "Log in with your Claude plan", 2, 1},
        {Kind::NoGitIdentity, "Tell git who you are", 3, 2},
    };
    for (const auto& c : cases) {
        auto page = agent_setup::page({c.kind, "detail"});
        EXPECT_EQ(page.title, c.title);
        // Fatal, because back() on an empty list of steps would be undefined.
        ASSERT_EQ(page.steps.size(), c.steps) << c.title;
        EXPECT_EQ(page.steps.back(), agent_setup::Step{"Then check again."});
        std::size_t commands = 0;
        // has_value() adds 0 or 1, so the sum is the number of steps with a command.
        for (const auto& s : page.steps) commands += s.command.has_value();
        EXPECT_EQ(commands, c.commands) << c.title;
        EXPECT_FALSE(page.guide_url.empty());
    }
}

TEST(AgentSetupPage, DetailsGoInUnchanged) {
    EXPECT_EQ(
        agent_setup::page({Kind::WrongAccount, ""}).why,
        "Claude Code is using , so the agents' work would be billed to the API. Tolvane runs its agents on "
        "your Claude plan instead.");
    EXPECT_EQ(agent_setup::page({Kind::Other, ""}).why,
              "Tolvane asked Claude Code who's logged in, and it didn't say: ");
    auto login = agent_setup::page({Kind::NotLoggedIn, ""}).steps[0];
    // Both login problems share one first step, whatever detail they carry, so a change to that
    // step reaches both pages.
    EXPECT_EQ(login, agent_setup::page({Kind::WrongAccount, "x"}).steps[0]);
    EXPECT_EQ(login.command, "claude auth login");
}

// A key or a model's address in the board's environment is named on the login pages, with what becomes
// of it; the page without them says nothing of either.
TEST(AgentSetupPage, AKeyOrAModelAddressInTheEnvironmentIsNamed) {
    SetupProblem plain{Kind::NotLoggedIn, ""};
    // Only these two fields differ from the plain problem, so each difference between the two
    // pages comes from the key or the address.
    SetupProblem with_key = plain;
    with_key.api_key_set = true;
    with_key.base_url = "https://models.example.com";
    auto page = agent_setup::page(with_key);
    // The key's sentence is appended to the plain reason, which must stay word for word in front
    // of it.
    EXPECT_EQ(page.why, agent_setup::page(plain).why +
                            " An API key is set in ANTHROPIC_API_KEY where the board started: Claude Code "
                            "would use it, but Tolvane keeps it from its agents, which run on your Claude "
                            "plan alone.");
    // The address adds a step of its own between logging in and checking again, so the usual 2
    // steps become 3.
    ASSERT_EQ(page.steps.size(), 3u);
    EXPECT_EQ(page.steps[1].text,
              "ANTHROPIC_BASE_URL is set where the board started (https://models.example.com), but agents "
              "don't inherit the board's environment: to reach a model there, give a project that variable "
              "in its settings, and allow its host there too, since agents reach only the hosts their "
              "project allows.");
    // There is nothing to run for this step: it is done in the project's settings, so it must not
    // get a command.
    EXPECT_EQ(page.steps[1].command, std::nullopt);
    EXPECT_EQ(page.steps.back(), agent_setup::Step{"Then check again."});
    EXPECT_EQ(agent_setup::page(plain).why.find("ANTHROPIC"), std::string::npos);
}

TEST(AgentSetupPage, AGitWithoutAnIdentityGetsTheCommandsThatSetOne) {
    auto page = agent_setup::page({Kind::NoGitIdentity, "/home/me/shop"});
    EXPECT_EQ(page.why,
              "Tolvane commits what its agents build in your name, and git doesn't know who you are in "
              "/home/me/shop, so nothing can be committed there.");
    EXPECT_EQ(page.steps[0].command, "git config --global user.name \"Your Name\"");
    EXPECT_EQ(page.steps[1].command, "git config --global user.email \"you@example.com\"");
    // The problem's one-sentence text has to name the same two commands as the page's steps, so a
    // change to either wording must be made in both.
    EXPECT_EQ(SetupProblem(Kind::NoGitIdentity, "/home/me/shop").text(),
              "git doesn't know who commits in /home/me/shop, so nothing can be committed there: tell it "
              "with `git config --global user.name \"Your Name\"` and `git config --global user.email "
              "\"you@example.com\"`, your own name and email in the quotes");
}

#ifndef __APPLE__
// A Linux user has no Applications folder and no Homebrew: every step names what they run.
TEST(AgentSetupPage, LinuxStepsNameTheCommandsToRun) {
    auto adapter = agent_setup::page({Kind::AdapterMissing, ""});
    EXPECT_EQ(adapter.steps[0].command, "bash scripts/setup-npm.sh");
    EXPECT_EQ(agent_setup::page({Kind::SandboxMissing, "x"}).steps[0].command,
              "sudo apt-get install bubblewrap");
    EXPECT_EQ(agent_setup::page({Kind::RelayMissing, "x"}).steps[0].command, "bash scripts/run.sh");
    // The loop covers the four kinds that ask for something to be installed or built, and looks at
    // each step's text, not only the first.
    for (auto kind : {Kind::ClaudeMissing, Kind::AdapterMissing, Kind::SandboxMissing, Kind::RelayMissing})
        for (const auto& step : agent_setup::page({kind, ""}).steps) {
            EXPECT_EQ(step.text.find("Applications"), std::string::npos) << step.text;
            EXPECT_EQ(step.text.find("Homebrew"), std::string::npos) << step.text;
        }
}
#endif

// The Claude Code the board will run is named by its full path when the user's PATH doesn't find it.
TEST(AgentSetupPage, TheLoginCommandIsTheClaudeCodeTheBoardRuns) {
    // The third field is the program's path. When it is given, the page's command and the one-line
    // text both use it in place of the bare name.
    SetupProblem off_path{Kind::NotLoggedIn, "", std::filesystem::path("/opt/tolvane/node/.bin/claude")};
    EXPECT_EQ(agent_setup::page(off_path).steps[0].command, "/opt/tolvane/node/.bin/claude auth login");
    EXPECT_EQ(off_path.text(), "Claude Code isn't logged in; run `/opt/tolvane/node/.bin/claude auth login`");
    SetupProblem spaced{Kind::Other, "", std::filesystem::path("/opt/my tools/claude")};
    // A path with a space is put in single quotes, or a shell would split it and try to run
    // /opt/my.
    EXPECT_EQ(agent_setup::page(spaced).steps[0].command, "'/opt/my tools/claude' doctor");
}

// The arguments are whether the user dismissed the page, the host's status and the problem
// remembered from an earlier host.
TEST(SetupViewShown, ByStatusDismissalAndTheRememberedProblem) {
    SetupProblem missing{Kind::ClaudeMissing, ""};
    SetupProblem logged_out{Kind::NotLoggedIn, ""};
    // The status brings a problem of its own here, and that one wins over the remembered one.
    auto shown = setup_view::shown(false, agents::NotSetUp{logged_out}, missing);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->problem, logged_out);
    EXPECT_FALSE(shown->checking);
    EXPECT_FALSE(setup_view::shown(true, agents::NotSetUp{logged_out}, std::nullopt).has_value());
    // A starting host has no problem to show yet, so the remembered one stays on the page, marked
    // as being checked. Without a remembered problem there is no page.
    auto checking = setup_view::shown(false, agents::Starting{}, missing);
    ASSERT_TRUE(checking.has_value());
    EXPECT_TRUE(checking->checking);
    EXPECT_EQ(checking->problem, missing);
    EXPECT_FALSE(setup_view::shown(false, agents::Starting{}, std::nullopt).has_value());
    // A remembered problem alone never brings the page up: a running or switched-off host hides
    // it.
    EXPECT_FALSE(setup_view::shown(false, agents::Running{"Claude Max"}, missing).has_value());
    EXPECT_FALSE(setup_view::shown(false, agents::Off{}, missing).has_value());
}

// The page as the window shows it, over a host whose login check found no one logged in.
class SetupPage : public board_test::BoardFixture {
  protected:
    // Opens the board in a window of the given size over a host whose login check fails, and
    // returns once the page's button is there. The runner callback gives back empty parts, as a
    // host that fails its login check has no use for a runner.
    void open_not_set_up(ui::Size window) {
        driver = std::make_unique<ui::TestDriver>(window);
        tolvane::agent::runner::AgentConfig agent{"/nowhere/claude-agent-acp", "/nowhere/claude", {}, {}};
        auto host = agents::Agents::start_with(
            engine, dir.path(), agent, [](const auto&) { return agents::RunnerParts{}; },
            [](const auto&) -> std::expected<std::string, SetupProblem> {
                return std::unexpected(SetupProblem{Kind::NotLoggedIn, ""});
            });
        // The flag is taken before the host is moved away. It is shared, so storing to this copy
        // still reaches the host inside the board.
        auto stop = host.stop;
        open(std::move(host));
        stop_host = stop;
        // The board reads the host's status on its ticks.
        ASSERT_TRUE(tolvane::testing::eventually([&] {
            // Each try moves the driver's clock on by 250 ms, which gives the board a chance to
            // tick and read the status the host has published by then.
            driver->advance(std::chrono::milliseconds(250));
            return driver->node("setup-check-again").has_value();
        })) << agents::status_text(state().agents.status());
    }
    // The host is told to stop before the fixture takes down what the host works on. The pointer
    // is null when a test opened no host through it.
    void TearDown() override {
        if (stop_host) stop_host->store(true);
        BoardFixture::TearDown();
    }
    // The flag of the host that TearDown has to stop. A test that puts another host in place must
    // point this at the new one's flag.
    std::shared_ptr<std::atomic<bool>> stop_host;
};

TEST_F(SetupPage, AShortWindowScrollsToItsButtonsAndContinuingShowsTheBoard) {
    // At 260 high the window is too short for the page, which is what puts the button below the
    // lower edge.
    open_not_set_up({900, 260});
    auto check = driver->node("setup-check-again");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->label, "Check again");
    EXPECT_GT(check->bounds.bottom(), 260.0f) << "below the window at first";
    EXPECT_EQ(driver->node("setup-copy-0")->label, "Copy");

    // The wheel turns at the middle of the 900 by 260 window, by far more than the window's
    // height, so that the page scrolls down to its buttons.
    driver->wheel({450, 130}, {0, -2000});
    driver->settle();
    // The node is looked up again because the earlier one still holds the bounds from before the
    // scroll.
    check = driver->node("setup-check-again");
    ASSERT_TRUE(check);
    EXPECT_LE(check->bounds.bottom(), 260.0f) << "scrolled into the window";
    ASSERT_TRUE(driver->press("setup-dismiss"));
    driver->settle();
    EXPECT_FALSE(driver->node("setup-check-again")) << "the board shows instead";
    EXPECT_TRUE(state().setup_dismissed);
}

// "Check again" starts a fresh host in place of one that isn't set up, remembering the problem the page
// goes on showing while the new one checks.
TEST_F(SetupPage, CheckingAgainReplacesTheHostAndKeepsItsProblem) {
    open_not_set_up({900, 700});
    auto& b = state();
    // Kept to tell the hosts apart: a replaced host brings another flag, so comparing the pointers
    // shows whether the host changed.
    auto old_stop = b.agents.stop;
    // The fresh host asks a Claude Code that isn't there, so its answer differs from the first one's.
    const char* was = std::getenv("TOLVANE_CLAUDE");
    // The value is copied, since the pointer getenv returned may no longer be valid after setenv.
    std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("TOLVANE_CLAUDE", "/nowhere/claude", 1);
    ASSERT_TRUE(driver->press("setup-check-again"));
    driver->settle();
    // The environment belongs to the whole process, so it is put back before anything can fail and
    // return. A variable that was unset is unset again, not left empty.
    if (kept) {
        ::setenv("TOLVANE_CLAUDE", kept->c_str(), 1);
    } else {
        ::unsetenv("TOLVANE_CLAUDE");
    }
    // From here TearDown must stop the new host, as the old one's flag no longer reaches it.
    stop_host = b.agents.stop;
    EXPECT_EQ(b.last_setup_problem, SetupProblem(Kind::NotLoggedIn, ""));
    EXPECT_NE(b.agents.stop, old_stop) << "the host was replaced";
    // The new host passes through Starting first, so the test waits for a NotSetUp whose problem
    // differs from the first host's. The status is held in a local variable because get_if returns
    // a pointer into it.
    auto answered = [&] {
        auto status = b.agents.status();
        const auto* not_set_up = std::get_if<agents::NotSetUp>(&status);
        return not_set_up && not_set_up->problem != SetupProblem(Kind::NotLoggedIn, "");
    };
    EXPECT_TRUE(tolvane::testing::eventually(answered, std::chrono::seconds(20)))
        << agents::status_text(b.agents.status());
}

// A host whose login is fine still isn't set up while a project's git can't commit: the page says how to
// tell git who commits, and a project whose repository has an identity of its own stands in no way.
TEST_F(SetupPage, AProjectWhoseGitCantCommitShowsThePageThatTellsGitWhoCommits) {
    tolvane::testing::GitRepo own("own"), nameless("nameless");
    // Only this repository loses its name and email. The other keeps its own, which must be enough
    // for it whatever the surrounding configuration says.
    nameless.git({"config", "--unset", "user.name"});
    nameless.git({"config", "--unset", "user.email"});
    auto config = tolvane::engine::EngineConfig::in_data_dir(dir.path());
    config.git_env = tolvane::testing::isolated_git_env(dir.path());
    // Git reads these variables as one more setting, user.useConfigOnly=true. With it git refuses
    // to make up a name and email from the machine's user and host, so the missing identity is
    // sure to show.
    config.git_env.insert(config.git_env.end(), {{"GIT_CONFIG_COUNT", "1"},
                                                 {"GIT_CONFIG_KEY_0", "user.useConfigOnly"},
                                                 {"GIT_CONFIG_VALUE_0", "true"}});
    // The program is composed anew with this environment before any project is added, so the
    // engine used below runs git with it.
    compose(std::move(config));
    auto added = engine->add_project(own.root(), "own", std::nullopt, board_test::now_utc());
    ASSERT_TRUE(added) << added.error().text();
    // With just the first project there is no problem, so the one found later can come only from
    // the second.
    EXPECT_FALSE(agents::identity_problem(*engine));
    // Added before git lost its identity (the project file holds only its folder).
    auto other = *added;
    // The copy gets its own id so that it is saved as a second project and not over the first. It
    // goes straight to the store, without add_project.
    other.id = tolvane::models::ProjectId::make();
    other.root_path = nameless.root();
    ASSERT_TRUE((*store->writer())->save_project(other));
    EXPECT_EQ(agents::identity_problem(*engine), SetupProblem(Kind::NoGitIdentity, nameless.root().string()));

    tolvane::agent::runner::AgentConfig agent{"/nowhere/claude-agent-acp", "/nowhere/claude", {}, {}};
    // The login check succeeds here, so the missing identity is all that can bring up the page.
    auto host = agents::Agents::start_with(
        engine, dir.path(), agent, [](const auto&) { return agents::RunnerParts{}; },
        [](const auto&) -> std::expected<std::string, SetupProblem> { return std::string("Claude Max"); });
    stop_host = host.stop;
    open(std::move(host));
    ASSERT_TRUE(tolvane::testing::eventually([&] {
        driver->advance(std::chrono::milliseconds(250));
        // Copy buttons count from 0, so number 1 exists only on a page with a second command. The
        // login page has a single command and would not end the wait.
        return driver->node("setup-copy-1").has_value();
    })) << agents::status_text(state().agents.status());
    // If the page's texts can't be read the list is empty, and the checks below fail without a
    // crash.
    auto texts = driver->texts("agent-setup").value_or(std::vector<std::string>{});
    auto says = [&](std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(says("Tell git who you are"));
    EXPECT_TRUE(says("git config --global user.name \"Your Name\""));
    EXPECT_TRUE(says("git config --global user.email \"you@example.com\""));
}

// Only a host that isn't set up is replaced: a running, starting, failed or switched-off one stays.
TEST_F(SetupPage, CheckingAgainLeavesEveryOtherHostAlone) {
    tolvane::agent::runner::AgentConfig agent{"/nowhere/claude-agent-acp", "/nowhere/claude", {}, {}};
    auto plan = [](const auto&) -> std::expected<std::string, SetupProblem> {
        return std::string("Claude Max");
    };
    auto files = tolvane::persistence::file_store::FileStore::open(dir.path());
    ASSERT_TRUE(files);
    // A second program over the same folder, composed just for its make_runner, which the Running
    // row needs to get past Failed.
    auto program = tolvane_board::main::compose(std::move(*files), dir.path());
    // Holds the Starting row's login check open until the test lets go. The check captures the
    // shared pointer by value, so the flag lives as long as the callback does.
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Case {
        std::string_view name;
        // Hosts are made by a function, not stored in the table, so that each starts only when its
        // row's turn comes.
        std::function<agents::Agents()> host;
        std::function<bool(const agents::AgentsStatus&)> reached;
    } cases[] = {
        {"Off", [] { return agents::Agents::off(); },
         [](const auto& s) { return std::holds_alternative<agents::Off>(s); }},
        {"Starting",
         [&] {
             // The empty runner callback is never needed: the check waits, and once released it
             // reports a problem instead of a plan.
             return agents::Agents::start_with(
                 engine, dir.path(), agent, {},
                 [release](const auto&) -> std::expected<std::string, SetupProblem> {
                     while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     return std::unexpected(SetupProblem{Kind::NotLoggedIn, ""});
                 });
         },
         [](const auto& s) { return std::holds_alternative<agents::Starting>(s); }},
        {"Failed",
         [&] {
             // The check passes but the parts hold no runner, which is what makes this host end as
             // Failed.
             return agents::Agents::start_with(
                 engine, dir.path(), agent, [](const auto&) { return agents::RunnerParts{}; }, plan);
         },
         [](const auto& s) { return std::holds_alternative<agents::Failed>(s); }},
        {"Running",
         [&] {
             return agents::Agents::start_with(engine, dir.path(), agent, program.services.make_runner, plan);
         },
         [](const auto& s) { return std::holds_alternative<agents::Running>(s); }},
    };
    for (const auto& c : cases) {
        // The row before left the flag set, and a Starting host would then be answered at once.
        release->store(false);
        auto& b = open(c.host());
        ASSERT_TRUE(tolvane::testing::eventually([&] { return c.reached(b.agents.status()); })) << c.name;
        auto stop = b.agents.stop;
        // The recheck is called on the board itself, so the test doesn't depend on the page and
        // its button being shown for these statuses.
        board->update([](tolvane_board::board::Board& b, ui::Context<tolvane_board::board::Board>& cx) {
            b.recheck_agents(cx);
        });
        driver->settle();
        // The same flag means the same host, even where a new one would reach an equal status.
        EXPECT_EQ(b.agents.stop, stop) << c.name << ": the host stays";
        EXPECT_TRUE(c.reached(b.agents.status())) << c.name;
        EXPECT_FALSE(b.last_setup_problem.has_value()) << c.name;
        // The check is released before the stop flag is set, since its waiting loop looks only at
        // release and a host still inside it could not end.
        release->store(true);
        b.agents.stop->store(true);
        EXPECT_TRUE(tolvane::testing::eventually([&] { return b.agents.ended(); })) << c.name;
        // The board is dropped only after its host has ended, and before the next row opens
        // another.
        board.reset();
    }
}

}  // namespace
