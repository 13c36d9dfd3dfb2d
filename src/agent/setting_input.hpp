#pragma once

// How agents ask for a change to a project's settings: one flat record per change, read from a tool
// call's arguments, described to agents by its JSON Schema, and turned into a setting change or one
// refusal sentence.
//
//     auto input = protocol::read_record<SettingInput>(args);   // "missing field `reason`", ...
//     auto change = input->change();                            // "a check change needs a `name`"
//     auto asked = requested_settings(inputs, project, may_run); // "change 2: a check change needs a `name`"
//
// Tool records hold a `SettingInput` or a list of them as fields; the schema writer then puts the
// definitions "SettingInput" and "SettingKind" under `$defs` once.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol/schema.hpp"
#include "models/project.hpp"
#include "models/question.hpp"
#include "models/setting_change.hpp"

namespace tolvane::agent::setting_input {

using models::SettingKind;

struct SettingInput {
    SettingKind setting = SettingKind::About;
    std::optional<std::string> name = {};
    bool remove = false;
    std::optional<std::string> value = {};
    std::vector<std::string> command = {};
    std::optional<std::string> ready_path = {};
    std::optional<std::string> ready_output = {};
    bool service = false;
    std::vector<std::string> ready_command = {};
    std::optional<std::string> review = {};
    bool needs_servers = false;
    std::string reason = {};

    // The setting change the record asks for, or one lower-case sentence saying what it lacks. Looks
    // at nothing but the record; a new check gets a fresh id.
    [[nodiscard]] std::expected<models::SettingChange, std::string> change() const;

    bool operator==(const SettingInput&) const = default;
};

// Changes asked for mid-build, in order, each with its caution; marked unless it sets a secret, whose
// value the user gives first. The first record refused stops it: "change {n}: {refusal}".
[[nodiscard]] std::expected<std::vector<models::RequestedSetting>, std::string> requested_settings(
    const std::vector<SettingInput>& inputs, const models::Project& project, const models::MayRun& may_run);

// The domain the schema's `host` description uses as its example.
inline constexpr std::string_view EXAMPLE_DOMAIN = "example.com";

}  // namespace tolvane::agent::setting_input

namespace tolvane::agent::protocol {

template <>
struct EnumInfo<models::SettingKind> {
    static constexpr std::string_view name = "SettingKind";
    static constexpr std::string_view description = "Which setting a change is to";
    static constexpr EnumValue<models::SettingKind> values[] = {
        {"about", models::SettingKind::About,
         "What the project is, told to agents in every prompt; `value` is the new text"},
        {"setup", models::SettingKind::Setup,
         "The command run in each new worktree before anything else; `command` is it"},
        {"server", models::SettingKind::Server,
         "A server run to try the app; `name` and `command`, with `ready_path` or `ready_output`.\n"
         "With `service`, one the work needs, such as its database in Docker, which Tolvane runs\n"
         "outside the sandbox in each worktree before setup, checks and you"},
        {"check", models::SettingKind::Check,
         "A check every task must pass; `name`, with `command` or `review`"},
        {"login", models::SettingKind::Login,
         "The development login's username, which `value` is; Tolvane makes the password"},
        {"variable", models::SettingKind::Variable, "A plain environment variable; `name` and `value`"},
        {"secret", models::SettingKind::Secret,
         "A secret variable, by `name` only: the user gives its value, which you never see"},
        {"host", models::SettingKind::Host,
         "A host sandboxed runs may reach, as `name`: `example.com`, `*.example.com` or\n`localhost:5432`"},
        {"program", models::SettingKind::Program, "A program agents may run, as `name`"},
    };
};

template <>
struct RecordInfo<setting_input::SettingInput> {
    static constexpr std::string_view name = "SettingInput";
    static constexpr std::string_view description =
        "A change to the project's settings, as you propose or apply it";
    static void fields(auto& f, setting_input::SettingInput& r) {
        using Text = std::optional<std::string>;
        using Texts = std::vector<std::string>;
        f.required("setting", r.setting, "Which setting");
        f.defaulted("name", r.name, Text{},
                    "The server's, check's, variable's or secret's name; the host; the program");
        f.defaulted("remove", r.remove, false,
                    "Remove the setting, or stop allowing the host or program, instead of setting it");
        f.defaulted("value", r.value, Text{},
                    "The text for `about`, the username for `login`, or the variable's value");
        f.defaulted("command", r.command, Texts{},
                    "For `setup`, a `server` or a command `check`: the program, then its arguments, such as\n"
                    "[\"nix\", \"develop\", \"--command\", \"bin/rails\", \"ci\"]");
        f.defaulted(
            "ready_path", r.ready_path, Text{},
            "For a `server` that answers HTTP: the page its preview opens, usually \"/\", not a health\n"
            "check, as people see it; it's ready once that answers, with any status. It's given its\n"
            "port as `PORT`");
        f.defaulted("ready_output", r.ready_output, Text{},
                    "For a `server` that doesn't answer HTTP: text a line of its output contains once it's\n"
                    "ready");
        f.defaulted(
            "service", r.service, false,
            "For a `server`: it's a service the work needs rather than the app, such as its database:\n"
            "Tolvane runs it outside the sandbox, in each worktree with its own `PORT`, before the\n"
            "worktree's setup, checks, other servers and you, which are told its port as\n"
            "`TOLVANE_SERVER_<NAME>_PORT`. Run it in the foreground, such as `docker compose up\n"
            "postgres` (not `-d`), so stopping it stops it; give the compose file no fixed `name` and\n"
            "map its port as `${PORT}:5432`, so each worktree's is its own");
        f.defaulted(
            "ready_command", r.ready_command, Texts{},
            "For a `service`: a command that succeeds once it's ready, such as [\"docker\", \"compose\",\n"
            "\"exec\", \"-T\", \"postgres\", \"pg_isready\", \"-U\", \"postgres\"], instead of `ready_path` "
            "or\n"
            "`ready_output`");
        f.defaulted("review", r.review, Text{},
                    "For a `check` that's an agent's review of the task's changes instead of a command:\n"
                    "comprehensive, security, performance or quality");
        f.defaulted("needs_servers", r.needs_servers, false,
                    "For a `check`: whether the project's servers must be started and ready first");
        f.required("reason", r.reason, "Why, briefly, for the user");
    }
};

}  // namespace tolvane::agent::protocol
