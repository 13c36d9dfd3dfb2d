#include "sandbox/login_keeper.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "process/process.hpp"
#include "read_whole.hpp"
#include "telemetry.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view TARGET = "tolvane::sandbox::login_keeper";
// Claude Code's own client and sign-in service.
constexpr std::string_view CLIENT_ID = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
constexpr std::chrono::seconds ASKING_LIMIT{20};
// A lock of Claude Code's older than this was left by a process that ended: Claude Code itself
// counts one stale after ten seconds without a touch.
constexpr std::chrono::seconds STALE_LOCK{30};

std::string renewal_failed(std::string_view why) {
    return fmt::format("can't renew the Claude login: {}", why);
}

// Takes Claude Code's lock on its state folder (a folder beside it named "<state>.lock"), which its
// own renewals take too; false while another holds it.
bool take_lock(const fs::path& lock) {
    for (int tries = 0; tries < 2; ++tries) {
        if (::mkdir(lock.c_str(), 0700) == 0) return true;
        if (errno != EEXIST) return false;
        struct stat info {};
        if (::stat(lock.c_str(), &info) != 0) continue;
        auto touched = std::chrono::system_clock::from_time_t(info.st_mtime);
        if (std::chrono::system_clock::now() - touched < STALE_LOCK) return false;
        ::rmdir(lock.c_str());
    }
    return false;
}

// The user's login with the renewed token in it, everything else as it was.
std::string renewed_login(Json login, const Refreshed& got, std::chrono::system_clock::time_point now) {
    auto& oauth = login["claudeAiOauth"];
    oauth["accessToken"] = got.access_token;
    oauth["expiresAt"] =
        std::chrono::duration_cast<std::chrono::milliseconds>((now + got.lasts).time_since_epoch()).count();
    if (got.refresh_token) oauth["refreshToken"] = *got.refresh_token;
    return login.dump();
}

}  // namespace

Refresher sign_in_service(std::string url) {
    return [url = std::move(url)](
               const std::string& refresh_token,
               const std::vector<std::string>& scopes) -> std::expected<Refreshed, std::string> {
        std::string scope;
        for (const auto& each : scopes) scope += (scope.empty() ? "" : " ") + each;
        Json body{{"grant_type", "refresh_token"},
                  {"refresh_token", refresh_token},
                  {"client_id", CLIENT_ID},
                  {"scope", scope}};

        // The token goes to curl in a file only the user can read, never on its command line.
        std::string folder = (fs::temp_directory_path() / "tolvane-login-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            return std::unexpected(renewal_failed(std::generic_category().message(errno)));
        fs::path request = fs::path(folder) / "request.json";
        auto written = write_owner_only(request, body.dump());
        std::expected<process::RunOutput, std::error_code> ran = std::unexpected(std::error_code());
        if (written) {
            auto curl =
                process::Command::make("curl", {"--silent", "--show-error", "--fail-with-body", "--max-time",
                                                std::to_string(ASKING_LIMIT.count() - 5), "--header",
                                                "Content-Type: application/json", "--data-binary",
                                                fmt::format("@{}", request.string()), url});
            curl.new_session = true;
            ran = process::run_until(curl, ASKING_LIMIT, std::nullopt, 1 << 20);
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!written) return std::unexpected(renewal_failed(written.error()));
        if (!ran)
            return std::unexpected(renewal_failed(fmt::format("can't run curl: {}", ran.error().message())));
        if (!ran->finished) return std::unexpected(renewal_failed("the sign-in service didn't answer"));

        Json answer = Json::parse(ran->out, nullptr, false);
        if (!process::succeeded(ran->status)) {
            std::string why = process::lossy_text(ran->err.empty() ? ran->out : ran->err);
            if (answer.is_object() && answer.contains("error_description") &&
                answer["error_description"].is_string())
                why = answer["error_description"].get<std::string>();
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            return std::unexpected(renewal_failed(why.substr(0, 400)));
        }
        if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string() ||
            !answer.contains("expires_in") || !answer["expires_in"].is_number_integer() ||
            answer["expires_in"].get<std::int64_t>() <= 0)
            return std::unexpected(renewal_failed("the sign-in service's answer couldn't be read"));
        Refreshed got{.access_token = answer["access_token"].get<std::string>(),
                      .refresh_token = std::nullopt,
                      .lasts = std::chrono::seconds(answer["expires_in"].get<std::int64_t>())};
        if (answer.contains("refresh_token") && answer["refresh_token"].is_string())
            got.refresh_token = answer["refresh_token"].get<std::string>();
        return got;
    };
}

LoginKeeper::LoginKeeper(std::optional<UserClaude> user, Refresher refresher, std::chrono::milliseconds every)
    : user_(std::move(user)), refresher_(std::move(refresher)), every_(every) {}

