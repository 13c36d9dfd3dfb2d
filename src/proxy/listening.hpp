#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "proxy/stream.hpp"

// Listeners that hand every accepted connection to an answerer on the event loop's threads, and the
// listener pair (a Unix-domain socket in a private folder and a loopback TCP port) that the egress proxy
// and the tool bridge open.
namespace tolvane::proxy {

// How many connections the listeners sharing it serve at once; a connection accepted beyond it is
// closed at once, so idle clients can't take every descriptor of the process.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t limit) : limit_(limit) {}
    bool take();
    void give_back();
    std::size_t used();

  private:
    std::mutex mutex_;
    std::size_t used_ = 0;
    std::size_t limit_;
};

// One connection's place among its listeners' slots, given back when this is destroyed.
class Held {
  public:
    Held() = default;
    explicit Held(std::shared_ptr<ConnectionSlots> slots) : slots_(std::move(slots)) {}
    Held(Held&&) noexcept = default;
    Held& operator=(Held&& other) noexcept;
    ~Held();

  private:
    std::shared_ptr<ConnectionSlots> slots_;
};

// Serves one accepted connection to its end without blocking: the call starts the work on the event
// loop (proxy/carry.hpp) and returns; `held` is kept until the connection is done. Every failure ends
// in closing the connection; nothing comes back. One answerer serves many connections at once.
class Answer {
  public:
    virtual ~Answer() = default;
    virtual void answer(Connection connection, Held held) const = 0;
};

// The connections one listener pair serves at once.
inline constexpr std::size_t CONNECTION_LIMIT = 512;

// The device and inode of the Unix-domain socket standing at `path`, if one does: a listener's socket
// that a cleaner of temporary folders removed can't be connected to any more, whatever the listener does,
// and one put in its place is another listener's.
using SocketFile = std::pair<dev_t, ino_t>;
std::optional<SocketFile> socket_file(const std::filesystem::path& path);
inline bool socket_there(const std::filesystem::path& path) {
    return socket_file(path).has_value();
}

// Raises the process's soft limit on open descriptors to its hard limit, once.
void raise_descriptor_limit();

// One listener accepting on the event loop: each accepted connection goes to the answerer. Running out
// of descriptors only pauses the loop: it backs off and accepts again. The loop ends, closing the
// listener, when accepting fails otherwise; destroying it closes the listener at once. Connections
// already accepted go on.
class AcceptLoop {
  public:
    AcceptLoop(Listener listener, std::shared_ptr<const Answer> answerer,
               std::shared_ptr<ConnectionSlots> slots = nullptr);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

  private:
    struct State;
    std::shared_ptr<State> state_;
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
