#pragma once
// Text helpers shared by the records and the views: trimming by Unicode white space, the blank test, case.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::models {

// Without Unicode white space (the White_Space property) at both ends. Invalid UTF-8 is left as it is.
std::string_view trim(std::string_view text);
// Without Unicode white space at its end only.
std::string_view trim_end(std::string_view text);
// Whether a code point has the Unicode White_Space property.
bool is_white_space(std::int32_t code_point);
// Nothing left after trimming.
inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}
// Full Unicode lower-casing; bytes that are not UTF-8 are kept as they are.
std::string lower_case(std::string_view text);
// The first character upper-cased, in full (a letter may become two); an empty text stays empty.
std::string capitalized(std::string_view text);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// Whether the bytes are UTF-8 throughout, strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF. Runs of ASCII are passed eight bytes at a time.
bool is_utf8(std::string_view text);
// Equal once both are trimmed and lower-cased.
bool same_words(std::string_view a, std::string_view b);

}  // namespace tolvane::models
