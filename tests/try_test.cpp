/*
 * Checks that TRY and TRY_AS either yield the value of a std::expected or make the enclosing
 * function return its error. Two small helpers succeed or fail on demand, and two functions chain
 * them through the macros, one keeping the error type and one converting it. A log passed by
 * reference shows which steps ran before the return.
 */
#include "try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Inner {
    std::string what;
};
struct Outer {
    std::string text;
    static Outer wrap(Inner inner) { return Outer{"wrapped: " + inner.what}; }
};

std::expected<std::unique_ptr<int>, Inner> owned(bool ok) {
    if (!ok) return std::unexpected(Inner{"no value"});
    return std::make_unique<int>(7);
}

std::expected<void, Inner> step(bool ok, std::vector<std::string>& log, std::string name) {
    // Logged before the check, so a failing step still appears: a failed "first" leaves {"first"},
    // without "second".
    log.push_back(name);
    if (!ok) return std::unexpected(Inner{name + " failed"});
    return {};
}

// Takes an owned value through TRY, then runs two steps; every failure ends the function there.
std::expected<int, Inner> same_type(bool value, bool first, bool second, std::vector<std::string>& log) {
    // unique_ptr can't be copied, so this compiles only if TRY moves the value out.
    std::unique_ptr<int> held = TRY(owned(value));
    TRY(step(first, log, "first"));
    TRY(step(second, log, "second"));
    return *held;
}

std::expected<int, Outer> wrapped(bool value, bool first, std::vector<std::string>& log) {
    std::unique_ptr<int> held = TRY_AS(owned(value), Outer::wrap);
    TRY_AS(step(first, log, "first"), Outer::wrap);
    return *held + 1;
}

TEST(Try, GivesTheValueOrReturnsTheFirstError) {
    struct Case {
        bool value, first, second;
        std::expected<int, std::string> expected;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {true, true, true, 7, {"first", "second"}},
        {false, true, true, std::unexpected("no value"), {}},
        {true, false, true, std::unexpected("first failed"), {"first"}},
        {true, true, false, std::unexpected("second failed"), {"first", "second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << c.first << c.second);
        std::vector<std::string> log;
        auto result = same_type(c.value, c.first, c.second, log);
        // Both sides must agree here before either is read, since the branches below dereference
        // or take the error of both.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result)
            EXPECT_EQ(*result, *c.expected);
        else
            EXPECT_EQ(result.error().what, c.expected.error());
        EXPECT_EQ(log, c.ran);
    }
}

TEST(Try, WrapsTheErrorIntoTheCallersType) {
    std::vector<std::string> log;
    // 7 from the owned pointer plus 1; value() would throw if an error came back.
    EXPECT_EQ(wrapped(true, true, log).value(), 8);
    auto missing = wrapped(false, true, log);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "wrapped: no value");
    auto failed = wrapped(true, false, log);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "wrapped: first failed");
}

}  // namespace
