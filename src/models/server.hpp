#pragma once

// A project's development servers and services, and how the system tells that one has come up.
//
//     ServerDefinition web{.name = "web", .command = "npm", .args = {"run", "dev"},
//                          .ready = Readiness::Http{"/"}};
//     if (auto refused = validate_server(web, project.servers)) show(refused->text());

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/json.hpp"

namespace tolvane::models {

// The kinds of readiness probe; also reachable as Readiness::Http, ::Output and ::Command.
struct HttpReady {
    std::string path{};  // also the page the server's preview opens
    friend bool operator==(const HttpReady&, const HttpReady&) = default;
};
struct OutputReady {
    std::string text{};  // ready once a line of output contains it
    friend bool operator==(const OutputReady&, const OutputReady&) = default;
};
struct CommandReady {
    std::string command{};  // ready once it succeeds; services only
    std::vector<std::string> args{};
    friend bool operator==(const CommandReady&, const CommandReady&) = default;
};

struct Readiness {
    using Http = HttpReady;
    using Output = OutputReady;
    using Command = CommandReady;

    std::variant<Http, Output, Command> value;

    Readiness() = default;
    Readiness(Http v) : value(std::move(v)) {}
    Readiness(Output v) : value(std::move(v)) {}
    Readiness(Command v) : value(std::move(v)) {}

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }

    friend bool operator==(const Readiness&, const Readiness&) = default;
};

// {"http": {"path": "/"}}, {"output": {"text": "ready"}}, {"command": {"command": ..., "args": [...]}}
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Readiness& out);
Json to_json(const Readiness& ready);

struct ServerDefinition {
    std::string name{};  // unique within the project, byte for byte
    std::string command{};
    std::vector<std::string> args{};
    Readiness ready{};
    std::vector<std::string> ports{};  // further named ports, each given as PORT_<NAME>
    bool service = false;              // needed by the work rather than the app; runs outside the sandbox

    friend bool operator==(const ServerDefinition&, const ServerDefinition&) = default;
};

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, ServerDefinition& out);
Json to_json(const ServerDefinition& server);

// Why a server definition is refused, or a server is not found.
struct ServerError {
    enum class Kind { NoName, NameTaken, BadPortName, BadReadyPath, NoSuchServer, ReadyCommandNeedsService };
    Kind kind;
    std::string value{};  // the name, port name or path the sentence shows
    // "a server needs a name", "a server named \"web\" already exists", ...
    std::string text() const;
};

// The first rule `server` breaks beside `others` (which hold neither it nor its earlier version):
// a blank name, a name another has, a bad port name, an http path not starting with "/", a command
// probe on a server that is not a service.
std::optional<ServerError> validate_server(const ServerDefinition& server,
                                           std::span<const ServerDefinition> others);
// The error for a name no server of the project bears.
ServerError missing_server(std::string_view name);
// The first definition with exactly this name, or null.
const ServerDefinition* find_server(std::span<const ServerDefinition> servers, std::string_view name);

}  // namespace tolvane::models
