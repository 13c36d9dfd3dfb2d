/*
 * Checks that secret values are masked in text, that the secrets file accepts only one flat object
 * of strings, and that a generated login has a fixed shape. Redaction goes beyond the raw value to
 * its percent-encoded form and its longer lines, and takes the longest search text first. The
 * login is derived from a UUID, so one fixed UUID pins the exact result while random ones are
 * checked for shape.
 */
#include "models/environment.hpp"

#include <gtest/gtest.h>

#include "models/login.hpp"

namespace tolvane::models {
namespace {

TEST(Secrets, RedactValuesTheirEncodingsAndLongLinesLongestFirst) {
    struct Case {
        const char* what;
        // Being a map, it hands the secrets over sorted by name, so of two equal values the one
        // under A names the mask even though B is listed first.
        std::map<std::string, std::string> secrets;
        std::string text;
        std::string want;
    };
    // Order matters when one value begins another: replacing "abc" before "abc-plus" would leave
    // "-plus" readable after the mask. For values of several lines, "line-one-long" has 13 bytes
    // and is also masked alone, while "short" has 5, under the minimum of 8, and stays when it
    // stands by itself.
    const Case cases[] = {
        {"no secrets", {}, "token abc", "token abc"},
        {"a value", {{"TOKEN", "abc123"}}, "x abc123 y abc123", "x [secret TOKEN] y [secret TOKEN]"},
        {"an empty value is never searched for", {{"EMPTY", ""}}, "a b", "a b"},
        {"the longer value wins",
         {{"LONG", "abc-plus"}, {"SHORT", "abc"}},
         "abc-plus abc",
         "[secret LONG] [secret SHORT]"},
        {"equal values name the first", {{"B", "same"}, {"A", "same"}}, "same", "[secret A]"},
        {"percent-encoded", {{"P", "a b/c"}}, "u=a%20b%2Fc and a b/c", "u=[secret P] and [secret P]"},
        {"lines of at least 8 bytes",
         {{"KEY", "line-one-long\r\nshort"}},
         "line-one-long\r\nshort | line-one-long | short",
         "[secret KEY] | [secret KEY] | short"},
        {"lines are trimmed", {{"KEY", "  padded-line  \nx"}}, "padded-line", "[secret KEY]"},
        {"no overlaps, left to right", {{"A", "aa"}}, "aaa", "[secret A]a"},
        {"each search works on the text the one before left",
         {{"A", "1234"}, {"B", "x1234"}},
         "x1234 1234",
         "[secret B] [secret A]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Secrets{c.secrets}.redact(c.text), c.want);
    }
}

TEST(Secrets, PercentEncodeByteByByte) {
    EXPECT_EQ(percent_encoded("Az09-._~"), "Az09-._~");
    EXPECT_EQ(percent_encoded("a b/c"), "a%20b%2Fc");
    // These two bytes are one character in UTF-8. Each byte gets its own escape.
    EXPECT_EQ(percent_encoded("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percent_encoded(""), "");
}

TEST(Secrets, FileIsOneObjectOfTexts) {
    auto got = read_text<Secrets>(R"({"B":"2","A":"1"})");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(write_pretty(to_json(*got)), "{\n  \"A\": \"1\",\n  \"B\": \"2\"\n}");
    // Besides wrong value types and wrong outer shapes, the list has a valid object followed by
    // stray text, so the reader must consume the whole input.
    for (const char* bad : {R"({"A":1})", R"(["A"])", R"({"A":"1"} x)", R"("A")", R"({"A":null})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_text<Secrets>(bad).has_value());
    }
    Secrets s{{{"A", "1"}}};
    s.remove("missing");
    s.remove("A");
    EXPECT_TRUE(s.empty());
}

TEST(DevLogin, GeneratesAPasswordOfTheFixedShape) {
    for (int i = 0; i < 20; ++i) {
        auto login = DevLogin::generate();
        const auto& p = login.password;
        SCOPED_TRACE(p);
        // 29 is 4 for the prefix, 12 lower-case hex digits, 12 upper-case ones and 1 for the
        // closing mark.
        ASSERT_EQ(p.size(), 29u);
        EXPECT_TRUE(p.starts_with("Dev-"));
        EXPECT_EQ(p.back(), '!');
        for (std::size_t k = 4; k < 16; ++k)
            EXPECT_NE(std::string_view("0123456789abcdef").find(p[k]), std::string::npos);
        for (std::size_t k = 16; k < 28; ++k)
            EXPECT_NE(std::string_view("0123456789ABCDEF").find(p[k]), std::string::npos);
        EXPECT_EQ(login.username, GENERATED_USERNAME);
    }
    // With the dashes dropped, the first twelve digits stay in lower case, the next twelve are put
    // in upper case, and the last eight aren't used.
    auto fixed = DevLogin::from_uuid(*Uuid::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35"));
    EXPECT_EQ(fixed.password, "Dev-3f2a9c105b7e4D218C440E9B!");
    EXPECT_NE(DevLogin::generate(), DevLogin::generate());
    auto env = fixed.env();
    EXPECT_EQ(env[0], (std::pair<std::string, std::string>("TOLVANE_LOGIN_USERNAME", fixed.username)));
    EXPECT_EQ(env[1], (std::pair<std::string, std::string>("TOLVANE_LOGIN_PASSWORD", fixed.password)));
}

TEST(DevLogin, StoredFormNeedsBothFields) {
    // The unknown key is dropped on reading, and writing puts the username first whatever the
    // order read.
    auto got = read_text<DevLogin>(R"({"password":"p","username":"u","x":1})");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(write_compact(to_json(*got)), R"({"username":"u","password":"p"})");
    EXPECT_EQ(read_text<DevLogin>(R"({"username":"u"})").error().text(), "missing field `password`");
    // A repeated key is an error; neither the first nor the last value wins.
    EXPECT_EQ(read_text<DevLogin>(R"({"username":"u","username":"v","password":"p"})").error().text(),
              "duplicate field `username`");
}

}  // namespace
}  // namespace tolvane::models
