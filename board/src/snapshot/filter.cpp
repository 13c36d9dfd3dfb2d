/*
 * Decides whether a card passes the tree's filter and supplies the text helpers the search needs.
 * `shows` tries the cheap tests on stage, priority and blocked flag before it touches text.
 * `lower` and `trim` both walk the text through `decode`, one code point at a time, and treat
 * bytes that are not UTF-8 as ordinary characters.
 */
#include "snapshot/filter.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace tolvane_board::snapshot {

namespace {

struct Decoded {
    utf8proc_int32_t code;
    utf8proc_ssize_t length;  // negative: not UTF-8 here, take one byte
};

Decoded decode(std::string_view text, std::size_t at) {
    utf8proc_int32_t code = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    return {code, length};
}

bool is_space(utf8proc_int32_t code) {
    // Tabs, line breaks and 0x85 are control characters to Unicode, not separators, so the
    // categories below would miss them.
    if (code == ' ' || (code >= '\t' && code <= '\r') || code == 0x85) return true;
    auto category = utf8proc_category(code);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto [code, length] = decode(text, at);
        if (length <= 0) {
            // Taking one byte keeps the loop moving past malformed input.
            out.push_back(text[at]);
            ++at;
            continue;
        }
        // Four bytes is the longest UTF-8 form. The lower-case form may differ in length from the
        // original, so `written` and `length` are kept apart.
        utf8proc_uint8_t buffer[4];
        auto written = utf8proc_encode_char(utf8proc_tolower(code), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
        at += static_cast<std::size_t>(length);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [code, length] = decode(text, start);
        if (length <= 0 || !is_space(code)) break;
        start += static_cast<std::size_t>(length);
    }
    // Moves up after each character that is not space, so inner spaces survive: "  a b " gives
    // start 2 and end 5, hence "a b". The result is a view into `text`.
    std::size_t end = start;
    std::size_t at = start;
    while (at < text.size()) {
        auto [code, length] = decode(text, at);
        std::size_t step = length <= 0 ? 1 : static_cast<std::size_t>(length);
        at += step;
        if (length <= 0 || !is_space(code)) end = at;
    }
    return text.substr(start, end - start);
}

bool Filter::shows(const Card& card) const {
    if (std::find(hidden_stages.begin(), hidden_stages.end(), card.stage) != hidden_stages.end())
        return false;
    if (!priorities.empty() &&
        std::find(priorities.begin(), priorities.end(), card.priority) == priorities.end())
        return false;
    if (blocked && *blocked != card.blocked) return false;
    auto wanted = lower(trim(search));
    // A search of nothing but spaces hides no card.
    if (wanted.empty()) return true;
    if (lower(card.title).find(wanted) != std::string::npos) return true;
    // The short id is not lower-cased, unlike the title.
    return card.id.short_form().find(wanted) != std::string::npos;
}

Filter Filter::without_search() const {
    return Filter{hidden_stages, priorities, blocked, {}};
}

}  // namespace tolvane_board::snapshot
