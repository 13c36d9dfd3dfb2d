#include "models/environment.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/text.hpp"

namespace tolvane::models {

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
