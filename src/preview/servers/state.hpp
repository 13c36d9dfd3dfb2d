#pragma once

// What the host knows of one running server: its state, the output it has written, and the snapshot
// (`ServerStatus`) that callers read. `Shared` is the part the server's watcher threads update; each
// server has one, behind its own lock.
//
//     ServerStatus status = running.status();        // output already redacted
//     if (auto line = ready_description(status)) ... // "web is ready at http://127.0.0.1:4173/"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::preview::servers {

// Log target of every server event.
inline constexpr std::string_view LOG_TARGET = "tolvane::preview::servers";

// (port name, port) pairs: a server's further named ports, in its definition's order.
using NamedPorts = std::vector<std::pair<std::string, std::uint16_t>>;

struct ServerState {
    enum class Kind { Starting, Ready, Exited };
    Kind kind = Kind::Starting;
    std::string how{};  // for Exited: how the process ended ("exited with status 1")

    static ServerState starting() { return {}; }
    static ServerState ready() { return {Kind::Ready, {}}; }
    static ServerState exited(std::string how) { return {Kind::Exited, std::move(how)}; }

    bool is_starting() const { return kind == Kind::Starting; }
    bool is_ready() const { return kind == Kind::Ready; }
    bool is_exited() const { return kind == Kind::Exited; }

    friend bool operator==(const ServerState&, const ServerState&) = default;
};

// A snapshot of one server. Every field counts in comparisons, the output byte count included: the
// board redraws when any of it changed.
struct ServerStatus {
    std::string name{};
    NamedPorts ports{};
    std::string url{};
    std::string output{};  // captured output with the project's secret values replaced
    ServerState state{};
    std::uint64_t output_bytes = 0;
    std::uint16_t port = 0;
    bool service = false;

    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// For a ready server, the line an agent reads: "{} is ready at {}" with the url, or "{}, a service, is
// ready on port {}"; none for a server that isn't ready.
std::optional<std::string> ready_description(const ServerStatus& status);
// The lines of the ready ones, in order.
std::vector<std::string> ready_descriptions(std::span<const ServerStatus> statuses);

// The fields the server's log events carry besides their own.
struct ServerSpan {
    std::string server;
    bool service = false;
    std::filesystem::path dir;
};

// The state one server's watcher threads share with its record. `lock` guards everything below it;
// nobody holding it takes the host's lock.
struct Shared {
    ServerSpan span;
    std::chrono::steady_clock::time_point started;

    mutable std::mutex lock;
    std::string output{};
    ServerState state{};
    std::uint64_t output_bytes = 0;  // every line taken in and its line end; never lowered

    Shared(ServerSpan span, std::chrono::steady_clock::time_point started)
        : span(std::move(span)), started(started) {}
};

}  // namespace tolvane::preview::servers
