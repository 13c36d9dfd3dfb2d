#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/agent_home.hpp"

// Keeps the agents' copies of the login alive. A copy holds only the access token, which lapses after
// some hours, and nothing inside a sandbox can get a new one. So the board renews it on the host, from
// the user's own login: a while before the token lapses it trades the user's refresh token for a new
// one, saves the result in the user's login file under Claude Code's own lock (the user's Claude Code
// reads it from there too), and rewrites the copy of every session that is running. Claude Code looks
// at its login file's time before every request and reads it again when it changed, so a running
// session takes the new token at its next request. Nothing is read out of an agent's folder.
//
//     auto kept = sandbox::login_keeper().keep(home->folder);   // while the session runs
namespace tolvane::sandbox {

// What the sign-in service gave for a refresh token.
struct Refreshed {
    std::string access_token;
    std::optional<std::string> refresh_token;  // a new one, when the service hands one out
    std::chrono::seconds lasts{0};
};

// Trades a refresh token (with the login's scopes) for a new access token; the error is the sentence.
using Refresher = std::function<std::expected<Refreshed, std::string>(
    const std::string& refresh_token, const std::vector<std::string>& scopes)>;

// Claude's sign-in service, asked through curl at `url`.
inline constexpr std::string_view TOKEN_URL = "https://platform.claude.com/v1/oauth/token";
Refresher sign_in_service(std::string url = std::string(TOKEN_URL));

// How long before the access token lapses the board renews it (Claude Code itself renews five minutes
// before), and how often it looks.
inline constexpr std::chrono::minutes RENEW_AHEAD{15};
inline constexpr std::chrono::seconds LOOK_EVERY{30};

class LoginKeeper {
  public:
    LoginKeeper(std::optional<UserClaude> user, Refresher refresher,
                std::chrono::milliseconds every = LOOK_EVERY);
    ~LoginKeeper();
    LoginKeeper(const LoginKeeper&) = delete;
    LoginKeeper& operator=(const LoginKeeper&) = delete;

    // Keeps the copy in `folder` current while the holder lives: renews at once when the token lapses
    // soon, so a session starts with one that lasts, then looks again every so often.
    [[nodiscard]] std::shared_ptr<void> keep(std::filesystem::path folder);

    // One look at `now`: renews the user's login when its token lapses within RENEW_AHEAD, then writes
    // every kept copy whose token is behind the user's. The error says why a renewal failed.
    std::expected<void, std::string> renew(std::chrono::system_clock::time_point now);

  private:
    void let_go(const std::filesystem::path& folder);
    void look_until_stopped();

    std::optional<UserClaude> user_;
    Refresher refresher_;
    std::chrono::milliseconds every_;
    std::mutex renewing_;  // one renewal at a time
    std::mutex lock_;      // the folders and the looking thread's state
    std::condition_variable woken_;
    // Each kept folder with how many hold it and the copy last written there.
    struct Kept {
        std::size_t holders = 0;
        std::string written;
    };
    std::map<std::filesystem::path, Kept> kept_;
    bool stopping_ = false;
    std::thread looking_;
    std::mutex starting_;  // the looking thread's start and stop
};

// The process's keeper of the user's own login.
LoginKeeper& login_keeper();

}  // namespace tolvane::sandbox
