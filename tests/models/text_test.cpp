#include "models/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::models {
namespace {

TEST(Capitalized, UpperCasesTheFirstCharacterInFull) {
    EXPECT_EQ(capitalized("main"), "Main");
    EXPECT_EQ(capitalized("été"), "Été");
    EXPECT_EQ(capitalized(""), "");
    EXPECT_EQ(capitalized("straße"), "Straße");  // only the first character changes
    // An upper case of two characters keeps both.
    EXPECT_EQ(capitalized("\u00DFtep"), "SStep");
    EXPECT_EQ(capitalized("\uFB01le"), "FIle");
}

TEST(IsUtf8, AcceptsStrictUtf8Only) {
    struct Case {
        std::string text;
        bool utf8;
    };
    const std::string ascii(21, 'a');  // runs across the eight-byte steps
    const Case cases[] = {
        {"", true},
        {ascii, true},
        {ascii + "\xC3\xA9" + ascii, true},  // é
        {"\xE2\x82\xAC", true},              // €
        {"\xF0\x9F\x98\x80" + ascii, true},  // an emoji, then ASCII
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xED\x9F\xBF", true},              // U+D7FF, the last before the surrogates
        {ascii + "\xFF", false},             // after whole eight-byte steps
        {"abcdefg\xC3", false},              // cut short at the end
        {"\xC0\xAF", false},                 // overlong "/"
        {"\xE0\x80\xAF", false},             // overlong, three bytes
        {"\xF0\x80\x80\xAF", false},         // overlong, four bytes
        {"\xED\xA0\x80", false},             // a surrogate
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3\x28", false},  // a second byte that doesn't continue
        {"\xE2\x82\x28", false},
        {std::string("a\0b", 3), true},
        {"\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(is_utf8(c.text), c.utf8);
    }
}

}  // namespace
}  // namespace tolvane::models
