// The live preview's commands: opening a page of a running app or of a task's designs in the background,
// showing it in the pane, handing the pane's pointer and address bar to the page, typing the development
// login into it, applying what the page's threads report, and closing it.

#include "board/previews.hpp"

#include <fmt/format.h>

#include "board/board.hpp"
#include "board/key_actions.hpp"
#include "board/task_checks_parts.hpp"
#include "board/viewers.hpp"
#include "notes/composer.hpp"
#include "screenshot_view/selecting.hpp"
#include "telemetry.hpp"
#include "ui/style.hpp"
#include "ui/window.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;
using preview_view::MouseKind;
using preview_view::PageInput;
using preview_view::PreviewEvent;
using preview_view::PreviewView;
using tolvane::preview::Workspace;
using tolvane::preview::browser::MouseButton;

namespace {

constexpr std::string_view TARGET = "tolvane_board::board";

constexpr ui::Color SURFACE = ui::Color::rgb(0x2f343e);
constexpr ui::Color BORDER = ui::Color::rgb(0x363c46);
constexpr ui::Color PAGE_BG = ui::Color::rgb(0x282c33);
constexpr ui::Color MUTED = ui::Color::rgb(0x878a98);
constexpr ui::Color SECONDARY = ui::Color::rgb(0xa9afbc);
constexpr ui::Color AMBER = ui::Color::rgb(0xdec184);
constexpr ui::Color GREEN = ui::Color::rgb(0xa1c181);
constexpr ui::Color FOCUS = ui::Color::rgb(0x74ade8);

// Pixels a wheel's line counts for on the page.
constexpr double PAGE_LINE = 40;

// The development login's username for the preview's workspace, when one is set.
std::optional<std::string> login_name(const Board& board, const Workspace& workspace) {
    if (const auto* main = std::get_if<Workspace::Main>(&workspace.value)) {
        auto login = board.services.engine->dev_login(main->id);
        if (login && !login->username.empty()) return login->username;
        return std::nullopt;
    }
    if (!board.snapshot || !board.snapshot->detail) return std::nullopt;
    auto login =
        board.services.engine->task_login(board.snapshot->detail->project, board.snapshot->detail->id);
    if (login && *login && !(*login)->username.empty()) return (*login)->username;
    return std::nullopt;
}

}  // namespace

std::uint32_t page_modifiers(const ui::Modifiers& modifiers) {
    return preview_view::modifier_bits(modifiers);
}

MouseButton page_button(ui::MouseButton button) {
    switch (button) {
        case ui::MouseButton::Left:
            return MouseButton::Left;
        case ui::MouseButton::Middle:
            return MouseButton::Middle;
        case ui::MouseButton::Right:
            return MouseButton::Right;
        default:
            return MouseButton::None;
    }
}

void Board::open_preview_in(Workspace target, std::string address, ui::Window& window,
                            ui::Context<Board>& cx) {
    if (busy) return;
    busy = std::string(OPENING_PREVIEW);
    cx.notify();
    std::optional<ProjectId> project;
    std::optional<std::filesystem::path> designs;
    if (const auto* main = std::get_if<Workspace::Main>(&target.value)) {
        project = main->id;
    } else {
        if (!snapshot || !snapshot->detail) {
            busy.reset();
            cx.notify();
            return;
        }
        project = snapshot->detail->project;
        if (const auto* design = std::get_if<Workspace::Design>(&target.value))
            designs = services.engine->store().designs_dir(*project, design->id);
    }
    cx.spawn(
        [previews = services.previews, project = *project, designs, target,
         address]() -> std::expected<std::shared_ptr<tolvane::preview::browser::Page>, std::string> {
            if (!previews) return std::unexpected(std::string(NO_PREVIEWS));
            auto opened = designs ? previews->open_design(std::get<Workspace::Design>(target.value).id,
                                                          *designs, address)
                                  : previews->open(project, target, address);
            if (!opened) return std::unexpected(opened.error().text());
            return *opened;
        },
        [target, address, shown = &window, alive = window.alive_token()](Board& self, auto opened,
                                                                         ui::Context<Board>& cx) {
            self.busy.reset();
            if (!opened) {
                self.pending_problem = opened.error();
            } else if (alive.lock()) {
                self.show_preview(target, std::move(*opened), address, *shown, cx);
            }
            cx.notify();
        });
}

