#include "preview_view/preview_view.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <unordered_map>

#include "telemetry.hpp"
#include "ui/codec.hpp"

namespace tolvane_board::preview_view {

namespace tt = tolvane::telemetry;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view TARGET = "tolvane_board::preview_view";
// How often the board's event task looks whether the view is gone while no event comes.
constexpr auto PUMP_WAKE = 50ms;

using Frames = Pipe<std::string>;
using Inputs = Pipe<PageInput>;
using Reports = Pipe<PreviewEvent>;

// Joins the threads of closed previews away from the UI thread: a page operation in progress may take
// its full time limit before the thread it runs on sees that its view is gone. At exit every thread
// handed over is joined.
class Reaper {
  public:
    static Reaper& get() {
        static Reaper reaper;
        return reaper;
    }
    void take(std::thread thread) {
        if (!thread.joinable()) return;
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(thread));
        changed_.notify_all();
    }
    ~Reaper() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
    }

  private:
    Reaper()
        : worker_([this] {
              std::unique_lock guard(lock_);
              for (;;) {
                  changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
                  if (queue_.empty()) return;
                  auto thread = std::move(queue_.front());
                  queue_.pop_front();
                  guard.unlock();
                  thread.join();
                  guard.lock();
              }
          }) {}
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::thread> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

// Which view last started the screencast of each page. The registry hands one page to every preview of
// a workspace, so a closed view's thread, ending late, must not stop the screencast of the view that
// replaced it.
class Screencasts {
  public:
    static Screencasts& get() {
        static Screencasts screencasts;
        return screencasts;
    }
    void own(const Page* page, std::uint64_t view) {
        std::lock_guard guard(lock_);
        owners_[page] = view;
    }
    // Stops the page's screencast when this view still owns it.
    void stop(Page& page, std::uint64_t view) {
        std::lock_guard guard(lock_);
        auto found = owners_.find(&page);
        if (found == owners_.end() || found->second != view) return;
        owners_.erase(found);
        page.stop_screencast();
    }

  private:
    std::mutex lock_;
    std::unordered_map<const Page*, std::uint64_t> owners_;
};

std::atomic<std::uint64_t> next_view{1};

tolvane::preview::browser::MouseKind browser_kind(MouseKind kind) {
    using K = tolvane::preview::browser::MouseKind;
    switch (kind) {
        case MouseKind::Move:
            return K::Moved;
        case MouseKind::Press:
            return K::Pressed;
        case MouseKind::Release:
            return K::Released;
    }
    return K::Moved;
}

// Half away from zero, as the screencast's largest frame is reckoned.
std::uint32_t rounded(double v) {
    return static_cast<std::uint32_t>(std::max(0.0, std::round(v)));
}

// One input applied to the page; the error text of a failed operation.
std::expected<void, std::string> apply(Page& page, const PageInput& input, const Frames::Sender& frames,
                                       std::uint64_t view) {
    auto text = [](auto&& done) -> std::expected<void, std::string> {
        if (!done) return std::unexpected(done.error().text());
        return {};
    };
    return std::visit(
        [&](const auto& in) -> std::expected<void, std::string> {
            using T = std::decay_t<decltype(in)>;
            if constexpr (std::is_same_v<T, PageInput::Mouse>) {
                return text(
                    page.mouse(browser_kind(in.kind), in.button, in.clicks, in.modifiers, in.x, in.y));
            } else if constexpr (std::is_same_v<T, PageInput::Scroll>) {
                return text(page.scroll(in.x, in.y, in.dx, in.dy));
            } else if constexpr (std::is_same_v<T, PageInput::Key>) {
                return text(page.press_key(in.key, in.modifiers));
            } else if constexpr (std::is_same_v<T, PageInput::Text>) {
                return text(page.insert_text(in.text));
            } else if constexpr (std::is_same_v<T, PageInput::Resize>) {
                if (auto sized = page.set_size(in.width, in.height); !sized)
                    return std::unexpected(sized.error().text());
                Screencasts::get().own(&page, view);
                // Frames no larger than the pane shows them at the window's scale.
                return text(page.start_screencast(
                    rounded(double(in.scale) * in.width), rounded(double(in.scale) * in.height),
                    [frames](std::string bytes) { (void)frames.send(std::move(bytes)); }));
            } else if constexpr (std::is_same_v<T, PageInput::Navigate>) {
                return text(page.navigate(in.address));
            } else {
                return text(page.reload());
            }
        },
        input.value);
}

