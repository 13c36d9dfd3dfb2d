/*
 * Turns setting changes into display lines and picks which of them a group command applies.
 * setting_views() numbers a plan's proposals and builds each line through setting_line(), which
 * compares the change with its base, the JSON value it would replace. held_flag() adds whether a
 * secret has been given, and group_numbers() later reads that flag together with the kind and the
 * mark. The numbers are fixed when the views are built, so without_answered() can drop views
 * without renumbering the others.
 */
#include "snapshot/setting_views.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "display.hpp"
#include "snapshot/when.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
namespace display = tolvane::display;
using models::SettingChange;

namespace {

// Null, false and "" count as no earlier value. Other values do not, not even an empty array or
// object. Each type is tested before its get, which must match the type held.
bool is_empty(const models::Json& base) {
    return base.is_null() || (base.is_boolean() && !base.get<bool>()) ||
           (base.is_string() && base.get<std::string>().empty());
}

// A base goes through the strict reader, as the stored record it was taken from would.
template <class T>
std::optional<T> read_base(const models::Json& base) {
    // The JSON is written out and parsed again so that it meets the same checks as stored text. A
    // base that fails them gives nullopt, and the line then shows no earlier value while its verb
    // stays as it was.
    auto read = models::read_text<T>(base.dump());
    if (!read) return std::nullopt;
    return *read;
}

std::optional<std::string> string_of(const models::Json& base) {
    if (base.is_string()) return base.get<std::string>();
    return std::nullopt;
}

}  // namespace

// Works in two steps: the visit sets the label, the new value and whether the change removes
// something, then the base decides the verb and the earlier value. A last plain else takes the
// remaining alternative as a program, so a new kind of change needs its own branch before it.
SettingLine setting_line(const SettingChange& change, const models::Json& base) {
    SettingLine line;
    line.kind = change.kind();
    bool removes = false;
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, SettingChange::About>) {
                line.label = "About it";
                line.value = c.text;
            } else if constexpr (std::is_same_v<T, SettingChange::Setup>) {
                line.label = "Setup";
                if (c.setup) line.value = display::command_line(c.setup->command, c.setup->args);
                removes = !c.setup;
            } else if constexpr (std::is_same_v<T, SettingChange::Server>) {
                line.label = fmt::format("Server {}", c.name);
                if (c.server) line.value = display::describe_server(*c.server);
                removes = !c.server;
            } else if constexpr (std::is_same_v<T, SettingChange::Check>) {
                line.label = fmt::format("Check {}", c.name);
                if (c.check) line.value = display::describe_check(*c.check);
                removes = !c.check;
            } else if constexpr (std::is_same_v<T, SettingChange::Login>) {
                line.label = "Login";
                if (c.username) line.value = *c.username;
                removes = !c.username;
            } else if constexpr (std::is_same_v<T, SettingChange::Variable>) {
                line.label = fmt::format("Variable {}", c.name);
                if (c.value) line.value = *c.value;
                removes = !c.value;
            } else if constexpr (std::is_same_v<T, SettingChange::Secret>) {
                line.label = fmt::format("Secret {}", c.name);
                removes = c.remove;
            } else if constexpr (std::is_same_v<T, SettingChange::Host>) {
                line.label = "Allow a host";
                line.value = c.host;
                removes = !c.allowed;
            } else {
                line.label = "Allow a program";
                line.value = c.program;
                removes = !c.allowed;
            }
        },
        change.value);

    bool empty = is_empty(base);
    // Removal is tested first, so a change that removes something reads "removed" even when its
    // base is empty. Otherwise a host with base false is "new", and one with base true is
    // "changed".
    line.verb = removes ? "removed" : (empty ? "new" : "changed");
    if (empty) return line;
    switch (line.kind) {
        case SettingKind::About:
        case SettingKind::Login:
        case SettingKind::Variable:
            line.earlier = string_of(base);
            break;
        case SettingKind::Setup:
            if (auto setup = read_base<models::SetupCommand>(base))
                line.earlier = display::command_line(setup->command, setup->args);
            break;
        case SettingKind::Server:
            if (auto server = read_base<models::ServerDefinition>(base))
                line.earlier = display::describe_server(*server);
            break;
        case SettingKind::Check:
            if (auto check = read_base<models::CheckDefinition>(base))
                line.earlier = display::describe_check(*check);
            break;
        // These kinds get no earlier value. For a secret that also keeps whatever its base holds
        // out of the line.
        case SettingKind::Secret:
        case SettingKind::Host:
        case SettingKind::Program:
            break;
    }
    return line;
}

std::optional<bool> held_flag(const SettingChange& change, std::span<const std::string> held) {
    const auto* secret = std::get_if<SettingChange::Secret>(&change.value);
    // Unset is not the same as false here: group_numbers() holds back an unmarked view whose flag
    // is false, but lets one without a flag through.
    if (!secret || secret->remove) return std::nullopt;
    return std::find(held.begin(), held.end(), secret->name) != held.end();
}

std::vector<SettingView> setting_views(std::span<const models::ProposedSetting> proposals,
                                       std::span<const std::string> held_secrets, models::Timestamp now) {
    std::vector<SettingView> out;
    out.reserve(proposals.size());
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        const auto& p = proposals[i];
        // Starts as proposed and is replaced only if the stored state is applied or skipped.
        SettingViewState state{SettingViewState::Proposed{}};
        if (const auto* applied = std::get_if<models::SettingApplied>(&p.state)) {
            state.value = SettingViewState::Applied{when(applied->at, now)};
        } else if (const auto* skipped = std::get_if<models::SettingSkipped>(&p.state)) {
            state.value = SettingViewState::Skipped{skipped->reason};
        }
        // Numbers start at 1, so the proposal at index 0 is number 1.
        out.push_back(SettingView{i + 1, p.change, setting_line(p.change, p.base), p.reason, p.caution,
                                  std::move(state), p.marked, p.undecided,
                                  held_flag(p.change, held_secrets)});
    }
    return out;
}

int setting_group(SettingKind kind) {
    switch (kind) {
        case SettingKind::Host:
        case SettingKind::Program:
            return 0;
        case SettingKind::Check:
            return 1;
        default:
            return 2;
    }
}

std::vector<std::uint64_t> group_numbers(std::span<const SettingView> views, int group) {
    std::vector<std::uint64_t> out;
    for (const auto& v : views) {
        if (setting_group(v.line.kind) != group) continue;
        // An unmarked secret with held = false is left out; it gets in once it is marked or its
        // value is held. Views without a flag, such as hosts and checks, always pass. The view's
        // state plays no part in the choice.
        if (v.marked || !v.held || *v.held) out.push_back(v.number);
    }
    return out;
}

std::vector<SettingView> without_answered(std::vector<SettingView> views,
                                          std::span<const std::uint64_t> answered) {
    // Matches on the stored number, not on the position, so the list may already have gaps from an
    // earlier call.
    std::erase_if(views, [&](const SettingView& v) {
        return std::find(answered.begin(), answered.end(), v.number) != answered.end();
    });
    return views;
}

}  // namespace tolvane_board::snapshot
