#include "sandbox/login_keeper.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "process/process.hpp"
#include "read_whole.hpp"
#include "telemetry.hpp"
#include "write_whole.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view TARGET = "tolvane::sandbox::login_keeper";
// Claude Code's own client and sign-in service.
constexpr std::string_view CLIENT_ID = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
constexpr std::chrono::seconds ASKING_LIMIT{20};
// Claude Code counts its lock stale after ten seconds without a touch and takes it over; a lock that
// old was left by a process that ended. While the keeper holds the lock it touches it well within that.
constexpr std::chrono::seconds STALE_LOCK{10};
constexpr std::chrono::seconds TOUCH_EVERY{2};
// What an answer may hold: a token of printable characters, lasting from a minute to a year.
constexpr std::size_t LONGEST_TOKEN = 4096;
constexpr std::chrono::seconds SHORTEST_LASTING{60};
constexpr std::chrono::seconds LONGEST_LASTING{std::chrono::days(366)};

std::string renewal_failed(std::string_view why) {
    return fmt::format("can't renew the Claude login: {}", why);
}

std::string saving_failed(std::string_view why) {
    return fmt::format("can't save the renewed Claude login: {}", why);
}

// Claude Code's lock on its state folder (a folder beside it named "<state>.lock"), which its own
// renewals take too. Known as ours by the folder's identity and the time we last gave it, so that a
// lock someone else took over is neither touched nor removed.
struct HeldLock {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;
    timespec stamp{};
};

bool stamp(HeldLock& held) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[1] = times[0];
    struct stat info {};
    if (::utimensat(AT_FDCWD, held.path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::lstat(held.path.c_str(), &info) != 0)
        return false;
    held.device = info.st_dev;
    held.inode = info.st_ino;
    held.stamp = info.st_mtim;
    return true;
}

