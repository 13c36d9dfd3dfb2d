#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "preview/browser/connection.hpp"

// One Chromium tab attached through a DevTools session: scripts, navigation, size, screenshots, the
// live screencast, navigation tracking, its outline for agents and the input the user and agents give.
namespace tolvane::preview::browser {

// How long a page gets to finish loading.
inline constexpr std::chrono::seconds LOAD_LIMIT{15};
// Page loads and texts are looked for this often.
inline constexpr std::chrono::milliseconds PAGE_POLL{50};
// An outline longer than this is cut.
inline constexpr std::size_t OUTLINE_LINES = 500;

// Mouse events as DevTools names them.
enum class MouseKind { Moved, Pressed, Released };
enum class MouseButton { None, Left, Middle, Right };

// DevTools modifier bits.
inline constexpr std::uint32_t ALT = 1;
inline constexpr std::uint32_t CONTROL = 2;
inline constexpr std::uint32_t META = 4;
inline constexpr std::uint32_t SHIFT = 8;

// What went wrong while a design page loaded, in the order it came: refused addresses, missing files,
// script exceptions, console errors and error log entries. Appended to from the connection's thread.
class Problems {
  public:
    // The bytes of texts a list keeps: a page that logs errors as fast as its script can (a design left
    // open in the board) keeps the first of them rather than all of the board's memory. The text that
    // reaches the budget is kept whole; those after it are not kept.
    static constexpr std::size_t KEPT_BYTES = 1 << 20;

    void add(std::string text);
    std::vector<std::string> copy() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    std::size_t bytes_ = 0;
};

// The policy every file of a design is served with: its own files and inline scripts and styles only.
inline constexpr std::string_view DESIGN_POLICY =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src "
    "'self' data:; font-src 'self' data:; connect-src 'none'; form-action 'none'; frame-src 'none'; "
    "worker-src 'none'; base-uri 'none'";

class Page {
  public:
    Page(std::shared_ptr<Connection> connection, std::string session, std::string target, float scale);
    // Removes the page's listeners, then closes its tab.
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    const std::string& session() const { return session_; }
    const std::string& target() const { return target_; }
    float scale() const { return scale_; }
    const std::shared_ptr<Connection>& connection() const { return connection_; }

    // One call on the page's session, waiting up to 30 seconds.
    [[nodiscard]] std::expected<Json, BrowserError> call(std::string_view method,
                                                         Json params = Json::object());
    // The script's value (a promise is awaited); null when it has none.
    [[nodiscard]] std::expected<Json, BrowserError> evaluate(std::string_view expression);
    // The page's address; empty when the page gives no text.
    [[nodiscard]] std::expected<std::string, BrowserError> url();
    // Waits up to 15 seconds for the document to finish loading.
    [[nodiscard]] std::expected<void, BrowserError> wait_loaded();
    [[nodiscard]] std::expected<void, BrowserError> navigate(std::string_view address);
    [[nodiscard]] std::expected<void, BrowserError> reload();
    // The viewport in CSS pixels, at the browser's scale.
    [[nodiscard]] std::expected<void, BrowserError> set_size(std::uint32_t width, std::uint32_t height);
    // Waits until the page's visible text holds `text`.
    [[nodiscard]] std::expected<void, BrowserError> wait_for_text(std::string_view text,
                                                                  std::chrono::milliseconds limit);
    // PNG of the visible viewport; scale 1 gives the page's device pixels.
    [[nodiscard]] std::expected<std::string, BrowserError> capture_at(float scale);
    // PNG of the whole page at `width` CSS pixels (at most 4000 tall). The viewport keeps that size.
    [[nodiscard]] std::expected<std::string, BrowserError> screenshot_whole(std::uint32_t width);
    // Starts streaming JPEG frames of at most that many device pixels to `on_frame`, which runs on the
    // connection's thread and must return quickly.
    [[nodiscard]] std::expected<void, BrowserError> start_screencast(
        std::uint32_t max_width, std::uint32_t max_height, std::function<void(std::string)> on_frame);
    void stop_screencast();
    // Whether a screencast runs; a stop under way is waited for, so false means Chromium has answered it.
    bool screencasting();
    // The addresses the main frame goes to from now on. The stream ends at the next call, or when the
    // page is let go.
    Channel<std::string>::Receiver navigations();
    bool is_closed() const { return connection_->closed(); }

    // Makes the page answer every request it makes itself: addresses on the designs origin from the
    // files of `folder`, everything else refused. A later call replaces the folder. The problems the
    // page meets from then on are collected in the list it gives.
    [[nodiscard]] std::expected<std::shared_ptr<Problems>, BrowserError> serve_designs(
        const std::filesystem::path& folder);

    // The accessibility tree as an indented outline; elements one can act on carry [ref=N].
    [[nodiscard]] std::expected<std::string, BrowserError> outline();

    [[nodiscard]] std::expected<void, BrowserError> mouse(MouseKind kind, MouseButton button,
                                                          std::uint32_t click_count, std::uint32_t modifiers,
                                                          double x, double y);
    [[nodiscard]] std::expected<void, BrowserError> scroll(double x, double y, double delta_x,
                                                           double delta_y);
    // Inserts text into the focused element as typed input, without key events.
    [[nodiscard]] std::expected<void, BrowserError> insert_text(std::string_view text);
    // Presses and releases a named key or one character.
    [[nodiscard]] std::expected<void, BrowserError> press_key(std::string_view key, std::uint32_t modifiers);
    // Scrolls the element into view and clicks its centre with the left button.
    [[nodiscard]] std::expected<void, BrowserError> click_ref(std::int64_t ref);
    [[nodiscard]] std::expected<void, BrowserError> focus_ref(std::int64_t ref);
    // The element's role and quoted name (button "Save"); none when it can't be told.
    std::optional<std::string> describe_ref(std::int64_t ref);

  private:
    // A lock-guarded listener id; a new one replaces (and removes) the one before.
    struct Slot {
        std::mutex lock;
        std::optional<std::uint64_t> id;
    };
    void clear(Slot& slot);
    [[nodiscard]] std::expected<std::string, BrowserError> capture_within(float scale, std::uint64_t limit);

    std::shared_ptr<Connection> connection_;
    std::string session_;
    std::string target_;
    Slot screencast_;
    Slot designs_;
    Slot navigation_;
    float scale_;
};

// What a design page's request handler does with one event of its session: answers a paused request
// through `send` (method and parameters) from the files of `folder`, and adds what went wrong to
// `problems`.
void handle_design_event(const std::string& method, const Json& params, const std::filesystem::path& folder,
                         Problems& problems, const std::function<void(std::string_view, Json)>& send);

// The parameters of the key events for `key`, before their "type": a named key or one character.
[[nodiscard]] std::expected<Json, BrowserError> key_parameters(std::string_view key, std::uint32_t modifiers);

// The parameters of one mouse event.
Json mouse_parameters(MouseKind kind, MouseButton button, std::uint32_t click_count, std::uint32_t modifiers,
                      double x, double y);

// Writes one accessibility node and, below it, its children into `lines`; `index` finds nodes by id.
void outline_node(const Json& node, const std::unordered_map<std::string, const Json*>& index, unsigned depth,
                  const std::optional<std::string>& inherited, std::vector<std::string>& lines);

// The outline of a list of accessibility nodes, the first one being the root.
std::string outline_of(const Json& nodes);

}  // namespace tolvane::preview::browser
