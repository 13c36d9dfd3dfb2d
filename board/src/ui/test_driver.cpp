/*
 * Drives a window without a display by feeding it input and running its work until nothing is due.
 * Everything turns on `settle`, which alternates app work, drawing and painting. Input methods
 * settle before acting, so the event meets an up-to-date frame, and again after, so its effects
 * show on return. Queries settle once and then read what the window recorded for that frame.
 */
#include "ui/test_driver.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

#include "ui/fonts.hpp"
#include "ui/paint.hpp"

namespace tolvane_board::ui {

namespace {

// The driver needs Qt for text and painting; a test or script that made no application gets one on the
// offscreen platform.
void ensure_qt() {
    // An application the caller made is kept as it is. Otherwise the platform variable must be set
    // before QApplication is constructed, and a value already in the environment wins.
    if (QCoreApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static QtArguments arguments("tolvane-test-driver");
    new QApplication(arguments.argc(), arguments.argv());  // lives as long as the process
}

// The cast gives null both for an empty service and for one of another type, so either ends in the
// failure below.
template <typename T, typename P>
T& stand_in(const std::shared_ptr<P>& service) {
    auto* t = dynamic_cast<T*>(service.get());
    if (!t) ui_fail("the test driver's platform services were replaced");
    return *t;
}

}  // namespace

TestDriver::TestDriver(Size size, float scale) {
    ensure_qt();
    if (auto fonts = load_fonts(); !fonts) ui_fail(fonts.error().text());
    app_ = std::make_unique<App>(clock_, 2);
    platform_ = std::make_unique<ScopedPlatform>(Platform::fake());
    window_ = std::make_unique<Window>(*app_, size, scale);
    // `texts` and `text` read this record.
    window_->keep_painted_texts(true);
}

TestDriver::~TestDriver() {
    // The window's tree may hold entities of the app, and listeners may hold the platform's stand-ins.
    window_.reset();
    platform_.reset();
    app_.reset();
}

MemoryClipboard& TestDriver::clipboard() {
    return stand_in<MemoryClipboard>(platform().clipboard);
}
RecordingDesktop& TestDriver::desktop() {
    return stand_in<RecordingDesktop>(platform().desktop);
}
ScriptedDialogs& TestDriver::dialogs() {
    return stand_in<ScriptedDialogs>(platform().dialogs);
}
RecordingWindowCommands& TestDriver::window_commands() {
    return stand_in<RecordingWindowCommands>(platform().window);
}

void TestDriver::show(std::function<AnyElement(Window&)> render) {
    window_->set_root(std::move(render));
    settle();
}

// One round may bring on another: work asks for a frame, and painting that frame asks for more
// work. It ends only when a round's work leaves no frame wanted and none drawn but unpainted; 1000
// rounds without that is a failure.
void TestDriver::settle() {
    // A drawn frame is painted too, as a screen would: painting may ask for another frame.
    for (int round = 0; round < 1000; ++round) {
        app_->settle();
        if (window_->frames_painted() >= window_->frames_drawn() && !window_->needs_frame()) return;
        if (window_->needs_frame()) window_->draw_if_needed();
        // The image is thrown away; the painting itself is what counts here.
        render_to_image(window_->size(), 1, [&](Painter& p) { window_->paint(p); });
    }
    ui_fail("the test driver's window keeps asking for frames");
}

// The clock makes the whole jump before any work runs, so that work sees the final time.
void TestDriver::advance(Duration by) {
    clock_.advance(by);
    settle();
}

RenderedFrame TestDriver::render(std::optional<float> scale) {
    settle();
    return render_to_image(window_->size(), scale.value_or(window_->scale()),
                           [&](Painter& p) { window_->paint(p); });
}

std::expected<void, std::string> TestDriver::save_png(const std::filesystem::path& path,
                                                      std::optional<float> scale) {
    return render(scale).save_png(path);
}

std::vector<DriverNode> TestDriver::nodes() {
    settle();
    std::vector<DriverNode> out;
    for (const Pressable& p : window_->pressables()) {
        out.push_back({p.id, p.label.value_or(""), p.role.value_or(""), p.bounds});
    }
    return out;
}

// A text belongs to the box that holds its centre: one from x 90 to 130 is left out of a box
// ending at 100, its centre being 110. A box without texts gives an empty list, not nothing.
std::optional<std::vector<std::string>> TestDriver::texts(std::string_view id) {
    settle();
    Element* box = window_->find(id);
    if (!box) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& painted : window_->painted_texts())
        if (box->bounds().contains(painted.bounds.center())) out.push_back(painted.text);
    return out;
}

std::optional<std::string> TestDriver::text(std::string_view id) {
    auto all = texts(id);
    if (!all) return std::nullopt;
    std::string joined;
    for (const auto& t : *all) {
        if (!joined.empty()) joined += '\n';
        joined += t;
    }
    return joined;
}

// When several boxes answer to the id, the first in the window's list is taken.
std::optional<DriverNode> TestDriver::node(std::string_view id) {
    settle();
    for (const Pressable& p : window_->pressables()) {
        if (p.id == id || p.global_id == id)
            return DriverNode{p.id, p.label.value_or(""), p.role.value_or(""), p.bounds};
    }
    return std::nullopt;
}

bool TestDriver::press(std::string_view id) {
    auto found = node(id);
    if (!found) return false;
    // A box whose middle lies outside the window (scrolled away, below the bottom) can't be pressed
    // there: a click would reach nothing, and the press would pass for one that happened.
    const Point at = found->bounds.center();
    const Size size = window_->size();
    // The right and bottom edges are outside: in a window 800 wide, x 799.5 can be pressed and 800
    // cannot.
    if (at.x < 0 || at.y < 0 || at.x >= size.width || at.y >= size.height) return false;
    click(at);
    return true;
}

// A count below 1 still clicks once. The pairs follow one another with no settling and no clock
// movement between them, so a handler's UI work waits until the last release.
void TestDriver::click(Point at, int clicks, MouseButton button, Modifiers modifiers) {
    settle();
    for (int i = 0; i < std::max(1, clicks); ++i) {
        window_->mouse_down(at, button, modifiers);
        window_->mouse_up(at, button, modifiers);
    }
    settle();
}

void TestDriver::wheel(Point at, Point delta, WheelUnit unit) {
    settle();
    if (unit == WheelUnit::Lines) {
        window_->scroll_wheel_lines(at, delta);
    } else {
        window_->scroll_wheel(at, delta);
    }
    settle();
}

void TestDriver::move_mouse(Point to) {
    settle();
    window_->mouse_move(to);
    settle();
}

// The result is the window's answer to the key itself, taken before the work it set off is run.
bool TestDriver::key(std::string_view keystroke) {
    auto parsed = Keystroke::parse(keystroke);
    if (!parsed) ui_fail(parsed.error().text());
    settle();
    bool taken = window_->key_down(*parsed, parsed->typed_text());
    settle();
    return taken;
}

// The text goes to the input method in one call, without passing through `key_down`.
bool TestDriver::type(std::string_view text) {
    settle();
    if (!window_->keyboard().input_handler()) return false;
    window_->keyboard().input_method().typed(text);
    settle();
    return true;
}

}  // namespace tolvane_board::ui
