/*
 * Turns one flat record of a requested setting change into a typed change, or into a sentence
 * refusing it. `SettingInput::change` picks a case by the kind of setting and has small readers
 * take out the fields that kind needs; a reader's refusal is passed straight up.
 * `requested_settings` runs it over a list, adds the caution for the project, and gives up at the
 * first refusal, so its caller gets the whole list or none of it. Nothing is kept between calls,
 * and the records are only read.
 */
#include "agent/setting_input.hpp"

#include <fmt/format.h>

#include "models/environment.hpp"
#include "models/quoted.hpp"
#include "models/text.hpp"

namespace tolvane::agent::setting_input {

namespace {

using models::SettingChange;
using Refusal = std::unexpected<std::string>;

// One sentence answers every refusal of `readiness_of`, whether the fields are missing, malformed
// or in conflict, so it has to name all three ways.
constexpr std::string_view NO_READINESS =
    "a server needs one of `ready_path` (starting with /), `ready_output`, or for a `service`, "
    "`ready_command`";

// Finds the word by using the enum's number as an index, so the rows of
// `EnumInfo<SettingKind>::values` must stand in the enum's order, starting from zero with no gaps.
// A new kind needs its row in the same place, or refusals name the wrong setting.
std::string_view kind_word(SettingKind kind) {
    return protocol::EnumInfo<SettingKind>::values[static_cast<std::size_t>(kind)].text;
}

// The program is held apart from its arguments because the setup, server and check definitions
// each take the two separately.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

// A blank name counts as missing. Otherwise the name comes back trimmed, so " web " and "web" ask
// for the same setting.
std::expected<std::string, std::string> name_of(const SettingInput& input) {
    if (!input.name || models::is_blank(*input.name))
        return Refusal(fmt::format("a {} change needs a `name`", kind_word(input.setting)));
    return std::string(models::trim(*input.name));
}

std::expected<std::string, std::string> value_of(const SettingInput& input) {
    if (!input.value || models::is_blank(*input.value))
        return Refusal(fmt::format("a {} change needs a `value`", kind_word(input.setting)));
    return std::string(models::trim(*input.value));
}

// Only the first element is examined, and nothing is trimmed: later arguments pass through as they
// are, even empty ones, since an empty argument can mean something to a program.
std::expected<Command, std::string> command_of(const SettingInput& input) {
    if (input.command.empty() || models::is_blank(input.command.front()))
        return Refusal(fmt::format("a {} change needs a `command`", kind_word(input.setting)));
    // The check above guarantees a first element, so `begin() + 1` is valid; {"nix", "develop"}
    // gives program "nix" with args {"develop"}, and a single element gives no args.
    return Command{input.command.front(), {input.command.begin() + 1, input.command.end()}};
}

// Accepts exactly one way of telling that a server is ready. The command is looked at first, then
// the output text, then the path, and each branch refuses if a field of another way is also filled
// in.
std::expected<models::Readiness, std::string> readiness_of(const SettingInput& input) {
    if (!input.ready_command.empty()) {
        // A readiness command is taken for a service only; an ordinary server has to use the path
        // or the output.
        if (input.ready_path || input.ready_output || !input.service)
            return Refusal(std::string(NO_READINESS));
        return models::Readiness(models::Readiness::Command{
            input.ready_command.front(), {input.ready_command.begin() + 1, input.ready_command.end()}});
    }
    if (!input.ready_path) {
        if (!input.ready_output || models::is_blank(*input.ready_output))
            return Refusal(std::string(NO_READINESS));
        return models::Readiness(models::Readiness::Output{*input.ready_output});
    }
    // The emptiness test must come before `front()`, which is undefined on an empty string. "/"
    // and "/home" pass, while "home" is refused.
    if (input.ready_output || input.ready_path->empty() || input.ready_path->front() != '/')
        return Refusal(std::string(NO_READINESS));
    return models::Readiness(models::Readiness::Http{*input.ready_path});
}

// A `review` settles the kind by itself; `command` is read, and required, only when there is none.
std::expected<models::CheckKind, std::string> check_kind_of(const SettingInput& input) {
    if (input.review) {
        auto focus = models::review_type_from_str(*input.review);
        if (!focus)
            return Refusal(fmt::format(
                "unknown review focus {} (expected security, performance, quality or comprehensive)",
                models::quote(*input.review)));
        return models::CheckKind(models::CheckKind::Review{
            .review_type = *focus, .look_for = {}, .leave_alone = {}, .blocks = models::Blocks::Reviewers});
    }
    auto command = command_of(input);
    if (!command) return Refusal(command.error());
    return models::CheckKind(
        models::CheckKind::Command{std::move(command->program), std::move(command->args), {}});
}

}  // namespace

std::expected<SettingChange, std::string> SettingInput::change() const {
    switch (setting) {
        case SettingKind::About: {
            auto text = value_of(*this);
            if (!text) return Refusal(text.error());
            return SettingChange{SettingChange::About{std::move(*text)}};
        }
        case SettingKind::Setup: {
            // Removal is settled before the command is read, so a record that removes the setup
            // needs no `command`. The server, check, login and variable cases do the same with
            // their own fields.
            if (remove) return SettingChange{SettingChange::Setup{std::nullopt}};
            auto run = command_of(*this);
            if (!run) return Refusal(run.error());
            return SettingChange{
                SettingChange::Setup{models::SetupCommand{std::move(run->program), std::move(run->args)}}};
        }
        case SettingKind::Server: {
            auto server = name_of(*this);
            if (!server) return Refusal(server.error());
            if (remove) return SettingChange{SettingChange::Server{std::move(*server), std::nullopt}};
            auto run = command_of(*this);
            if (!run) return Refusal(run.error());
            auto ready = readiness_of(*this);
            if (!ready) return Refusal(ready.error());
            // `name` is copied here, not moved, because `server` is still needed for the change
            // built below, which carries the name beside the definition.
            models::ServerDefinition definition{.name = *server,
                                                .command = std::move(run->program),
                                                .args = std::move(run->args),
                                                .ready = std::move(*ready),
                                                .ports = {},
                                                .service = service};
            return SettingChange{SettingChange::Server{std::move(*server), std::move(definition)}};
        }
        case SettingKind::Check: {
            auto check = name_of(*this);
            if (!check) return Refusal(check.error());
            if (remove) return SettingChange{SettingChange::Check{std::move(*check), std::nullopt}};
            auto kind = check_kind_of(*this);
            if (!kind) return Refusal(kind.error());
            auto definition = models::CheckDefinition::make(*check, std::move(*kind));
            definition.servers = needs_servers;
            return SettingChange{SettingChange::Check{std::move(*check), std::move(definition)}};
        }
        case SettingKind::Login: {
            if (remove) return SettingChange{SettingChange::Login{std::nullopt}};
            auto username = value_of(*this);
            if (!username) return Refusal(username.error());
            return SettingChange{SettingChange::Login{std::move(*username)}};
        }
        case SettingKind::Variable: {
            auto variable = name_of(*this);
            if (!variable) return Refusal(variable.error());
            if (remove) return SettingChange{SettingChange::Variable{std::move(*variable), std::nullopt}};
            // Unlike `about` and `login`, a variable may have no value: it's then set to the empty
            // string, if `variable_fault` has no objection. The value isn't trimmed either, as
            // blanks at its ends may matter.
            std::string given = value.value_or(std::string());
            if (auto fault = models::variable_fault(*variable, given)) return Refusal(fault->text());
            return SettingChange{SettingChange::Variable{std::move(*variable), std::move(given)}};
        }
        case SettingKind::Secret: {
            // This comes before the name and applies to removals too, so a record carrying a value
            // is refused whatever else it asks.
            if (value)
                return Refusal(std::string("a secret's value is the user's to give; leave `value` out"));
            auto secret = name_of(*this);
            if (!secret) return Refusal(secret.error());
            // Its name becomes a variable of the programs Run starts.
            if (auto fault = models::name_fault(*secret); fault && !remove) return Refusal(fault->text());
            // A removal gets here even with a name that `name_fault` objects to, so such a secret
            // can still be taken away.
            return SettingChange{SettingChange::Secret{std::move(*secret), remove}};
        }
        case SettingKind::Host: {
            auto host = name_of(*this);
            if (!host) return Refusal(host.error());
            // Hosts and programs are allowed or not, with nothing to define, so the change holds a
            // flag: `remove` false gives true, which allows it.
            return SettingChange{SettingChange::Host{std::move(*host), !remove}};
        }
        case SettingKind::Program: {
            auto program = name_of(*this);
            if (!program) return Refusal(program.error());
            return SettingChange{SettingChange::Program{std::move(*program), !remove}};
        }
    }
    // Each case above returns, so only a `setting` that matches none of them reaches this.
    return Refusal(std::string("unknown setting"));
}

std::expected<std::vector<models::RequestedSetting>, std::string> requested_settings(
    const std::vector<SettingInput>& inputs, const models::Project& project, const models::MayRun& may_run) {
    std::vector<models::RequestedSetting> requested;
    requested.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto change = inputs[i].change();
        if (!change) return Refusal(fmt::format("change {}: {}", i + 1, change.error()));
        // The caution and `marked` must both be worked out before the change is moved into the
        // list: `secret` points inside `change`.
        auto caution = change->caution(project, may_run);
        const auto* secret = std::get_if<models::SettingChange::Secret>(&change->value);
        // Setting a secret gives false. Removing one gives true, as for any other kind of change,
        // since there's no value to wait for.
        bool marked = !(secret && !secret->remove);
        requested.push_back(models::RequestedSetting{std::move(*change), marked, std::move(caution)});
    }
    return requested;
}

}  // namespace tolvane::agent::setting_input