bool still_ours(const HeldLock& held) {
    struct stat info {};
    return ::lstat(held.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == held.device &&
           info.st_ino == held.inode && info.st_mtim.tv_sec == held.stamp.tv_sec &&
           info.st_mtim.tv_nsec == held.stamp.tv_nsec;
}

// None while another holds the lock (or it can't be made).
std::optional<HeldLock> take_lock(const fs::path& lock) {
    for (int tries = 0; tries < 2; ++tries) {
        if (::mkdir(lock.c_str(), 0700) == 0) {
            HeldLock held{.path = lock};
            if (stamp(held)) return held;
            ::rmdir(lock.c_str());
            return std::nullopt;
        }
        if (errno != EEXIST) return std::nullopt;
        struct stat info {};
        if (::lstat(lock.c_str(), &info) != 0) continue;
        if (!S_ISDIR(info.st_mode)) return std::nullopt;
        auto touched = std::chrono::system_clock::from_time_t(info.st_mtime);
        if (std::chrono::system_clock::now() - touched < STALE_LOCK) return std::nullopt;
        ::rmdir(lock.c_str());
    }
    return std::nullopt;
}

void release(const HeldLock& held) {
    if (still_ours(held))
        ::rmdir(held.path.c_str());
    else
        telemetry::warn(TARGET, "Claude Code's lock was taken over; it is left to its holder",
                        {{"lock", held.path.string()}});
}

// Keeps the lock fresh from a thread of its own while a renewal waits on the sign-in service.
class Toucher {
  public:
    explicit Toucher(HeldLock& held)
        : thread_([this, &held] {
              std::unique_lock guard(lock_);
              while (!woken_.wait_for(guard, TOUCH_EVERY, [this] { return done_; }))
                  if (still_ours(held)) stamp(held);
          }) {}
    ~Toucher() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    Toucher(const Toucher&) = delete;
    Toucher& operator=(const Toucher&) = delete;

  private:
    std::mutex lock_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;
};

bool printable_token(const std::string& token) {
    if (token.empty() || token.size() > LONGEST_TOKEN) return false;
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// Why an answer can't be saved, if it can't: a login without a usable token is logged out for good.
std::optional<std::string> unsound(const Refreshed& got) {
    if (!printable_token(got.access_token)) return "the sign-in service gave no usable access token";
    if (got.refresh_token && !printable_token(*got.refresh_token))
        return "the sign-in service gave no usable refresh token";
    if (got.lasts < SHORTEST_LASTING || got.lasts > LONGEST_LASTING)
        return fmt::format("the sign-in service's token would last {} s", got.lasts.count());
    return std::nullopt;
}

std::int64_t ms_since_epoch(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// When the token of a login lapses, in milliseconds since the epoch; none for no readable expiry.
std::optional<std::int64_t> expiry_of(const Json& oauth) {
    auto expires = oauth.find("expiresAt");
    if (expires == oauth.end()) return std::nullopt;
    if (expires->is_number_unsigned())
        return expires->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                   ? INT64_MAX
                   : static_cast<std::int64_t>(expires->get<std::uint64_t>());
    if (expires->is_number_integer()) return expires->get<std::int64_t>();
    return std::nullopt;
}

// Whether the login's token lapses within RENEW_AHEAD of `now`.
bool lapsing(const Json& oauth, std::chrono::system_clock::time_point now) {
    auto expires = expiry_of(oauth);
    return expires && ms_since_epoch(now) + std::chrono::milliseconds(RENEW_AHEAD).count() >= *expires;
}

const Json* oauth_of(const Json& login) {
    if (!login.is_object()) return nullptr;
    auto found = login.find("claudeAiOauth");
    return found != login.end() && found->is_object() ? &*found : nullptr;
}

std::optional<std::string> refresh_token_of(const Json& oauth) {
    auto refresh = oauth.find("refreshToken");
    if (refresh == oauth.end() || !refresh->is_string()) return std::nullopt;
    return refresh->get<std::string>();
}

// The user's login with the renewed token in it, everything else as it was.
std::string renewed_login(Json login, const Refreshed& got, std::int64_t expires_at) {
    auto& oauth = login["claudeAiOauth"];
    oauth["accessToken"] = got.access_token;
    oauth["expiresAt"] = expires_at;
    if (got.refresh_token) oauth["refreshToken"] = *got.refresh_token;
    return login.dump();
}

// The file a login's path stands for: a link is written through, so the user's own arrangement (a
// login kept elsewhere and linked in) stays as it was.
fs::path written_through(const fs::path& login) {
    std::error_code error;
    fs::path target = fs::canonical(login, error);
    return error ? login : target;
}

// The file the keeper writes a login into before renaming it into place; only the user can read it.
fs::path temporary_beside(const fs::path& target) {
    const std::string login = target.filename().native();
    std::string name;
    if (!login.starts_with('.')) name.push_back('.');  // hidden, as the login itself is
    name.append(login).append(".tolvane.tmp");
    return target.parent_path() / name;
}

// A temporary login of ours left by a board that died while writing it goes: none lasts longer than a
// renewal holds the lock.
void clean_stale_temporary(const fs::path& target) {
    fs::path temporary = temporary_beside(target);
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) != 0) return;
    auto touched = std::chrono::system_clock::from_time_t(info.st_mtime);
    if (std::chrono::system_clock::now() - touched >= STALE_LOCK) ::unlink(temporary.c_str());
}

// Writes the login whole into the file `target` through a temporary one beside it; the system's error.
// The temporary file never outlives a failure, and is named as ours: Claude Code writes beside the login
// too.
std::expected<void, std::string> save_login(const fs::path& target, const std::string& text) {
    auto written =
        write_whole(target, text, {.mode = 0600, .temporary = temporary_beside(target).filename().native()});
    if (!written) return std::unexpected(written.error().code.message());
    return {};
}

// Runs curl with `body` on its standard input (no secret goes into a file or onto a command line),
// within `limit`; what it wrote and how it ended, or why it couldn't run.
std::expected<process::RunOutput, std::string> ask_curl(const process::Command& curl, const std::string& body,
                                                        std::chrono::seconds limit) {
    // A pipe holds at least one page whatever the system's pressure, so the request is written whole at
    // once and never waits on curl.
    if (body.size() > PIPE_BUF) return std::unexpected(std::string("the login's refresh token is too long"));
    auto started = process::Child::start(
        curl, {.in = process::Stdio::Pipe, .out = process::Stdio::Pipe, .err = process::Stdio::Pipe});
    if (!started) return std::unexpected(fmt::format("can't run curl: {}", started.error().message()));
    process::Child& child = *started;
    {
        // A curl that ended before reading must fail the write, not end the board with SIGPIPE.
        sigset_t pipe_signal, before;
        ::sigemptyset(&pipe_signal);
        ::sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
        ssize_t wrote = ::write(child.input().get(), body.data(), body.size());
        if (wrote < 0 && errno == EPIPE) {
            timespec none{};
            ::sigtimedwait(&pipe_signal, nullptr, &none);
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        child.input().reset();
    }

    process::RunOutput ran;
    process::Fd* pipes[2] = {&child.output(), &child.error()};
    std::string* into[2] = {&ran.out, &ran.err};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((*pipes[0] || *pipes[1]) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (*pipes[i]) {
                which[count] = i;
                ready[count++] = {pipes[i]->get(), POLLIN, 0};
            }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        int got = ::poll(ready, count, static_cast<int>(std::max<std::int64_t>(left.count(), 0) + 1));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (ready[i].revents == 0) continue;
            char buffer[16384];
            ssize_t bytes = ::read(pipes[which[i]]->get(), buffer, sizeof buffer);
            if (bytes < 0 && errno == EINTR) continue;
            if (bytes <= 0)
                pipes[which[i]]->reset();
            else if (into[which[i]]->size() < (1 << 20))
                into[which[i]]->append(buffer, static_cast<std::size_t>(bytes));
        }
    }
    auto ended = child.wait_until(deadline);
    if (ended && *ended) {
        auto status = child.wait();
        ran.finished = status.has_value();
        ran.status = status.value_or(0);
    } else {
        (void)child.stop(std::chrono::milliseconds(0));
    }
    return ran;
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

        // The request goes to curl on its standard input. curl stays in the board's reach: the kernel
        // kills it when the board ends, so no trade finishes after the board that would save it is gone.
        auto curl =
            process::Command::make("curl", {"--silent", "--show-error", "--fail-with-body", "--max-time",
                                            std::to_string(ASKING_LIMIT.count() - 5), "--header",
                                            "Content-Type: application/json", "--data-binary", "@-", url});
        curl.dies_with_program = true;
        auto ran = ask_curl(curl, body.dump(), ASKING_LIMIT);
        if (!ran) return std::unexpected(renewal_failed(ran.error()));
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
        const auto unreadable =
            std::unexpected(renewal_failed("the sign-in service's answer couldn't be read"));
        if (!answer.is_object()) return unreadable;
        auto access = answer.find("access_token");
        auto lasts = answer.find("expires_in");
        if (access == answer.end() || !access->is_string() || lasts == answer.end()) return unreadable;
        // A lasting beyond what a signed count holds reads as one too long, never as one in the past.
        std::int64_t seconds = 0;
        if (lasts->is_number_unsigned())
            seconds = lasts->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX / 1000)
                          ? INT64_MAX / 1000
                          : static_cast<std::int64_t>(lasts->get<std::uint64_t>());
        else if (lasts->is_number_integer())
            seconds = lasts->get<std::int64_t>();
        else
            return unreadable;
        Refreshed got{.access_token = access->get<std::string>(),
                      .refresh_token = std::nullopt,
                      .lasts = std::chrono::seconds(seconds)};
        if (auto refresh = answer.find("refresh_token"); refresh != answer.end() && !refresh->is_null()) {
            if (!refresh->is_string()) return unreadable;
            got.refresh_token = refresh->get<std::string>();
        }
        return got;
    };
}

