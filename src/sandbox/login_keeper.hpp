#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
// A sign-in service may hand out a new refresh token with each renewal and take the old one back, so a
// traded login is the only one that still works: until it is saved it is held in memory (the sessions
// get its access token) and never traded again, and each look tries to save it once more.
//
//     auto kept = sandbox::login_keeper().keep(home->folder);   // while the session runs
//     if (auto problem = sandbox::login_keeper().untold_problem()) tell(*problem);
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
// A session starting with a token that lasts this long uses it and leaves the renewal to the next look;
// with less it waits for the renewal (Claude Code counts a token lapsing within five minutes as gone).
inline constexpr std::chrono::minutes USABLE_FOR{5};

class LoginKeeper {
  public:
    LoginKeeper(std::optional<UserClaude> user, Refresher refresher,
                std::chrono::milliseconds every = LOOK_EVERY);
    ~LoginKeeper();
    LoginKeeper(const LoginKeeper&) = delete;
    LoginKeeper& operator=(const LoginKeeper&) = delete;

    // Keeps the copy in `folder` current while the holder lives. The copy gets the latest token at once;
    // when that token still lasts, the renewal is left to the looking thread, so a session starting never
    // waits on the sign-in service; otherwise it waits for one renewal (the one under way, if any).
    [[nodiscard]] std::shared_ptr<void> keep(std::filesystem::path folder);

    // One look at `now`: saves a traded login not saved yet, or renews the user's login when its token
    // lapses within RENEW_AHEAD, then writes every kept copy whose token is behind. A look asked for
    // while one is under way waits for that one and shares its outcome. The error says why the login
    // wasn't renewed or saved.
    std::expected<void, std::string> renew(std::chrono::system_clock::time_point now);

    // Why the login couldn't be renewed or saved, once for each stretch of failures (a renewal that
    // works ends a stretch); none when there is nothing new to tell.
    std::optional<std::string> untold_problem();

  private:
    struct Unsaved;
    std::expected<void, std::string> renew_alone(std::chrono::system_clock::time_point now);
    std::optional<std::string> latest_login();
    void write_copies(const std::string& login);
    void let_go(const std::filesystem::path& folder);
    void look_until_stopped();

    std::optional<UserClaude> user_;
    Refresher refresher_;
    std::chrono::milliseconds every_;
    std::mutex lock_;  // everything below
    std::condition_variable woken_;
    // Each kept folder with how many hold it and the copy last written there.
    struct Kept {
        std::size_t holders = 0;
        std::string written;
    };
    std::map<std::filesystem::path, Kept> kept_;
    bool stopping_ = false;
    bool look_now_ = false;  // a session asked for a renewal without waiting on it
    // The look under way, how many have ended, and the last one's outcome, for those waiting on it.
    bool renewing_ = false;
    std::uint64_t renewals_ = 0;
    std::condition_variable renewed_;
    std::expected<void, std::string> last_outcome_;
    std::shared_ptr<Unsaved> unsaved_;  // a traded login not saved yet
    bool failing_ = false;
    std::optional<std::string> untold_;
    std::thread looking_;
    std::mutex starting_;  // the looking thread's start and stop
};

// The process's keeper of the user's own login.
LoginKeeper& login_keeper();

}  // namespace tolvane::sandbox
