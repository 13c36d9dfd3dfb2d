#pragma once
// The live preview's session: what the board holds while a page of the project's running app is shown
// in the pane, and the two threads that talk to that page. The input thread applies the user's pointer,
// wheel, keys, typed text, viewport changes, navigation and reloads to the page in order (runs of pointer
// moves collapsed to their newest) and watches the page's address; the frame thread decodes the newest of
// the screencast's JPEG frames. Both report back through one channel of `PreviewEvent`s. Dropping the
// view closes the input channel; the threads then finish what they are in, stop the screencast and end
// on their own, never holding the UI thread.
//
//     auto view = PreviewView::start(workspace, page, url, address, focus);
//     auto events = std::move(view.events);      // the board's event task receives these
//     view.send(PageInput{PageInput::Navigate{"http://127.0.0.1:3000/"}});

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "input/text_input.hpp"
#include "preview/browser/page.hpp"
#include "preview/workspace.hpp"
#include "preview_view/pipe.hpp"
#include "ui/entity.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/image.hpp"
#include "ui/keymap.hpp"
#include "ui/pointer.hpp"

namespace tolvane_board::preview_view {

using tolvane::preview::Workspace;
using tolvane::preview::browser::MouseButton;
using tolvane::preview::browser::Page;

// moved (0), pressed (1), released (2)
enum class MouseKind : std::uint8_t { Move, Press, Release };

// The page's modifier bits.
inline constexpr std::uint32_t ALT = 1, CONTROL = 2, COMMAND = 4, SHIFT = 8;
std::uint32_t modifier_bits(const ui::Modifiers& modifiers);

// The viewport a new preview asks for, in CSS pixels, until the pane is laid out.
inline constexpr std::uint32_t START_WIDTH = 1280, START_HEIGHT = 800;
// A pane smaller than this in either direction leaves the page's viewport as it is.
inline constexpr std::uint32_t SMALLEST = 64;
// How often the input thread reads the page's address while no input comes, in milliseconds.
inline constexpr int ADDRESS_EVERY_MS = 500;
// What the pane says when the page's browser went away.
inline constexpr std::string_view BROWSER_ENDED = "The browser stopped";

struct PageInput {
    struct Mouse {
        MouseButton button = MouseButton::None;
        MouseKind kind = MouseKind::Move;
        std::uint32_t clicks = 0;
        std::uint32_t modifiers = 0;
        double x = 0;  // page (CSS) pixels
        double y = 0;
        friend bool operator==(const Mouse&, const Mouse&) = default;
    };
    struct Scroll {
        double x = 0;
        double y = 0;
        double dx = 0;  // pixels
        double dy = 0;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    struct Key {
        std::uint32_t modifiers = 0;
        std::string key;  // a named key ("Enter", "PageDown", " ") or one character
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Text {
        std::string text;  // may be a password: it goes to the page and nowhere else
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Resize {
        std::uint32_t width = 0;  // logical (CSS) pixels
        std::uint32_t height = 0;
        float scale = 1;  // the window's; sizes the screencast's frames only
        friend bool operator==(const Resize&, const Resize&) = default;
    };
    struct Navigate {
        std::string address;
        friend bool operator==(const Navigate&, const Navigate&) = default;
    };
    struct Reload {
        friend bool operator==(const Reload&, const Reload&) = default;
    };
    std::variant<Mouse, Scroll, Key, Text, Resize, Navigate, Reload> value;
    friend bool operator==(const PageInput&, const PageInput&) = default;
};

struct PreviewEvent {
    struct Frame {
        ui::Image image;
    };
    struct Url {
        std::string address;
    };
    struct Failed {
        std::string text;
    };
    // The browser went away (it crashed or was killed): no frame or input reaches the page any more.
    struct Ended {
        std::string reason;
    };
    std::variant<Frame, Url, Failed, Ended> value;
};

using Events = Pipe<PreviewEvent>::Receiver;

// A frozen frame being noted: the region dragged out and the spot clicked, each kept on its own, in the
// frozen image's pixels.
struct Capture {
    struct Rect {
        float x = 0;
        float y = 0;
        float width = 0;
        float height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    std::optional<Rect> region;
    std::optional<ui::Point> spot;
    ui::Image image;
    bool dragging = false;
    ui::Point start;
    ui::Point current;
    // A drag at least this long in both directions keeps a region; a shorter one may keep a spot.
    static constexpr float REGION = 8;
    static Capture make(ui::Image image) {
        return Capture{std::nullopt, std::nullopt, std::move(image), false, ui::Point{}, ui::Point{}};
    }
};

struct PagePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PagePoint&, const PagePoint&) = default;
};

class PreviewView {
  public:
    // Starts the frame and input threads on the shared page and asks for the starting viewport.
    static PreviewView start(Workspace workspace, std::shared_ptr<Page> page, std::string url,
                             ui::Entity<input::TextInput> address, ui::FocusHandle focus);