LoginKeeper::~LoginKeeper() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    woken_.notify_all();
    std::lock_guard starting(starting_);
    if (looking_.joinable()) looking_.join();
}

std::shared_ptr<void> LoginKeeper::keep(fs::path folder) {
    {
        std::lock_guard guard(lock_);
        ++kept_[folder].holders;
    }
    {
        // The thread that looks runs while some copy is kept.
        std::lock_guard starting(starting_);
        if (!looking_.joinable()) {
            {
                std::lock_guard guard(lock_);
                stopping_ = false;
            }
            looking_ = std::thread([this] { look_until_stopped(); });
        }
    }
    if (auto renewed = renew(std::chrono::system_clock::now()); !renewed)
        telemetry::warn(TARGET, "the login wasn't renewed", {{"error", renewed.error()}});
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [this, folder = std::move(folder)](void*) { let_go(folder); });
}

void LoginKeeper::let_go(const fs::path& folder) {
    std::lock_guard starting(starting_);
    bool none_left = false;
    {
        std::lock_guard guard(lock_);
        auto found = kept_.find(folder);
        if (found != kept_.end() && --found->second.holders == 0) kept_.erase(found);
        none_left = kept_.empty();
        if (none_left) stopping_ = true;
    }
    if (!none_left) return;
    woken_.notify_all();
    if (looking_.joinable()) looking_.join();
}

void LoginKeeper::look_until_stopped() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (woken_.wait_for(guard, every_, [this] { return stopping_; })) break;
        guard.unlock();
        if (auto renewed = renew(std::chrono::system_clock::now()); !renewed)
            telemetry::warn(TARGET, "the login wasn't renewed", {{"error", renewed.error()}});
        guard.lock();
    }
}

std::expected<void, std::string> LoginKeeper::renew(std::chrono::system_clock::time_point now) {
    std::lock_guard serial(renewing_);
    if (!user_) return {};
    auto text = read_whole(user_->login());
    if (!text) return {};  // no login in a file (on macOS it is in the keychain): nothing to keep

    std::expected<void, std::string> outcome;
    Json login = Json::parse(*text, nullptr, false);
    const Json* oauth = nullptr;
    if (login.is_object())
        if (auto found = login.find("claudeAiOauth"); found != login.end() && found->is_object())
            oauth = &*found;
    if (oauth) {
        auto expires = oauth->find("expiresAt");
        auto refresh = oauth->find("refreshToken");
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
        const bool lapsing = expires != oauth->end() && expires->is_number_integer() &&
                             now_ms + RENEW_AHEAD >= std::chrono::milliseconds(expires->get<std::int64_t>());
        if (lapsing && refresh != oauth->end() && refresh->is_string()) {
            std::vector<std::string> scopes;
            if (auto listed = oauth->find("scopes"); listed != oauth->end() && listed->is_array())
                for (const auto& scope : *listed)
                    if (scope.is_string()) scopes.push_back(scope.get<std::string>());
            fs::path lock = user_->state;
            lock += ".lock";
            // While Claude Code holds its lock it is renewing the login itself: the next look finds
            // the token it saved.
            if (take_lock(lock)) {
                auto got = refresher_(refresh->get<std::string>(), scopes);
                if (!got) {
                    outcome = std::unexpected(got.error());
                } else {
                    // Read again under the lock: the file is the user's, and only the token changes.
                    auto current = read_whole(user_->login());
                    Json latest = current ? Json::parse(*current, nullptr, false) : Json();
                    if (!latest.is_object()) latest = login;
                    std::string saved = renewed_login(std::move(latest), *got, now);
                    if (auto written = write_owner_only(user_->login(), saved); !written)
                        outcome = std::unexpected(renewal_failed(written.error()));
                    else
                        *text = std::move(saved);
                }
                ::rmdir(lock.c_str());
            }
        }
    }

    // Every kept copy whose token is behind the user's gets the user's, renamed into place so that a
    // session never reads half a file.
    std::string copy = login_copy_text(*text);
    std::vector<fs::path> behind;
    {
        std::lock_guard guard(lock_);
        for (const auto& [folder, kept] : kept_)
            if (kept.written != copy) behind.push_back(folder);
    }
    for (const auto& folder : behind) {
        auto written = write_login_copy(folder, *text);
        if (!written) {
            telemetry::warn(TARGET, "an agent's copy of the login can't be written",
                            {{"folder", folder.string()}, {"error", written.error()}});
            continue;
        }
        std::lock_guard guard(lock_);
        if (auto found = kept_.find(folder); found != kept_.end()) found->second.written = *written;
    }
    return outcome;
}

LoginKeeper& login_keeper() {
    static LoginKeeper keeper(UserClaude::of_user(), sign_in_service());
    return keeper;
}

}  // namespace tolvane::sandbox
