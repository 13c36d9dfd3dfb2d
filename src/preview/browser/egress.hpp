#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preview/browser/connection.hpp"
#include "proxy/listening.hpp"

// The preview browser's ways out. Confined, the browser has a network of its own with nothing in it but
// a few SOCKS listeners that the sandbox's relay leads to sockets of the board's: one a browser context
// takes as its proxy, and the browser's own for everything else. What a page asks for goes through its
// context's way: a loopback port of a server it shows, or port 443 of a host its project allows, through
// the project's egress proxy. Nothing else leaves, neither a name looked up nor a connection made ahead.
//
//     auto exits = Exits::open(folder);                   // the sockets, before the launch
//     auto slot = exits->take([project] { return way_of(project); });
//     // Target.createBrowserContext {proxyServer: exits->proxy_server(*slot), proxyBypassList:
//     "<-loopback>"}
namespace tolvane::preview::browser {

// Where one context's pages may go: the owner its refusals are filed under, the hosts its egress proxy
// admits, and the loopback ports of the servers it shows.
struct Way {
    std::optional<std::string> owner;
    std::vector<std::string> hosts;
    std::vector<std::uint16_t> ports;
};

// Asked anew for every connection, so a host allowed or a server started since counts at once; none
// lets nothing out.
using WayFor = std::function<std::optional<Way>()>;

// The ports the listeners have inside the browser's network: the contexts' slots from the first on.
inline constexpr std::uint16_t FIRST_SLOT_PORT = 47700;
// The slots a browser starts with; one started again for more projects has more.
inline constexpr std::size_t SLOTS = 24;
// How long a client has for its request and an upstream for its answer.
inline constexpr std::chrono::milliseconds WAY_LIMIT{15'000};
// What a context's pages may skip their proxy for: nothing, not even this machine's loopback.
inline constexpr std::string_view NO_BYPASS = "<-loopback>";

// A listener's way, set once a context takes it; until then it lets nothing out.
class WayHolder {
  public:
    void set(WayFor way);
    std::optional<Way> now() const;

  private:
    mutable std::mutex lock_;
    WayFor way_;
};

// Answers SOCKS5 (no authentication, CONNECT only) by the way its holder has.
class WayOut final : public proxy::Answer {
  public:
    explicit WayOut(std::shared_ptr<const WayHolder> way) : way_(std::move(way)) {}
    void answer(proxy::Connection connection, proxy::Held held) const override;

  private:
    std::shared_ptr<const WayHolder> way_;
};

// How the browser reaches its ways: through the relay of a network of its own, which leads its
// loopback ports to sockets, or, where the sandbox has no network of its own to give (macOS), at
// loopback ports of this machine that its profile lets it reach and nothing else.
enum class Over { Sockets, Loopback };

// The board's ends of the browser's ways: a listener for the browser's own traffic, which lets nothing
// out, and one for each slot, each in a private folder or at a loopback port; a slot's way is set when
// a context takes it.
class Exits {
  public:
    // Their connections count against the browser sandbox's slots, under `ceiling` (the process's) with
    // every other sandbox's listeners. `count` slots.
    [[nodiscard]] static std::expected<std::unique_ptr<Exits>, BrowserError> open(
        const std::filesystem::path& folder,
        std::shared_ptr<proxy::ConnectionSlots> ceiling = proxy::process_connection_slots(),
        std::size_t count = SLOTS, Over over = Over::Sockets);
    ~Exits();
    Exits(const Exits&) = delete;
    Exits& operator=(const Exits&) = delete;

    Over over() const { return over_; }
    // Over sockets: the socket of the browser's own way, and the slots' ports inside with their sockets
    // outside.
    const std::filesystem::path& own_socket() const { return own_socket_; }
    std::vector<std::pair<std::uint16_t, std::filesystem::path>> slots() const;
    // Over loopback: the port of the browser's own way, and every port the browser may reach, its own
    // way's first.
    std::uint16_t own_port() const { return own_port_; }
    std::vector<std::uint16_t> ports() const;

    // Gives the next free slot `way`; none when every slot is taken.
    std::optional<std::size_t> take(WayFor way);
    // How many slots are not taken yet.
    std::size_t free() const;
    std::size_t count() const { return slots_.size(); }
    // "socks5://127.0.0.1:<port>" of a slot, as a context takes its proxy.
    std::string proxy_server(std::size_t slot) const;

  private:
    struct Slot {
        std::filesystem::path socket;
        std::uint16_t port = 0;  // over loopback
        std::shared_ptr<WayHolder> way;
        std::unique_ptr<proxy::AcceptLoop> loop;
        bool taken = false;
    };
    Exits() = default;

    Over over_ = Over::Sockets;
    std::filesystem::path folder_;
    std::filesystem::path own_socket_;
    std::uint16_t own_port_ = 0;
    std::unique_ptr<proxy::AcceptLoop> own_loop_;
    mutable std::mutex lock_;
    std::vector<Slot> slots_;
};

}  // namespace tolvane::preview::browser
