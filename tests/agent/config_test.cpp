/*
 * Checks how the agent programs are located, and what Claude Code's status output says about who
 * is logged in. The search tests build small folder trees in a temporary directory and pass
 * find_programs a lookup over a map, so the machine's own variables don't decide the result. The
 * account tests go from parsing a status, to running a shell script that prints one, to running
 * the real program with an empty home folder. Tests that change the process's variables or current
 * folder do so before the call under test, because that state is shared by the whole process.
 */
#include "agent/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "sandbox/scoped_env.hpp"
#include "support/node_tools.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::runner {
namespace {

namespace fs = std::filesystem;

// The returned lookup owns its map, so it can outlive the caller's argument. A name that isn't in
// the map gives nullopt, while one mapped to "" gives an empty string, which keeps unset and empty
// apart.
Environment environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map's default comparison takes only std::string keys, so the view is copied into one
        // for the search.
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

void touch(const fs::path& path) {
    // An ofstream doesn't create folders, so the parents have to exist before the file is opened.
    fs::create_directories(path.parent_path());
    // The file gets no execute permission, so the tests that expect it to be found rely on a
    // search that asks for a regular file, not an executable one.
    std::ofstream(path) << "#!/bin/sh\n";
}

// Each folder plays one part in the search: "app" has the adapter alone, "bin" has both programs,
// "folder" has a directory with the program's name, and "later" has Claude Code alone.
class Programs : public ::testing::Test {
  protected:
    void SetUp() override {
        touch(dir / "app" / "tolvane-board");
        touch(dir / "app" / "claude-agent-acp");
        touch(dir / "bin" / "claude-agent-acp");
        touch(dir / "bin" / "claude");
        fs::create_directories(dir / "folder" / "claude");  // a folder, not the program
        touch(dir / "later" / "claude");
    }
    // Joins folders under the temporary directory in the form of PATH: {"app", "bin"} becomes
    // "<dir>/app:<dir>/bin". The colon is added only once something precedes it, since an empty
    // entry would mean the current folder.
    std::string path(std::initializer_list<std::string> folders) {
        std::string out;
        for (const auto& f : folders) out += (out.empty() ? "" : ":") + (dir / f).string();
        return out;
    }
    testing::TempDir dir;
};

TEST_F(Programs, FoundInTheirOrderOfSearch) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        bool beside_executable;
        fs::path adapter, claude;
    };
    // The first case names files that don't exist and expects them back unchanged, so a variable's
    // value isn't checked against the disk. In the second, "app" supplies the adapter but has no
    // claude, so that one comes from "bin": each program is searched for separately. In the last,
    // "app" has no claude and "folder" has a directory of that name, so "later" is the first match
    // although "bin" has one too.
    const Case cases[] = {
        {"the variables win",
         {{"TOLVANE_ACP_ADAPTER", "/nowhere/acp"},
          {"TOLVANE_CLAUDE", "/nowhere/claude"},
          {"PATH", path({"bin"})}},
         true,
         "/nowhere/acp",
         "/nowhere/claude"},
        {"beside the program before PATH",
         {{"PATH", path({"bin"})}},
         true,
         dir / "app" / "claude-agent-acp",
         dir / "bin" / "claude"},
        {"PATH without a program's folder",
         {{"PATH", path({"bin"})}},
         false,
         dir / "bin" / "claude-agent-acp",
         dir / "bin" / "claude"},
        {"a folder named claude is passed over",
         {{"PATH", path({"folder", "bin", "later"})}},
         false,
         dir / "bin" / "claude-agent-acp",
         dir / "bin" / "claude"},
        {"the first regular file on PATH",
         {{"PATH", path({"app", "folder", "later", "bin"})}},
         false,
         dir / "app" / "claude-agent-acp",
         dir / "later" / "claude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<fs::path> executable;
        // This is the path of the program itself; the search looks in the folder that contains it.
        if (c.beside_executable) executable = dir / "app" / "tolvane-board";
        auto found = find_programs(environment(c.env), executable);
        // Stops the test before an error result is dereferenced below, and prints the problem's
        // own text.
        ASSERT_TRUE(found.has_value()) << found.error().text();
        EXPECT_EQ(found->adapter, c.adapter);
        EXPECT_EQ(found->claude, c.claude);
    }
}

