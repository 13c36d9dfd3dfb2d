// A project's options: the checks of typed hosts, programs and variables, changing the general
// settings in one step, and what the project's sandboxed runs were refused, so that the user can
// allow it.

#include "engine/options.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "git/git.hpp"
#include "models/agent_kind.hpp"
#include "models/project.hpp"
#include "models/refusals.hpp"
#include "models/text.hpp"
#include "proxy/proxy.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

// Returns the error of a failed save to its caller, unlike `note_refused_hosts`, which drops it.
// One `now` dates both the change of the project and the refusal.
Result<void> Engine::note_refusal(const models::ProjectId& project, models::RefusalKind kind,
                                  std::string_view name, std::string_view example,
                                  models::Timestamp now) const {
    return update_project(project, now, [&](models::Project& p) -> Result<void> {
        p.note_refusal(kind, name, example, now);
        return {};
    });
}

void Engine::note_refused_hosts(const models::ProjectId& project, models::Timestamp now) const {
    // The project's label also takes the labels of its tasks' runs.
    std::vector<proxy::RefusedHost> refused = proxy::take_refused(project.to_string());
    // With nothing refused, the project is not touched at all.
    if (refused.empty()) return;
    // Refusals are a hint for the settings; losing them to a failed save must not fail the run.
    (void)update_project(project, now, [&](models::Project& p) -> Result<void> {
        // All hosts go into one change of the project, each with its `target` as the example shown
        // for it.
        for (const auto& host : refused)
            p.note_refusal(models::RefusalKind::Host, host.host, host.target, now);
        return {};
    });
}

// ---- What a user types for a project.

namespace options {

namespace {

// Doesn't depend on the locale and is defined for negative `char` values, which `std::isalpha` is
// not. The bytes of a non-ASCII letter are no letters here, so `check_host` refuses
// "bücher.example".
bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether any code point of the text has the White_Space property; bytes that are not UTF-8 are not
// white space.
bool has_white_space(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t c = -1;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        // A negative result means the bytes at `at` are not valid UTF-8. Stepping over just one
        // byte lets the scan find the next valid character; without the step the loop would never
        // end.
        if (n <= 0) {
            ++at;
            continue;
        }
        if (models::is_white_space(c)) return true;
        at += static_cast<std::size_t>(n);
    }
    return false;
}

}  // namespace

std::expected<void, EngineError> check_host(std::string_view host) {
    // Must come before the split at dots: the ":" of "localhost:8080" would fail the character
    // test below.
    if (proxy::local_port(host)) return {};
    std::string_view rest = host;
    // Only one leading "*." is taken off. A star anywhere else, as in "a.*.com", reaches the
    // character test and is refused, and "*." alone leaves nothing and is refused as empty.
    if (rest.starts_with("*.")) rest.remove_prefix(2);
    auto refused = [&] { return std::unexpected(EngineError::not_a_host(std::string(host))); };
    if (rest.empty()) return refused();
    std::size_t start = 0;
    while (true) {
        std::size_t dot = rest.find('.', start);
        std::string_view part =
            rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Refuses a leading, doubled or trailing dot. In "a.com." the last dot is at 5, so `start`
        // becomes 6, the length of the text, and `substr` gives an empty part.
        if (part.empty()) return refused();
        for (char c : part)
            if (!ascii_letter(c) && !ascii_digit(c) && c != '-') return refused();
        // Tested after the characters, so that the last part is checked too before the loop ends.
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return {};
}

std::expected<void, EngineError> check_program(std::string_view program) {
    // An entry is one program rather than a path or a command line: "./build" fails on the slash
    // and "npm test" on the space.
    if (program.empty() || program.find('/') != std::string_view::npos || has_white_space(program))
        return std::unexpected(EngineError::not_a_program(std::string(program)));
    if (program == "git") return std::unexpected(EngineError::never_run(std::string(program)));
    return {};
}

std::expected<void, EngineError> check_variable(std::string_view name) {
    if (auto fault = models::name_fault(name))
        return std::unexpected(EngineError::variable(std::move(*fault)));
    return {};
}

std::expected<void, EngineError> check_variable(std::string_view name, std::string_view value) {
    if (auto fault = models::variable_fault(name, value))
        return std::unexpected(EngineError::variable(std::move(*fault)));
    return {};
}

std::expected<std::pair<std::string, std::string>, EngineError> parse_variable(std::string_view line) {
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::unexpected(EngineError::not_a_variable(std::string(line)));
    std::string name(models::trim(line.substr(0, equals)));
    // `equals + 1` is at most the length of the line, so "NAME=" gives an empty value rather than
    // an exception. In "A=b=c" the value is "b=c".
    std::string value(line.substr(equals + 1));
    // Checks the name as trimmed, the same text that is returned, so spaces around it in the line
    // are no fault.
    TRY(check_variable(name, value));
    return std::pair{std::move(name), std::move(value)};
}

}  // namespace options

