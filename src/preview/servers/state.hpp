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

#include "models/environment.hpp"
#include "preview/servers/output.hpp"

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
    // Captured output with the project's secret values replaced, shared with the host rather than copied.
    SharedText output{};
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
    models::Secrets secrets;  // as they were at the start; only for replacing them in the output
    // Whether replacing the secrets in each line as it comes replaces them as in the whole output: so
    // when no secret value spans lines. The shown output is then kept as the lines come.
    bool line_by_line = true;

    mutable std::mutex lock;
    std::string output{};  // as the server wrote it
    KeptText shown{};      // `output` with the secrets replaced, while `line_by_line`
    ServerState state{};
    std::uint64_t output_bytes = 0;  // every line taken in and its line end; never lowered

    Shared(ServerSpan span, std::chrono::steady_clock::time_point started, models::Secrets secrets = {});

    // Appends a line taken in, as `append_output` does, to the output and the shown output; the caller
    // holds the lock and replaced the secrets in `shown_line` (`line` itself when there are none).
    void keep_line(std::string_view line, std::string_view shown_line);
    // Lets all of the output go; the caller holds the lock.
    void forget_output();
    // The output with the secrets replaced, as a status hands it over; the caller holds the lock.
    SharedText shown_output() const;
};

}  // namespace tolvane::preview::servers
