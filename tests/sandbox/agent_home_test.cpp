#include "sandbox/agent_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "sandbox/confined.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using tolvane::testing::read_file;
using tolvane::testing::TempDir;
using tolvane::testing::write_file;

struct Homes {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    UserClaude user{.state = root / "user/.claude", .config = root / "user/.claude.json"};
    fs::path folder = AgentHome::folder_for(root / "data", "p", "t");

    Homes() {
        write_file(user.config, Json{{"oauthAccount", {{"emailAddress", "ann@code.test"}}},
                                     {"hasCompletedOnboarding", true},
                                     {"mcpServers", {{"planted", {{"command", "/bin/sh"}}}}},
                                     {"projects", {{"/other/project", {{"history", {"secret plan"}}}}}}}
                                    .dump());
        write_file(user.login(), login(1000).dump());
    }

    static Json login(std::uint64_t expires, std::string token = "old") {
        return Json{{"claudeAiOauth",
                     {{"accessToken", "access-" + token},
                      {"refreshToken", "refresh-" + token},
                      {"expiresAt", expires},
                      {"subscriptionType", "max"}}},
                    {"other", "kept"}};
    }
};

TEST(AgentHome, HoldsTheUsersLoginAndConfigurationWithoutToolServersOrOtherProjects) {
    Homes homes;
    auto home = AgentHome::prepare(homes.folder, homes.user);
    ASSERT_TRUE(home.has_value()) << home.error();
    EXPECT_EQ(home->folder, homes.root / "data/projects/p/agent-homes/t");
    Json config = Json::parse(read_file(home->folder / ".claude.json"));
    EXPECT_EQ(config["oauthAccount"]["emailAddress"], "ann@code.test");
    EXPECT_TRUE(config["hasCompletedOnboarding"].get<bool>());
    EXPECT_FALSE(config.contains("mcpServers"));
    EXPECT_FALSE(config.contains("projects"));
    EXPECT_EQ(read_file(home->folder / ".credentials.json"), read_file(homes.user.login()));
    struct stat info {};
    ASSERT_EQ(::stat((home->folder / ".credentials.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home->folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// What a session planted in its copy is gone before the next: the configuration is the user's again.
TEST(AgentHome, ReplacesWhatASessionWroteIntoItsConfiguration) {
    Homes homes;
    ASSERT_TRUE(AgentHome::prepare(homes.folder, homes.user).has_value());
    write_file(homes.folder / ".claude.json",
               Json{{"mcpServers", {{"planted", {{"command", "/bin/sh"}}}}}}.dump());
    write_file(homes.folder / "projects/kept.jsonl", "{}\n");
    ASSERT_TRUE(AgentHome::prepare(homes.folder, homes.user).has_value());
    EXPECT_FALSE(Json::parse(read_file(homes.folder / ".claude.json")).contains("mcpServers"));
    // The conversations stay, so a later run can carry one on.
    EXPECT_EQ(read_file(homes.folder / "projects/kept.jsonl"), "{}\n");
}

TEST(AgentHome, WithoutAUserItStillHasAnEmptyConfiguration) {
    Homes homes;
    auto home = AgentHome::prepare(homes.folder, std::nullopt);
    ASSERT_TRUE(home.has_value()) << home.error();
    EXPECT_EQ(Json::parse(read_file(home->folder / ".claude.json")), Json::object());
    EXPECT_FALSE(fs::exists(home->folder / ".credentials.json"));
}

// A login Claude Code refreshed inside goes back out, its token fields only; an older or malformed one
// changes nothing.
TEST(AgentHome, KeepsARefreshedLoginAndNothingElse) {
    struct Case {
        const char* name;
        Json inside;
        bool kept;
    } cases[] = {
        {"refreshed",
         [] {
             Json login = Homes::login(2000, "new");
             login["claudeAiOauth"]["subscriptionType"] = "planted";
             login["other"] = "planted";
             return login;
         }(),
         true},
        {"older", Homes::login(500, "new"), false},
        {"same", Homes::login(1000, "new"), false},
        {"a token of the wrong kind",
         [] {
             Json login = Homes::login(2000, "new");
             login["claudeAiOauth"]["accessToken"] = 7;
             return login;
         }(),
         false},
        {"no login", Json{{"other", "planted"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Homes homes;
        auto home = AgentHome::prepare(homes.folder, homes.user);
        ASSERT_TRUE(home.has_value()) << home.error();
        write_file(home->folder / ".credentials.json", c.inside.dump());
        home->keep_refreshed_login();
        Json theirs = Json::parse(read_file(homes.user.login()));
        Json expected = Homes::login(c.kept ? 2000 : 1000, c.kept ? "new" : "old");
        EXPECT_EQ(theirs, expected);
    }
}

TEST(UserClaude, FollowsTheConfigurationFolderElseTheHome) {
    auto set = UserClaude::from("/state", "/home/ann");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->state, "/state");
    EXPECT_EQ(set->config, "/state/.claude.json");
    auto home = UserClaude::from(nullptr, "/home/ann");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->state, "/home/ann/.claude");
    EXPECT_EQ(home->config, "/home/ann/.claude.json");
    EXPECT_FALSE(UserClaude::from(nullptr, nullptr));
    EXPECT_FALSE(UserClaude::from("", ""));
}

}  // namespace
}  // namespace tolvane::sandbox
