/*
 * Tests that Rare behaves like std::optional by driving both through the same changes and
 * comparing every answer after each one. One helper makes the comparison for the change test and
 * for the JSON test. Copying and moving are tested apart, since a moved-from Rare is empty while a
 * moved-from std::optional still holds a value.
 */
#include "models/rare.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::models {
namespace {

// Both kinds answer the same after every step of the same sequence of changes.
void expect_same(const Rare<std::string>& rare, const std::optional<std::string>& plain) {
    // Fatal, because the dereferences below pick their branch from plain alone and would read an
    // empty rare if the two disagreed. It leaves this helper only; the calling test goes on with
    // its next step.
    ASSERT_EQ(rare.has_value(), plain.has_value());
    EXPECT_EQ(static_cast<bool>(rare), static_cast<bool>(plain));
    EXPECT_EQ(rare.value_or("none"), plain.value_or("none"));
    EXPECT_EQ(rare.optional(), plain);
    EXPECT_TRUE(rare == plain);
    EXPECT_EQ(rare == std::nullopt, plain == std::nullopt);
    // Holds true just after the steps that leave exactly "b", and false for other text and for
    // none, so both outcomes of comparing with a bare value are met.
    EXPECT_EQ(rare == std::string("b"), plain == std::string("b"));
    EXPECT_EQ(to_json(rare), to_json(plain));
    if (plain) {
        EXPECT_EQ(*rare, *plain);
        EXPECT_EQ(rare->size(), plain->size());
        EXPECT_EQ(rare.value(), plain.value());
    } else {
        EXPECT_THROW((void)rare.value(), std::bad_optional_access);
    }
}

TEST(Rare, AnswersAsAPlainOptionalThroughEveryChange) {
    struct Step {
        const char* what;
        std::function<void(Rare<std::string>&)> rare;
        std::function<void(std::optional<std::string>&)> plain;
    };
    // The steps run in order on the same two objects and build on each other. "b" is set before
    // "c" is appended in place, giving "bc", and "b" is set again before the step that reads its
    // own value, giving "bd". Moving either one behind an emptying step would dereference nothing.
    const std::vector<Step> steps = {
        {"set", [](auto& r) { r = "a"; }, [](auto& o) { o = "a"; }},
        {"set again", [](auto& r) { r = std::string("b"); }, [](auto& o) { o = std::string("b"); }},
        {"changed in place", [](auto& r) { *r += "c"; }, [](auto& o) { *o += "c"; }},
        {"none", [](auto& r) { r = std::nullopt; }, [](auto& o) { o = std::nullopt; }},
        {"emplaced", [](auto& r) { r.emplace(3, 'x'); }, [](auto& o) { o.emplace(3, 'x'); }},
        {"emptied with braces", [](auto& r) { r = {}; }, [](auto& o) { o = {}; }},
        {"from an optional", [](auto& r) { r = std::optional<std::string>("b"); },
         [](auto& o) { o = std::optional<std::string>("b"); }},
        {"from its own value", [](auto& r) { r = *r + "d"; }, [](auto& o) { o = *o + "d"; }},
        {"reset", [](auto& r) { r.reset(); }, [](auto& o) { o.reset(); }},
        {"from an empty optional", [](auto& r) { r = std::optional<std::string>(); },
         [](auto& o) { o = std::optional<std::string>(); }},
    };
    Rare<std::string> rare;
    std::optional<std::string> plain;
    // Compares the default-constructed state as well, before any step has run.
    expect_same(rare, plain);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.rare(rare);
        step.plain(plain);
        expect_same(rare, plain);
    }
}

TEST(Rare, CopiesAreApartAndMovesLeaveNone) {
    Rare<std::string> first = std::string("kept");
    // The copy must own its own string: changing it through the dereference below leaves the first
    // at "kept".
    Rare<std::string> copy = first;
    *copy = "changed";
    EXPECT_EQ(*first, "kept");
    EXPECT_NE(first, copy);
    copy = first;
    EXPECT_EQ(first, copy);
    // Self-assignment must keep the value, which an assignment that frees its old content before
    // copying would lose.
    copy = copy;
    EXPECT_EQ(*copy, "kept");
    Rare<std::string> moved = std::move(first);
    EXPECT_EQ(*moved, "kept");
    EXPECT_FALSE(first.has_value());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(first, Rare<std::string>());
    EXPECT_NE(moved, Rare<std::string>());
    // A Rare given up by move also converts to a plain optional and hands over its value.
    std::optional<std::string> out = std::move(moved);
    EXPECT_EQ(out, "kept");
}

TEST(Rare, ReadsAndWritesAsAPlainOptional) {
    for (const char* text : {"null", R"("words")", R"("")"}) {
        SCOPED_TRACE(text);
        auto value = parse_json(text);
        ASSERT_TRUE(value.has_value());
        // Both start with a value, so reading null has to clear it. Had they started empty, a read
        // that did nothing would pass too.
        Rare<std::string> rare = std::string("before");
        std::optional<std::string> plain = "before";
        ASSERT_TRUE(read_json(*value, rare).has_value());
        ASSERT_TRUE(read_json(*value, plain).has_value());
        expect_same(rare, plain);
    }
    // A number is no string, so both reads are refused, and with the same message.
    auto number = parse_json("3");
    ASSERT_TRUE(number.has_value());
    Rare<std::string> rare;
    std::optional<std::string> plain;
    auto rare_read = read_json(*number, rare);
    auto plain_read = read_json(*number, plain);
    ASSERT_FALSE(rare_read.has_value());
    ASSERT_FALSE(plain_read.has_value());
    EXPECT_EQ(rare_read.error().text(), plain_read.error().text());
}

}  // namespace
}  // namespace tolvane::models
