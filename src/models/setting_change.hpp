#pragma once
// Changes to a project's settings as agents propose them and users accept them: the change itself, a
// plan's proposal of it, and a change applied to a task.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "models/check.hpp"
#include "models/json.hpp"
#include "models/server.hpp"
#include "models/setup.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct SettingChange {
    struct About {
        std::string text;
        bool operator==(const About&) const = default;
    };
    struct Setup {
        std::optional<SetupCommand> setup;
        bool operator==(const Setup&) const = default;
    };
    struct Server {
        std::string name;
        std::optional<ServerDefinition> server;
        bool operator==(const Server&) const = default;
    };
    struct Check {
        std::string name;
        std::optional<CheckDefinition> check;
        bool operator==(const Check&) const = default;
    };
    struct Login {
        std::optional<std::string> username;
        bool operator==(const Login&) const = default;
    };
    struct Variable {
        std::string name;
        std::optional<std::string> value;
        bool operator==(const Variable&) const = default;
    };
    // Never carries the secret's value: the user gives that apart.
    struct Secret {
        std::string name;
        bool remove = false;
        bool operator==(const Secret&) const = default;
    };
    struct Host {
        std::string host;
        bool allowed = false;
        bool operator==(const Host&) const = default;
    };
    struct Program {
        std::string program;
        bool allowed = false;
        bool operator==(const Program&) const = default;
    };

    std::variant<About, Setup, Server, Check, Login, Variable, Secret, Host, Program> value;

    // "about", "setup", ...: the kind's tag.
    std::string_view tag() const;
    bool operator==(const SettingChange&) const = default;
};

struct SettingProposed {
    bool operator==(const SettingProposed&) const = default;
};
struct SettingApplied {
    Timestamp at{};
    bool operator==(const SettingApplied&) const = default;
};
struct SettingSkipped {
    std::string reason;
    bool operator==(const SettingSkipped&) const = default;
};
using SettingState = std::variant<SettingProposed, SettingApplied, SettingSkipped>;

struct FromPlan {
    std::uint64_t number = 0;  // the proposal's number in the plan, from 1
    bool operator==(const FromPlan&) const = default;
};
struct FromApproved {
    bool operator==(const FromApproved&) const = default;
};
using SettingSource = std::variant<FromPlan, FromApproved>;

struct ProposedSetting {
    SettingChange change;
    std::string reason;
    bool marked = false;
    bool undecided = false;
    Json base = nullptr;  // the project's value of the touched setting when proposed; null when none
    SettingState state = SettingProposed{};
    std::optional<std::string> caution = {};
    bool operator==(const ProposedSetting&) const = default;
};

struct AppliedSetting {
    SettingChange change;
    Json base = nullptr;
    SettingSource source = FromApproved{};
    Timestamp at{};
    bool operator==(const AppliedSetting&) const = default;
};

Json to_json(const SettingChange& change);
Json to_json(const SettingState& state);
Json to_json(const SettingSource& source);
Json to_json(const ProposedSetting& proposed);
Json to_json(const AppliedSetting& applied);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SettingChange& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SettingState& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SettingSource& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, ProposedSetting& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, AppliedSetting& out);

}  // namespace tolvane::models
