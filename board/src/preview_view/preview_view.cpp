#include "preview_view/preview_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <span>

#include "telemetry.hpp"

namespace tolvane_board::preview_view {

namespace browser = tolvane::preview::browser;
namespace tt = tolvane::telemetry;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view TARGET = "tolvane_board::preview_view";
// How often the threads look whether the view is gone while nothing comes.
constexpr auto WAKE = 50ms;

// The page's viewport in CSS pixels, as last learnt; zero while unknown.
struct Viewport {
    std::atomic<float> width{0};
    std::atomic<float> height{0};
};

browser::MouseKind devtools_kind(MouseKind kind) {
    switch (kind) {
        case MouseKind::Move:
            return browser::MouseKind::Moved;
        case MouseKind::Press:
            return browser::MouseKind::Pressed;
        case MouseKind::Release:
            return browser::MouseKind::Released;
    }
    return browser::MouseKind::Moved;
}

void learn_viewport(Page& page, Viewport& viewport) {
    auto size = page.evaluate("[window.innerWidth, window.innerHeight]");
    if (!size || !size->is_array() || size->size() != 2 || !(*size)[0].is_number() || !(*size)[1].is_number())
        return;
    viewport.width = (*size)[0].get<float>();
    viewport.height = (*size)[1].get<float>();
}

}  // namespace

bool Marking::is_region() const {
    if (!start || !end) return false;
    return std::abs(end->x - start->x) >= REGION && std::abs(end->y - start->y) >= REGION;
}

struct PreviewView::Runtime {
    std::shared_ptr<Page> page;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Viewport> viewport = std::make_shared<Viewport>();
    std::unique_ptr<Channel<PageInput>::Sender> input;
    std::optional<std::uint64_t> navigation_listener;
    std::thread frames;
    std::thread pages;
    std::thread pump;

    ~Runtime() {
        stop->store(true);
        input.reset();
        if (navigation_listener) page->connection()->unlisten(*navigation_listener);
        page->stop_screencast();
        if (frames.joinable()) frames.join();
        if (pages.joinable()) pages.join();
        // The threads held the only senders of the events, so the pump sees the channel end.
        if (pump.joinable()) pump.join();
    }
};

PreviewView::PreviewView(Workspace workspace_in, ui::FocusHandle focus_in)
    : workspace(std::move(workspace_in)), focus(std::move(focus_in)) {}
PreviewView::~PreviewView() = default;
PreviewView::PreviewView(PreviewView&&) noexcept = default;
PreviewView& PreviewView::operator=(PreviewView&&) noexcept = default;

PreviewView::Started PreviewView::start(Workspace workspace, std::shared_ptr<Page> page, std::string address,
                                        ui::Entity<input::TextInput> address_input, ui::FocusHandle focus) {
    PreviewView view(std::move(workspace), std::move(focus));
    view.address = std::move(address);
    view.address_input = std::move(address_input);
    view.page = page;
    view.runtime_ = std::make_unique<Runtime>();
    auto& runtime = *view.runtime_;
    runtime.page = page;

    auto [events_sender, events] = Channel<PreviewEvent>::make();
    std::shared_ptr<Channel<PreviewEvent>::Sender> report(std::move(events_sender));
    auto [input_sender, inputs] = Channel<PageInput>::make();
    runtime.input = std::move(input_sender);

    // Where the main frame goes, heard on the page's own session (the registry keeps the page's
    // navigation stream for its sign-ins).
    auto [nav_sender, navigations] = Channel<std::string>::make();
    std::shared_ptr<Channel<std::string>::Sender> navigated(std::move(nav_sender));
    runtime.navigation_listener = page->connection()->listen(
        page->session(),
        [navigated, target = page->target()](const std::string& method, const browser::Json& params) {
            if (!params.is_object()) return;
            if (method == "Page.frameNavigated") {
                auto frame = params.find("frame");
                if (frame == params.end() || !frame->is_object()) return;
                auto parent = frame->find("parentId");
                if (parent != frame->end() && !parent->is_null()) return;
                auto url = frame->find("url");
                if (url != frame->end() && url->is_string()) navigated->send(url->get<std::string>());
            } else if (method == "Page.navigatedWithinDocument") {
                auto id = params.find("frameId");
                auto url = params.find("url");
                if (id == params.end() || !id->is_string() || id->get<std::string>() != target) return;
                if (url != params.end() && url->is_string()) navigated->send(url->get<std::string>());
            }
        });

    runtime.frames = std::thread([page, report, stop = runtime.stop, viewport = runtime.viewport,
                                  navigations = std::move(navigations)]() mutable {
        tt::set_thread_name("preview-frames");
        learn_viewport(*page, *viewport);
        auto [frame_sender, frames] = Channel<std::string>::make();
        std::shared_ptr<Channel<std::string>::Sender> to(std::move(frame_sender));
        if (auto started = page->start_screencast(FRAME_WIDTH, FRAME_HEIGHT,
                                                  [to](std::string bytes) { to->send(std::move(bytes)); });
            !started) {
            report->send(PreviewEvent{PreviewEvent::Problem{started.error().text()}});
        }
        to.reset();
        while (!stop->load()) {
            auto bytes = frames.receive_until(std::chrono::steady_clock::now() + WAKE);
            // Only the newest of the frames that piled up is worth decoding.
            while (auto newer = frames.try_receive()) bytes = std::move(newer);
            if (bytes && !stop->load()) {
                auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
                if (auto image = ui::Image::decode(data)) {
                    report->send(PreviewEvent{PreviewEvent::Frame{std::move(*image)}});
                } else {
                    report->send(PreviewEvent{PreviewEvent::Problem{
                        fmt::format("A frame of the preview can't be shown: {}", image.error().text())}});
                }
            }
            while (auto address = navigations.try_receive()) {
                report->send(PreviewEvent{PreviewEvent::Navigated{std::move(*address)}});
            }
        }
    });

    runtime.pages = std::thread([page, report, stop = runtime.stop, viewport = runtime.viewport,
                                 inputs = std::move(inputs)]() mutable {
        tt::set_thread_name("preview-input");
        while (!stop->load()) {
            auto next = inputs.receive_until(std::chrono::steady_clock::now() + WAKE);
            if (!next) {
                if (inputs.ended()) return;
                continue;
            }
            std::visit(
                [&](auto& input) {
                    using T = std::decay_t<decltype(input)>;
                    if constexpr (std::is_same_v<T, PageInput::Mouse>) {
                        (void)page->mouse(devtools_kind(input.kind), input.button, input.clicks,
                                          input.modifiers, input.point.x, input.point.y);
                    } else if constexpr (std::is_same_v<T, PageInput::Scroll>) {
                        (void)page->scroll(input.point.x, input.point.y, input.delta.x, input.delta.y);
                    } else if constexpr (std::is_same_v<T, PageInput::Key>) {
                        (void)page->press_key(input.key, input.modifiers);
                    } else if constexpr (std::is_same_v<T, PageInput::Text>) {
                        // What is typed may be a password: it goes to the page and nowhere else.
                        (void)page->insert_text(input.text);
                    } else if constexpr (std::is_same_v<T, PageInput::Resize>) {
                        if (page->set_size(input.width, input.height)) learn_viewport(*page, *viewport);
                    } else if constexpr (std::is_same_v<T, PageInput::Navigate>) {
                        if (auto gone = page->navigate(input.address); !gone) {
                            tt::info(TARGET, "the preview couldn't navigate",
                                     {{"error", gone.error().text()}});
                            report->send(PreviewEvent{PreviewEvent::Problem{gone.error().text()}});
                        }
                    } else if constexpr (std::is_same_v<T, PageInput::Reload>) {
                        if (auto done = page->reload(); !done)
                            report->send(PreviewEvent{PreviewEvent::Problem{done.error().text()}});
                    }
                },
                next->value);
        }
    });

    return Started{std::move(view), std::move(events)};
}