// The input thread: applies the inputs in batches and follows the page's address, until the view is gone.
void apply_input(std::shared_ptr<Page> page, Inputs::Receiver inputs, Frames::Sender frames,
                 Reports::Sender events, std::uint64_t view) {
    std::string last_url;
    bool stopped = false;
    while (!stopped) {
        auto first = inputs.receive_until(std::chrono::steady_clock::now() +
                                          std::chrono::milliseconds(ADDRESS_EVERY_MS));
        if (!first && inputs.closed()) break;
        if (first) {
            std::vector<PageInput> batch{std::move(*first)};
            while (auto more = inputs.try_receive()) queue_input(batch, std::move(*more));
            for (const auto& input : batch) {
                auto done = apply(*page, input, frames, view);
                if (done) continue;
                if (!events.send(PreviewEvent{PreviewEvent::Failed{std::move(done.error())}})) {
                    stopped = true;
                    break;
                }
            }
            if (stopped) break;
        }
        // A browser that went away sends nothing more; the pane is told once, and this thread ends.
        if (page->is_closed()) {
            (void)events.send(PreviewEvent{PreviewEvent::Ended{std::string(BROWSER_ENDED)}});
            break;
        }
        if (auto address = page->url(); address && *address != last_url) {
            last_url = *address;
            (void)events.send(PreviewEvent{PreviewEvent::Url{*address}});
        }
    }
    Screencasts::get().stop(*page, view);
}

// The frame thread: decodes the newest frame that came and hands it to the UI, until no more can come.
void decode_frames(Frames::Receiver frames, Reports::Sender events) {
    for (;;) {
        auto bytes = frames.receive();
        if (!bytes) return;
        // Only the newest of the frames that piled up is worth decoding.
        while (auto newer = frames.try_receive()) bytes = std::move(newer);
        auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        auto pixels = ui::codec::decode_jpeg(data);
        if (!pixels || pixels->width == 0 || pixels->height == 0 ||
            pixels->pixels.size() < std::size_t(pixels->width) * pixels->height * 4)
            continue;
        auto image = ui::Image::from_bgra(pixels->pixels, pixels->width, pixels->height);
        if (!image) continue;
        if (!events.send(PreviewEvent{PreviewEvent::Frame{std::move(*image)}})) return;
    }
}

// One character (one Unicode scalar value) exactly.
bool one_character(std::string_view text) {
    if (text.empty()) return false;
    utf8proc_int32_t c = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &c);
    return n > 0 && static_cast<std::size_t>(n) == text.size();
}

}  // namespace

std::uint32_t modifier_bits(const ui::Modifiers& modifiers) {
    return (modifiers.alt ? ALT : 0) | (modifiers.control ? CONTROL : 0) | (modifiers.super ? COMMAND : 0) |
           (modifiers.shift ? SHIFT : 0);
}

void queue_input(std::vector<PageInput>& batch, PageInput next) {
    auto is_move = [](const PageInput& input) {
        const auto* mouse = std::get_if<PageInput::Mouse>(&input.value);
        return mouse && mouse->kind == MouseKind::Move;
    };
    if (!batch.empty() && is_move(next) && is_move(batch.back())) {
        batch.back() = std::move(next);
    } else {
        batch.push_back(std::move(next));
    }
}

std::optional<PageInput> page_key(const ui::KeyDownEvent& press) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> NAMED{{
        {"enter", "Enter"},
        {"tab", "Tab"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"up", "ArrowUp"},
        {"down", "ArrowDown"},
        {"left", "ArrowLeft"},
        {"right", "ArrowRight"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"space", " "},
    }};
    const auto& stroke = press.keystroke;
    auto modifiers = modifier_bits(stroke.modifiers);
    for (const auto& [name, key] : NAMED)
        if (stroke.key == name) return PageInput{PageInput::Key{modifiers, std::string(key)}};
    const bool held = stroke.modifiers.alt || stroke.modifiers.control || stroke.modifiers.super;
    if (press.typed.empty() || held) {
        if (!one_character(stroke.key)) return std::nullopt;
        return PageInput{PageInput::Key{modifiers, stroke.key}};
    }
    if (one_character(press.typed)) return PageInput{PageInput::Key{modifiers, press.typed}};
    return PageInput{PageInput::Text{press.typed}};
}

std::optional<ui::Point> frame_pixel(ui::Point at, float width, float height, const ui::Bounds& bounds,
                                     bool clamp) {
    if (width <= 0 || height <= 0) return std::nullopt;
    float bw = bounds.size.width, bh = bounds.size.height;
    float s = std::min(bw / width, bh / height);
    if (!(s > 0)) return std::nullopt;
    float x = (at.x - bounds.origin.x - (bw - width * s) / 2) / s;
    float y = (at.y - bounds.origin.y - (bh - height * s) / 2) / s;
    if (clamp) return ui::Point{std::clamp(x, 0.0f, width), std::clamp(y, 0.0f, height)};
    if (!(x >= 0 && x < width && y >= 0 && y < height)) return std::nullopt;
    return ui::Point{x, y};
}

