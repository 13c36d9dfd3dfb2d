#pragma once

// Runs a coroutine on an io_context until it ends, within a time limit, for tests of the code on the
// agent protocols' runtime.
//
//     boost::asio::io_context io;
//     auto reply = testing::run_async(io, [&]() -> boost::asio::awaitable<Reply> { co_return co_await ...;
//     });

// clang-format off
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"

namespace tolvane::testing {

template <class Body>
auto run_async(boost::asio::io_context& io, Body body, std::chrono::seconds limit = PEER_WAIT) {
    using Awaitable = decltype(body());
    using T = typename Awaitable::value_type;
    std::exception_ptr failure;
    bool done = false;
    auto wait = [&] {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (io.stopped()) io.restart();
            io.run_one_for(std::chrono::milliseconds(100));
        }
        if (!done) throw std::runtime_error("the coroutine didn't end in time");
        if (failure) std::rethrow_exception(failure);
    };
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
            failure = e;
            done = true;
        });
        wait();
    } else {
        std::optional<T> result;
        boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, T value) {
            failure = e;
            if (!e) result.emplace(std::move(value));
            done = true;
        });
        wait();
        return std::move(*result);
    }
}

// Runs the io_context until `done()` holds or the limit passes; whether it held.
template <class Predicate>
bool run_until(boost::asio::io_context& io, Predicate done, std::chrono::seconds limit = PEER_WAIT) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (io.stopped()) io.restart();
        io.run_one_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs `client` on a thread of its own while this thread serves `io`, for a blocking client of a server
// on `io`. Gives what `client` returned and whether it returned within `limit` (its thread is waited for
// either way).
template <class Client>
auto run_beside(boost::asio::io_context& io, Client client, std::chrono::seconds limit = PEER_WAIT) {
    using T = decltype(client());
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        result.emplace(client());
        done = true;
    });
    bool ended = run_until(
        io, [&] { return done.load(); }, limit);
    thread.join();
    return std::pair<T, bool>(std::move(*result), ended);
}

}  // namespace tolvane::testing