// ---- Changing the options.

namespace {

constexpr std::string_view TARGET = "tolvane::engine";

// Unlimited is higher than every limit.
bool lower(const models::Parallelism& now, const models::Parallelism& before) {
    // The order of the tests matters: no limit now is never lower, even when there was none
    // before, and a first limit is always lower. From 8 to 3 is lower, from 3 to 3 is not.
    if (!now.limit) return false;
    if (!before.limit) return true;
    return *now.limit < *before.limit;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of `std::equal` reads as many characters from
    // `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// The name is compared exactly, so a host must be passed in lower case, as `apply_lists` does. The
// kind is part of the match: a program and a host of the same name are separate refusals.
void remove_refusals(models::Project& project, models::RefusalKind kind, std::string_view name) {
    std::erase_if(project.refusals, [&](const models::Refusal& refusal) {
        return refusal.kind == kind && refusal.name == name;
    });
}

// Searches the whole list, which needn't be sorted; `apply_lists` sorts only after its additions.
void append_once(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Everything but the lists of hosts and programs, which have their own steps.
void apply_simple(models::Project& p, OptionChanges& changes) {
    if (changes.name) p.name = std::string(models::trim(*changes.name));
    if (changes.description) p.description = std::string(models::trim(*changes.description));
    // Trimmed the same way as in `set_options`, so the name stored is the one whose branch was
    // looked up.
    if (changes.main_branch) p.main_branch = std::string(models::trim(*changes.main_branch));
    // The outer optional says whether to change the model, the inner one to what. An inner one
    // that is absent or blank, such as "  ", leaves `model` empty here and so clears the project's
    // own.
    if (changes.model) {
        std::optional<std::string> model;
        if (*changes.model && !models::is_blank(**changes.model))
            model = std::string(models::trim(**changes.model));
        p.model = std::move(model);
    }
    if (changes.check_timeout) p.check_timeout = *changes.check_timeout;
    if (changes.parallelism) p.parallelism = *changes.parallelism;
    if (changes.effort) p.effort = *changes.effort;
    // Applied in order, so the last entry for a kind wins.
    for (const auto& [kind, effort] : changes.job_efforts) {
        if (effort)
            p.job_efforts[kind] = *effort;
        else
            p.job_efforts.erase(kind);
    }
    for (const auto& [kind, model] : changes.job_models) {
        if (model && !models::is_blank(*model))
            p.job_models[kind] = std::string(models::trim(*model));
        else
            p.job_models.erase(kind);
    }
    if (changes.merge) p.merge = *changes.merge;
    if (changes.critique_designs) p.critique_designs = *changes.critique_designs;
    // A size of 0 is raised to 1 rather than refused.
    if (changes.max_file_size) p.max_file_size = std::max<std::uint64_t>(1, *changes.max_file_size);
}

void apply_lists(models::Project& p, OptionChanges& changes) {
    for (const auto& program : changes.allow_programs) {
        remove_refusals(p, models::RefusalKind::Program, program);
        append_once(p.allowed_commands, program);
    }
    // Runs after the additions, so a program both allowed and disallowed in one change ends up not
    // allowed. The hosts below follow the same order.
    std::erase_if(p.allowed_commands, [&](const std::string& program) {
        return std::find(changes.disallow_programs.begin(), changes.disallow_programs.end(), program) !=
               changes.disallow_programs.end();
    });
    std::sort(p.allowed_commands.begin(), p.allowed_commands.end());

    for (const auto& host : changes.allow_hosts) {
        // Hosts are added in lower case, so "Example.COM" and "example.com" make one entry and
        // clear the same refusals.
        std::string lowered = ascii_lower(host);
        remove_refusals(p, models::RefusalKind::Host, lowered);
        append_once(p.allowed_hosts, std::move(lowered));
    }
    std::erase_if(p.allowed_hosts, [&](const std::string& host) {
        return std::any_of(changes.disallow_hosts.begin(), changes.disallow_hosts.end(),
                           [&](const std::string& gone) { return equal_ignoring_ascii_case(host, gone); });
    });
    std::sort(p.allowed_hosts.begin(), p.allowed_hosts.end());

    // A name is either a variable or a secret: setting it as one takes it out of the other, and
    // out of `refused_env`.
    for (auto& [name, value] : changes.set_variables) {
        p.secrets.remove(name);
        p.refused_env.erase(name);
        p.env[name] = std::move(value);
    }
    // Comes after the variables, so a name set as both in one change ends up as a secret only.
    for (auto& [name, value] : changes.set_secrets) {
        p.env.erase(name);
        p.refused_env.erase(name);
        // The value is moved out of `changes`, as with the variables above, so one `OptionChanges`
        // can be applied only once.
        p.secrets.values[name] = std::move(value);
    }
    // Comes last, so removal wins over setting the same name in the same change.
    for (const auto& name : changes.remove_variables) {
        p.env.erase(name);
        p.refused_env.erase(name);
        p.secrets.remove(name);
    }
}

}  // namespace

Result<models::Project> Engine::set_options(const models::ProjectId& project, OptionChanges changes,
                                            models::Timestamp now) const {
    // Every check comes before `update_project`, so a refused entry leaves the stored project as
    // it was. Names to disallow or remove are not checked; one that matches nothing simply has no
    // effect.
    for (const auto& program : changes.allow_programs) TRY(options::check_program(program));
    for (const auto& host : changes.allow_hosts) TRY(options::check_host(host));
    for (const auto& [name, value] : changes.set_variables) TRY(options::check_variable(name, value));
    // A secret reaches the environment of every program the project's setup, checks and servers
    // start, so it must be what a variable could be.
    for (const auto& [name, value] : changes.set_secrets) TRY(options::check_variable(name, value));
    // Both parts must be zero to be refused: half a second has `secs` 0 but passes. An empty inner
    // optional, meaning the default, passes too.
    if (changes.check_timeout && *changes.check_timeout && (*changes.check_timeout)->secs == 0 &&
        (*changes.check_timeout)->nanos == 0)
        return std::unexpected(EngineError::blank("check timeout"));
    if (changes.name && models::is_blank(*changes.name)) return std::unexpected(EngineError::blank("name"));
    if (changes.main_branch) {
        std::string branch(models::trim(*changes.main_branch));
        // Loaded here for `root_path`, the repository that is asked for the branch.
        auto stored = TRY_AS(store_->load_project(project), EngineError::store);
        auto exists = TRY_AS(git_in(stored.root_path).branch_exists(branch), EngineError::git);
        if (!exists) return std::unexpected(EngineError::no_such_branch(std::move(branch), stored.root_path));
    }

    // The old limit has to be read before the change, since `saved` holds only the new one.
    auto before = TRY_AS(store_->load_project(project), EngineError::store);
    const models::Parallelism old_limit = before.parallelism;

    auto saved = update_project(project, now, [&](models::Project& p) -> Result<models::Project> {
        apply_simple(p, changes);
        apply_lists(p, changes);
        return p;
    });
    if (!saved) return saved;
    telemetry::info(TARGET, "project options changed", {{"project", project.short_form()}});

    // `lower` is true only when the new limit is present, so it can be dereferenced below. Raising
    // or lifting the limit stops nothing.
    if (lower(saved->parallelism, old_limit)) {
        // The options are already saved here; an error from this step reaches the caller without
        // undoing them.
        TRY(stop_over_limit(project, *saved->parallelism.limit, now));
    }
    return saved;
}

}  // namespace tolvane::engine