TEST_F(Programs, MissingProgramsAreNamed) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        SetupProblem::Kind kind;
    };
    // When both programs are missing, as in the first two cases, the adapter is the one reported.
    // ClaudeMissing therefore appears only once an adapter has been found, here in "app".
    const Case cases[] = {
        {"nothing anywhere", {{"PATH", path({"folder"})}}, SetupProblem::Kind::AdapterMissing},
        {"no PATH at all", {}, SetupProblem::Kind::AdapterMissing},
        {"an adapter but no Claude Code",
         {{"PATH", path({"app", "folder"})}},
         SetupProblem::Kind::ClaudeMissing},
        {"Claude Code named but no adapter",
         {{"TOLVANE_CLAUDE", "/x/claude"}, {"PATH", path({"later"})}},
         SetupProblem::Kind::AdapterMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no executable path there is no folder beside the program to search, so the adapter
        // in "app" counts only where PATH lists that folder.
        auto found = find_programs(environment(c.env), std::nullopt);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().kind, c.kind);
    }
#ifdef __APPLE__
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces. The advice differs by platform: reinstalling on macOS, running the set-up script
    // elsewhere.
    EXPECT_EQ((SetupProblem{SetupProblem::Kind::AdapterMissing, {}}.text()),
              "Tolvane's adapter for Claude Code (claude-agent-acp) is missing; reinstall Tolvane");
#else
    EXPECT_EQ((SetupProblem{SetupProblem::Kind::AdapterMissing, {}}.text()),
              "Tolvane's adapter for Claude Code (claude-agent-acp) is missing; install it with `bash "
              "scripts/setup-npm.sh` in Tolvane's source folder");
#endif
}

// Started from the build tree, the board finds the agent programs where the set-up installed them in
// the source tree above it, after everything the user names.
TEST_F(Programs, TheSetUpsProgramsAreFoundAboveTheBuildTree) {
    auto tree = dir / "source";
    touch(tree / "node/node_modules/.bin/claude-agent-acp");
    touch(tree / "node/node_modules/.bin/claude");
    // This file is never created: the search has to work from the path alone, climbing from
    // build-release/board through build-release to the source folder that holds node.
    auto board = tree / "build-release/board/tolvane-board";
    // "folder" has no adapter and only a directory named claude, so PATH yields neither program
    // and the search goes on to the source tree.
    auto found = find_programs(environment({{"PATH", path({"folder"})}}), board);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(found->adapter, tree / "node/node_modules/.bin/claude-agent-acp");
    EXPECT_EQ(found->claude, tree / "node/node_modules/.bin/claude");
    // What the user names or has on PATH comes first.
    found = find_programs(environment({{"PATH", path({"bin"})}}), board);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(found->claude, dir / "bin" / "claude");
}

TEST(ProgramsOnPath, AnEmptyEntryIsTheCurrentFolder) {
    testing::TempDir dir;
    touch(dir / "tool");
    // The current folder belongs to the whole process, so it is put back right after the call,
    // before an assertion can leave the test early.
    auto previous = fs::current_path();
    fs::current_path(dir.path());
    // The two colons in a row enclose an empty entry, the second of three. The other two folders
    // don't exist, so a match can only come from the empty one.
    auto found = find_in("/nonexistent::/also-not", "tool");
    fs::current_path(previous);
    ASSERT_TRUE(found.has_value());
    // The match stays relative, "./tool", and isn't turned into an absolute path.
    EXPECT_EQ(*found, fs::path(".") / "tool");
    EXPECT_EQ(find_in("", "nothing-here"), std::nullopt);
}

