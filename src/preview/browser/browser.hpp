#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/browser/connection.hpp"
#include "preview/browser/egress.hpp"
#include "preview/spawn_kept.hpp"
#include "process/process.hpp"
#include "sandbox/sandbox.hpp"

// The one headless Chromium of the application: where its program is, starting it with a private
// profile and its DevTools on a pair of pipes only the board holds, and stopping it when its last holder
// lets go.
namespace tolvane::preview::browser {

class Page;

// Numbers profile folders, so that two launches in one process never share one.
inline std::atomic<std::uint64_t> PROFILES{0};

// How long a launch waits for Chromium to open its DevTools pipes and answer on them.
inline constexpr std::chrono::seconds START_LIMIT{20};

// The first folder of a PATH-style list in which `name` is an existing regular file, joined with it;
// whether it may be run is not looked at. An empty entry stands for the working folder.
std::optional<std::filesystem::path> find_in(std::string_view folders, std::string_view name);

// Where Chromium is: TOLVANE_CHROMIUM as it stands when set, else the headless shell among the
// application's resources, else "chromium", "chromium-browser" or "google-chrome" on PATH.
[[nodiscard]] std::expected<std::filesystem::path, BrowserError> find_chromium();

// The scale as Chromium's flag takes it: the shortest decimal that reads back as the same float ("2",
// "1.5").
std::string scale_text(float scale);

// The arguments Chromium starts with: a private profile, the scale, headless with DevTools on the pipes
// of descriptors 3 and 4, none of the background traffic a user's browser makes, and a blank first tab.
// `as_root` adds "--no-sandbox", since Chromium refuses to run its sandbox as root.
std::vector<std::string> launch_arguments(const std::filesystem::path& profile, float scale, bool as_root);
// Those of a browser with a network of its own, whose only way out is its SOCKS proxy: loopback too goes
// through it. The proxy's address is the relay's, which the start script adds.
std::vector<std::string> own_network_arguments();

// The command that starts the browser under macOS's sandbox: the shell that opens the pipes and runs
// `chromium` (with the proxy of the own way of `exits` and nothing to bypass it), whose profile lets it
// reach only the ports of `exits`; it reads the system and its program and writes only `profile`.
sandbox::WrappedCommand seatbelt_command(const sandbox::Sandbox& sandbox,
                                         const std::filesystem::path& profile,
                                         const std::filesystem::path& program,
                                         std::vector<std::string> shell_arguments, const Exits& exits);

// What Chromium takes back of a cookie it listed: the members that set one, and the expiry only for a
// cookie that is not for the session alone.
Json cookie_param(const Json& cookie);

class Browser {
  public:
    // Starts Chromium with a new, owner-only profile folder of its own in the user's temporary folder
    // (or in `profiles`) and connects to it.
    [[nodiscard]] static std::expected<std::shared_ptr<Browser>, BrowserError> launch(
        const std::filesystem::path& program, float scale);
    [[nodiscard]] static std::expected<std::shared_ptr<Browser>, BrowserError> launch(
        const std::filesystem::path& program, float scale, const std::filesystem::path& profiles);
    // The same confined by `confining`: the browser reads the system and its own program, writes only
    // its profile and private temporary folder, and never sees the user's home (their keys, the store's
    // files) whatever a page or its DevTools ask of it. Under bubblewrap with its relay it also has a
    // network of its own whose only ways out are its contexts' (see egress.hpp): nothing of this
    // machine's loopback but the servers a context shows, nothing outside but what its project allows.
    // Under macOS's sandbox its profile lets it reach nothing but the loopback ports of its ways. A
    // browser with ways of its own has `slots` of them, one for each project it shows.
    [[nodiscard]] static std::expected<std::shared_ptr<Browser>, BrowserError> launch(
        const std::filesystem::path& program, float scale, const std::filesystem::path& profiles,
        const std::optional<sandbox::Sandbox>& confining, std::size_t slots = SLOTS);
    [[nodiscard]] static std::expected<std::shared_ptr<Browser>, BrowserError> launch(
        const std::filesystem::path& program, float scale, const std::optional<sandbox::Sandbox>& confining,
        std::size_t slots = SLOTS);

    // Asks Chromium to close, kills its process group when it has not gone 2 seconds later, and
    // removes its profile (with the private temporary folder its sandbox made for it).
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    const std::shared_ptr<Connection>& connection() const { return connection_; }
    const std::filesystem::path& profile() const { return profile_; }
    float scale() const { return scale_; }
    // Chromium's process id, which is also its process group's.
    pid_t pid() const { return pid_; }

    // Opens a tab in the context (the default one when none is given), attached, sized and showing
    // `address` once it has loaded.
    [[nodiscard]] std::expected<std::shared_ptr<Page>, BrowserError> open(
        std::string_view address, std::uint32_t width, std::uint32_t height,
        const std::optional<std::string>& context = std::nullopt);
    // A new, empty browser context with its own cookies and storage. In a browser with a network of its
    // own, its pages go out by `way` alone; without one, nowhere.
    [[nodiscard]] std::expected<std::string, BrowserError> create_context(
        std::optional<WayFor> way = std::nullopt);
    // Whether the browser has ways of its own: a network of its own, or loopback ports that are all
    // its profile lets it reach.
    bool has_own_network() const { return exits_ != nullptr; }
    // The contexts with a way of their own it can still make, and how many it has in all; none: no
    // bound (a browser without ways of its own).
    std::optional<std::size_t> ways_left() const;
    std::optional<std::size_t> ways() const;

    // The context's cookies as Chromium lists them.
    [[nodiscard]] std::expected<std::vector<Json>, BrowserError> cookies(const std::string& context);
    // Puts saved cookies back into a context.
    [[nodiscard]] std::expected<void, BrowserError> set_cookies(const std::string& context,
                                                                const std::vector<Json>& cookies);

  private:
    Browser(std::shared_ptr<Connection> connection, process::Child child, std::filesystem::path profile,
            bool confined, KeepAlive keep_alive, float scale, std::unique_ptr<Exits> exits);

    // Members go in reverse order: the connection first, the keep-alive (which lets the launcher thread
    // end) last.
    KeepAlive keep_alive_;
    std::unique_ptr<Exits> exits_;  // goes after the browser, which was its only client
    std::filesystem::path profile_;
    bool confined_;  // its sandbox's private temporary folder goes with the profile
    std::mutex child_lock_;
    process::Child child_;
    std::shared_ptr<Connection> connection_;
    float scale_;
    pid_t pid_;
};

}  // namespace tolvane::preview::browser
