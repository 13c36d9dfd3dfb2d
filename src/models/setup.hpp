#pragma once

// The command that prepares a fresh checkout, and how its last run in one place went.
//
//     SetupState state = SetupState::Running{command, now};
//     ... run ...
//     state = SetupState::Done{command, ended, output};

#include <string>
#include <variant>
#include <vector>

#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct SetupCommand {
    std::string command{};
    std::vector<std::string> args{};
    friend bool operator==(const SetupCommand&, const SetupCommand&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SetupCommand& out);
Json to_json(const SetupCommand& command);

// The states of a setup run; also reachable as SetupState::Running, ::Done and ::Failed.
struct SetupRunning {
    SetupCommand command{};
    Timestamp started_at{};
    friend bool operator==(const SetupRunning&, const SetupRunning&) = default;
};
struct SetupDone {
    SetupCommand command{};
    Timestamp at{};
    std::string output{};  // secrets already hidden
    friend bool operator==(const SetupDone&, const SetupDone&) = default;
};
struct SetupFailed {
    SetupCommand command{};
    Timestamp at{};
    std::string output{};  // secrets already hidden; or why the services did not start
    friend bool operator==(const SetupFailed&, const SetupFailed&) = default;
};

struct SetupState {
    using Running = SetupRunning;
    using Done = SetupDone;
    using Failed = SetupFailed;

    std::variant<Running, Done, Failed> value;

    SetupState() = default;
    SetupState(Running v) : value(std::move(v)) {}
    SetupState(Done v) : value(std::move(v)) {}
    SetupState(Failed v) : value(std::move(v)) {}

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    // The command the run used, whatever the state.
    const SetupCommand& command() const;

    friend bool operator==(const SetupState&, const SetupState&) = default;
};

// {"Running": {...}}, {"Done": {...}} or {"Failed": {...}}, every field required.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, SetupState& out);
Json to_json(const SetupState& state);

}  // namespace tolvane::models