void Board::show_preview(Workspace workspace, std::shared_ptr<tolvane::preview::browser::Page> page,
                         std::string address, ui::Window& window, ui::Context<Board>& cx) {
    auto input = cx.app().make<input::TextInput>(input::TextInput::make(address, "Address", window));
    cx.subscribe<input::InputEvent>(input, [](Board& self, const input::InputEvent&, ui::Context<Board>& cx) {
          if (!self.preview || self.preview->capture) return;
          auto typed = self.preview->address.read().text();
          auto begin = typed.find_first_not_of(" \t\r\n");
          if (begin == std::string::npos) return;
          auto end = typed.find_last_not_of(" \t\r\n");
          self.preview->send(PageInput{PageInput::Navigate{typed.substr(begin, end - begin + 1)}});
          (void)cx;
      }).detach();
    auto focus = window.focus_handle();
    diff.reset();
    conversation.reset();
    shown_screenshot.reset();
    shown_design.reset();
    preview.reset();
    preview.emplace(
        PreviewView::start(workspace, std::move(page), std::move(address), input, std::move(focus)));
    preview->login_name = login_name(*this, workspace);
    // The board's event task: hands the view's events to the UI thread one by one, with the workspace
    // they belong to, and stops as soon as the view is gone.
    auto* foreground = &cx.app().foreground();
    preview->keep_pump(std::thread([events = std::move(preview->events), dropped = preview->dropped(),
                                    weak = cx.weak(), foreground, workspace]() mutable {
        while (!dropped->load()) {
            auto event =
                events.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
            if (!event) {
                if (events.closed()) return;
                continue;
            }
            if (dropped->load()) return;
            foreground->post([weak, workspace, event = std::make_shared<PreviewEvent>(std::move(*event))]() {
                weak.update([&](Board& self, ui::Context<Board>& cx) {
                    self.preview_event(workspace, std::move(*event), cx);
                });
            });
        }
    }));
    cx.notify();
}

void Board::preview_event(const Workspace& workspace, PreviewEvent event, ui::Context<Board>& cx) {
    if (!preview || preview->workspace != workspace) return;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PreviewEvent::Frame>) {
                // The old frame goes with its last reference; a frozen capture keeps its own.
                preview->frame = std::move(e.image);
            } else if constexpr (std::is_same_v<T, PreviewEvent::Url>) {
                // An address the user has begun to edit is never overwritten.
                if (preview->address.read().text() == preview->url) {
                    preview->url = e.address;
                    preview->address.update([&](input::TextInput& input, ui::Context<input::TextInput>& icx) {
                        input.set_text(e.address, icx);
                    });
                }
            } else if constexpr (std::is_same_v<T, PreviewEvent::Ended>) {
                tt::warn(TARGET, "the preview's browser went away", {{"url", preview->url}});
                preview->ended = std::move(e.reason);
                preview->capture.reset();
            } else {
                pending_problem = std::move(e.text);
            }
        },
        event.value);
    cx.notify();
}

void Board::focus_preview(ui::Window& window, ui::Context<Board>& cx) {
    (void)cx;
    if (!preview || preview->capture) return;
    window.focus(preview->focus);
}

void Board::preview_mouse(MouseKind kind, ui::MouseButton button, std::uint32_t clicks,
                          const ui::Modifiers& modifiers, ui::Window& window, ui::Point position,
                          ui::Context<Board>& cx) {
    (void)window;
    if (!preview) return;
    if (preview->capture) {
        if (kind == MouseKind::Move || button == ui::MouseButton::Left) {
            preview->capture_mouse(kind, position);
            cx.notify();
        }
        return;
    }
    auto point = preview->page_point(position);
    auto pressed_now = page_button(button);
    PageInput::Mouse mouse{pressed_now, kind, clicks, page_modifiers(modifiers), 0, 0};
    switch (kind) {
        case MouseKind::Move:
            if (!point) return;
            mouse.button = preview->pressed;
            mouse.clicks = 0;
            break;
        case MouseKind::Press:
            if (!point) return;
            preview->pressed = pressed_now;
            break;
        case MouseKind::Release:
            // Only the button pressed on the page is released there, where the pointer was last on it
            // when it is off the frame now.
            if (preview->pressed == MouseButton::None || preview->pressed != pressed_now) return;
            preview->pressed = MouseButton::None;
            break;
    }
    if (point) preview->last_point = *point;
    mouse.x = preview->last_point.x;
    mouse.y = preview->last_point.y;
    (void)preview->send(PageInput{mouse});
}

