/*
 * Runs tables of patterns through Glob::compile, then either matches the compiled glob against a
 * path or reads the kind of error that compile returned. Matching is checked with default options
 * and again with literal_separator set, which changes what `*` and `?` may cross. The last table
 * goes through left_alone, which takes a raw list of patterns and gives one yes or no for a path.
 */
#include "models/glob.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

TEST(Glob, MatchesWholePathsByItsRules) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"vendor/**", "vendor/lib.js", true},
        {"vendor/**", "vendor/a/b.js", true},
        {"vendor/**", "vendor", false},
        {"vendor/**", "vendors/a.js", false},
        {"src/**/*.rs", "src/main.rs", true},
        {"src/**/*.rs", "src/a/b/c.rs", true},
        {"src/**/*.rs", "src/main.rc", false},
        {"**/*.rs", "main.rs", true},
        {"**/*.rs", "a/b/main.rs", true},
        {"**", "anything/at/all", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},
        {"docs/*", "docs/a/b/c.md", true},  // a star crosses "/"
        {"*.md", "README.md", true},
        {"*.md", "docs/deep/guide.md", true},
        {"*", ".hidden", true},                // a leading dot is not special
        {"Docs/*", "docs/a.md", false},        // case counts
        {"vendor/*", "./vendor/a.js", false},  // paths are not normalised
        {"file?.txt", "file1.txt", true},
        {"a?b", "a/b", true},
        {"file?.txt", "file10.txt", false},
        {"[abc].txt", "b.txt", true},
        {"[abc].txt", "d.txt", false},
        {"[!abc].txt", "d.txt", true},
        {"[!abc].txt", "a.txt", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[-a]", "-", true},
        {"[a-]", "-", true},
        {"[*]", "*", true},
        {"[*]", "x", false},
        {"a\\b", "a\\b", true},  // no escape character
        {"caf\xC3\xA9?", "caf\xC3\xA9s", true},
        {"?", "\xC3\xA9", true},  // one character, not one byte
        {"db/schema.rb", "db/schema.rb", true},
        {"db/schema.rb", "db/schema.rbx", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob.has_value()) << glob.error().text();
        EXPECT_EQ(glob->matches(c.path), c.matches);
    }
}

TEST(Glob, RefusesInvalidPatterns) {
    struct Case {
        const char* pattern;
        GlobError::Kind kind;
    };
    // `[]` and `[!]` count as unclosed because their `]` is taken as the first member, which
    // leaves nothing to end the set.
    const Case cases[] = {
        {"***", GlobError::Kind::TooManyStars},        {"a/***/b", GlobError::Kind::TooManyStars},
        {"a**/b", GlobError::Kind::RecursiveNotAlone}, {"a/**b", GlobError::Kind::RecursiveNotAlone},
        {"**.rs", GlobError::Kind::RecursiveNotAlone}, {"[abc", GlobError::Kind::UnclosedSet},
        {"[]", GlobError::Kind::UnclosedSet},          {"[!]", GlobError::Kind::UnclosedSet},
        {"a[", GlobError::Kind::UnclosedSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto glob = Glob::compile(c.pattern);
        ASSERT_FALSE(glob.has_value());
        EXPECT_EQ(glob.error().kind, c.kind);
        EXPECT_FALSE(glob.error().text().empty());
    }
}

TEST(Glob, KeepsWildcardsWithinAComponentWhenAsked) {
    MatchOptions one_level{.literal_separator = true};
    EXPECT_FALSE(Glob::compile("docs/*")->matches("docs/a/b.md", one_level));
    EXPECT_TRUE(Glob::compile("docs/*")->matches("docs/b.md", one_level));
    EXPECT_FALSE(Glob::compile("a?b")->matches("a/b", one_level));
    EXPECT_TRUE(Glob::compile("docs/**/*.md")->matches("docs/a/b/c.md", one_level));
}

TEST(LeftAlone, TrimsSkipsInvalidPatternsAndMatchesAny) {
    struct Case {
        std::vector<std::string> patterns;
        const char* path;
        bool left_alone;
    };
    // Patterns are trimmed before compiling, and one that doesn't compile is dropped without
    // spoiling the others. It isn't compared as plain text either: `a**b` doesn't match the path
    // `a**b`. An empty list leaves nothing alone.
    const Case cases[] = {
        {{}, "anything.js", false},
        {{"  vendor/**\t"}, "vendor/lib.js", true},
        {{"a**b", "[x", "vendor/**"}, "vendor/lib.js", true},
        {{"a**b", "[x"}, "a**b", false},
        {{"docs/*", "*.lock"}, "deep/Cargo.lock", true},
        {{"Vendor/**"}, "vendor/lib.js", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(left_alone(c.patterns, c.path), c.left_alone);
    }
}

}  // namespace
}  // namespace tolvane::models
