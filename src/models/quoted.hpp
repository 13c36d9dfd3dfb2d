#pragma once

// The quoted form in which messages show a name or a text someone typed. (Named `quote` so that a
// call with a std::string is never taken by std::quoted through argument-dependent lookup.)
//
//     quote("say \"hi\"\n") == R"("say \"hi\"\n")"
//     quote("") == R"("")"

#include <string>
#include <string_view>

namespace tolvane::models {

// Between double quotes; inside, a backslash before each double quote and backslash, tab, carriage
// return, line feed and NUL as \t, \r, \n and \0, other unprintable characters as \u{…} with their
// lower-case hexadecimal code, and bytes that are not UTF-8 as \x followed by two hexadecimal digits.
std::string quote(std::string_view text);

}  // namespace tolvane::models