void Board::fill_preview_login(bool password, ui::Context<Board>& cx) {
    std::expected<std::optional<tolvane::models::DevLogin>, std::string> login;
    const auto* main = preview ? std::get_if<Workspace::Main>(&preview->workspace.value) : nullptr;
    if (main) {
        auto got = services.engine->dev_login(main->id);
        login = got ? std::expected<std::optional<tolvane::models::DevLogin>, std::string>(std::move(*got))
                    : std::unexpected(got.error().text());
    } else {
        if (!snapshot || !snapshot->detail) return;
        auto got = services.engine->task_login(snapshot->detail->project, snapshot->detail->id);
        login = got ? std::expected<std::optional<tolvane::models::DevLogin>, std::string>(std::move(*got))
                    : std::unexpected(got.error().text());
    }
    if (!login) {
        pending_problem = login.error();
        cx.notify();
        return;
    }
    if (!*login) {
        pending_problem = std::string(NO_DEV_LOGIN);
        cx.notify();
        return;
    }
    if (!preview || preview->capture) return;
    // Typed into the page's focused field; the board neither shows nor keeps it.
    (void)preview->send(PageInput{PageInput::Text{password ? (*login)->password : (*login)->username}});
}

void Board::open_preview_again(ui::Window& window, ui::Context<Board>& cx) {
    if (!preview || !preview->ended) return;
    auto workspace = preview->workspace;
    auto address = preview->url;
    preview.reset();
    open_preview_in(std::move(workspace), std::move(address), window, cx);
}

void Board::close_preview(ui::Window* window, ui::Context<Board>& cx) {
    (void)window;
    // Dropping the view lets its threads end on their own; nothing waits for the page here.
    preview.reset();
    tt::debug(TARGET, "preview closed");
    cx.notify();
}

namespace {

// A control of the header dressed as an enabled ghost button.
ui::Div header_control(std::string id, std::string label) {
    return widgets::control(ui::ElementId(std::move(id)), std::move(label))
        .text_color(SECONDARY)
        .hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(BORDER);
            s.text.color = theme::BRIGHT;
        });
}

// The page's sign-in state, then whom the login buttons sign in as.
ui::AnyElement sign_in_group(std::optional<bool> signed_in, const std::optional<std::string>& username) {
    auto colour = !signed_in ? MUTED : *signed_in ? GREEN : AMBER;
    auto group = ui::div()
                     .id("preview-sign-in")
                     .flex_row()
                     .items_center()
                     .flex_shrink_0()
                     .gap(ui::px(4))
                     .text_size(12)
                     .text_color(MUTED)
                     .child(icons::icon("icons/unlock.svg", colour, 12));
    if (signed_in)
        std::move(group).child(
            ui::div().text_color(colour).child(ui::text(*signed_in ? "Signed in" : "Signed out")));
    if (username)
        std::move(group).child(ui::div()
                                   .max_width(ui::px(220))
                                   .truncate()
                                   .child(ui::text(fmt::format("signs in as {}", *username))));
    return group;
}

using Weak = ui::WeakEntity<Board>;

// A press that runs `f` on the board with the window it came from.
template <class F>
auto on_board(Weak weak, F f) {
    return [weak, f](const ui::ClickEvent&, ui::Window& w) {
        weak.update([&](Board& self, ui::Context<Board>& cx) { f(self, w, cx); });
    };
}