// A login traded for and not saved yet: the sign-in service may have taken back the refresh token the
// file still holds, so this is the login, until it lands in the file or the file changes under it.
struct LoginKeeper::Unsaved {
    Refreshed got;
    std::int64_t expires_at = 0;  // ms since the epoch
    std::string traded;           // the refresh token it was traded for
    std::string login;            // the whole login with it, as it would be saved
};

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

std::optional<std::string> LoginKeeper::latest_login() {
    {
        std::lock_guard guard(lock_);
        if (unsaved_) return unsaved_->login;
    }
    if (!user_) return std::nullopt;
    auto text = read_whole(user_->login());
    if (!text) return std::nullopt;
    return std::move(*text);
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
    auto holder = std::shared_ptr<void>(static_cast<void*>(this), [this, folder](void*) { let_go(folder); });

    auto now = std::chrono::system_clock::now();
    auto latest = latest_login();
    if (!latest) return holder;
    write_copies(*latest);
    Json login = Json::parse(*latest, nullptr, false);
    const Json* oauth = oauth_of(login);
    auto expires = oauth ? expiry_of(*oauth) : std::nullopt;
    if (!expires) return holder;
    const auto now_ms = ms_since_epoch(now);
    if (now_ms + std::chrono::milliseconds(USABLE_FOR).count() < *expires) {
        if (now_ms + std::chrono::milliseconds(RENEW_AHEAD).count() >= *expires) {
            std::lock_guard guard(lock_);
            look_now_ = true;
            woken_.notify_all();
        }
        return holder;
    }
    if (auto renewed = renew(now); !renewed)
        telemetry::warn(TARGET, "the login wasn't renewed", {{"error", renewed.error()}});
    return holder;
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
        woken_.wait_for(guard, every_, [this] { return stopping_ || look_now_; });
        if (stopping_) break;
        look_now_ = false;
        guard.unlock();
        if (auto renewed = renew(std::chrono::system_clock::now()); !renewed)
            telemetry::warn(TARGET, "the login wasn't renewed", {{"error", renewed.error()}});
        guard.lock();
        look_now_ = false;  // what sessions asked for meanwhile this look answered
    }
}

