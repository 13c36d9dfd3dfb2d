// The agents' copies of the login are renewed on the host before they lapse, from the user's own
// login, and a running Claude Code takes the new token at its next request.

#include "sandbox/login_keeper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "process/process.hpp"
#include "sandbox/scoped_env.hpp"
#include "support/agent_road.hpp"
#include "support/eventually.hpp"
#include "support/node_tools.hpp"
#include "support/scripted_model.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

std::int64_t ms_of(system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Json login_of(std::string token, system_clock::time_point lapses) {
    return Json{{"claudeAiOauth",
                 {{"accessToken", "access-" + token},
                  {"refreshToken", "refresh-" + token},
                  {"expiresAt", ms_of(lapses)},
                  {"scopes", {"user:inference", "user:profile"}},
                  {"subscriptionType", "max"}}},
                {"other", "kept"}};
}

struct User {
    tolvane::testing::TempDir temp;
    fs::path root = fs::canonical(temp.path());
    UserClaude claude{.state = root / "user/.claude", .config = root / "user/.claude.json"};
    fs::path home = AgentHome::folder_for(root / "data", "p", "t");

    explicit User(const Json& login) {
        write_file(
            claude.config,
            Json{{"hasCompletedOnboarding", true}, {"primaryApiKey", "sk-ant-api03-console-key"}}.dump());
        write_file(claude.login(), login.dump());
    }
    Json login() const { return Json::parse(read_file(claude.login())); }
    Json copy() const { return Json::parse(read_file(home / ".credentials.json")); }
};

// The real Claude Code in the agent's folder, fed one user message at a time in its streamed form.
class ClaudeSession {
  public:
    ClaudeSession(const fs::path& home, const fs::path& scratch, const std::string& service) {
        fs::create_directories(scratch);
        auto command = process::Command::make(
            tolvane::testing::node_program("claude").string(),
            {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose"});
        command.in(scratch)
            .set("CLAUDE_CONFIG_DIR", home.string())
            .set("HOME", scratch.string())
            .set("ANTHROPIC_BASE_URL", service)
            .set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1")
            .set("DISABLE_TELEMETRY", "1")
            .set("DISABLE_ERROR_REPORTING", "1")
            .unset("ANTHROPIC_API_KEY")
            .unset("ANTHROPIC_AUTH_TOKEN")
            .unset("CLAUDE_CODE_OAUTH_TOKEN");
        command.new_session = true;
        auto started = process::Child::start(
            command, {.in = process::Stdio::Pipe, .out = process::Stdio::Pipe, .err = process::Stdio::Null});
        if (!started) throw std::runtime_error("can't start Claude Code: " + started.error().message());
        child_.emplace(std::move(*started));
    }
    ~ClaudeSession() {
        if (child_) (void)child_->stop(std::chrono::seconds(2));
    }

    // Sends `text` and reads until the turn's result; false when none came in time.
    bool say(const std::string& text) {
        std::string line =
            Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump() + "\n";
        if (::write(child_->input().get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        auto deadline = std::chrono::steady_clock::now() + tolvane::testing::PEER_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto end = read_.find('\n'); end != std::string::npos; end = read_.find('\n')) {
                Json event = Json::parse(read_.substr(0, end), nullptr, false);
                read_.erase(0, end + 1);
                if (event.is_object() && event.value("type", "") == "result") return true;
            }
            pollfd ready{child_->output().get(), POLLIN, 0};
            if (::poll(&ready, 1, 200) <= 0) continue;
            char buffer[65536];
            ssize_t got = ::read(child_->output().get(), buffer, sizeof buffer);
            if (got <= 0) return false;
            read_.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }

  private:
    std::optional<process::Child> child_;
    std::string read_;
};

// The sign-ins the service saw, request by request.
std::vector<std::string> sign_ins(const tolvane::testing::ScriptedModel& model) {
    std::vector<std::string> out;
    for (const auto& request : model.requests())
        if (request.contains("auth"))
            out.push_back(request["auth"].is_string() ? request["auth"].get<std::string>() : "none");
    return out;
}

std::vector<Json> token_requests(const tolvane::testing::ScriptedModel& model) {
    std::vector<Json> out;
    for (const auto& request : model.requests())
        if (request.contains("token_request")) out.push_back(request["token_request"]);
    return out;
}

TEST(LoginKeeper, ARunningClaudeCodeTakesTheTokenRenewedOnTheHostAtItsNextRequest) {
    if (auto missing = tolvane::testing::node_tools_missing()) {
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << *missing;
        GTEST_SKIP() << *missing;
    }
    const auto started = system_clock::now();
    User user(login_of("first", started + 1h));
    tolvane::testing::ScriptedModel model(
        user.root,
        Json{
            {"token",
             {{"access_token", "access-second"}, {"refresh_token", "refresh-second"}, {"expires_in", 28800}}},
            {"otherwise", {{{"text", "Done."}}}}});
    LoginKeeper keeper(user.claude, sign_in_service(model.url() + "/v1/oauth/token"), 1h);

    auto home = AgentHome::prepare(user.home, user.claude);
    ASSERT_TRUE(home) << home.error();
    auto kept = keeper.keep(home->folder);
    // Signing in needs the access token alone: the console's key stays out of the agent's copy.
    EXPECT_FALSE(Json::parse(read_file(home->folder / ".claude.json")).contains("primaryApiKey"));
    EXPECT_EQ(user.copy()["claudeAiOauth"]["accessToken"], "access-first");
    EXPECT_TRUE(token_requests(model).empty()) << "a token good for an hour was renewed";

    ClaudeSession claude(home->folder, user.root / "scratch", model.url());
    ASSERT_TRUE(claude.say("First question")) << model.answers();
    auto before = sign_ins(model);
    ASSERT_FALSE(before.empty());
    for (const auto& auth : before) EXPECT_EQ(auth, "Bearer access-first");

    // The session plants a refresh token of its own in its copy; it is never what the host renews with.
    write_file(home->folder / ".credentials.json", login_of("planted", started + 1min).dump());
    // 50 minutes on, the token lapses within the keeper's margin.
    ASSERT_TRUE(keeper.renew(started + 50min));
    auto asked = token_requests(model);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["grant_type"], "refresh_token");
    EXPECT_EQ(asked[0]["refresh_token"], "refresh-first");
    EXPECT_EQ(asked[0]["client_id"], "9d1c250a-e61b-44d9-88ed-5944d1962f5e");

    // The user's login holds the new tokens, the rest of it as it was; the copy the new access token only.
    Json saved = user.login();
    EXPECT_EQ(saved["claudeAiOauth"]["accessToken"], "access-second");
    EXPECT_EQ(saved["claudeAiOauth"]["refreshToken"], "refresh-second");
    EXPECT_EQ(saved["claudeAiOauth"]["expiresAt"], ms_of(started + 50min + 8h));
    EXPECT_EQ(saved["other"], "kept");
    std::string copy = read_file(home->folder / ".credentials.json");
    EXPECT_EQ(Json::parse(copy)["claudeAiOauth"]["accessToken"], "access-second");
    EXPECT_EQ(copy.find("refresh"), std::string::npos) << copy;
    struct stat info {};
    ASSERT_EQ(::stat(user.claude.login().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(user.claude.state.string() + ".lock"));

    ASSERT_TRUE(claude.say("Second question")) << model.answers();
    auto after = sign_ins(model);
    ASSERT_GT(after.size(), before.size());
    for (std::size_t i = before.size(); i < after.size(); ++i) EXPECT_EQ(after[i], "Bearer access-second");
    for (const auto& auth : after) EXPECT_FALSE(auth.starts_with("key ")) << auth;
}

TEST(LoginKeeper, ARefusedRenewalSaysWhyAndLeavesTheLoginAsItWas) {
    if (auto missing = tolvane::testing::node_tools_missing()) {
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << *missing;
        GTEST_SKIP() << *missing;
    }
    const auto now = system_clock::now();
    Json theirs = login_of("first", now + 5min);
    User user(theirs);
    tolvane::testing::ScriptedModel model(
        user.root, Json{{"token", {{"status", 400}, {"error_description", "Refresh token revoked"}}}});
    LoginKeeper keeper(user.claude, sign_in_service(model.url() + "/v1/oauth/token"), 1h);
    auto home = AgentHome::prepare(user.home, user.claude);
    ASSERT_TRUE(home) << home.error();

    auto renewed = keeper.renew(now);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(), "can't renew the Claude login: Refresh token revoked");
    EXPECT_EQ(user.login(), theirs);
    EXPECT_FALSE(fs::exists(user.claude.state.string() + ".lock"));

    // The user is told once, not at every look that fails the same way, and again after one that worked.
    EXPECT_EQ(keeper.untold_problem(), renewed.error());
    ASSERT_FALSE(keeper.renew(now));
    EXPECT_EQ(keeper.untold_problem(), std::nullopt);
    model.rescript(Json{{"token", {{"access_token", "access-second"}, {"expires_in", 28800}}}});
    ASSERT_TRUE(keeper.renew(now));
    model.rescript(Json{{"token", {{"status", 400}, {"error_description", "Refresh token revoked"}}}});
    write_file(user.claude.login(), theirs.dump());
    ASSERT_FALSE(keeper.renew(now));
    EXPECT_EQ(keeper.untold_problem(), renewed.error());
}

// When the keeper renews, and what the user's login and the kept copy hold after one look.
TEST(LoginKeeper, RenewsOnlyATokenAboutToLapseAndNeverBesideClaudeCodesOwnRenewal) {
    const auto now = system_clock::now();
    Refreshed fresh{.access_token = "access-new", .refresh_token = "refresh-new", .lasts = 8h};
    struct Case {
        const char* name;
        Json theirs;
        std::optional<std::chrono::seconds> lock_age;  // Claude Code's lock there, this old
        bool refusing = false;
        bool renewed;        // the sign-in service was asked
        std::string copied;  // the copy's access token after the look
    } cases[] = {
        {"lapses in an hour", login_of("old", now + 1h), std::nullopt, false, false, "access-old"},
        {"lapses in ten minutes", login_of("old", now + 10min), std::nullopt, false, true, "access-new"},
        {"lapsed", login_of("old", now - 1min), std::nullopt, false, true, "access-new"},
        {"Claude Code renewing it", login_of("old", now + 1min), 1s, false, false, "access-old"},
        {"a lock left behind", login_of("old", now + 1min), 120s, false, true, "access-new"},
        {"a refusal", login_of("old", now + 1min), std::nullopt, true, true, "access-old"},
        {"an expiry past what a clock holds",
         [&] {
             Json login = login_of("old", now);
             login["claudeAiOauth"]["expiresAt"] = std::numeric_limits<std::uint64_t>::max();
             return login;
         }(),
         std::nullopt, false, false, "access-old"},
        {"no refresh token",
         [&] {
             Json login = login_of("old", now + 1min);
             login["claudeAiOauth"].erase("refreshToken");
             return login;
         }(),
         std::nullopt, false, false, "access-old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User user(c.theirs);
        fs::path lock = user.claude.state.string() + ".lock";
        if (c.lock_age) {
            fs::create_directories(lock);
            auto at = system_clock::to_time_t(system_clock::now() - *c.lock_age);
            utimbuf times{at, at};
            ::utime(lock.c_str(), &times);
        }
        int asked = 0;
        LoginKeeper keeper(
            user.claude,
            [&](const std::string& token,
                const std::vector<std::string>&) -> std::expected<Refreshed, std::string> {
                ++asked;
                EXPECT_EQ(token, "refresh-old");
                if (c.refusing) return std::unexpected(std::string("can't renew the Claude login: refused"));
                return fresh;
            },
            1h);
        auto home = AgentHome::prepare(user.home, user.claude);
        ASSERT_TRUE(home) << home.error();
        auto kept = keeper.keep(home->folder);
        // A session starting with a token that still lasts leaves the renewal to the looking thread.
        EXPECT_TRUE(tolvane::testing::eventually(
            [&] { return user.copy()["claudeAiOauth"]["accessToken"] == c.copied; }, 10s));
        EXPECT_EQ(asked, c.renewed ? 1 : 0);
        EXPECT_EQ(user.copy()["claudeAiOauth"]["accessToken"], c.copied);
        EXPECT_EQ(user.login()["claudeAiOauth"]["accessToken"],
                  c.renewed && !c.refusing ? "access-new" : "access-old");
        // Claude Code's own lock stays while it is renewing; the keeper's own goes.
        EXPECT_EQ(fs::exists(lock), c.lock_age == 1s);
    }
}

// The user's own Claude Code renewed the login: the next look gives every kept copy the new token.
TEST(LoginKeeper, ATokenTheUsersClaudeCodeRenewedReachesEveryKeptCopy) {
    const auto now = system_clock::now();
    User user(login_of("old", now + 2h));
    LoginKeeper keeper(
        user.claude,
        [](const std::string&, const std::vector<std::string>&) {
            return std::expected<Refreshed, std::string>(std::unexpected(std::string("not asked")));
        },
        1h);
    auto home = AgentHome::prepare(user.home, user.claude);
    ASSERT_TRUE(home) << home.error();
    auto kept = keeper.keep(home->folder);
    write_file(user.claude.login(), login_of("theirs", now + 8h).dump());
    ASSERT_TRUE(keeper.renew(now));
    EXPECT_EQ(user.copy()["claudeAiOauth"]["accessToken"], "access-theirs");

    // A copy no longer kept is left alone.
    kept.reset();
    write_file(user.claude.login(), login_of("later", now + 8h).dump());
    ASSERT_TRUE(keeper.renew(now));
    EXPECT_EQ(user.copy()["claudeAiOauth"]["accessToken"], "access-theirs");
}

#define NEEDS_NODE()                                                                    \
    if (auto missing = tolvane::testing::node_tools_missing()) {                        \
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << *missing; \
        GTEST_SKIP() << *missing;                                                       \
    }

std::vector<bool> token_answers(const tolvane::testing::ScriptedModel& model) {
    std::vector<bool> out;
    for (const auto& request : model.requests())
        if (request.contains("token_answered")) out.push_back(request["token_answered"].get<bool>());
    return out;
}

// A small file system of its own over `folder`, filled up to the last byte while `filler` is there.
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder);
        if (::mount("tolvane-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
            throw std::runtime_error("can't mount a small file system (the test needs root): " +
                                     std::string(std::strerror(errno)));
    }
    ~SmallDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    void fill() {
        int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    void free() { fs::remove(filler()); }
    fs::path filler() const { return folder_ / "filler"; }

  private:
    fs::path folder_;
};

// The names in a folder but the filler's.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "filler") out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// With the user's Claude folder full, a service that takes back each refresh token it trades leaves
// the traded login as the only one that works: it is held until it can be saved, never traded again
// meanwhile, and the sessions use it.
TEST(LoginKeeper, ATradedLoginIsHeldUntilItsWriteLandsAndNeverTradedAgainMeanwhile) {
    NEEDS_NODE();
    const auto now = system_clock::now();
    Json theirs = login_of("first", now - 1min);
    User user(theirs);
    std::string text = read_file(user.claude.login());
    std::unique_ptr<SmallDisk> disk;
    try {
        disk = std::make_unique<SmallDisk>(user.claude.state);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    write_file(user.claude.login(), text);
    disk->fill();
    tolvane::testing::ScriptedModel model(user.root, Json{{"token", {{"rotating", true}}}});
    LoginKeeper keeper(user.claude, sign_in_service(model.url() + "/v1/oauth/token"), 1h);
    auto home = AgentHome::prepare(user.home, user.claude);
    ASSERT_TRUE(home) << home.error();

    auto kept = keeper.keep(home->folder);
    ASSERT_EQ(token_requests(model).size(), 1u);
    EXPECT_EQ(keeper.untold_problem(), "can't save the renewed Claude login: No space left on device");
    EXPECT_EQ(user.login(), theirs);
    EXPECT_EQ(user.copy()["claudeAiOauth"]["accessToken"], "access-1") << "the sessions go on with it";
    EXPECT_EQ(names_in(user.claude.state), std::vector<std::string>{".credentials.json"})
        << "a file holding the login was left beside it";

    // Each look tries to save it again, and trades nothing.
    EXPECT_FALSE(keeper.renew(now));
    EXPECT_FALSE(keeper.renew(now + 1min));
    EXPECT_EQ(token_requests(model).size(), 1u);
    EXPECT_EQ(keeper.untold_problem(), std::nullopt) << "told at every look";

    disk->free();
    ASSERT_TRUE(keeper.renew(now + 2min));
    EXPECT_EQ(token_requests(model).size(), 1u);
    Json saved = user.login();
    EXPECT_EQ(saved["claudeAiOauth"]["refreshToken"], "refresh-1");
    EXPECT_EQ(saved["claudeAiOauth"]["accessToken"], "access-1");
    EXPECT_EQ(saved["other"], "kept");
    // The saved token is the one the service takes next.
    ASSERT_TRUE(keeper.renew(now + 9h));
    ASSERT_EQ(token_requests(model).size(), 2u);
    EXPECT_EQ(token_requests(model)[1]["refresh_token"], "refresh-1");
    EXPECT_EQ(user.login()["claudeAiOauth"]["refreshToken"], "refresh-2");
    EXPECT_EQ(user.copy()["claudeAiOauth"]["accessToken"], "access-2");
}

// The user signed in again while a traded login waited to be saved: the file's new login holds.
TEST(LoginKeeper, ALoginTheUserSignedInWithMeanwhileWinsOverOneNotSaved) {
    NEEDS_NODE();
    const auto now = system_clock::now();
    User user(login_of("first", now - 1min));
    std::string text = read_file(user.claude.login());
    std::unique_ptr<SmallDisk> disk;
    try {
        disk = std::make_unique<SmallDisk>(user.claude.state);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    write_file(user.claude.login(), text);
    disk->fill();
    tolvane::testing::ScriptedModel model(user.root, Json{{"token", {{"rotating", true}}}});
    LoginKeeper keeper(user.claude, sign_in_service(model.url() + "/v1/oauth/token"), 1h);
    auto home = AgentHome::prepare(user.home, user.claude);
    ASSERT_TRUE(home) << home.error();
    auto kept = keeper.keep(home->folder);
    ASSERT_EQ(user.copy()["claudeAiOauth"]["accessToken"], "access-1");

    disk->free();
    write_file(user.claude.login(), login_of("signed-in", now + 8h).dump());
    ASSERT_TRUE(keeper.renew(now));
    EXPECT_EQ(user.login()["claudeAiOauth"]["refreshToken"], "refresh-signed-in");
    EXPECT_EQ(user.copy()["claudeAiOauth"]["accessToken"], "access-signed-in");
    EXPECT_EQ(token_requests(model).size(), 1u);
}

// What the sign-in service answers is saved only when it makes a login that works.
TEST(LoginKeeper, AnAnswerThatWouldBreakTheLoginIsNotSaved) {
    NEEDS_NODE();
    struct Case {
        const char* name;
        std::string raw;
        std::string why;
    } cases[] = {
        {"an empty access token", R"({"access_token":"","refresh_token":"refresh-2","expires_in":28800})",
         "the sign-in service gave no usable access token"},
        {"an empty refresh token", R"({"access_token":"access-2","refresh_token":"","expires_in":28800})",
         "the sign-in service gave no usable refresh token"},
        {"a token with a line break", R"({"access_token":"access-2\nX: y","expires_in":28800})",
         "the sign-in service gave no usable access token"},
        {"no access token", R"({"refresh_token":"refresh-2","expires_in":28800})",
         "the sign-in service's answer couldn't be read"},
        {"a lasting that overflows the expiry",
         R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":9223372036854775})",
         "the sign-in service's token would last 9223372036854775 s"},
        {"a lasting past any count", R"({"access_token":"access-2","expires_in":18446744073709551615})",
         "the sign-in service's token would last 9223372036854775 s"},
        {"no lasting at all", R"({"access_token":"access-2","expires_in":0})",
         "the sign-in service's token would last 0 s"},
        {"a lasting in the past", R"({"access_token":"access-2","expires_in":-30})",
         "the sign-in service's token would last -30 s"},
        {"a lasting as a fraction", R"({"access_token":"access-2","expires_in":1e30})",
         "the sign-in service's answer couldn't be read"},
        {"a lasting as text", R"({"access_token":"access-2","expires_in":"28800"})",
         "the sign-in service's answer couldn't be read"},
        {"no JSON", "<html>gateway</html>", "the sign-in service's answer couldn't be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = system_clock::now();
        Json theirs = login_of("first", now + 1min);
        User user(theirs);
        tolvane::testing::ScriptedModel model(user.root, Json{{"token", {{"raw", c.raw}}}});
        LoginKeeper keeper(user.claude, sign_in_service(model.url() + "/v1/oauth/token"), 1h);
        auto renewed = keeper.renew(now);
        ASSERT_EQ(token_requests(model).size(), 1u);
        ASSERT_FALSE(renewed);
        EXPECT_EQ(renewed.error(), "can't renew the Claude login: " + c.why);
        EXPECT_EQ(user.login(), theirs);
    }
}

// A login the user keeps elsewhere and links in stays linked, and the file it names gets the token.
TEST(LoginKeeper, ALinkedLoginIsWrittenThroughItsLink) {
    const auto now = system_clock::now();
    User user(login_of("old", now + 1min));
    fs::path elsewhere = user.root / "dotfiles/claude-login.json";
    fs::create_directories(elsewhere.parent_path());
    fs::rename(user.claude.login(), elsewhere);
    fs::create_symlink("../../dotfiles/claude-login.json", user.claude.login());
    LoginKeeper keeper(
        user.claude,
        [](const std::string&, const std::vector<std::string>&) -> std::expected<Refreshed, std::string> {
            return Refreshed{.access_token = "access-new", .refresh_token = "refresh-new", .lasts = 8h};
        },
        1h);
    ASSERT_TRUE(keeper.renew(now));
    ASSERT_TRUE(fs::is_symlink(user.claude.login()));
    EXPECT_EQ(fs::read_symlink(user.claude.login()), "../../dotfiles/claude-login.json");
    EXPECT_EQ(Json::parse(read_file(elsewhere))["claudeAiOauth"]["refreshToken"], "refresh-new");
    EXPECT_EQ(names_in(elsewhere.parent_path()), std::vector<std::string>{"claude-login.json"});
}

// A board killed while it wrote the login left its temporary copy, refresh token and all: the next look
// removes it, and leaves one that another board is writing now.
TEST(LoginKeeper, ATemporaryLoginLeftByAKilledBoardIsRemoved) {
    const auto now = system_clock::now();
    User user(login_of("old", now + 2h));
    LoginKeeper keeper(
        user.claude,
        [](const std::string&, const std::vector<std::string>&) -> std::expected<Refreshed, std::string> {
            return std::unexpected(std::string("not asked"));
        },
        1h);
    fs::path left = user.claude.state / ".credentials.json.tolvane.tmp";
    write_file(left, login_of("old", now + 2h).dump());
    auto at = system_clock::to_time_t(system_clock::now() - 1min);
    utimbuf times{at, at};
    ASSERT_EQ(::utime(left.c_str(), &times), 0);
    ASSERT_TRUE(keeper.renew(now));
    EXPECT_FALSE(fs::exists(left));

    write_file(left, login_of("old", now + 2h).dump());
    ASSERT_TRUE(keeper.renew(now));
    EXPECT_TRUE(fs::exists(left)) << "a temporary login being written now was removed";
}

// While the sign-in service is slow the keeper keeps Claude Code's lock fresh, so Claude Code never
// counts it stale; a lock someone took over anyway stays theirs. The request never sits in a file.
TEST(LoginKeeper, ClaudeCodesLockStaysFreshWhileHeldAndOneTakenOverStaysItsHolders) {
    NEEDS_NODE();
    const auto now = system_clock::now();
    User user(login_of("first", now + 1min));
    tolvane::testing::TempDir temporary;
    tolvane::testing::ScopedEnv env;
    env.set("TMPDIR", temporary.path().string());
    tolvane::testing::ScriptedModel model(user.root, Json{{"token",
                                                           {{"hold_ms", 5000},
                                                            {"access_token", "access-second"},
                                                            {"refresh_token", "refresh-second"},
                                                            {"expires_in", 28800}}}});
    LoginKeeper keeper(user.claude, sign_in_service(model.url() + "/v1/oauth/token"), 1h);
    const fs::path lock = user.claude.state.string() + ".lock";

    std::expected<void, std::string> renewed;
    std::thread renewing([&] { renewed = keeper.renew(now); });
    ASSERT_TRUE(tolvane::testing::eventually([&] { return !token_requests(model).empty(); }));
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "the request was put in a file";
    auto first_touch = fs::last_write_time(lock);
    EXPECT_TRUE(
        tolvane::testing::eventually([&] { return fs::last_write_time(lock) > first_touch + 1s; }, 4500ms))
        << "the lock aged while held";

    // Another takes the lock over (as Claude Code does one it counts stale).
    fs::remove(lock);
    fs::create_directory(lock);
    renewing.join();
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_TRUE(fs::is_directory(lock)) << "another holder's lock was removed";
    EXPECT_EQ(user.login()["claudeAiOauth"]["accessToken"], "access-second");
}

// Sessions starting while the sign-in service is slow don't line up behind renewals: one with a token
// that still lasts starts at once, and those with a lapsed one share one renewal.
TEST(LoginKeeper, SessionsStartingWhileTheServiceIsSlowDontQueueOnRenewals) {
    NEEDS_NODE();
    const auto now = system_clock::now();
    User user(login_of("first", now + 10min));
    tolvane::testing::ScriptedModel model(
        user.root, Json{{"token", {{"hold_ms", 2000}, {"status", 400}, {"error_description", "Try later"}}}});
    LoginKeeper keeper(user.claude, sign_in_service(model.url() + "/v1/oauth/token"), 1h);
    auto start_three = [&](const std::string& name) {
        std::vector<std::shared_ptr<void>> held(3);
        std::vector<std::thread> starting;
        for (int i = 0; i < 3; ++i)
            starting.emplace_back([&, i] {
                auto home = AgentHome::prepare(
                    AgentHome::folder_for(user.root / "data", name, std::to_string(i)), user.claude);
                if (home) held[static_cast<std::size_t>(i)] = keeper.keep(home->folder);
            });
        for (auto& each : starting) each.join();
        return held;
    };

    auto lasting = start_three("lasting");
    EXPECT_TRUE(token_answers(model).empty()) << "a session with a token that lasts waited on the service";
    ASSERT_TRUE(tolvane::testing::eventually([&] { return token_answers(model).size() == 1; }));
    lasting.clear();

    write_file(user.claude.login(), login_of("first", now - 1min).dump());
    auto lapsed = start_three("lapsed");
    EXPECT_EQ(token_requests(model).size(), 2u) << "the sessions' renewals were queued one behind another";
    EXPECT_EQ(keeper.untold_problem(), "can't renew the Claude login: Try later");
}

// The board killed mid-renewal takes curl with it, so no trade finishes that nothing would save.
TEST(LoginKeeper, ARenewalDiesWithTheBoard) {
    NEEDS_NODE();
    const auto now = system_clock::now();
    User user(login_of("first", now - 1min));
    tolvane::testing::ScriptedModel model(user.root,
                                          Json{{"token", {{"hold_ms", 4000}, {"rotating", true}}}});
    const std::string url = model.url() + "/v1/oauth/token";
    pid_t board = ::fork();
    ASSERT_GE(board, 0);
    if (board == 0) {
        ::alarm(30);
        LoginKeeper keeper(user.claude, sign_in_service(url), 1h);
        std::thread renewing([&] { (void)keeper.renew(now); });
        while (token_requests(model).empty()) ::poll(nullptr, 0, 5);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(board, &status, 0), board);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the board didn't get to the renewal";
    auto asking = [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
            std::ifstream in(entry.path() / "cmdline");
            std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (line.find(url) != std::string::npos) return true;
        }
        return false;
    };
    // Well before the service answers.
    EXPECT_TRUE(tolvane::testing::eventually([&] { return !asking(); }, 2s)) << "curl outlived the board";
    ASSERT_TRUE(tolvane::testing::eventually([&] { return !token_answers(model).empty(); }));
    EXPECT_EQ(token_answers(model), std::vector<bool>{false}) << "the trade finished after the board died";
}

}  // namespace
}  // namespace tolvane::sandbox