// What the header offers besides the address bar, reloading and closing.
struct HeaderOffers {
    bool has_frame = false;         // a frame has come, so the page's own buttons are enabled
    bool note = false;              // "Note": capture the page to note on it
    bool login = false;             // the sign-in state and the login buttons
    std::optional<bool> signed_in;  // the page's sign-in state, when the board knows it
};

// Notes are taken on a task's worktree or design, not on the checkout, and not while a capture is open;
// the login is for a running app, not for design pages.
HeaderOffers header_offers(const Board& board, const PreviewView& view) {
    const bool noting = view.capture.has_value();
    const bool on_main = std::holds_alternative<Workspace::Main>(view.workspace.value);
    const bool on_designs = std::holds_alternative<Workspace::Design>(view.workspace.value);
    HeaderOffers offers{.has_frame = view.frame.has_value(),
                        .note = !noting && !on_main && board.notes_open(),
                        .login = !noting && !on_designs,
                        .signed_in = std::nullopt};
    if (offers.login && board.services.previews)
        offers.signed_in = board.services.previews->sign_in(view.workspace);
    return offers;
}

ui::Div header_row(const PreviewView& view) {
    return ui::div()
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .gap(ui::px(8))
        .height(ui::px(36))
        .padding_x(ui::px(12))
        .border_bottom(1)
        .border_color(BORDER)
        .child(widgets::label("PREVIEW"))
        .child(ui::div().id("preview-address").flex_1().min_width(ui::px(0)).child(ui::view(view.address)));
}

ui::Div note_button(bool has_frame, Weak weak) {
    return semantics::on_press(
        widgets::secondary_button("preview-note", "Note", has_frame)
            .tooltip(widgets::tooltip("Capture the page to note what should change; drag out a region or "
                                      "click a spot to circle it")),
        semantics::NodeRole::Button, "Note",
        on_board(weak,
                 [](Board& self, ui::Window& w, ui::Context<Board>& cx) { self.note_on_preview(w, cx); }));
}

// Types the development login's username (or password) into the page's focused field.
ui::Div login_button(bool password, bool has_frame, Weak weak) {
    std::string part = password ? "password" : "username";
    auto button = widgets::ghost_button(ui::ElementId(fmt::format("preview-{}", part)),
                                        password ? "Password" : "Username", has_frame)
                      .tooltip(widgets::tooltip(fmt::format(
                          "Type the development login's {} into the page's focused field", part)));
    return semantics::on_press(std::move(button), semantics::NodeRole::Button,
                               password ? "Password" : "Username",
                               on_board(weak, [password](Board& self, ui::Window&, ui::Context<Board>& cx) {
                                   if (self.preview && self.preview->frame)
                                       self.fill_preview_login(password, cx);
                               }));
}

ui::Div reload_button(Weak weak) {
    return semantics::on_press(
        header_control("preview-reload", "Reload").tooltip(widgets::tooltip("Load the page again")),
        semantics::NodeRole::Button, "Reload",
        on_board(weak, [](Board& self, ui::Window&, ui::Context<Board>&) {
            if (self.preview && !self.preview->capture)
                (void)self.preview->send(PageInput{PageInput::Reload{}});
        }));
}

// "Esc close" and the × that closes the pane.
ui::Div closing_hint() {
    return ui::div()
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .gap(ui::px(4))
        .text_size(11)
        .text_color(MUTED)
        .child(widgets::kbd("Esc"))
        .child(ui::text("close"));
}

ui::Div close_button(Weak weak) {
    return semantics::on_press(header_control("close-preview", "×"), semantics::NodeRole::Button, "Close",
                               on_board(weak, [](Board& self, ui::Window& w, ui::Context<Board>& cx) {
                                   self.close_preview(&w, cx);
                               }));
}

// The pane's header: the address bar, what it offers, reloading and closing.
ui::Div preview_header(const PreviewView& view, const HeaderOffers& offers, Weak weak) {
    auto header = header_row(view);
    if (offers.note) std::move(header).child(note_button(offers.has_frame, weak));
    if (offers.login) {
        std::move(header).child(sign_in_group(offers.signed_in, view.login_name));
        for (bool password : {false, true})
            std::move(header).child(login_button(password, offers.has_frame, weak));
    }
    std::move(header).child(reload_button(weak)).child(closing_hint()).child(close_button(weak));
    return header;
}

