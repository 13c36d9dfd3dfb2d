#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

// Results in tests: asserting that one holds a value, with its error's sentence as the failure
// message, and taking the value of one a test cannot go on without.
//
//     auto task = engine->create_task(project.id, {.title = "Add a cart"}, at());
//     ASSERT_OK(task);                                  // fails with "project 3f2a9c10 not found"
//     auto head = tolvane::testing::must(git.head());   // the value, or a failure and a throw
namespace tolvane::testing {

// The sentence of an error of any of the system's kinds: a typed error's `text()`, a plain text, or
// an operating-system error's message.
template <class E>
std::string error_text(const E& error) {
    if constexpr (requires { error.text(); })
        return std::string(error.text());
    else if constexpr (std::is_convertible_v<const E&, std::string_view>)
        return std::string(std::string_view(error));
    else if constexpr (std::is_same_v<E, std::error_code>)
        return error.message();
    else
        return "an error without a text";
}

// What a failed result's assertion says; empty for a result that holds a value.
template <class T, class E>
std::string failure_text(const std::expected<T, E>& result) {
    return result ? std::string() : error_text(result.error());
}

// The value of `result`; a failure with the error's sentence, then a throw that ends the test, when it
// has none.
template <class T, class E>
T must(std::expected<T, E> result) {
    EXPECT_TRUE(result.has_value()) << failure_text(result);
    if (!result) throw std::runtime_error(error_text(result.error()));
    if constexpr (std::is_void_v<T>)
        return;
    else
        return std::move(*result);
}

}  // namespace tolvane::testing

// The result holds a value; otherwise the test stops here with the error's sentence.
#define ASSERT_OK(result) ASSERT_TRUE((result).has_value()) << ::tolvane::testing::failure_text(result)
// The result holds a value; otherwise the test goes on, failed, with the error's sentence.
#define EXPECT_OK(result) EXPECT_TRUE((result).has_value()) << ::tolvane::testing::failure_text(result)
