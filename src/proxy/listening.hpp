#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "proxy/stream.hpp"

// Listeners that hand every accepted connection to an answerer on the event loop's threads, and the
// listener pair (a Unix-domain socket in a private folder and a loopback TCP port) that the egress proxy
// and the tool bridge open.
namespace tolvane::proxy {

// How many connections the listeners sharing it serve at once; a connection accepted beyond it is
// closed at once, so idle clients can't take every descriptor of the process. Each slot taken is one
// of `above`'s too, when there is such a wider limit.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t limit, std::shared_ptr<ConnectionSlots> above = nullptr)
        : limit_(limit), above_(std::move(above)) {}
    bool take();
    void give_back();
    std::size_t used();

  private:
    std::mutex mutex_;
    std::size_t used_ = 0;
    std::size_t limit_;
    std::shared_ptr<ConnectionSlots> above_;
};

// The connections every listener of the process serves at once: the ceiling above every sandbox's
// own slots, set above what a dozen busy sandboxes hold together (a proxy's, a tool bridge's and the
// port bridges' slots each), so that it is reached only by more sandboxes than the board runs at once.
inline constexpr std::size_t PROCESS_CONNECTION_LIMIT = 16384;
std::shared_ptr<ConnectionSlots> process_connection_slots();

// Connection slots kept apart for each sandbox, under the process's ceiling: a connection counts
// against the slots of the sandbox that its peer runs in, told by the peer's mount namespace (every
// sandbox has one of its own), so one task's flood can't take another's connections. Connections
// from outside every sandbox, and those whose peer can't be told (TCP), share one set.
class SandboxSlots {
  public:
    explicit SandboxSlots(std::size_t per_sandbox,
                          std::shared_ptr<ConnectionSlots> above = process_connection_slots())
        : per_sandbox_(per_sandbox), above_(std::move(above)) {}

    // The slots `connection` counts against.
    std::shared_ptr<ConnectionSlots> of(Connection& connection);

  private:
    std::mutex mutex_;
    std::size_t per_sandbox_;
    std::shared_ptr<ConnectionSlots> above_;
    // By the peer's mount namespace; an entry lives as long as a connection holds its slots.
    std::map<std::string, std::weak_ptr<ConnectionSlots>> by_sandbox_;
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

// The connections one listener pair serves at once for each sandbox.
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
    // Each connection in the slots of its peer's sandbox.
    AcceptLoop(Listener listener, std::shared_ptr<const Answer> answerer,
               std::shared_ptr<SandboxSlots> slots);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Makes a private folder "tolvane-{name}-" and six random characters in `parent`, which only this user
// may enter, and has it removed with what it holds when the process ends normally
// (base/removed_at_exit.hpp); whoever removes it earlier calls `keep_at_exit` on it.
[[nodiscard]] std::expected<std::filesystem::path, IoError> make_private_folder(
    std::string_view name, const std::filesystem::path& parent);

// Whether `folder` is still a folder of this user that nobody else may enter: not removed by a cleaner
// of temporary folders, nor taken by someone else since.
bool private_folder_stands(const std::filesystem::path& folder);

// A started listener pair: `socket` ("{name}.sock") in the private folder `dir` ("tolvane-{name}-" and
// six random characters, in the parent given, by default the system's temporary folder), and the
// loopback TCP `port` that the system assigned. Destroying it stops both accept loops and removes the
// folder with the socket in it; the folder of one still there when the process ends normally is removed
// then (base/removed_at_exit.hpp).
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