// A pointer event in the page area, handed to the board; a press also gives the page the keys.
auto page_mouse(Weak weak) {
    return [weak](MouseKind kind, ui::MouseButton button, int clicks, ui::Modifiers modifiers, ui::Point at,
                  ui::Window& window) {
        weak.update([&](Board& self, ui::Context<Board>& cx) {
            self.preview_mouse(kind, button, static_cast<std::uint32_t>(std::max(clicks, 0)), modifiers,
                               window, at, cx);
            if (kind == MouseKind::Press) self.focus_preview(window, cx);
        });
    };
}

// The page area's frame and what it hands to the page: the keys typed while it has the focus (escape
// gives them back to the board), the wheel and the pointer. A capture being noted takes no input.
ui::Div page_frame(const PreviewView& view, Weak weak) {
    const bool noting = view.capture.has_value();
    auto mouse = page_mouse(weak);
    auto page = ui::div()
                    .id("preview-page")
                    .relative()
                    .flex_1()
                    .min_height(ui::px(0))
                    .bg(PAGE_BG)
                    .border(2)
                    .border_color(!noting && view.focus.is_focused() ? FOCUS : ui::TRANSPARENT)
                    .key_context(PREVIEW_CONTEXT)
                    .on_key_down([weak](const ui::KeyDownEvent& e, ui::KeyDownContext& kcx, ui::Window&) {
                        auto input = preview_view::page_key(e);
                        if (!input) return;
                        kcx.stop_propagation();
                        weak.update([&](Board& self, ui::Context<Board>&) {
                            if (self.preview && !self.preview->capture)
                                (void)self.preview->send(std::move(*input));
                        });
                    })
                    .on_action<ReleasePage>([weak](const ReleasePage&, ui::ActionContext&, ui::Window& w) {
                        // Keys reach the board again; the next escape dismisses.
                        weak.update([&](Board& self, ui::Context<Board>& cx) {
                            w.focus(self.focus_handle);
                            cx.notify();
                        });
                    })
                    .on_scroll_wheel([weak](const ui::ScrollWheelEvent& e, ui::Window&) {
                        weak.update([&](Board& self, ui::Context<Board>&) {
                            if (!self.preview || self.preview->capture) return;
                            auto at = self.preview->page_point(e.position);
                            if (!at) return;
                            double unit = e.unit == ui::WheelUnit::Lines ? PAGE_LINE : 1.0;
                            (void)self.preview->send(PageInput{
                                PageInput::Scroll{at->x, at->y, -e.amount.x * unit, -e.amount.y * unit}});
                        });
                    })
                    .on_mouse_move([mouse](const ui::MouseMoveEvent& e, ui::Window& w) {
                        mouse(MouseKind::Move, e.pressed_button.value_or(ui::MouseButton::Back), 0,
                              e.modifiers, e.position, w);
                    });
    if (!noting) std::move(page).track_focus(view.focus);
    for (auto button : {ui::MouseButton::Left, ui::MouseButton::Middle, ui::MouseButton::Right}) {
        std::move(page)
            .on_mouse_down(button,
                           [mouse](const ui::MouseDownEvent& e, ui::Window& w) {
                               mouse(MouseKind::Press, e.button, e.click_count, e.modifiers, e.position, w);
                           })
            .capture_mouse_up(button, [mouse](const ui::MouseUpEvent& e, ui::Window& w) {
                mouse(MouseKind::Release, e.button, e.click_count, e.modifiers, e.position, w);
            });
    }
    return page;
}

// The frozen capture while noting, else the newest frame, else a line saying the page is loading.
ui::Div page_picture(const PreviewView& view) {
    const ui::Image* shown = view.capture ? &view.capture->image : view.frame ? &*view.frame : nullptr;
    if (shown)
        return ui::div().absolute().inset(ui::px(0)).child(
            ui::img(*shown).fit(ui::ObjectFit::Contain).size_full());
    return ui::div()
        .absolute()
        .inset(ui::px(0))
        .flex_col()
        .items_center()
        .justify_center()
        .text_size(12)
        .text_color(SECONDARY)
        .child(ui::text("Loading the page…"));
}

