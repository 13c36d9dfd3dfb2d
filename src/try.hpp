#pragma once

// Passing a failure up: the value of a `std::expected`, or, when it holds an error, a return of that
// error from the calling function. It replaces the two lines every fallible call otherwise takes:
//
//     auto leases = TRY(all_leases());                             // the same error type
//     auto writer = TRY_AS(store_->writer(), EngineError::store);  // the store's error, wrapped
//
// The result is moved from; the macros are statement expressions (GCC and Clang), so they can stand
// wherever an expression can inside a function that returns a `std::expected`.

#include <expected>
#include <utility>

#define TRY(...)                                                                                \
    ({                                                                                          \
        auto&& tolvane_try_result = (__VA_ARGS__);                                              \
        if (!tolvane_try_result) return std::unexpected(std::move(tolvane_try_result).error()); \
        *std::move(tolvane_try_result);                                                         \
    })

// As TRY, the error first made into the caller's own type by `wrap`, such as `EngineError::store`.
#define TRY_AS(expression, wrap)                                                                      \
    ({                                                                                                \
        auto&& tolvane_try_result = (expression);                                                     \
        if (!tolvane_try_result) return std::unexpected(wrap(std::move(tolvane_try_result).error())); \
        *std::move(tolvane_try_result);                                                               \
    })