TEST(Account, FromTheStatus) {
    struct Case {
        std::string status;
        std::optional<std::string> kind;
    };
    // A plan's name gets a capital first letter, also beyond ASCII: "équipe" becomes "Équipe". A
    // missing, null or empty subscription gives plain "Claude". Someone logged in by a method
    // other than claude.ai, or by none that is named, counts as using an API key. Only the boolean
    // true means logged in, so the string "true", a missing key and a status that isn't an object
    // give nullopt.
    const Case cases[] = {
        {R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max"})", "Claude Max"},
        {R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"pro"})", "Claude Pro"},
        {R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"équipe"})", "Claude Équipe"},
        {R"({"loggedIn":true,"authMethod":"claude.ai"})", "Claude"},
        {R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":null})", "Claude"},
        {R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":""})", "Claude"},
        {R"({"loggedIn":true,"authMethod":"api_key"})", "an API key, not a Claude plan"},
        {R"({"loggedIn":true})", "an API key, not a Claude plan"},
        {R"({"loggedIn":"true","authMethod":"claude.ai"})", std::nullopt},
        {R"({"loggedIn":false,"authMethod":"claude.ai"})", std::nullopt},
        {R"({"authMethod":"none"})", std::nullopt},
        {R"([true])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(account_from_status(models::Json::parse(c.status)), c.kind);
    }
}

// A stand-in for Claude Code's status command: prints what it is given and exits with a status.
fs::path status_program(const fs::path& dir, std::string_view out, std::string_view err, int status) {
    fs::path program = dir / "claude";
    // Both texts go between single quotes in the script, so they must not contain one; newlines
    // are fine. printf '%s' prints them as they are, with no newline added. The unnamed stream
    // closes at the end of the statement, which matters because Linux refuses to execute a file
    // still open for writing.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' '" << out << "'\nprintf '%s' '" << err << "' >&2\nexit "
                           << status << "\n";
    // A file made by ofstream isn't executable, and the script has to be run by its path.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

TEST(Account, AskedOfTheProgram) {
    struct Case {
        std::string name;
        std::string out, err;
        int status;
        std::expected<std::string, SetupProblem> plan;
    };
    using K = SetupProblem::Kind;
    // The output decides, not the exit status: with status 1 and a logged-in JSON the plan is
    // still "Claude". Where the output isn't JSON, the message ends with the last line of the
    // error output that isn't blank, so "first line\nsecond line\n\n" gives "second line", and "
    // \n" adds nothing.
    const Case cases[] = {
        {"a plan", R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max"})", "", 0,
         "Claude Max"},
        {"a failing exit with JSON", R"({"loggedIn":true,"authMethod":"claude.ai"})", "", 1, "Claude"},
        {"an API key", R"({"loggedIn":true,"authMethod":"api_key"})", "", 0,
         std::unexpected(SetupProblem{K::WrongAccount, "an API key, not a Claude plan"})},
        {"nobody", R"({"loggedIn":false})", "", 1, std::unexpected(SetupProblem{K::NotLoggedIn, ""})},
        {"not JSON", "Usage: claude", "first line\nsecond line\n\n", 2,
         std::unexpected(
             SetupProblem{K::Other, "`claude auth status` didn't say who's logged in: second line"})},
        {"not JSON, nothing said", "", "  \n", 2,
         std::unexpected(SetupProblem{K::Other, "`claude auth status` didn't say who's logged in"})},
    };
    testing::ScopedEnv env;
    // A problem also records whether these two were set, so values from the developer's shell
    // would make it differ from the expected one.
    env.unset("ANTHROPIC_API_KEY").unset("ANTHROPIC_BASE_URL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto program = status_program(dir.path(), c.out, c.err, c.status);
        AgentConfig config{"/unused", program, {}};
        // A problem names the Claude Code that was asked, for the command that logs in.
        auto expected = c.plan;
        if (!expected) expected.error().claude = program;
        EXPECT_EQ(config.plan(), expected);
    }
    EXPECT_EQ((SetupProblem{K::WrongAccount, "an API key, not a Claude plan"}.text()),
              "Claude Code is using an API key, not a Claude plan");
    // A program that can't be started is told apart from one that answers badly: the error carries
    // its path and the system's reason.
    AgentConfig missing{"/unused", "/nonexistent/claude", {}};
    auto account = missing.account();
    ASSERT_FALSE(account.has_value());
    EXPECT_EQ(account.error(), "can't run Claude Code (/nonexistent/claude): No such file or directory");
}

TEST(Account, TheRealClaudeCodeWithNobodyLoggedIn) {
    // Missing node tools fail this test instead of skipping it.
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
    // An empty home holds no login, so the developer's own can't be found.
    testing::TempDir home;
    AgentConfig config{"/unused", testing::node_program("claude"), {}};
    // Claude Code reads the home folder from the environment it inherits.
    const char* previous = std::getenv("HOME");
    // Copied because a later setenv may invalidate the pointer that getenv returned.
    std::string saved = previous ? previous : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("ANTHROPIC_API_KEY");
    auto plan = config.plan();
    // Comes before the assertions, which would otherwise return with HOME still pointing at the
    // temporary folder.
    if (previous) ::setenv("HOME", saved.c_str(), 1);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().kind, SetupProblem::Kind::NotLoggedIn) << plan.error().text();
    // The PATH doesn't find this Claude Code by its name, so the command names it in full.
    EXPECT_EQ(plan.error().text(), "Claude Code isn't logged in; run `" +
                                       testing::node_program("claude").string() + " auth login`");
}

