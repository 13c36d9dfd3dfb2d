#pragma once
// The live preview pane's state: the workspace and page it shows, the address bar, the newest frame of
// the page's screencast, the spot being marked on a frozen frame, and the two threads behind it. The frame
// thread decodes the page's frames and follows where its main frame goes; the page thread hands the
// user's input to the page. Both report through one channel of `PreviewEvent`s; dropping the view ends
// them, and with them that channel.
//
//     auto [view, events] = PreviewView::start(workspace, page, address, input, focus);
//     view.send(PageInput{PageInput::Navigate{"http://127.0.0.1:3000/"}});

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "input/text_input.hpp"
#include "preview/browser/connection.hpp"
#include "preview/browser/page.hpp"
#include "preview/workspace.hpp"
#include "ui/entity.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/image.hpp"

namespace tolvane_board::preview_view {

using tolvane::preview::Workspace;
using tolvane::preview::browser::Channel;
using tolvane::preview::browser::MouseButton;
using tolvane::preview::browser::Page;

// move (0), press (1), release (2)
enum class MouseKind : std::uint8_t { Move, Press, Release };

// The page's frames are streamed at most this large, in device pixels.
inline constexpr std::uint32_t FRAME_WIDTH = 1600;
inline constexpr std::uint32_t FRAME_HEIGHT = 1200;

struct PageInput {
    struct Mouse {
        MouseKind kind = MouseKind::Move;
        ui::Point point;  // in the page's CSS pixels
        MouseButton button = MouseButton::None;
        std::uint32_t clicks = 0;
        std::uint32_t modifiers = 0;  // Alt 1, Control 2, Command 4, Shift 8
    };
    struct Scroll {
        ui::Point point;
        ui::Point delta;
    };
    struct Key {
        std::string key;
        std::uint32_t modifiers = 0;
    };
    struct Text {
        std::string text;
    };
    struct Resize {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct Navigate {
        std::string address;
    };
    struct Reload {};
    std::variant<Mouse, Scroll, Key, Text, Resize, Navigate, Reload> value;
};

struct PreviewEvent {
    struct Frame {
        ui::Image image;
    };
    struct Navigated {
        std::string address;
    };
    struct Problem {
        std::string text;
    };
    std::variant<Frame, Navigated, Problem> value;
};

using Events = Channel<PreviewEvent>::Receiver;

// A spot being marked on a frozen frame: the region dragged so far, in the frame's pixels.
struct Marking {
    ui::Image frozen;
    std::optional<ui::Point> start;
    std::optional<ui::Point> end;
    bool dragging = false;
    // A drag at least this long in both directions marks a region; a shorter one a spot.
    static constexpr float REGION = 8;
    bool is_region() const;
};

class PreviewView {
  public:
    struct Started;
    // Starts the frame and page threads on the shared page.
    static Started start(Workspace workspace, std::shared_ptr<Page> page, std::string address,
                         ui::Entity<input::TextInput> address_input, ui::FocusHandle focus);

    PreviewView(PreviewView&&) noexcept;
    PreviewView& operator=(PreviewView&&) noexcept;
    ~PreviewView();

    Workspace workspace;
    std::string address;
    ui::Entity<input::TextInput> address_input;
    std::optional<ui::Image> frame;
    std::optional<Marking> marking;
    ui::FocusHandle focus;
    std::shared_ptr<Page> page;
    // Where the pane drew the page's image box last, in window coordinates.
    std::optional<ui::Bounds> pane;
    // The button pressed inside the page and not yet released, and the last point inside the page.
    std::optional<MouseButton> held;
    std::optional<ui::Point> last_point;

    // Hands an input to the page thread; false once that thread has ended.
    bool send(PageInput input);
    // The page point under a window point, or none outside the page's image (fitted into the pane and
    // centred).
    std::optional<ui::Point> page_point(ui::Point window_point) const;
    // While a spot is marked: a press starts the region at the point, moves drag its end, a release ends
    // the drag.
    void capture_mouse(MouseKind kind, ui::Point window_point);
    // Keeps the thread that hands the view's events on; it is joined once the view's threads are gone.
    void keep_pump(std::thread pump);

  private:
    struct Runtime;
    PreviewView(Workspace workspace, ui::FocusHandle focus);
    std::optional<ui::Point> image_point(ui::Point window_point, bool clamp) const;
    std::unique_ptr<Runtime> runtime_;
};

struct PreviewView::Started {
    PreviewView view;
    Events events;
};

}  // namespace tolvane_board::preview_view