    PreviewView(PreviewView&&) noexcept;
    PreviewView& operator=(PreviewView&&) noexcept;
    ~PreviewView();

    // Hands an input to the input thread; false (the input dropped) once that thread has ended.
    bool send(PageInput input);
    // The page point under a window point; none without a frame or a layout, or outside the painted frame.
    std::optional<PagePoint> page_point(ui::Point window_point) const;
    // While noting: a press starts a drag, moves follow it, a release keeps a region or a spot.
    void capture_mouse(MouseKind kind, ui::Point window_point);
    // What the pane's layout callback runs on each layout of the page area (its bounds and the window's
    // scale): keeps the bounds and resizes the page when the size or the scale changed and both sides are
    // at least 64 px; gives the `Resize` it sent, if any. It holds the view's cells and an input sender
    // of its own, so it outlives no frame that refers to it.
    using Follower = std::function<std::optional<PageInput::Resize>(ui::Bounds bounds, float scale)>;
    Follower layout_follower() const;
    // Keeps the board's event task, which hands `events` to the UI thread; it stops when the view goes.
    void keep_pump(std::thread pump);
    // Whether the board's event task should stop (the view is gone); for that task to poll.
    std::shared_ptr<const std::atomic<bool>> dropped() const;

    Workspace workspace;
    std::string url;  // the address the view last knew
    std::optional<Capture> capture;
    ui::FocusHandle focus;
    ui::Entity<input::TextInput> address;
    // Shared with the pane's layout callback; used on the UI thread only.
    std::shared_ptr<std::optional<ui::Bounds>> bounds = std::make_shared<std::optional<ui::Bounds>>();
    std::shared_ptr<std::pair<std::uint32_t, std::uint32_t>> size =
        std::make_shared<std::pair<std::uint32_t, std::uint32_t>>(START_WIDTH, START_HEIGHT);
    std::shared_ptr<float> scale = std::make_shared<float>(1.0f);
    std::optional<ui::Image> frame;
    PagePoint last_point;
    MouseButton pressed = MouseButton::None;
    Events events;
    std::optional<std::string> login_name;  // the development login's username, when the board knows it
    // Why the page's browser went away, once it has: the pane says so and offers to open it again.
    std::optional<std::string> ended;
    // The page the input thread drives (for reading it, never for input).
    std::shared_ptr<Page> page;

  private:
    struct Threads;
    PreviewView(Workspace workspace, ui::FocusHandle focus);
    std::optional<Pipe<PageInput>::Sender> inputs_;
    std::unique_ptr<Threads> threads_;
};

// The page input for a key press: a named key, one typed character, or typed text; none for a key the
// page should not get (it goes on to the board).
std::optional<PageInput> page_key(const ui::KeyDownEvent& press);

// Puts an input taken from the queue into the batch being built: a pointer move right after a pointer
// move replaces it; anything else is appended.
void queue_input(std::vector<PageInput>& batch, PageInput next);

// The frame's pixel for a window point, with the frame of `width` × `height` fitted into `bounds` and
// centred; `clamp` limits it to the frame. Used for page points and for the capture's marks.
std::optional<ui::Point> frame_pixel(ui::Point window_point, float width, float height,
                                     const ui::Bounds& bounds, bool clamp);

}  // namespace tolvane_board::preview_view