// A key in the board's environment is blanked for the agents' sessions, so it isn't their login: the
// real Claude Code, asked as they run it, finds nobody logged in, and the problem tells that the key and
// a model's address were there.
TEST(Account, AKeyInTheEnvironmentIsNotTheAgentsLogin) {
    ASSERT_FALSE(testing::node_tools_missing().has_value()) << *testing::node_tools_missing();
    testing::TempDir home;
    testing::ScopedEnv env;
    env.set("HOME", home.path().string())
        .set("ANTHROPIC_API_KEY", "sk-not-a-plan")
        .set("ANTHROPIC_BASE_URL", "https://models.example.com");
    AgentConfig config{"/unused", testing::node_program("claude"), {}};
    auto plan = config.plan();
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().kind, SetupProblem::Kind::NotLoggedIn) << plan.error().text();
    EXPECT_TRUE(plan.error().api_key_set);
    EXPECT_EQ(plan.error().base_url, "https://models.example.com");

    // The same config is asked again after the variables are gone, so they must be read at each
    // call of plan(), not kept from when the config was made.
    env.unset("ANTHROPIC_API_KEY").unset("ANTHROPIC_BASE_URL");
    plan = config.plan();
    ASSERT_FALSE(plan.has_value());
    EXPECT_FALSE(plan.error().api_key_set);
    EXPECT_EQ(plan.error().base_url, std::nullopt);
}

TEST(AgentConfigFromEnv, FindsTheNamedProgramsAndHidesTheDataFolder) {
    testing::TempDir data;
    ::setenv("TOLVANE_ACP_ADAPTER", "/opt/acp", 1);
    ::setenv("TOLVANE_CLAUDE", "/opt/claude", 1);
    // The variables are needed only during this call and are removed before an assertion can end
    // the test.
    auto config = AgentConfig::from_env(data.path());
    ::unsetenv("TOLVANE_ACP_ADAPTER");
    ::unsetenv("TOLVANE_CLAUDE");
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(config->adapter, "/opt/acp");
    EXPECT_EQ(config->claude, "/opt/claude");
    // Calling back() on an empty vector is undefined, so this check has to come first.
    ASSERT_FALSE(config->sandbox.hidden.empty());
    EXPECT_EQ(config->sandbox.hidden.back(), data.path());
}

}  // namespace
}  // namespace tolvane::agent::runner
