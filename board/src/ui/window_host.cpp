#include "ui/window_host.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenuBar>
#include <QMetaObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QObject>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#ifdef TOLVANE_UI_OPENGL
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#endif

#include "ui/paint.hpp"
#include "ui/render.hpp"

namespace tolvane_board::ui {

// ---- The app's foreground work on Qt's event loop ----

struct QtAppDriver::Impl {
    App& app;
    QObject receiver;
    QTimer timer;
    std::atomic<bool> posted{false};

    explicit Impl(App& a) : app(a) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &receiver, [this] { run(); });
        // Called from whichever thread posts: one queued call at a time is enough, it runs everything ready.
        app.foreground().set_waker([this] {
            if (!posted.exchange(true)) {
                QMetaObject::invokeMethod(
                    &receiver,
                    [this] {
                        posted = false;
                        run();
                    },
                    Qt::QueuedConnection);
            }
        });
        if (app.foreground().has_ready() || app.foreground().next_deadline()) {
            QMetaObject::invokeMethod(
                &receiver, [this] { run(); }, Qt::QueuedConnection);
        }
    }
    ~Impl() { app.foreground().set_waker({}); }

    void run() {
        app.foreground().run_ready();
        if (auto deadline = app.foreground().next_deadline()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - app.now()).count();
            timer.start(static_cast<int>(std::clamp<long long>(wait, 0, 24 * 3600 * 1000)));
        } else {
            timer.stop();
        }
    }
};

QtAppDriver::QtAppDriver(App& app) : impl_(std::make_unique<Impl>(app)) {}
QtAppDriver::~QtAppDriver() = default;

// ---- Translating Qt's input ----

namespace {

std::optional<MouseButton> button_of(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return MouseButton::Left;
        case Qt::RightButton:
            return MouseButton::Right;
        case Qt::MiddleButton:
            return MouseButton::Middle;
        case Qt::BackButton:
            return MouseButton::Back;
        case Qt::ForwardButton:
            return MouseButton::Forward;
        default:
            return std::nullopt;
    }
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
    return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ShiftModifier),
            m.testFlag(Qt::MetaModifier)};
}

Point point_of(QPointF p) {
    return {static_cast<float>(p.x()), static_cast<float>(p.y())};
}

// Local files among dragged URLs; anything else is not a path and is left out.
std::vector<std::filesystem::path> paths_of(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    }
    return paths;
}

// Wheels without pixel deltas turn in notches of 15 degrees (120 in Qt's eighths of a degree); each
// scrolls three lines.
constexpr float LINES_PER_NOTCH = 3;

}  // namespace