bool PreviewView::send(PageInput input) {
    if (!runtime_ || !runtime_->input || !runtime_->pages.joinable()) return false;
    runtime_->input->send(std::move(input));
    return true;
}

void PreviewView::keep_pump(std::thread pump) {
    if (!runtime_) {
        if (pump.joinable()) pump.join();
        return;
    }
    runtime_->pump = std::move(pump);
}

namespace {

std::optional<ui::Point> point_in(const ui::Image& image, const ui::Bounds& pane, ui::Point window_point,
                                  bool clamp) {
    auto fitted = ui::fit_image(image.size(), pane, ui::ObjectFit::Contain);
    if (fitted.size.width <= 0 || fitted.size.height <= 0) return std::nullopt;
    if (!clamp && !(window_point.x >= fitted.left() && window_point.x < fitted.right() &&
                    window_point.y >= fitted.top() && window_point.y < fitted.bottom()))
        return std::nullopt;
    float x = std::clamp(window_point.x, fitted.left(), fitted.right()) - fitted.left();
    float y = std::clamp(window_point.y, fitted.top(), fitted.bottom()) - fitted.top();
    return ui::Point{x * image.size().width / fitted.size.width,
                     y * image.size().height / fitted.size.height};
}

}  // namespace

std::optional<ui::Point> PreviewView::image_point(ui::Point window_point, bool clamp) const {
    const ui::Image* image = marking ? &marking->frozen : frame ? &*frame : nullptr;
    if (!image || !pane) return std::nullopt;
    return point_in(*image, *pane, window_point, clamp);
}

std::optional<ui::Point> PreviewView::page_point(ui::Point window_point) const {
    if (!frame || !pane) return std::nullopt;
    auto at = point_in(*frame, *pane, window_point, false);
    if (!at) return std::nullopt;
    float width = runtime_ ? runtime_->viewport->width.load() : 0;
    float height = runtime_ ? runtime_->viewport->height.load() : 0;
    // Until the viewport is known, the frame's pixels are taken at the browser's scale.
    float scale = page && page->scale() > 0 ? page->scale() : 1;
    float sx = width > 0 ? width / frame->size().width : 1 / scale;
    float sy = height > 0 ? height / frame->size().height : 1 / scale;
    return ui::Point{at->x * sx, at->y * sy};
}

void PreviewView::capture_mouse(MouseKind kind, ui::Point window_point) {
    if (!marking) return;
    auto at = image_point(window_point, kind != MouseKind::Press);
    switch (kind) {
        case MouseKind::Press:
            if (!at) return;
            marking->start = at;
            marking->end = at;
            marking->dragging = true;
            break;
        case MouseKind::Move:
            if (marking->dragging && at) marking->end = at;
            break;
        case MouseKind::Release:
            if (marking->dragging && at) marking->end = at;
            marking->dragging = false;
            break;
    }
}

}  // namespace tolvane_board::preview_view
