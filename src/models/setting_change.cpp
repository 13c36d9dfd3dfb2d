#include "models/setting_change.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "models/quoted.hpp"
#include "models/tagged.hpp"
#include "models/text.hpp"

namespace tolvane::models {

std::string_view SettingChange::tag() const {
    static constexpr std::string_view tags[] = {"about",    "setup",  "server", "check",  "login",
                                                "variable", "secret", "host",   "program"};
    return tags[value.index()];
}

Json to_json(const SettingChange& change) {
    struct Write {
        Json& out;
        void operator()(const SettingChange::About& c) const { out["text"] = c.text; }
        void operator()(const SettingChange::Setup& c) const { out["setup"] = to_json(c.setup); }
        void operator()(const SettingChange::Server& c) const {
            out["name"] = c.name;
            out["server"] = to_json(c.server);
        }
        void operator()(const SettingChange::Check& c) const {
            out["name"] = c.name;
            out["check"] = to_json(c.check);
        }
        void operator()(const SettingChange::Login& c) const { out["username"] = to_json(c.username); }
        void operator()(const SettingChange::Variable& c) const {
            out["name"] = c.name;
            out["value"] = to_json(c.value);
        }
        void operator()(const SettingChange::Secret& c) const {
            out["name"] = c.name;
            if (c.remove) out["remove"] = true;
        }
        void operator()(const SettingChange::Host& c) const {
            out["host"] = c.host;
            out["allowed"] = c.allowed;
        }
        void operator()(const SettingChange::Program& c) const {
            out["program"] = c.program;
            out["allowed"] = c.allowed;
        }
    };
    Json out = Json::object();
    out["setting"] = std::string(change.tag());
    std::visit(Write{out}, change.value);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, SettingChange& out) {
    auto tag =
        read_tag(value, "setting", "internally tagged enum SettingChange",
                 {"about", "setup", "server", "check", "login", "variable", "secret", "host", "program"});
    if (!tag) return std::unexpected(tag.error());
    auto fields = tagged_fields("internally tagged enum SettingChange", "setting");
    // Each branch binds the fields to a local record, reads, then moves it into `out`.
    if (*tag == "about") {
        SettingChange::About c;
        fields.required("text", c.text);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "setup") {
        SettingChange::Setup c;
        fields.optional("setup", c.setup, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "server") {
        SettingChange::Server c;
        fields.required("name", c.name).optional("server", c.server, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "check") {
        SettingChange::Check c;
        fields.required("name", c.name).optional("check", c.check, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "login") {
        SettingChange::Login c;
        fields.optional("username", c.username, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "variable") {
        SettingChange::Variable c;
        fields.required("name", c.name).optional("value", c.value, std::nullopt);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "secret") {
        SettingChange::Secret c;
        fields.required("name", c.name).optional("remove", c.remove, false);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else if (*tag == "host") {
        SettingChange::Host c;
        fields.required("host", c.host).required("allowed", c.allowed);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    } else {
        SettingChange::Program c;
        fields.required("program", c.program).required("allowed", c.allowed);
        if (auto ok = fields.read(value); !ok) return ok;
        out.value = std::move(c);
    }
    return {};
}

Json to_json(const SettingState& state) {
    Json out = Json::object();
    if (auto* applied = std::get_if<SettingApplied>(&state)) {
        out["state"] = "applied";
        out["at"] = to_json(applied->at);
    } else if (auto* skipped = std::get_if<SettingSkipped>(&state)) {
        out["state"] = "skipped";
        out["reason"] = skipped->reason;
    } else {
        out["state"] = "proposed";
    }
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, SettingState& out) {
    auto tag =
        read_tag(value, "state", "internally tagged enum SettingState", {"proposed", "applied", "skipped"});
    if (!tag) return std::unexpected(tag.error());
    auto fields = tagged_fields("internally tagged enum SettingState", "state");
    if (*tag == "proposed") {
        if (auto ok = fields.read(value); !ok) return ok;
        out = SettingProposed{};
    } else if (*tag == "applied") {
        SettingApplied s;
        fields.required("at", s.at);
        if (auto ok = fields.read(value); !ok) return ok;
        out = s;
    } else {
        SettingSkipped s;
        fields.required("reason", s.reason);
        if (auto ok = fields.read(value); !ok) return ok;
        out = std::move(s);
    }
    return {};
}

Json to_json(const SettingSource& source) {
    Json out = Json::object();
    if (auto* plan = std::get_if<FromPlan>(&source)) {
        out["from"] = "plan";
        out["number"] = plan->number;
    } else {
        out["from"] = "approved";
    }
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, SettingSource& out) {
    auto tag = read_tag(value, "from", "internally tagged enum SettingSource", {"plan", "approved"});
    if (!tag) return std::unexpected(tag.error());
    auto fields = tagged_fields("internally tagged enum SettingSource", "from");
    if (*tag == "plan") {
        FromPlan s;
        fields.required("number", s.number);
        if (auto ok = fields.read(value); !ok) return ok;
        out = s;
    } else {
        if (auto ok = fields.read(value); !ok) return ok;
        out = FromApproved{};
    }
    return {};
}

Json to_json(const ProposedSetting& proposed) {
    Json out = Json::object();
    out["change"] = to_json(proposed.change);
    out["reason"] = proposed.reason;
    out["marked"] = proposed.marked;
    if (proposed.undecided) out["undecided"] = true;
    out["base"] = proposed.base;
    out["state"] = to_json(proposed.state);
    if (proposed.caution) out["caution"] = *proposed.caution;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, ProposedSetting& out) {
    Fields fields("struct ProposedSetting");
    fields.required("change", out.change)
        .required("reason", out.reason)
        .required("marked", out.marked)
        .optional("undecided", out.undecided, false)
        .optional("base", out.base, Json(nullptr))
        .optional("state", out.state, SettingProposed{})
        .optional("caution", out.caution, std::nullopt);
    return fields.read(value);
}

Json to_json(const AppliedSetting& applied) {
    Json out = Json::object();
    out["change"] = to_json(applied.change);
    out["base"] = applied.base;
    out["source"] = to_json(applied.source);
    out["at"] = to_json(applied.at);
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, AppliedSetting& out) {
    Fields fields("struct AppliedSetting");
    fields.required("change", out.change)
        .optional("base", out.base, Json(nullptr))
        .required("source", out.source)
        .required("at", out.at);
    return fields.read(value);
}

// ---- acting on a project ----

std::string SettingError::text() const {
    if (kind == Kind::Misnamed)
        return fmt::format("{} is named {} in its definition", quote(name), quote(defined));
    if (kind == Kind::NotGiven) return refused;
    return fmt::format("the project has no {} to remove", missing);
}

std::string Widening::text() const {
    switch (kind) {
        case Kind::Host:
            return fmt::format("sandboxed runs may then reach {}", subject);
        case Kind::Program:
        case Kind::CheckProgram:
            return fmt::format("agents may then run {}", subject);
        case Kind::HostNetwork:
            return "it runs with the host's network";
        case Kind::CodeVariable:
            return fmt::format(
                "programs may read {} to choose what code they run, services outside the sandbox among them",
                subject);
        case Kind::OutsideSandbox:
            break;
    }
    return "it runs outside the sandbox, with full access to this machine, and so does what it runs, such as "
           "the "
           "compose file";
}

namespace {

// Adds, replaces or removes the entry called `name` of a project's servers or checks.
template <class Definition>
std::expected<void, SettingError> apply_named(std::vector<Definition>& list, std::string_view word,
                                              const std::string& name,
                                              const std::optional<Definition>& definition) {
    if (definition && definition->name != name)
        return std::unexpected(SettingError{SettingError::Kind::Misnamed, name, definition->name});
    auto found = std::find_if(list.begin(), list.end(), [&](const Definition& d) { return d.name == name; });
    if (found != list.end()) {
        if (definition)
            *found = *definition;
        else
            list.erase(found);
        return {};
    }
    if (!definition) {
        return std::unexpected(SettingError{
            SettingError::Kind::NothingToRemove, {}, {}, fmt::format("{} {}", word, quote(name))});
    }
    list.push_back(*definition);
    return {};
}

bool holds(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The command and its arguments joined by single spaces, nothing quoted.
std::string command_line(const std::string& command, const std::vector<std::string>& args) {
    std::string out = command;
    for (const auto& arg : args) {
        out += ' ';
        out += arg;
    }
    return out;
}

}  // namespace

std::expected<void, SettingError> SettingChange::apply(Project& project) const {
    struct Apply {
        Project& project;
        std::expected<void, SettingError> operator()(const About& c) const {
            project.description = std::string(trim(c.text));
            return {};
        }
        std::expected<void, SettingError> operator()(const Setup& c) const {
            project.setup = c.setup;
            return {};
        }
        std::expected<void, SettingError> operator()(const Server& c) const {
            return apply_named(project.servers, "server", c.name, c.server);
        }
        std::expected<void, SettingError> operator()(const Check& c) const {
            return apply_named(project.default_checks, "check", c.name, c.check);
        }
        std::expected<void, SettingError> operator()(const Login& c) const {
            if (!c.username) {
                // The password stays with the project, so a login brought back later signs in alike.
                if (project.login) project.spare_login = std::move(project.login);
                project.login.reset();
                return {};
            }
            DevLogin login = project.login         ? *project.login
                             : project.spare_login ? *project.spare_login
                                                   : DevLogin::generate();
            login.username = *c.username;
            project.login = std::move(login);
            project.spare_login.reset();
            return {};
        }
        std::expected<void, SettingError> operator()(const Variable& c) const {
            // A change kept from before names were checked, or written by hand, sets nothing.
            if (c.value)
                if (auto fault = variable_fault(c.name, *c.value))
                    return std::unexpected(
                        SettingError{.kind = SettingError::Kind::NotGiven, .refused = fault->text()});
            project.secrets.remove(c.name);
            project.refused_env.erase(c.name);
            if (c.value)
                project.env[c.name] = *c.value;
            else
                project.env.erase(c.name);
            return {};
        }
        std::expected<void, SettingError> operator()(const Secret& c) const {
            // Setting a secret carries no value; the user gives it apart when the task is merged.
            if (c.remove) project.secrets.remove(c.name);
            return {};
        }
        std::expected<void, SettingError> operator()(const Host& c) const {
            toggle(project.allowed_hosts, c.host, c.allowed);
            return {};
        }
        std::expected<void, SettingError> operator()(const Program& c) const {
            toggle(project.allowed_commands, c.program, c.allowed);
            return {};
        }
    };
    return std::visit(Apply{project}, value);
}

void SettingChange::apply_to_view(Project& view) const {
    if (auto* check = std::get_if<Check>(&value)) {
        overlay_check(view.default_checks, check->name, check->check);
        return;
    }
    if (std::holds_alternative<Secret>(value)) return;
    (void)apply(view);  // a change the view cannot take is left out
}

Json SettingChange::current(const Project& project) const {
    // Every value here can be written (the writers replace bytes that are not UTF-8), so none turns
    // into null for want of a JSON form.
    struct Current {
        const Project& project;
        Json operator()(const About&) const { return project.description; }
        Json operator()(const Setup&) const { return to_json(project.setup); }
        Json operator()(const Server& c) const {
            auto* server = find_server(project.servers, c.name);
            return server ? to_json(*server) : Json(nullptr);
        }
        Json operator()(const Check& c) const {
            auto* check = find_check(project.default_checks, c.name);
            return check ? to_json(*check) : Json(nullptr);
        }
        Json operator()(const Login&) const {
            return project.login ? Json(project.login->username) : Json(nullptr);
        }
        Json operator()(const Variable& c) const {
            auto found = project.env.find(c.name);
            return found != project.env.end() ? Json(found->second) : Json(nullptr);
        }
        Json operator()(const Secret& c) const { return project.secrets.values.contains(c.name); }
        Json operator()(const Host& c) const { return holds(project.allowed_hosts, c.host); }
        Json operator()(const Program& c) const { return holds(project.allowed_commands, c.program); }
    };
    return std::visit(Current{project}, value);
}

bool AppliedSetting::project_changed(const Project& project) const {
    Json now = change.current(project);
    if (now == base) return false;
    Project after = project;
    (void)change.apply(after);  // a change that can't apply leaves `after` as it was: nothing changed
    return now != change.current(after);
}

bool SettingChange::weakens(const Project& project) const {
    auto* check = std::get_if<Check>(&value);
    if (!check) return false;
    return std::any_of(project.default_checks.begin(), project.default_checks.end(),
                       [&](const CheckDefinition& c) {
                           return c.name == check->name && (!check->check || !same_check(c, *check->check));
                       });
}

bool decides_code(std::string_view name, std::optional<std::string_view> value) {
    return !inert_variable(name, value);
}

std::optional<Widening> SettingChange::widening(const Project& project, const MayRun& may_run) const {
    using Kind = Widening::Kind;
    if (auto* c = std::get_if<Variable>(&value)) {
        auto now = project.env.find(c->name);
        bool present = now != project.env.end();
        if (c->value ? present && now->second == *c->value : !present) return std::nullopt;
        // Taking one away can choose code too: an npm_config_ignore_scripts=true that kept install
        // scripts from running.
        if (!decides_code(c->name, c->value)) return std::nullopt;
        return Widening{Kind::CodeVariable, c->name};
    }
    if (auto* c = std::get_if<Host>(&value)) {
        if (c->allowed && !holds(project.allowed_hosts, c->host)) return Widening{Kind::Host, c->host};
        return std::nullopt;
    }
    if (auto* c = std::get_if<Program>(&value)) {
        if (c->allowed && !may_run(c->program)) return Widening{Kind::Program, c->program};
        return std::nullopt;
    }
    if (auto* c = std::get_if<Server>(&value)) {
        if (!c->server) return std::nullopt;
        const ServerDefinition& wanted = *c->server;
        // The ports are not compared: they open nothing beyond the server's own.
        bool known =
            std::any_of(project.servers.begin(), project.servers.end(), [&](const ServerDefinition& s) {
                if (s.name != c->name || s.command != wanted.command || s.args != wanted.args) return false;
                return !wanted.service || (s.service && s.ready == wanted.ready);
            });
        if (known) return std::nullopt;
        return Widening{wanted.service ? Kind::OutsideSandbox : Kind::HostNetwork};
    }
    if (auto* c = std::get_if<Check>(&value)) {
        if (!c->check) return std::nullopt;
        const CheckDefinition& wanted = *c->check;
        if (wanted.servers) {
            bool needed_before =
                std::any_of(project.default_checks.begin(), project.default_checks.end(),
                            [&](const CheckDefinition& d) { return d.name == wanted.name && d.servers; });
            if (!needed_before) return Widening{Kind::HostNetwork};
        }
        if (auto program = check_program(wanted); program && !may_run(*program))
            return Widening{Kind::CheckProgram, *program};
    }
    return std::nullopt;
}

std::optional<std::string> SettingChange::caution(const Project& project, const MayRun& may_run) const {
    if (auto widened = widening(project, may_run)) return std::string(WIDENS_PREFIX) + widened->text();
    if (weakens(project)) return std::string(WEAKENS_CAUTION);
    return std::nullopt;
}

std::string SettingChange::describe() const {
    struct Describe {
        std::string operator()(const About& c) const { return "About it: " + c.text; }
        std::string operator()(const Setup& c) const {
            if (!c.setup) return "Remove the setup";
            return "Setup: " + command_line(c.setup->command, c.setup->args);
        }
        std::string operator()(const Server& c) const {
            if (!c.server) return "Remove the server " + c.name;
            return fmt::format("Server {}: {}", c.server->name,
                               command_line(c.server->command, c.server->args));
        }
        std::string operator()(const Check& c) const {
            if (!c.check) return "Remove the check " + c.name;
            if (auto* command = c.check->kind.get_if<CommandCheck>())
                return fmt::format("Check {}: {}", c.check->name,
                                   command_line(command->command, command->args));
            return "Check " + c.check->name;
        }
        std::string operator()(const Login& c) const {
            return c.username ? "Login: " + *c.username : std::string("Remove the login");
        }
        std::string operator()(const Variable& c) const {
            return c.value ? fmt::format("Variable {}={}", c.name, *c.value)
                           : "Remove the variable " + c.name;
        }
        std::string operator()(const Secret& c) const {
            return (c.remove ? "Remove the secret " : "Secret ") + c.name;
        }
        std::string operator()(const Host& c) const {
            return (c.allowed ? "Allow the host " : "Stop allowing the host ") + c.host;
        }
        std::string operator()(const Program& c) const {
            return (c.allowed ? "Allow the program " : "Stop allowing the program ") + c.program;
        }
    };
    return std::visit(Describe{}, value);
}

SettingItem SettingChange::item() const {
    struct Name {
        std::optional<std::string> operator()(const About&) const { return std::nullopt; }
        std::optional<std::string> operator()(const Setup&) const { return std::nullopt; }
        std::optional<std::string> operator()(const Server& c) const { return c.name; }
        std::optional<std::string> operator()(const Check& c) const { return c.name; }
        std::optional<std::string> operator()(const Login&) const { return std::nullopt; }
        std::optional<std::string> operator()(const Variable& c) const { return c.name; }
        std::optional<std::string> operator()(const Secret& c) const { return c.name; }
        std::optional<std::string> operator()(const Host& c) const { return c.host; }
        std::optional<std::string> operator()(const Program& c) const { return c.program; }
    };
    return SettingItem{kind(), std::visit(Name{}, value)};
}

ProposedSetting ProposedSetting::make(SettingChange change, std::string reason, const Project& project,
                                      const MayRun& may_run) {
    ProposedSetting out;
    out.caution = change.caution(project, may_run);
    out.base = change.current(project);
    out.marked = !out.caution;
    out.undecided = out.caution.has_value();
    out.change = std::move(change);
    out.reason = std::move(reason);
    return out;
}

void refresh_cautions(std::vector<ProposedSetting>& settings, const Project& project, const MayRun& may_run) {
    std::vector<std::string> allowed_here;
    for (const auto& s : settings) {
        auto* program = std::get_if<SettingChange::Program>(&s.change.value);
        if (program && program->allowed && (s.marked || s.undecided))
            allowed_here.push_back(program->program);
    }
    MayRun with_list = [&](std::string_view program) {
        return may_run(program) || holds(allowed_here, program);
    };
    for (auto& s : settings) {
        // A program change is weighed on its own: the list allowing it is no reason to allow it.
        bool is_program = std::holds_alternative<SettingChange::Program>(s.change.value);
        auto fresh = s.change.caution(project, is_program ? may_run : with_list);
        if (!s.caution && fresh) {
            s.marked = false;
            s.undecided = true;
        } else if (s.caution && !fresh && s.undecided) {
            s.marked = true;
            s.undecided = false;
        }
        s.caution = std::move(fresh);
    }
}

bool same_check(const CheckDefinition& a, const CheckDefinition& b) {
    return a.name == b.name && a.optional == b.optional && a.servers == b.servers && a.kind == b.kind;
}

void overlay_check(std::vector<CheckDefinition>& checks, std::string_view name,
                   const std::optional<CheckDefinition>& definition) {
    if (!definition) {
        std::erase_if(checks, [&](const CheckDefinition& c) { return c.name == name; });
        return;
    }
    if (std::any_of(checks.begin(), checks.end(),
                    [&](const CheckDefinition& c) { return same_check(c, *definition); }))
        return;
    auto found =
        std::find_if(checks.begin(), checks.end(), [&](const CheckDefinition& c) { return c.name == name; });
    if (found != checks.end())
        *found = *definition;
    else
        checks.push_back(*definition);
}

void toggle(std::vector<std::string>& list, std::string_view value, bool allowed) {
    if (!allowed) {
        std::erase(list, value);
        return;
    }
    if (!holds(list, value)) list.emplace_back(value);
}

std::optional<std::string> check_program(const CheckDefinition& check) {
    auto* command = check.kind.get_if<CommandCheck>();
    if (!command) return std::nullopt;
    std::string_view rest = command->command;
    // The last component that is neither empty (a repeated or trailing "/") nor ".".
    while (!rest.empty()) {
        auto slash = rest.rfind('/');
        std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
        if (last.empty() || last == ".") continue;
        if (last == "..") return std::nullopt;
        return std::string(last);
    }
    return std::nullopt;
}

std::string list_numbers(std::span<const std::uint64_t> numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) out += i + 1 == numbers.size() ? " and " : ", ";
        out += std::to_string(numbers[i]);
    }
    return out;
}

}  // namespace tolvane::models
