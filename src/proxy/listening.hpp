#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "proxy/stream.hpp"

// Listeners that serve every accepted connection on a thread of its own, and the listener pair (a
// Unix-domain socket in a private folder and a loopback TCP port) that the egress proxy and the tool
// bridge open.
namespace tolvane::proxy {

// Serves one accepted connection to its end. Every failure inside ends in closing the connection;
// nothing comes back. One answerer serves many connections at once, each on its own thread.
class Answer {
  public:
    virtual ~Answer() = default;
    virtual void answer(Connection connection) const = 0;
};

// How many connections the listeners sharing it serve at once; a connection accepted beyond it is
// closed at once, so idle clients can't take every descriptor and thread of the process.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t limit) : limit_(limit) {}
    bool take();
    void give_back();

  private:
    std::mutex mutex_;
    std::size_t used_ = 0;
    std::size_t limit_;
};

// The connections one listener pair serves at once.
inline constexpr std::size_t CONNECTION_LIMIT = 512;

// Raises the process's soft limit on open descriptors to its hard limit, once.
void raise_descriptor_limit();

// One listener and its accept thread: each accepted connection is answered on a new detached thread.
// Running out of descriptors or threads only pauses the loop: it backs off and accepts again. The loop
// ends, closing the listener, when accepting fails otherwise; destroying the loop stops it the same way
// and waits for its thread. Connections already accepted go on.
class AcceptLoop {
  public:
    AcceptLoop(Listener listener, std::shared_ptr<const Answer> answerer,
               std::shared_ptr<ConnectionSlots> slots = nullptr);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

  private:
    void run();

    std::mutex mutex_;  // guards the listener's closing against stop's shutdown
    bool closed_ = false;
    bool stopping_ = false;
    Listener listener_;
    std::shared_ptr<const Answer> answerer_;
    std::shared_ptr<ConnectionSlots> slots_;
    std::thread thread_;
};

// A started listener pair: `socket` ("{name}.sock") in the private folder `dir` ("tolvane-{name}-" and
// six random characters, in the parent given, by default the system's temporary folder), and the
// loopback TCP `port` that the system assigned. Destroying it stops both accept loops and removes the
// folder with the socket in it.
class Listening {
  public:
    [[nodiscard]] static std::expected<Listening, IoError> start(
        std::string_view name, std::shared_ptr<const Answer> answerer,
        const std::filesystem::path& parent = std::filesystem::temp_directory_path());

    Listening(Listening&& other) noexcept;
    Listening& operator=(Listening&&) noexcept;
    ~Listening();

    const std::filesystem::path& socket() const { return socket_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::uint16_t port() const { return port_; }

  private:
    Listening() = default;
    void stop();

    std::filesystem::path socket_;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<AcceptLoop> tcp_;
    std::unique_ptr<AcceptLoop> unix_;
};

}  // namespace tolvane::proxy