struct PreviewView::Threads {
    std::thread input;
    std::thread frames;
    std::thread pump;
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);

    ~Threads() {
        // The event task only hands events on; it looks at `dropped` often, so it ends at once and
        // nothing reaches the board from here on.
        dropped->store(true);
        if (pump.joinable()) pump.join();
        // The input thread sees its channel closed when it next waits; it and the frame thread may still
        // be inside a page operation, so they are joined elsewhere.
        Reaper::get().take(std::move(input));
        Reaper::get().take(std::move(frames));
    }
};

PreviewView::PreviewView(Workspace workspace_in, ui::FocusHandle focus_in)
    : workspace(std::move(workspace_in)), focus(std::move(focus_in)) {}
PreviewView::PreviewView(PreviewView&&) noexcept = default;
PreviewView& PreviewView::operator=(PreviewView&&) noexcept = default;

PreviewView::~PreviewView() {
    // Closing the input channel ends the input thread; with it and the screencast's callback gone the
    // frame channel closes and the frame thread ends; the event channel closes after both.
    inputs_.reset();
    threads_.reset();
}

PreviewView PreviewView::start(Workspace workspace, std::shared_ptr<Page> page, std::string url,
                               ui::Entity<input::TextInput> address, ui::FocusHandle focus) {
    PreviewView view(std::move(workspace), std::move(focus));
    view.url = std::move(url);
    view.address = std::move(address);
    view.page = page;
    auto [report, events] = Reports::make();
    auto [frame_sender, frames] = Frames::make();
    auto [input_sender, inputs] = Inputs::make();
    view.events = std::move(events);
    view.threads_ = std::make_unique<Threads>();
    auto id = next_view.fetch_add(1);
    view.threads_->frames = std::thread(decode_frames, std::move(frames), report);
    view.threads_->input = std::thread(apply_input, std::move(page), std::move(inputs),
                                       std::move(frame_sender), std::move(report), id);
    view.inputs_ = std::move(input_sender);
    (void)view.send(PageInput{PageInput::Resize{START_WIDTH, START_HEIGHT, 1.0f}});
    tt::debug(TARGET, "preview started", {{"url", view.url}});
    return view;
}

bool PreviewView::send(PageInput input) {
    return inputs_ && inputs_->send(std::move(input));
}

void PreviewView::keep_pump(std::thread pump) {
    if (!threads_) {
        if (pump.joinable()) pump.join();
        return;
    }
    threads_->pump = std::move(pump);
}

std::shared_ptr<const std::atomic<bool>> PreviewView::dropped() const {
    if (!threads_) return std::make_shared<const std::atomic<bool>>(true);
    return threads_->dropped;
}

std::optional<PagePoint> PreviewView::page_point(ui::Point window_point) const {
    if (!frame || !*bounds) return std::nullopt;
    float fw = frame->size().width, fh = frame->size().height;
    auto pixel = frame_pixel(window_point, fw, fh, **bounds, false);
    if (!pixel) return std::nullopt;
    // The frame's pixels carry the browser's device scale; the page's viewport is what was sent.
    return PagePoint{double(size->first) / fw * pixel->x, double(size->second) / fh * pixel->y};
}

void PreviewView::capture_mouse(MouseKind kind, ui::Point window_point) {
    if (!capture || !*bounds) return;
    float w = capture->image.size().width, h = capture->image.size().height;
    if (w <= 0 || h <= 0) return;
    auto clamped = *frame_pixel(window_point, w, h, **bounds, true);
    switch (kind) {
        case MouseKind::Press:
            capture->dragging = true;
            capture->start = capture->current = clamped;
            break;
        case MouseKind::Move:
            if (capture->dragging) capture->current = clamped;
            break;
        case MouseKind::Release: {
            bool dragged = std::exchange(capture->dragging, false);
            auto& a = capture->start;
            if (dragged && std::abs(clamped.x - a.x) >= Capture::REGION &&
                std::abs(clamped.y - a.y) >= Capture::REGION) {
                capture->region = Capture::Rect{std::min(a.x, clamped.x), std::min(a.y, clamped.y),
                                                std::abs(clamped.x - a.x), std::abs(clamped.y - a.y)};
            } else if (auto inside = frame_pixel(window_point, w, h, **bounds, false)) {
                capture->spot = *inside;
            }
            break;
        }
    }
}

PreviewView::Follower PreviewView::layout_follower() const {
    return [bounds = bounds, size = size, scale = scale, inputs = inputs_.value_or(Inputs::Sender{})](
               ui::Bounds laid_out, float window_scale) -> std::optional<PageInput::Resize> {
        *bounds = laid_out;
        auto width = rounded(laid_out.size.width);
        auto height = rounded(laid_out.size.height);
        if (width < SMALLEST || height < SMALLEST) return std::nullopt;
        if (std::pair{width, height} == *size && window_scale == *scale) return std::nullopt;
        PageInput::Resize resize{width, height, window_scale};
        *size = {width, height};
        *scale = window_scale;
        (void)inputs.send(PageInput{resize});
        return resize;
    };
}

}  // namespace tolvane_board::preview_view
