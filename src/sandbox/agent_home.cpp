#include "sandbox/agent_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "read_whole.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The configuration's entries that name programs to run or hold other projects' state; the agent's
// sessions name their own tool servers.
constexpr std::string_view LEFT_OUT[] = {"mcpServers", "projects"};

// The login's fields a refresh changes, with the one JSON type each may have.
struct LoginField {
    std::string_view name;
    Json::value_t type;
};
constexpr LoginField LOGIN_FIELDS[] = {
    {"accessToken", Json::value_t::string},
    {"refreshToken", Json::value_t::string},
    {"expiresAt", Json::value_t::number_unsigned},
};
constexpr std::string_view LOGIN_KEY = "claudeAiOauth";

std::optional<Json> read_json(const fs::path& file) {
    auto text = read_whole(file);
    if (!text) return std::nullopt;
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Writes `text` to a file beside `target` that only the user can read and renames it into place.
std::expected<void, std::string> write_private(const fs::path& target, const std::string& text) {
    fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            auto why = std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            ::unlink(temporary.c_str());
            return std::unexpected(why);
        }
        done += static_cast<std::size_t>(wrote);
    }
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), target.c_str()) != 0) {
        auto why = std::error_code(errno, std::generic_category()).message();
        ::unlink(temporary.c_str());
        return std::unexpected(why);
    }
    return {};
}

std::optional<std::uint64_t> expiry(const Json& login) {
    if (!login.is_object() || !login.contains(LOGIN_KEY)) return std::nullopt;
    const Json& oauth = login[std::string(LOGIN_KEY)];
    if (!oauth.is_object() || !oauth.contains("expiresAt") || !oauth["expiresAt"].is_number_unsigned())
        return std::nullopt;
    return oauth["expiresAt"].get<std::uint64_t>();
}

}  // namespace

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

    // The configuration is the user's every time: whatever a session wrote into its copy is dropped.
    Json config = Json::object();
    if (user)
        if (auto theirs = read_json(user->config); theirs && theirs->is_object()) config = std::move(*theirs);
    for (auto name : LEFT_OUT) config.erase(std::string(name));
    if (auto written = write_private(folder / CONFIG_FILE, config.dump(2)); !written)
        return std::unexpected("can't write the agent's configuration: " + written.error());

    // The login, when the user has one in a file (on macOS it is in the keychain instead).
    if (user) {
        if (auto login = read_whole(user->login())) {
            if (auto written = write_private(folder / LOGIN_FILE, *login); !written)
                return std::unexpected("can't write the agent's copy of the login: " + written.error());
        }
    }
    return AgentHome{.folder = std::move(folder), .user = std::move(user)};
}

void AgentHome::keep_refreshed_login() const {
    if (!user) return;
    auto inside = read_json(folder / LOGIN_FILE);
    auto theirs = read_json(user->login());
    if (!inside || !theirs || !theirs->is_object()) return;
    auto inside_expiry = expiry(*inside);
    auto their_expiry = expiry(*theirs);
    if (!inside_expiry || (their_expiry && *inside_expiry <= *their_expiry)) return;

    // Only the refreshed fields, each of its own type, go back; the rest of the user's file stays.
    const Json& refreshed = (*inside)[std::string(LOGIN_KEY)];
    for (const auto& field : LOGIN_FIELDS) {
        std::string name(field.name);
        if (!refreshed.contains(name) || refreshed[name].type() != field.type) return;
    }
    Json& oauth = (*theirs)[std::string(LOGIN_KEY)];
    if (!oauth.is_object()) oauth = Json::object();
    for (const auto& field : LOGIN_FIELDS)
        oauth[std::string(field.name)] = refreshed[std::string(field.name)];
    (void)write_private(user->login(), theirs->dump());
}

}  // namespace tolvane::sandbox
