#include "sandbox/agent_home.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "models/json.hpp"
#include "read_whole.hpp"
#include "write_whole.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The configuration's entries that name programs to run or hold other projects' state (the agent's
// sessions name their own tool servers), and the console's API key, a credential that lasts: a session
// signs in with the login's access token alone.
constexpr std::string_view LEFT_OUT[] = {"mcpServers", "projects", "primaryApiKey"};

// What the agent's copy of the login keeps of the user's: the access token with its expiry, and what
// Claude Code tells of the account by them. Never the refresh token, which would let whatever runs
// inside go on using the account long after the session, nor the other credentials the file holds (the
// tool servers' sign-ins).
struct LoginField {
    std::string_view name;
    Json::value_t type;
};
constexpr LoginField KEPT_LOGIN_FIELDS[] = {
    {"accessToken", Json::value_t::string},   {"expiresAt", Json::value_t::number_unsigned},
    {"scopes", Json::value_t::array},         {"subscriptionType", Json::value_t::string},
    {"rateLimitTier", Json::value_t::string},
};
constexpr std::string_view LOGIN_KEY = "claudeAiOauth";

std::optional<Json> read_json(const fs::path& file) {
    auto text = read_whole(file);
    if (!text) return std::nullopt;
    Json value = models::parse_bounded<Json>(*text);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

namespace {

// As write_owner_only, with the system's error.
std::expected<void, std::error_code> write_owner_only_at(const fs::path& target, const std::string& text) {
    auto written = write_whole(target, text, {.mode = 0600});
    if (!written) return std::unexpected(written.error().code);
    return {};
}

// The sentence for a write into the agent's folder that failed: a full data directory is said as one.
std::string unwritten(std::string_view what, const std::error_code& error) {
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT) return std::string(DATA_DIR_FULL);
    return fmt::format("can't write {}: {}", what, error.message());
}

// Drops the temporaries of the configuration and login left in the agent's folder: Claude Code writes
// them beside each file ("{file}.tmp.{pid}.{ms}") and keeps them when a write fails (a full disk), and so
// would a write of ours cut short by a kill. Links are removed, never followed.
void drop_temporaries(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().native();
        for (std::string_view file : {CONFIG_FILE, LOGIN_FILE}) {
            std::string theirs(file);
            theirs += ".tmp.";
            std::string ours = ".";
            ours += file;
            ours += ".tmp";
            if (name.starts_with(theirs) || name == ours) {
                ::unlink(it->path().c_str());
                break;
            }
        }
    }
}

}  // namespace

std::expected<void, std::string> write_owner_only(const fs::path& target, const std::string& text) {
    auto written = write_owner_only_at(target, text);
    if (!written) return std::unexpected(written.error().message());
    return {};
}

namespace {

// The part of the user's login a session may hold; none when it has no access token.
std::optional<Json> session_login(const Json& login) {
    if (!login.is_object()) return std::nullopt;
    auto oauth = login.find(std::string(LOGIN_KEY));
    if (oauth == login.end() || !oauth->is_object()) return std::nullopt;
    Json kept = Json::object();
    for (const auto& field : KEPT_LOGIN_FIELDS) {
        auto value = oauth->find(std::string(field.name));
        // An unsigned expiry may read back as a plain integer.
        bool fits =
            value != oauth->end() &&
            (value->type() == field.type || (field.type == Json::value_t::number_unsigned &&
                                             value->is_number_integer() && value->get<std::int64_t>() >= 0));
        if (fits) kept[std::string(field.name)] = *value;
    }
    if (!kept.contains("accessToken")) return std::nullopt;
    return Json{{std::string(LOGIN_KEY), std::move(kept)}};
}

}  // namespace

std::string login_copy_text(std::string_view users_login) {
    Json theirs = Json::parse(users_login, nullptr, false);
    auto login = theirs.is_discarded() ? std::nullopt : session_login(theirs);
    return login ? login->dump() : std::string();
}

std::expected<std::string, std::string> write_login_copy(const fs::path& folder,
                                                         std::string_view users_login) {
    fs::path copy = folder / LOGIN_FILE;
    std::string text = login_copy_text(users_login);
    if (text.empty()) {
        ::unlink(copy.c_str());
        return text;
    }
    if (auto written = write_owner_only(copy, text); !written) return std::unexpected(written.error());
    return text;
}

std::optional<UserClaude> UserClaude::from(const char* config_dir, const char* home) {
    if (config_dir && *config_dir)
        return UserClaude{.state = config_dir, .config = fs::path(config_dir) / CONFIG_FILE};
    if (home && *home)
        return UserClaude{.state = fs::path(home) / ".claude", .config = fs::path(home) / CONFIG_FILE};
    return std::nullopt;
}

std::optional<UserClaude> UserClaude::of_user() {
    return from(std::getenv("CLAUDE_CONFIG_DIR"), std::getenv("HOME"));
}

fs::path AgentHome::folder_for(const fs::path& data_dir, const std::string& project,
                               const std::string& task) {
    return data_dir / "projects" / project / "agent-homes" / task;
}

std::expected<AgentHome, std::string> AgentHome::prepare(fs::path folder, std::optional<UserClaude> user) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected("can't make the agent's own folder " + folder.string() + ": " +
                               error.message());
    fs::permissions(folder, fs::perms::owner_all, error);
    drop_temporaries(folder);

    // The configuration is the user's every time: whatever a session wrote into its copy is dropped.
    Json config = Json::object();
    if (user)
        if (auto theirs = read_json(user->config); theirs && theirs->is_object()) config = std::move(*theirs);
    for (auto name : LEFT_OUT) config.erase(std::string(name));
    if (auto written = write_owner_only_at(folder / CONFIG_FILE, config.dump(2)); !written)
        return std::unexpected(unwritten("the agent's configuration", written.error()));

    // The login, when the user has one in a file (on macOS it is in the keychain instead): the session's
    // part of it only. A copy left by an earlier session goes whatever happens, so that none of it lasts.
    fs::path copy = folder / LOGIN_FILE;
    ::unlink(copy.c_str());
    if (user)
        if (auto theirs = read_whole(user->login()))
            if (auto written = write_login_copy(folder, *theirs); !written)
                return std::unexpected("can't write the agent's copy of the login: " + written.error());
    return AgentHome{.folder = std::move(folder), .user = std::move(user)};
}

}  // namespace tolvane::sandbox
