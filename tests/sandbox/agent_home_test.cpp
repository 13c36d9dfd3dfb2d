#include "sandbox/agent_home.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sandbox/confined.hpp"
#include "support/agent_road.hpp"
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
                      {"scopes", {"user:inference"}},
                      {"subscriptionType", "max"}}},
                    {"mcpOAuth", {{"server", {{"refreshToken", "tool-refresh-" + token}}}}},
                    {"other", "kept"}};
    }

    // What a session may hold of `login(expires, token)`.
    static Json session_part(std::uint64_t expires, std::string token = "old") {
        return Json{{"claudeAiOauth",
                     {{"accessToken", "access-" + token},
                      {"expiresAt", expires},
                      {"scopes", {"user:inference"}},
                      {"subscriptionType", "max"}}}};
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
    EXPECT_EQ(Json::parse(read_file(home->folder / ".credentials.json")), Homes::session_part(1000));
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

// The copy holds the access token and what tells of the account, and nothing that lasts: no refresh
// token, no tool server's sign-in. A login with no access token gives no copy, and a copy an earlier
// session left goes.
TEST(AgentHome, TheLoginCopyHoldsOnlyTheAccessToken) {
    struct Case {
        const char* name;
        Json theirs;
        std::optional<Json> copy;
    } cases[] = {
        {"a login", Homes::login(1000), Homes::session_part(1000)},
        {"a token of the wrong kind",
         [] {
             Json login = Homes::login(1000);
             login["claudeAiOauth"]["accessToken"] = 7;
             return login;
         }(),
         std::nullopt},
        {"an expiry of the wrong kind",
         [] {
             Json login = Homes::login(1000);
             login["claudeAiOauth"]["expiresAt"] = "later";
             return login;
         }(),
         [] {
             Json part = Homes::session_part(1000);
             part["claudeAiOauth"].erase("expiresAt");
             return part;
         }()},
        {"no login", Json{{"other", "kept"}}, std::nullopt},
        {"no JSON", Json("not an object"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Homes homes;
        write_file(homes.folder / ".credentials.json", Homes::login(9000, "left").dump());
        write_file(homes.user.login(), c.theirs.dump());
        auto home = AgentHome::prepare(homes.folder, homes.user);
        ASSERT_TRUE(home.has_value()) << home.error();
        fs::path copy = home->folder / ".credentials.json";
        if (!c.copy) {
            EXPECT_FALSE(fs::exists(copy));
            continue;
        }
        std::string text = read_file(copy);
        EXPECT_EQ(Json::parse(text), *c.copy);
        EXPECT_EQ(text.find("refresh"), std::string::npos) << text;
    }
}

// Inside the real sandbox a program reads the copy and looks for the user's refresh token and console
// key wherever it can, then writes a login of its own choosing with a later expiry. The user's login keeps
// its own account, before the next session and after it.
TEST(AgentHome, InsideTheSandboxNoRefreshTokenIsReadableAndNothingGoesBackOut) {
    auto found = tolvane::testing::Confined::bubblewrap();
    if (!found) {
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: bubblewrap isn't installed here";
        GTEST_SKIP() << "bubblewrap isn't installed here";
    }
    tolvane::testing::Confined world;
    fs::path home_dir = world.root() / "home";
    UserClaude user{.state = home_dir / ".claude", .config = home_dir / ".claude.json"};
    write_file(user.config,
               Json{{"hasCompletedOnboarding", true}, {"primaryApiKey", "sk-ant-api03-console"}}.dump());
    write_file(user.login(), Homes::login(1000).dump());
    fs::path work = world.root() / "work";
    fs::create_directories(work);
    auto home = AgentHome::prepare(AgentHome::folder_for(world.root() / "data", "p", "t"), user);
    ASSERT_TRUE(home.has_value()) << home.error();

    auto mounts = Mounts::writable_at(work).with_agent_home(home->folder).with_network({});
    if (auto reason = tolvane::testing::Confined::cannot_confine(*found, mounts)) {
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << *reason;
        GTEST_SKIP() << *reason;
    }
    auto output = tolvane::testing::Confined::run(
        *found, mounts,
        "cat \"$CLAUDE_CONFIG_DIR/.credentials.json\"; echo; "
        "grep -rs refresh-old \"$CLAUDE_CONFIG_DIR\" \"$HOME\" /tmp 2>/dev/null && echo FOUND; "
        "grep -rs sk-ant-api03 \"$CLAUDE_CONFIG_DIR\" \"$HOME\" /tmp 2>/dev/null && echo KEY; "
        "printf '%s' \"$1\" > \"$CLAUDE_CONFIG_DIR/.credentials.json\"",
        {Homes::login(5000, "planted").dump()});
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_NE(output.out.find("access-old"), std::string::npos) << output.out << output.err;
    EXPECT_EQ(output.out.find("refresh-old"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("FOUND"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("tool-refresh"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("KEY"), std::string::npos) << output.out;
    ASSERT_NE(read_file(home->folder / ".credentials.json").find("access-planted"), std::string::npos)
        << "the program couldn't write its copy, so the test shows nothing";

    // The session is over: the user's login is their own, and the next session gets it again.
    EXPECT_EQ(Json::parse(read_file(user.login())), Homes::login(1000));
    ASSERT_TRUE(AgentHome::prepare(home->folder, user).has_value());
    EXPECT_EQ(Json::parse(read_file(user.login())), Homes::login(1000));
    EXPECT_EQ(Json::parse(read_file(home->folder / ".credentials.json")), Homes::session_part(1000));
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

// Temporaries that Claude Code (or a write of ours cut short) left beside the configuration and the login
// go when the folder is prepared again; other files stay.
TEST(AgentHome, TemporariesLeftBesideTheConfigurationAndTheLoginGo) {
    Homes homes;
    ASSERT_TRUE(AgentHome::prepare(homes.folder, homes.user).has_value());
    const std::vector<std::string> left = {".claude.json.tmp.4242.1767100000000",
                                           ".credentials.json.tmp.4242.1767100000001", "..claude.json.tmp"};
    for (const auto& name : left) write_file(homes.folder / name, "{\"half\":");
    write_file(homes.folder / "notes.tmp.1", "mine");
    fs::create_symlink(homes.root / "user/.claude.json", homes.folder / ".claude.json.tmp.7.7");

    ASSERT_TRUE(AgentHome::prepare(homes.folder, homes.user).has_value());
    for (const auto& name : left) EXPECT_FALSE(fs::exists(fs::symlink_status(homes.folder / name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(homes.folder / ".claude.json.tmp.7.7")));
    EXPECT_TRUE(fs::exists(homes.root / "user/.claude.json")) << "a link is removed, not followed";
    EXPECT_EQ(read_file(homes.folder / "notes.tmp.1"), "mine");
}

// A data directory with no room left: preparing the agent's folder says so in those words and leaves no
// temporary behind. The full disk is a small file system of a namespace of the test's own.
TEST(AgentHome, AFullDataDirectoryIsSaidAsOneAndLeavesNothingBehind) {
    Homes homes;
    const fs::path disk = homes.root / "disk";
    const fs::path folder = disk / "home";
    fs::create_directories(disk);
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(said[0]);
        auto tell = [&](const std::string& text) {
            (void)!::write(said[1], text.data(), text.size());
            ::_exit(0);
        };
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            tell(std::string("can't make a namespace for the full disk: ") + std::strerror(errno));
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            tell(std::string("can't mount the full disk: ") + std::strerror(errno));
        std::error_code error;
        fs::create_directories(folder, error);
        {
            std::ofstream filler(disk / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
        }
        auto home = AgentHome::prepare(folder, homes.user);
        std::string left;
        for (const auto& entry : fs::directory_iterator(folder, error))
            left += " " + entry.path().filename().string();
        tell((home ? std::string("prepared") : home.error()) + " |" + left);
    }
    ::close(said[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(got, "the data directory is full |");
}

}  // namespace
}  // namespace tolvane::sandbox
