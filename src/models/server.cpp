#include "models/server.hpp"

#include <fmt/format.h>

#include "models/quoted.hpp"
#include "models/text.hpp"

namespace tolvane::models {

namespace {

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool good_port_name(std::string_view name) {
    if (name.empty() || !ascii_letter(name.front())) return false;
    for (char c : name)
        if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

}  // namespace

std::expected<void, ReadError> read_json(const JsonValue& value, Readiness& out) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "enum Readiness"));
    auto v = read_variant(value, "enum Readiness");
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->name == "http") {
        auto body = variant_object(*v, "struct variant Readiness::Http");
        if (!body) return body;
        HttpReady r;
        Fields fields("struct variant Readiness::Http");
        fields.required("path", r.path);
        auto ok = fields.read(*v->body);
        if (ok) out = std::move(r);
        return ok;
    }
    if (v->name == "output") {
        auto body = variant_object(*v, "struct variant Readiness::Output");
        if (!body) return body;
        OutputReady r;
        Fields fields("struct variant Readiness::Output");
        fields.required("text", r.text);
        auto ok = fields.read(*v->body);
        if (ok) out = std::move(r);
        return ok;
    }
    if (v->name == "command") {
        auto body = variant_object(*v, "struct variant Readiness::Command");
        if (!body) return body;
        CommandReady r;
        Fields fields("struct variant Readiness::Command");
        fields.required("command", r.command).optional("args", r.args);
        auto ok = fields.read(*v->body);
        if (ok) out = std::move(r);
        return ok;
    }
    return std::unexpected(ReadError::unknown_variant(v->name, {"http", "output", "command"}));
}

Json to_json(const Readiness& ready) {
    Json body = Json::object();
    std::string name;
    if (const auto* h = ready.get_if<HttpReady>()) {
        name = "http";
        body["path"] = h->path;
    } else if (const auto* o = ready.get_if<OutputReady>()) {
        name = "output";
        body["text"] = o->text;
    } else if (const auto* c = ready.get_if<CommandReady>()) {
        name = "command";
        body["command"] = c->command;
        body["args"] = c->args;
    }
    Json out = Json::object();
    out[name] = std::move(body);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, ServerDefinition& out) {
    ServerDefinition s;
    Fields fields("struct ServerDefinition");
    fields.required("name", s.name)
        .required("command", s.command)
        .required("args", s.args)
        .required("ready", s.ready)
        .optional("ports", s.ports)
        .optional("service", s.service);
    auto ok = fields.read(value);
    if (ok) out = std::move(s);
    return ok;
}

Json to_json(const ServerDefinition& server) {
    Json out = Json::object();
    out["name"] = server.name;
    out["command"] = server.command;
    out["args"] = server.args;
    out["ready"] = to_json(server.ready);
    out["ports"] = server.ports;
    if (server.service) out["service"] = true;
    return out;
}

std::string ServerError::text() const {
    switch (kind) {
        case Kind::NoName:
            return "a server needs a name";
        case Kind::NameTaken:
            return fmt::format("a server named {} already exists", quote(value));
        case Kind::BadPortName:
            return fmt::format("port name {} must be letters, digits and underscores, starting with a letter",
                               quote(value));
        case Kind::BadReadyPath:
            return fmt::format("the ready path {} must start with /", quote(value));
        case Kind::NoSuchServer:
            return fmt::format("no server named {}", quote(value));
        case Kind::ReadyCommandNeedsService:
            return "only a service can be ready when a command succeeds";
    }
    return {};
}

std::optional<ServerError> validate_server(const ServerDefinition& server,
                                           std::span<const ServerDefinition> others) {
    using Kind = ServerError::Kind;
    if (is_blank(server.name)) return ServerError{Kind::NoName};
    if (find_server(others, server.name)) return ServerError{Kind::NameTaken, server.name};
    for (const auto& port : server.ports)
        if (!good_port_name(port)) return ServerError{Kind::BadPortName, port};
    if (const auto* http = server.ready.get_if<HttpReady>(); http && !http->path.starts_with('/'))
        return ServerError{Kind::BadReadyPath, http->path};
    if (server.ready.is<CommandReady>() && !server.service)
        return ServerError{Kind::ReadyCommandNeedsService};
    return std::nullopt;
}

ServerError missing_server(std::string_view name) {
    return ServerError{ServerError::Kind::NoSuchServer, std::string(name)};
}

const ServerDefinition* find_server(std::span<const ServerDefinition> servers, std::string_view name) {
    for (const auto& s : servers)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace tolvane::models
