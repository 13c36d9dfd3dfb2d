#pragma once

// Runs a view in-process without a display, as a test (or a script) drives it: frames rendered into images
// and PNGs, the frame's pressable boxes listed and pressed by id, clicks at points, keystrokes and typed
// text, a fake clock moved by hand, and settling until no UI work is due. The platform's services are
// replaced by in-memory ones for the driver's lifetime.
//
//     TestDriver driver;
//     driver.show(board);
//     ASSERT_TRUE(driver.press("new-task"));
//     driver.type("Write the plan");
//     ASSERT_TRUE(driver.key("enter"));
//     (void)driver.save_png(dir / "board.png");

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/platform.hpp"
#include "ui/render.hpp"
#include "ui/window.hpp"

namespace tolvane_board::ui {

// One pressable box of the last frame.
struct DriverNode {
    std::string id;  // its own id, "name" or "name-N"
    std::string label;
    std::string role;
    Bounds bounds;
    friend bool operator==(const DriverNode&, const DriverNode&) = default;
};

class TestDriver {
  public:
    explicit TestDriver(Size size = DEFAULT_WINDOW_SIZE, float scale = 1);
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    App& app() { return *app_; }
    FakeClock& clock() { return clock_; }
    Window& window() { return *window_; }
    // The stand-ins the view's platform calls reach.
    MemoryClipboard& clipboard();
    RecordingDesktop& desktop();
    ScriptedDialogs& dialogs();
    RecordingWindowCommands& window_commands();

    template <typename V>
    void show(const Entity<V>& view) {
        window_->set_root(view);
        settle();
    }
    void show(std::function<AnyElement(Window&)> render);

    // Runs UI work until none is due and the frame it asked for is drawn. The clock does not move.
    void settle();
    // Moves the fake clock, then settles (timers that came due run).
    void advance(Duration by);

    // The current frame painted at the window's scale factor (or another).
    RenderedFrame render(std::optional<float> scale = std::nullopt);
    [[nodiscard]] std::expected<void, std::string> save_png(const std::filesystem::path& path,
                                                            std::optional<float> scale = std::nullopt);

    std::vector<DriverNode> nodes();
    // The texts the frame shows inside the box with this id (its own id or its path), as painted (a cut
    // text in its cut form, an input's text or placeholder), in paint order; none when the frame has no
    // such box. `text` joins them with newlines.
    std::optional<std::vector<std::string>> texts(std::string_view id);
    std::optional<std::string> text(std::string_view id);
    std::optional<DriverNode> node(std::string_view id);
    // A left click in the middle of the box with this id (its own id or its path of ids); false when the
    // frame has no such pressable box, or its middle lies outside the window.
    [[nodiscard]] bool press(std::string_view id);
    // Presses and releases at a point; `clicks` of 2 or 3 come quickly one after the other.
    void click(Point at, int clicks = 1, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    void move_mouse(Point to);
    // A wheel turn over a point: in pixels (a touchpad's), or in lines (a mouse wheel's).
    void wheel(Point at, Point delta, WheelUnit unit = WheelUnit::Pixels);
    // A keystroke in the keymap's notation ("cmd-k", "shift-tab", "a"), with the text it types. False when
    // nothing took it; a keystroke that does not parse is a programming error in the test.
    bool key(std::string_view keystroke);
    // Text typed into the focused input through the input method, as a keyboard without bindings for it
    // would; false when no input has the focus.
    bool type(std::string_view text);

  private:
    FakeClock clock_;
    std::unique_ptr<App> app_;
    std::unique_ptr<ScopedPlatform> platform_;
    std::unique_ptr<Window> window_;
};

}  // namespace tolvane_board::ui
