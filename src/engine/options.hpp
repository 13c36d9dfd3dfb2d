#pragma once

// A project's general settings as the user changes them in one step, and the checks of what a user
// types for a project: an allowed host, an allowed program, an environment variable. The board's
// forms call the checks directly, so a bad entry is refused beside its field with the same sentence
// the engine would give.
//
//     options::check_host("LocalHost:8080");          // fine: a port on this machine
//     options::check_program("git");                  // "agents never run git"
//     options::parse_variable(" API_URL = http://x")  // {"API_URL", " http://x"}

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_error.hpp"
#include "models/agent_kind.hpp"
#include "models/duration.hpp"

namespace tolvane::engine {

// What one change of a project's options asks for. An absent field or an empty list changes nothing;
// an optional inside an optional is "no change" / "back to the default" / "this value".
struct OptionChanges {
    std::optional<std::string> main_branch = {};
    std::optional<std::string> name = {};
    std::optional<std::string> description = {};
    // A blank text also means the default model.
    std::optional<std::optional<std::string>> model = {};
    // No text, or a blank one, removes the kind's model.
    std::vector<std::pair<models::AgentKind, std::optional<std::string>>> job_models = {};
    // No effort removes the kind's effort.
    std::vector<std::pair<models::AgentKind, std::optional<models::Effort>>> job_efforts = {};
    std::optional<std::optional<models::Effort>> effort = {};
    // A zero time-out is refused.
    std::optional<std::optional<models::Duration>> check_timeout = {};
    std::optional<models::MergeStyle> merge = {};
    std::optional<bool> critique_designs = {};
    // In bytes; at least 1.
    std::optional<std::uint64_t> max_file_size = {};
    std::optional<models::Parallelism> parallelism = {};
    std::vector<std::string> allow_programs = {};
    std::vector<std::string> disallow_programs = {};
    std::vector<std::string> allow_hosts = {};
    std::vector<std::string> disallow_hosts = {};
    std::vector<std::pair<std::string, std::string>> set_variables = {};
    std::vector<std::pair<std::string, std::string>> set_secrets = {};
    // Each name goes from both the variables and the secrets.
    std::vector<std::string> remove_variables = {};
};

namespace options {

// "localhost:<1..65535>" in any case, or a domain name of letters, digits and "-" between dots,
// optionally after "*." for all its subdomains.
[[nodiscard]] std::expected<void, EngineError> check_host(std::string_view host);
// A bare program name: not empty, no "/", no white space, and not git.
[[nodiscard]] std::expected<void, EngineError> check_program(std::string_view program);
// An ASCII letter or "_", then letters, digits and "_"; not one Tolvane sets for its programs
// (models::name_fault).
[[nodiscard]] std::expected<void, EngineError> check_variable(std::string_view name);
// The same, and a value of at most models::MAX_VARIABLE_VALUE bytes.
[[nodiscard]] std::expected<void, EngineError> check_variable(std::string_view name, std::string_view value);
// "NAME=value": the name trimmed, the value everything after the first "=", untouched; both checked.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, EngineError> parse_variable(
    std::string_view line);

}  // namespace options

}  // namespace tolvane::engine
