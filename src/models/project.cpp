/*
 * Builds project records, answers what a job or a setup run should use, and moves records to and
 * from JSON. The lookups by job kind first turn the job into an agent kind, then try that kind's
 * own entry before the project's default. The environment builders put the project's variables
 * first and the caller's last. Reading splits the stored variables into usable and refused ones,
 * and writing joins them again, so the two functions have to change together.
 */
#include "models/project.hpp"

#include <stdexcept>

namespace tolvane::models {

std::expected<void, ReadError> read_json(const JsonValue& value, StartingMarks& out) {
    // Reads into a local first, so a failed read leaves the caller's marks as they were.
    StartingMarks marks;
    Fields fields("struct StartingMarks");
    fields.optional("runs", marks.runs).optional("hidden", marks.hidden);
    auto ok = fields.read(value);
    if (ok) out = marks;
    return ok;
}

Json to_json(const StartingMarks& marks) {
    Json out = Json::object();
    // Only marks that are set are written, so a project with neither gives an empty object, and an
    // absent key reads back as false.
    if (marks.runs) out["runs"] = true;
    if (marks.hidden) out["hidden"] = true;
    return out;
}

Project Project::make(ProjectId id, std::string name, std::string description,
                      std::filesystem::path root_path, Timestamp now, DevLogin login) {
    Project p;
    p.id = id;
    p.name = std::move(name);
    p.description = std::move(description);
    p.root_path = std::move(root_path);
    p.main_branch = "main";
    p.created_at = now;
    p.updated_at = now;
    p.login = std::move(login);
    return p;
}

// Works on a temporary and moves it out, so chaining this onto make copies no project.
Project Project::with_main_branch(std::string branch) && {
    main_branch = std::move(branch);
    return std::move(*this);
}

Project Project::with_main_branch(std::string branch) const& {
    Project copy = *this;
    // The std::move picks the && overload above; without it the call would choose this same const
    // overload and recurse without end.
    return std::move(copy).with_main_branch(std::move(branch));
}

namespace {

AgentKind agent_of(JobKind kind) {
    auto agent = agent_kind_for(kind);
    // Asking on behalf of a job without an agent is a mistake in the calling code, so it throws
    // rather than answering none, which would look like "no model set".
    if (!agent) throw std::logic_error("a merge is done without an agent");
    return *agent;
}

}  // namespace

std::optional<std::string_view> Project::model_for(JobKind kind) const {
    return model_for(agent_of(kind));
}
std::optional<Effort> Project::effort_for(JobKind kind) const {
    return effort_for(agent_of(kind));
}

// The view points into this project's own strings, so it holds only while the project lives and
// that entry is not changed. With a default of "a" and an entry "b" for Plan, Plan gets "b" and
// every other kind without an entry gets "a".
std::optional<std::string_view> Project::model_for(AgentKind kind) const {
    if (auto it = job_models.find(kind); it != job_models.end()) return std::string_view(it->second);
    if (model) return std::string_view(*model);
    return std::nullopt;
}

std::optional<Effort> Project::effort_for(AgentKind kind) const {
    if (auto it = job_efforts.find(kind); it != job_efforts.end()) return it->second;
    return effort;
}

bool Project::keep_spare_login(const DevLogin& fresh) {
    // A spare that is already held is never replaced, so calling again with another login changes
    // nothing and answers false.
    if (login || spare_login) return false;
    spare_login = fresh;
    return true;
}

void Project::note_refusal(RefusalKind kind, std::string_view name, std::string_view example, Timestamp at) {
    // The namespace is needed: inside the class the plain name finds this member and hides the
    // free function.
    models::note_refusal(refusals, kind, name, example, at);
}

EnvList Project::env_with(std::span<const EnvPair> extra) const {
    EnvList out(env.begin(), env.end());
    // Names are not merged: if PORT=1 is in the variables and PORT=2 in extra, the list holds
    // both, in that order.
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

EnvList Project::env_with(const std::optional<DevLogin>& with_login) const {
    // The typed empty span selects the span overload, so no login means just the project's own
    // variables.
    if (!with_login) return env_with(std::span<const EnvPair>{});
    // Kept in a local because the span only refers to the pairs, which must outlive the call.
    auto pairs = with_login->env();
    return env_with(std::span<const EnvPair>(pairs));
}

EnvList Project::main_env_with(std::span<const EnvPair> extra) const {
    EnvList out(env.begin(), env.end());
    // A secrets file kept from before names and sizes were checked may hold one no run can take.
    for (const auto& [name, value] : secrets.values)
        if (!variable_fault(name, value)) out.emplace_back(name, value);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

EnvList Project::main_env_with(const std::optional<DevLogin>& with_login) const {
    if (!with_login) return main_env_with(std::span<const EnvPair>{});
    auto pairs = with_login->env();
    return main_env_with(std::span<const EnvPair>(pairs));
}

// Feeds the values in a fixed order: variables, login, then secret names. The maps iterate by
// name, so the order in which entries were added does not matter. Stored fingerprints are compared
// with fresh ones, so changing what is fed, or its order, makes every stored one look out of date.
std::string Project::setup_inputs(bool with_secret_names) const {
    Fingerprint f;
    for (const auto& [name, value] : env) {
        f.feed(name);
        f.feed(value);
    }
    if (login) {
        f.feed(login->username);
        f.feed(login->password);
    }
    if (with_secret_names)
        for (const auto& [name, value] : secrets.values) f.feed(name);
    return f.finish();
}

bool Project::main_setup_out_of_date() const {
    // With no recorded run, or no setup command any more, there is nothing to be out of date.
    if (!main_setup || !setup) return false;
    if (main_setup->command() != *setup) return true;
    // A record without a fingerprint can be judged by its command alone.
    if (!main_setup_inputs) return false;
    // Secret names are included, so the stored fingerprint must have been made with true as well.
    // Adding a secret makes the setup out of date; changing only a secret's value does not.
    return *main_setup_inputs != setup_inputs(true);
}

std::expected<void, ReadError> read_json(const JsonValue& value, Project& out) {
    Project p;
    Fields fields("struct Project");
    // The fallbacks given here must match the values that to_json leaves out: it skips
    // critique_designs when true and max_file_size when it equals the default.
    fields.required("id", p.id)
        .required("name", p.name)
        .required("description", p.description)
        .required("root_path", p.root_path)
        .required("main_branch", p.main_branch)
        .required("created_at", p.created_at)
        .required("updated_at", p.updated_at)
        .required("default_checks", p.default_checks)
        .optional("servers", p.servers)
        .optional("setup", p.setup)
        .optional("login", p.login)
        .optional("spare_login", p.spare_login)
        .optional("main_setup", p.main_setup)
        .optional("main_setup_inputs", p.main_setup_inputs)
        .optional("starting", p.starting)
        .optional("critique_designs", p.critique_designs, true)
        .optional("max_file_size", p.max_file_size, DEFAULT_MAX_FILE_SIZE)
        .optional("main_checks", p.main_checks)
        .optional("allowed_commands", p.allowed_commands)
        .optional("model", p.model)
        .optional("job_models", p.job_models)
        .optional("effort", p.effort)
        .optional("job_efforts", p.job_efforts)
        .optional("check_timeout", p.check_timeout)
        .optional("merge", p.merge, MergeStyle::Squash)
        .optional("parallelism", p.parallelism, Parallelism{})
        .optional("allowed_hosts", p.allowed_hosts)
        .optional("refusals", p.refusals)
        .optional("env", p.env);
    auto ok = fields.read(value);
    if (!ok) return ok;
    for (auto it = p.env.begin(); it != p.env.end();) {
        if (variable_fault(it->first, it->second)) {
            // The iterator steps on before its entry leaves the map, because extracting
            // invalidates only the iterator to that entry. The node itself moves across, so
            // neither name nor value is copied.
            p.refused_env.insert(p.env.extract(it++));
        } else {
            ++it;
        }
    }
    // Reached only after a good read, so on an error the caller's project stays untouched.
    out = std::move(p);
    return ok;
}

Json to_json(const Project& p) {
    Json out = Json::object();
    out["id"] = p.id.stored();
    out["name"] = p.name;
    out["description"] = p.description;
    out["root_path"] = p.root_path.string();
    out["main_branch"] = p.main_branch;
    out["created_at"] = to_json(p.created_at);
    out["updated_at"] = to_json(p.updated_at);
    out["default_checks"] = to_json(p.default_checks);
    out["servers"] = to_json(p.servers);
    out["setup"] = to_json(p.setup);
    out["login"] = to_json(p.login);
    if (p.spare_login) out["spare_login"] = to_json(*p.spare_login);
    out["main_setup"] = to_json(p.main_setup);
    if (p.main_setup_inputs) out["main_setup_inputs"] = *p.main_setup_inputs;
    if (p.starting.any()) out["starting"] = to_json(p.starting);
    if (!p.critique_designs) out["critique_designs"] = false;
    if (p.max_file_size != DEFAULT_MAX_FILE_SIZE) out["max_file_size"] = p.max_file_size;
    if (!p.main_checks.empty()) out["main_checks"] = to_json(p.main_checks);
    out["allowed_commands"] = p.allowed_commands;
    out["model"] = to_json(p.model);
    if (!p.job_models.empty()) out["job_models"] = to_json(p.job_models);
    if (p.effort) out["effort"] = to_json(*p.effort);
    if (!p.job_efforts.empty()) out["job_efforts"] = to_json(p.job_efforts);
    out["check_timeout"] = to_json(p.check_timeout);
    out["merge"] = to_json(p.merge);
    out["parallelism"] = to_json(p.parallelism);
    out["allowed_hosts"] = p.allowed_hosts;
    if (!p.refusals.empty()) out["refusals"] = to_json(p.refusals);
    // Starts from the refused variables and lays the usable ones over them, so for a name in both
    // the usable value is written. With a refused A and a usable B, both go back into the one
    // "env" object.
    std::map<std::string, std::string> env = p.refused_env;
    for (const auto& [name, value] : p.env) env[name] = value;
    out["env"] = to_json(env);
    return out;
}

}  // namespace tolvane::models