bool software_renderer(std::string_view renderer) {
    for (std::string_view name : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR ", "swrast"}) {
        if (renderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

namespace {

#ifdef TOLVANE_UI_OPENGL
#ifdef __linux__
// A DRM device node: a GPU the kernel drives, which a hardware OpenGL driver would use.
bool graphics_device_present() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card")) return true;
    }
    return false;
}
#endif

bool opengl_wanted() {
    if (const char* raster = std::getenv("TOLVANE_UI_RASTER"); raster && std::string_view(raster) == "1")
        return false;
#ifdef __linux__
    // Without a graphics device the only OpenGL is a software one; even asking it loads it for good.
    if (!graphics_device_present()) return false;
#endif
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    // A renderer that rasterises on the processor is no GPU: it paints no faster than the raster window
    // and holds a compiler, its buffers and a thread per core (about 100 MB at rest) for the frame it
    // only copies.
    bool software = true;
    if (QOpenGLFunctions* gl = context.functions()) {
        const auto* renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
        software = !renderer || software_renderer(renderer);
    }
    context.doneCurrent();
    return !software;
}
#endif

}  // namespace

int qt_cursor_shape(Cursor cursor) {
    switch (cursor) {
        case Cursor::Arrow:
            return Qt::ArrowCursor;
        case Cursor::PointingHand:
            return Qt::PointingHandCursor;
        case Cursor::IBeam:
            return Qt::IBeamCursor;
        case Cursor::Crosshair:
            return Qt::CrossCursor;
        case Cursor::OpenHand:
            return Qt::OpenHandCursor;
        case Cursor::ClosedHand:
            return Qt::ClosedHandCursor;
        case Cursor::NotAllowed:
            return Qt::ForbiddenCursor;
        case Cursor::ResizeLeftRight:
        case Cursor::ResizeColumn:
            return Qt::SizeHorCursor;
        case Cursor::ResizeUpDown:
        case Cursor::ResizeRow:
            return Qt::SizeVerCursor;
        case Cursor::Move:
            return Qt::SizeAllCursor;
    }
    return Qt::ArrowCursor;
}

// ---- The window ----

struct WindowHost::Impl {
    App& app;
    QtAppDriver driver;
    Window window;
    std::unique_ptr<QWidget> widget;
    bool gpu = false;
    std::function<bool(QEvent&)> filter;
    FrameBuffer buffer;
    std::optional<Cursor> shown_cursor;
    // The application's menu bar: parentless, so the Mac shows it as the global one.
    std::unique_ptr<QMenuBar> menu_bar;

    Impl(App& a, Size size) : app(a), driver(a), window(a, size) {}

    void check_scale() {
        const auto scale = static_cast<float>(widget->devicePixelRatioF());
        if (scale != window.scale()) window.set_scale(scale);
    }

    void update_cursor() {
        Cursor c = window.cursor();
        if (shown_cursor == c) return;
        shown_cursor = c;
        widget->setCursor(QCursor(static_cast<Qt::CursorShape>(qt_cursor_shape(c))));
    }

    // After input: what it changed shows in the next frame; the cursor follows at once.
    void after_input() { update_cursor(); }

    void paint(QPainter& target) {
        check_scale();
        window.draw_if_needed();
        // The frame is painted at device pixels, as the painter expects, then put on the widget.
        const float scale = window.scale();
        const int w = static_cast<int>(std::ceil(window.size().width * scale));
        const int h = static_cast<int>(std::ceil(window.size().height * scale));
        if (w <= 0 || h <= 0) return;
        target.drawImage(QPointF(0, 0), window.paint_into(buffer, w, h));
        update_cursor();
    }
};

namespace {

// The input side of the canvas, shared by the raster and OpenGL widgets.
template <typename Base>
class CanvasInput : public Base {
  public:
    explicit CanvasInput(WindowHost::Impl& host) : host_(host) {
        this->setMouseTracking(true);
        this->setAcceptDrops(true);
        this->setFocusPolicy(Qt::StrongFocus);
        this->setAttribute(Qt::WA_InputMethodEnabled);
        this->setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    bool event(QEvent* e) override {
        if (host_.filter && host_.filter(*e)) return true;
        if (e->type() == QEvent::ScreenChangeInternal) host_.check_scale();
        return Base::event(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (auto b = button_of(e->button()))
            host_.window.mouse_down(point_of(e->position()), *b, modifiers_of(e->modifiers()));
        host_.after_input();
    }
    // The layer counts clicks itself; Qt's double click is one more press.
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (auto b = button_of(e->button()))
            host_.window.mouse_up(point_of(e->position()), *b, modifiers_of(e->modifiers()));
        host_.after_input();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        host_.window.mouse_move(point_of(e->position()), modifiers_of(e->modifiers()));
        host_.after_input();
    }
    void wheelEvent(QWheelEvent* e) override {
        if (!e->pixelDelta().isNull()) {
            host_.window.scroll_wheel(
                point_of(e->position()),
                {static_cast<float>(e->pixelDelta().x()), static_cast<float>(e->pixelDelta().y())},
                modifiers_of(e->modifiers()));
        } else {
            host_.window.scroll_wheel_lines(point_of(e->position()),
                                            {e->angleDelta().x() / 120.0f * LINES_PER_NOTCH,
                                             e->angleDelta().y() / 120.0f * LINES_PER_NOTCH},
                                            modifiers_of(e->modifiers()));
        }
        host_.after_input();
        e->accept();
    }
    void leaveEvent(QEvent* e) override {
        host_.window.mouse_left();
        host_.after_input();
        Base::leaveEvent(e);
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        auto paths = paths_of(e->mimeData());
        if (paths.empty()) return e->ignore();
        e->acceptProposedAction();
        host_.window.drag_paths(point_of(e->position()), std::move(paths));
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        auto paths = paths_of(e->mimeData());
        if (paths.empty()) return e->ignore();
        e->acceptProposedAction();
        host_.window.drag_paths(point_of(e->position()), std::move(paths));
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { host_.window.drag_paths_left(); }
    void dropEvent(QDropEvent* e) override {
        auto paths = paths_of(e->mimeData());
        if (paths.empty()) return e->ignore();
        e->acceptProposedAction();
        host_.window.drop_paths(point_of(e->position()), std::move(paths));
    }
    void resizeEvent(QResizeEvent* e) override {
        host_.window.resize({static_cast<float>(e->size().width()), static_cast<float>(e->size().height())});
        Base::resizeEvent(e);
    }

    WindowHost::Impl& host_;
};

class RasterCanvas final : public CanvasInput<QWidget> {
  public:
    using CanvasInput::CanvasInput;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        host_.paint(p);
    }
};

#ifdef TOLVANE_UI_OPENGL
class GlCanvas final : public CanvasInput<QOpenGLWidget> {
  public:
    using CanvasInput::CanvasInput;

  protected:
    void paintGL() override {
        QPainter p(this);
        host_.paint(p);
    }
};
#endif

}  // namespace

WindowHost::WindowHost(App& app, std::string title, Size size) : impl_(std::make_unique<Impl>(app, size)) {
#ifdef TOLVANE_UI_OPENGL
    impl_->gpu = opengl_wanted();
    if (impl_->gpu) impl_->widget = std::make_unique<GlCanvas>(*impl_);
#endif
    if (!impl_->widget) impl_->widget = std::make_unique<RasterCanvas>(*impl_);
    QWidget* w = impl_->widget.get();
    w->setWindowTitle(QString::fromStdString(title));
    w->resize(static_cast<int>(size.width), static_cast<int>(size.height));
    // Many notifications before Qt gets round to painting still make one paint.
    impl_->window.set_frame_requester([w] { w->update(); });
    // Keys, Tab and the input method go to the window's keyboard, never to Qt's focus chain or shortcuts.
    Window* window = &impl_->window;
    attach_keyboard(*w, impl_->window.keyboard(), [window] { window->draw_if_needed(); });
    impl_->check_scale();
}

WindowHost::~WindowHost() {
    impl_->menu_bar.reset();
    // The widget's last events go to a window that still exists.
    impl_->widget.reset();
}

Window& WindowHost::window() {
    return impl_->window;
}

QWidget& WindowHost::widget() {
    return *impl_->widget;
}

void WindowHost::show() {
    QWidget& w = *impl_->widget;
    if (QScreen* screen = w.screen()) {
        QRect area = screen->availableGeometry();
        w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
    }
    w.show();
    impl_->check_scale();
    if (QWindow* handle = w.windowHandle()) {
        Impl* impl = impl_.get();
        QObject::connect(handle, &QWindow::screenChanged, &w, [impl](QScreen*) { impl->check_scale(); });
    }
    impl_->window.refresh();
    // A request made while the widget was hidden went nowhere.
    w.update();
}

void WindowHost::set_menu_bar(const MenuModel& model) {
    if (!impl_->menu_bar) impl_->menu_bar = std::make_unique<QMenuBar>(nullptr);
    install_menu_bar(*impl_->menu_bar, model, app_keys().keymap,
                     [this](const Action& action) { impl_->window.dispatch_action(action); });
}

void WindowHost::set_title(const std::string& title) {
    impl_->widget->setWindowTitle(QString::fromStdString(title));
}

bool WindowHost::gpu_backed() const {
    return impl_->gpu;
}

std::size_t WindowHost::frames_painted() const {
    return impl_->window.frames_painted();
}

void WindowHost::set_event_filter(std::function<bool(QEvent&)> filter) {
    impl_->filter = std::move(filter);
}

}  // namespace tolvane_board::ui
