#pragma once

// What a project gives the processes run for it: variables, secrets (kept apart from the project
// file and hidden in captured output) and the environment lists built from them.
//
//     Secrets secrets{{{"API_KEY", "s3cr3t-value"}}};
//     secrets.redact("curl -H s3cr3t-value")   // "curl -H [secret API_KEY]"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/json.hpp"

namespace tolvane::models {

// (name, value) pairs in order; a later pair for the same name wins where they are applied.
using EnvPair = std::pair<std::string, std::string>;
using EnvList = std::vector<EnvPair>;

// A project's secret values by name, ordered by name. Never written into the project file.
struct Secrets {
    std::map<std::string, std::string> values{};

    bool empty() const { return values.empty(); }
    // Removing a name that is not there does nothing.
    void remove(std::string_view name) { values.erase(std::string(name)); }

    // Every secret value in `text` (and its percent-encoded form, and each line of at least 8 bytes
    // of a value of several lines) replaced by "[secret NAME]", longest first.
    std::string redact(std::string_view text) const;

    friend bool operator==(const Secrets&, const Secrets&) = default;
};

// The secrets file: exactly one object of string values.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Secrets& out);
Json to_json(const Secrets& secrets);

// Each byte but ASCII letters, digits and "-._~" as "%" and two upper-case hexadecimal digits.
std::string percent_encoded(std::string_view text);

}  // namespace tolvane::models
