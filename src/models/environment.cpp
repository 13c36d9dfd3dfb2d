#include "models/environment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "models/text.hpp"

namespace tolvane::models {

namespace {

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The variables Tolvane sets itself for the programs it runs, besides the families below.
constexpr std::array<std::string_view, 16> SET_BY_TOLVANE = {
    "TMP",
    "TEMP",
    "TMPDIR",
    "TEMPDIR",
    "NO_PROXY",
    "no_proxy",
    "ALL_PROXY",
    "HTTP_PROXY",
    "http_proxy",
    "HTTPS_PROXY",
    "https_proxy",
    "ANTHROPIC_API_KEY",
    "DISABLE_AUTOUPDATER",
    "CLAUDE_CODE_EXECUTABLE",
    "CLAUDE_CODE_TMPDIR",
    "CLAUDE_CONFIG_DIR",
};

// TOLVANE_ holds the board's own (the login, the services' addresses, the values the sandbox's start
// carries in); _tolvane_ the start loop's counters; GIT_CONFIG every way of giving git settings from
// the environment (GIT_CONFIG_PARAMETERS, GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>, GIT_CONFIG_GLOBAL, ...),
// which would stand above the fixed settings every confined git gets.
constexpr std::array<std::string_view, 4> FAMILIES = {"TOLVANE_", "_tolvane_", "PORT_", "GIT_CONFIG"};

// Names whose values choose a time zone, a locale or colours: data, never code.
constexpr std::array<std::string_view, 21> INERT = {
    "TZ",
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "LC_CTYPE",
    "LC_COLLATE",
    "LC_MESSAGES",
    "LC_MONETARY",
    "LC_NUMERIC",
    "LC_TIME",
    "LC_ADDRESS",
    "LC_IDENTIFICATION",
    "LC_MEASUREMENT",
    "LC_NAME",
    "LC_PAPER",
    "LC_TELEPHONE",
    "NO_COLOR",
    "FORCE_COLOR",
    "CLICOLOR",
    "CLICOLOR_FORCE",
    "COLORTERM",
};

}  // namespace

std::string VariableFault::text() const {
    switch (kind) {
        case Kind::NotAName:
            return fmt::format(
                "{} isn't an environment variable; give one as NAME=value, the name letters, digits and _",
                name);
        case Kind::SetByTolvane:
            return fmt::format("Tolvane sets {} itself", name);
        case Kind::TooLong:
            break;
    }
    return fmt::format("the value of {} is {} bytes; a value may hold at most {}", name, size,
                       MAX_VARIABLE_VALUE_TEXT);
}

bool is_identifier(std::string_view name) {
    return !name.empty() && (ascii_letter(name.front()) || name.front() == '_') &&
           std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

bool set_by_tolvane(std::string_view name) {
    if (name == "PORT") return true;
    if (std::any_of(FAMILIES.begin(), FAMILIES.end(), [&](auto f) { return name.starts_with(f); }))
        return true;
    return std::find(SET_BY_TOLVANE.begin(), SET_BY_TOLVANE.end(), name) != SET_BY_TOLVANE.end();
}

std::optional<VariableFault> name_fault(std::string_view name) {
    if (!is_identifier(name)) return VariableFault{VariableFault::Kind::NotAName, std::string(name)};
    if (set_by_tolvane(name)) return VariableFault{VariableFault::Kind::SetByTolvane, std::string(name)};
    return std::nullopt;
}

std::optional<VariableFault> variable_fault(std::string_view name, std::string_view value) {
    if (auto fault = name_fault(name)) return fault;
    if (value.size() > MAX_VARIABLE_VALUE)
        return VariableFault{VariableFault::Kind::TooLong, std::string(name), value.size()};
    return std::nullopt;
}

bool inert_variable(std::string_view name, std::optional<std::string_view> value) {
    if (std::find(INERT.begin(), INERT.end(), name) == INERT.end()) return false;
    return !value || value->find('/') == std::string_view::npos;
}

std::string percent_encoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string Secrets::redact(std::string_view text) const {
    struct Search {
        std::string text;
        const std::string* name;
    };
    std::vector<Search> searches;
    for (const auto& [name, value] : values) {
        if (value.empty()) continue;
        searches.push_back({value, &name});
        searches.push_back({percent_encoded(value), &name});
        if (value.find('\n') == std::string::npos) continue;
        std::size_t at = 0;
        while (at <= value.size()) {
            std::size_t end = value.find('\n', at);
            if (end == std::string::npos) end = value.size();
            std::string_view line(value.data() + at, end - at);
            if (line.ends_with('\r')) line.remove_suffix(1);
            line = trim(line);
            if (line.size() >= 8) searches.push_back({std::string(line), &name});
            at = end + 1;
        }
    }
    std::stable_sort(searches.begin(), searches.end(),
                     [](const Search& a, const Search& b) { return a.text.size() > b.text.size(); });

    std::string out(text);
    const std::string* previous = nullptr;
    for (const auto& search : searches) {
        if (previous && *previous == search.text) continue;
        previous = &search.text;
        std::string replacement = "[secret " + *search.name + "]";
        std::string next;
        std::size_t at = 0;
        for (std::size_t found; (found = out.find(search.text, at)) != std::string::npos;
             at = found + search.text.size()) {
            next.append(out, at, found - at);
            next += replacement;
        }
        if (at == 0) continue;  // not found
        next.append(out, at);
        out = std::move(next);
    }
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Secrets& out) {
    std::map<std::string, std::string> values;
    auto ok = read_json(value, values);
    if (!ok) return ok;
    out.values = std::move(values);
    return {};
}

Json to_json(const Secrets& secrets) {
    return to_json(secrets.values);
}

}  // namespace tolvane::models
