/*
 * Converts setup commands and the state of a setup run to and from JSON. A state is written as an
 * object with a single key, the state's name, whose value holds that state's fields; the reader
 * takes the same shape back. Each reader fills local values and assigns `out` only after the whole
 * read succeeds, so a failed read leaves the caller's value as it was.
 */
#include "models/setup.hpp"

#include <fmt/format.h>

namespace tolvane::models {

std::expected<void, ReadError> read_json(const JsonValue& value, SetupCommand& out) {
    SetupCommand c;
    Fields fields("struct SetupCommand");
    fields.required("command", c.command).required("args", c.args);
    auto ok = fields.read(value);
    if (ok) out = std::move(c);
    return ok;
}

Json to_json(const SetupCommand& command) {
    Json out = Json::object();
    out["command"] = command.command;
    out["args"] = command.args;
    return out;
}

// The explicit return type matters: with a deduced one the lambda would return a copy, and this
// function a reference to a dead temporary. The result points into this state, so it is valid only
// until the state is reassigned or destroyed.
const SetupCommand& SetupState::command() const {
    return std::visit([](const auto& s) -> const SetupCommand& { return s.command; }, value);
}

std::expected<void, ReadError> read_json(const JsonValue& value, SetupState& out) {
    // Every state carries fields, so a bare string such as "Done" is refused here, before its name
    // is looked at.
    if (!value.is_object()) return std::unexpected(invalid_type(value, "enum SetupState"));
    auto v = read_variant(value, "enum SetupState");
    if (!v) return std::unexpected(std::move(v.error()));
    auto body_of = [&](std::string_view expecting) -> std::expected<void, ReadError> {
        if (!v->body->is_object()) return std::unexpected(invalid_type(*v->body, expecting));
        return {};
    };
    if (v->name == "Running") {
        if (auto b = body_of("struct variant SetupState::Running"); !b) return b;
        SetupRunning r;
        Fields fields("struct variant SetupState::Running");
        fields.required("command", r.command).required("started_at", r.started_at);
        auto ok = fields.read(*v->body);
        if (ok) out = std::move(r);
        return ok;
    }
    // These two states have the same fields, so one branch reads both, and `done` picks the type
    // to build at the end.
    if (v->name == "Done" || v->name == "Failed") {
        bool done = v->name == "Done";
        std::string expecting = fmt::format("struct variant SetupState::{}", v->name);
        if (auto b = body_of(expecting); !b) return b;
        SetupCommand command;
        Timestamp at{};
        std::string output;
        Fields fields(expecting);
        fields.required("command", command).required("at", at).required("output", output);
        auto ok = fields.read(*v->body);
        if (!ok) return ok;
        if (done)
            out = SetupDone{std::move(command), at, std::move(output)};
        else
            out = SetupFailed{std::move(command), at, std::move(output)};
        return {};
    }
    return std::unexpected(ReadError::unknown_variant(v->name, {"Running", "Done", "Failed"}));
}

Json to_json(const SetupState& state) {
    Json body = Json::object();
    std::string name;
    if (const auto* r = state.get_if<SetupRunning>()) {
        name = "Running";
        body["command"] = to_json(r->command);
        body["started_at"] = to_json(r->started_at);
    } else {
        // The lambda also sets `name`, so it must run before `name` is used as the key below.
        // `std::tie` yields references into `state`, so the output is not copied here.
        const auto& [command, at, output] = [&] {
            if (const auto* d = state.get_if<SetupDone>()) {
                name = "Done";
                return std::tie(d->command, d->at, d->output);
            }
            const auto& f = std::get<SetupFailed>(state.value);
            name = "Failed";
            return std::tie(f.command, f.at, f.output);
        }();
        body["command"] = to_json(command);
        body["at"] = to_json(at);
        body["output"] = output;
    }
    Json out = Json::object();
    out[name] = std::move(body);
    return out;
}

}  // namespace tolvane::models
