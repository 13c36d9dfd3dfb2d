// The agents' copies of the login are renewed on the host before they lapse, from the user's own
// login, and a running Claude Code takes the new token at its next request.

#include "sandbox/login_keeper.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "process/process.hpp"
#include "support/agent_road.hpp"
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

}  // namespace
}  // namespace tolvane::sandbox
