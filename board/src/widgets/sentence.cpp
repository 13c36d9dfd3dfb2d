#include "widgets/sentence.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace tolvane_board::widgets {

namespace {

using Json = nlohmann::json;

// The first readable text the data holds under a telling key, depth first; a string is its own text.
std::optional<std::string> readable(const Json& data, int depth = 0) {
    if (depth > 8) return std::nullopt;
    if (data.is_string()) return data.get<std::string>();
    if (!data.is_object()) return std::nullopt;
    for (const char* key : {"message", "details", "error", "reason", "detail"}) {
        auto it = data.find(key);
        if (it == data.end()) continue;
        if (auto found = readable(*it, depth + 1); found && !found->empty()) return found;
    }
    for (const auto& [key, value] : data.items())
        if (value.is_object())
            if (auto found = readable(value, depth + 1)) return found;
    return std::nullopt;
}

// The first line, without the white space around it.
std::string first_line(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string failure_text(std::string_view error) {
    std::string text(error);
    // The data after the message: from the first ": {" or ": [" that starts a JSON value to the end.
    for (std::size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 1)) {
        auto rest = std::string_view(text).substr(at + 2);
        if (rest.empty() || (rest.front() != '{' && rest.front() != '[')) continue;
        auto data = Json::parse(rest, nullptr, false);
        if (data.is_discarded()) continue;
        auto said = readable(data);
        text = text.substr(0, at);
        if (said) text += ": " + *said;
        break;
    }
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t from = 0;
    while (from < text.size() && blank(text[from])) ++from;
    text.erase(0, from);
    while (!text.empty() && (blank(text.back()) || text.back() == ':')) text.pop_back();
    return text;
}

std::string failure_sentence(std::string_view error) {
    auto text = first_line(failure_text(error));
    while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace tolvane_board::widgets
