#pragma once
// What agents ask the user, and the record of a failed agent run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/decision.hpp"
#include "models/json.hpp"
#include "models/setting_change.hpp"
#include "models/stage.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// A setting change a building agent asks for mid-build; accepting the question applies it when marked.
struct RequestedSetting {
    SettingChange change;
    bool marked = false;
    std::optional<std::string> caution = {};
    bool operator==(const RequestedSetting&) const = default;
};

// A planned setting change the agent wants left out, by its number in the plan from 1.
struct SettingDrop {
    std::uint64_t number = 0;
    std::string reason;
    bool operator==(const SettingDrop&) const = default;
};

struct AgentQuestion {
    TaskStage stage = TaskStage::Backlog;
    std::string question;
    std::vector<DecisionOption> options = {};
    std::optional<std::uint64_t> pick = {};
    Timestamp asked_at{};
    std::optional<std::string> answer = {};
    std::optional<std::uint64_t> chosen = {};
    std::optional<Timestamp> answered_at = {};
    std::vector<RequestedSetting> settings = {};
    std::vector<SettingDrop> drops = {};

    bool is_open() const { return !answer.has_value(); }
    bool operator==(const AgentQuestion&) const = default;
};

struct AgentFailure {
    TaskStage stage = TaskStage::Backlog;
    std::string error;
    Timestamp at{};
    bool operator==(const AgentFailure&) const = default;
};

Json to_json(const RequestedSetting& requested);
Json to_json(const SettingDrop& drop);
Json to_json(const AgentQuestion& question);
Json to_json(const AgentFailure& failure);

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, RequestedSetting& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SettingDrop& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, AgentQuestion& out);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, AgentFailure& out);

}  // namespace tolvane::models
