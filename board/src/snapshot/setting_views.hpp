#pragma once
// Setting changes as one line each: what they concern, the value they set, whether they are new, changed or
// removed, and the value they replace. Proposed changes of a plan and changes applied to a task.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "models/json.hpp"
#include "models/project.hpp"
#include "models/setting_change.hpp"

namespace tolvane_board::snapshot {

using tolvane::models::SettingKind;

struct SettingLine {
    SettingKind kind = SettingKind::About;
    std::string label;
    std::string value;  // empty when there is none to show; a secret's value never
    std::string verb;   // "new", "changed", "removed"
    std::optional<std::string> earlier = {};
    bool operator==(const SettingLine&) const = default;
};

struct SettingViewState {
    struct Proposed {
        bool operator==(const Proposed&) const = default;
    };
    struct Applied {
        std::string when;
        bool operator==(const Applied&) const = default;
    };
    struct Skipped {
        std::string reason;
        bool operator==(const Skipped&) const = default;
    };
    std::variant<Proposed, Applied, Skipped> value;
    bool operator==(const SettingViewState&) const = default;
};

struct SettingView {
    std::uint64_t number = 0;  // from 1 in the plan's list
    tolvane::models::SettingChange change;
    SettingLine line;
    std::string reason;
    std::optional<std::string> caution = {};
    SettingViewState state;
    bool marked = false;
    bool undecided = false;
    std::optional<bool> held = {};  // only for a change that sets a secret's value: whether it is given
    bool operator==(const SettingView&) const = default;
};

struct AppliedView {
    SettingLine line;
    bool approved = false;
    bool project_changed = false;
    bool operator==(const AppliedView&) const = default;
};

SettingLine setting_line(const tolvane::models::SettingChange& change, const tolvane::models::Json& base);

// `now` is the load's time, for the applied changes' time texts.
std::vector<SettingView> setting_views(std::span<const tolvane::models::ProposedSetting> proposals,
                                       std::span<const std::string> held_secrets,
                                       tolvane::models::Timestamp now);

// Whether the change sets a secret's value (a secret change that does not remove it), and then whether the
// secret's name is among the held ones.
std::optional<bool> held_flag(const tolvane::models::SettingChange& change,
                              std::span<const std::string> held);

// The groups the command to apply a group numbers: 0 hosts and programs, 1 checks, 2 the rest.
int setting_group(SettingKind kind);
// The numbers of the views applying group `group` takes: of that group, and marked or not a secret awaiting
// its value.
std::vector<std::uint64_t> group_numbers(std::span<const SettingView> views, int group);
// The working list without the answered numbers, the others in their order.
std::vector<SettingView> without_answered(std::vector<SettingView> views,
                                          std::span<const std::uint64_t> answered);

}  // namespace tolvane_board::snapshot
