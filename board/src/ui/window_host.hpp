#pragma once

// The board's one window on Qt: a canvas widget (OpenGL-backed where the machine offers OpenGL, raster
// otherwise) that paints the layer's Window, turns Qt's pointer, wheel, drag-and-drop and resize events
// into the Window's, follows the screen's scale factor, and shows the cursor the frame asks for. It also
// runs the app's foreground work from Qt's event loop.
//
// Needs a QApplication. Views never see any of this.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/entity.hpp"
#include "ui/geometry.hpp"
#include "ui/platform.hpp"
#include "ui/style.hpp"
#include "ui/window.hpp"

class QEvent;
class QWidget;

namespace tolvane_board::ui {

// Runs the app's posted tasks as soon as Qt's event loop gets to them, and its timers at their deadlines.
// One per app; it lets go of the app when destroyed.
class QtAppDriver {
  public:
    explicit QtAppDriver(App& app);
    ~QtAppDriver();
    QtAppDriver(const QtAppDriver&) = delete;
    QtAppDriver& operator=(const QtAppDriver&) = delete;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

class WindowHost {
  public:
    static constexpr Size DEFAULT_SIZE{1280, 800};

    // Set TOLVANE_UI_RASTER=1 to paint without OpenGL even where it is available.
    WindowHost(App& app, std::string title, Size size = DEFAULT_SIZE);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    Window& window();
    // Shows the window centred on its screen.
    void show();
    void set_title(const std::string& title);
    // The application's menus; choosing an item sends its action to the focused element, as a key would.
    void set_menu_bar(const MenuModel& model);
    bool gpu_backed() const;
    std::size_t frames_painted() const;

    // Sees every event the canvas gets before the layer handles it; returning true takes it. For the
    // keymap and the input method, which live beside the pointer.
    void set_event_filter(std::function<bool(QEvent&)> filter);

    QWidget& widget();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Qt's cursor shape for the layer's cursor (as an int, so this header needs no Qt).
int qt_cursor_shape(Cursor cursor);

// Whether an OpenGL renderer's name (GL_RENDERER) is one that rasterises on the processor, which the
// window doesn't take for a GPU.
bool software_renderer(std::string_view renderer);

}  // namespace tolvane_board::ui