std::optional<std::string> LoginKeeper::untold_problem() {
    std::lock_guard guard(lock_);
    return std::exchange(untold_, std::nullopt);
}

std::expected<void, std::string> LoginKeeper::renew(std::chrono::system_clock::time_point now) {
    std::unique_lock guard(lock_);
    if (renewing_) {
        // One renewal at a time, and none queued behind it: whoever asks meanwhile takes its outcome.
        auto ended = renewals_;
        renewed_.wait(guard, [&] { return renewals_ != ended; });
        return last_outcome_;
    }
    renewing_ = true;
    guard.unlock();
    std::expected<void, std::string> outcome;
    try {
        outcome = renew_alone(now);
    } catch (const std::exception& e) {
        // Those waiting on this renewal must still see it end.
        outcome = std::unexpected(renewal_failed(e.what()));
    }
    guard.lock();
    renewing_ = false;
    ++renewals_;
    last_outcome_ = outcome;
    if (outcome) {
        failing_ = false;
    } else if (!failing_) {
        failing_ = true;
        untold_ = outcome.error();
    }
    guard.unlock();
    renewed_.notify_all();
    return outcome;
}

std::expected<void, std::string> LoginKeeper::renew_alone(std::chrono::system_clock::time_point now) {
    if (!user_) return {};
    const fs::path target = written_through(user_->login());
    clean_stale_temporary(target);
    auto text = read_whole(target);
    if (!text) return {};  // no login in a file (on macOS it is in the keychain): nothing to keep

    std::expected<void, std::string> outcome;
    Json login = Json::parse(*text, nullptr, false);
    const Json* oauth = oauth_of(login);
    auto refresh = oauth ? refresh_token_of(*oauth) : std::nullopt;

    std::shared_ptr<Unsaved> unsaved;
    {
        std::lock_guard guard(lock_);
        // The file changed under a login not saved (the user signed in again): the file holds.
        if (unsaved_ && refresh != unsaved_->traded) unsaved_.reset();
        unsaved = unsaved_;
    }
    fs::path lock_path = user_->state;
    lock_path += ".lock";
    if (unsaved) {
        // Saved before anything else, and never traded again meanwhile.
        if (auto held = take_lock(lock_path)) {
            auto current = read_whole(target);
            Json latest = current ? Json::parse(*current, nullptr, false) : Json();
            const Json* latest_oauth = oauth_of(latest);
            if (!latest_oauth || refresh_token_of(*latest_oauth) == unsaved->traded) {
                if (!latest.is_object()) latest = login;
                std::string saved = renewed_login(std::move(latest), unsaved->got, unsaved->expires_at);
                if (auto written = save_login(target, saved); !written) {
                    outcome = std::unexpected(saving_failed(written.error()));
                } else {
                    std::lock_guard guard(lock_);
                    unsaved_.reset();
                }
            } else {
                std::lock_guard guard(lock_);
                unsaved_.reset();
            }
            release(*held);
        } else {
            // Still not saved: the stretch of failures goes on (and isn't told again).
            outcome = std::unexpected(saving_failed("Claude Code holds its lock on the login"));
        }
    } else if (oauth && refresh && lapsing(*oauth, now)) {
        // While Claude Code holds its lock it is renewing the login itself: the next look finds the
        // token it saved.
        if (auto held = take_lock(lock_path)) {
            // Read again under the lock: Claude Code may have renewed it just before, and the file is
            // the user's, of which only the token changes.
            auto current = read_whole(target);
            Json latest = current ? Json::parse(*current, nullptr, false) : Json();
            const Json* latest_oauth = oauth_of(latest);
            auto latest_refresh = latest_oauth ? refresh_token_of(*latest_oauth) : std::nullopt;
            if (latest_refresh && lapsing(*latest_oauth, now)) {
                std::vector<std::string> scopes;
                if (auto listed = latest_oauth->find("scopes");
                    listed != latest_oauth->end() && listed->is_array())
                    for (const auto& scope : *listed)
                        if (scope.is_string()) scopes.push_back(scope.get<std::string>());
                std::expected<Refreshed, std::string> got;
                {
                    Toucher touching(*held);
                    got = refresher_(*latest_refresh, scopes);
                }
                if (got)
                    if (auto wrong = unsound(*got)) got = std::unexpected(renewal_failed(*wrong));
                if (!got) {
                    outcome = std::unexpected(got.error());
                } else {
                    auto fresh = std::make_shared<Unsaved>(Unsaved{
                        .got = *got,
                        .expires_at = ms_since_epoch(now) + std::chrono::milliseconds(got->lasts).count(),
                        .traded = *latest_refresh,
                        .login = {}});
                    fresh->login = renewed_login(std::move(latest), fresh->got, fresh->expires_at);
                    if (auto written = save_login(target, fresh->login); !written) {
                        outcome = std::unexpected(saving_failed(written.error()));
                        std::lock_guard guard(lock_);
                        unsaved_ = fresh;
                    }
                }
            }
            release(*held);
        }
    }

    if (auto latest = latest_login()) write_copies(*latest);
    return outcome;
}

// Every kept copy whose token is behind the login's gets the login's, renamed into place so that a
// session never reads half a file.
void LoginKeeper::write_copies(const std::string& login) {
    std::string copy = login_copy_text(login);
    std::vector<fs::path> behind;
    {
        std::lock_guard guard(lock_);
        for (const auto& [folder, kept] : kept_)
            if (kept.written != copy) behind.push_back(folder);
    }
    for (const auto& folder : behind) {
        auto written = write_login_copy(folder, login);
        if (!written) {
            telemetry::warn(TARGET, "an agent's copy of the login can't be written",
                            {{"folder", folder.string()}, {"error", written.error()}});
            continue;
        }
        std::lock_guard guard(lock_);
        if (auto found = kept_.find(folder); found != kept_.end()) found->second.written = *written;
    }
}

LoginKeeper& login_keeper() {
    static LoginKeeper keeper(UserClaude::of_user(), sign_in_service());
    return keeper;
}

}  // namespace tolvane::sandbox