// The capture's region, spot and the drag under way, drawn over it once the area has been laid out.
std::optional<ui::Div> capture_marks(const PreviewView& view) {
    if (!view.capture || !*view.bounds) return std::nullopt;
    const auto& c = *view.capture;
    std::optional<notes::Region> region;
    if (c.region) region = notes::Region{c.region->x, c.region->y, c.region->width, c.region->height};
    std::optional<notes::PicturePoint> spot;
    if (c.spot) spot = notes::PicturePoint{c.spot->x, c.spot->y};
    std::optional<std::pair<notes::PicturePoint, notes::PicturePoint>> drag;
    if (c.dragging)
        drag = std::pair{notes::PicturePoint{c.start.x, c.start.y},
                         notes::PicturePoint{c.current.x, c.current.y}};
    auto w = static_cast<std::uint32_t>(c.image.size().width);
    auto h = static_cast<std::uint32_t>(c.image.size().height);
    auto marks = screenshot_view::picked_marks(w, h, region, spot, drag, (*view.bounds)->size);
    if (!marks) return std::nullopt;
    return ui::div().absolute().inset(ui::px(0)).child(std::move(*marks));
}

// Over the last frame once the page's browser went away: what happened, and opening the page again.
ui::Div browser_ended(const PreviewView& view, Weak weak) {
    auto again = semantics::on_press(widgets::primary_button("preview-open-again", "Open again", true),
                                     semantics::NodeRole::Button, "Open again",
                                     on_board(weak, [](Board& self, ui::Window& w, ui::Context<Board>& cx) {
                                         self.open_preview_again(w, cx);
                                     }));
    return ui::div()
        .id("preview-ended")
        .absolute()
        .inset(ui::px(0))
        .flex_col()
        .items_center()
        .justify_center()
        .gap(ui::px(10))
        .bg(SURFACE)
        .text_size(13)
        .text_color(SECONDARY)
        .child(ui::text(*view.ended))
        .child(ui::div().text_size(12).child(ui::text("Its page no longer changes or takes input.")))
        .child(std::move(again));
}

// The page area: the frame (or the frozen capture), the capture's marks, and an empty layer whose
// layout keeps the page's viewport in step with the area.
ui::Div page_area(const PreviewView& view, Weak weak) {
    auto follower = view.layout_follower();
    auto page = page_frame(view, weak);
    std::move(page).child(page_picture(view));
    if (view.ended) std::move(page).child(browser_ended(view, weak));
    if (auto marks = capture_marks(view)) std::move(page).child(std::move(*marks));
    std::move(page).child(ui::div().absolute().inset(ui::px(0)).on_bounds(
        [follower](ui::Bounds b, ui::Window& w) { (void)follower(b, w.scale()); }));
    return page;
}

// The task's servers go with a preview of its worktree (not of the checkout or a design), while that
// task is the one inspected.
bool shows_task_servers(const Board& board, const PreviewView& view) {
    const auto* on_task = std::get_if<Workspace::Task>(&view.workspace.value);
    return on_task && board.selected_task == on_task->id && board.snapshot && board.snapshot->detail &&
           board.snapshot->detail->id == on_task->id && !board.snapshot->detail->servers.empty();
}

}  // namespace

ui::AnyElement Board::preview_body(ui::Context<Board>& cx) {
    if (!preview) return {};
    auto& view = *preview;
    auto weak = cx.weak();
    auto body = ui::div()
                    .flex_col()
                    .flex_1()
                    .min_height(ui::px(0))
                    .bg(SURFACE)
                    .child(preview_header(view, header_offers(*this, view), weak))
                    .child(page_area(view, weak));
    if (shows_task_servers(*this, view))
        std::move(body).child(board::preview_servers(*this, *snapshot->detail, cx));
    if (view.capture && composer && std::holds_alternative<notes::PreviewTarget>(composer->target.value))
        std::move(body).child(notes::composer_bar(
            *composer, fmt::format("{}: drag out a region to keep, or click a spot to circle", view.url),
            composer_actions(cx)));
    return body;
}

}  // namespace tolvane_board::board
