// The live preview's commands: opening a page of a running app or of a task's designs in the background,
// showing it in the pane, handing the pane's pointer and address bar to the page, typing the development
// login into it, applying what the page's threads report, and closing it.

#include "board/previews.hpp"

#include <fmt/format.h>

#include "board/actions.hpp"
#include "board/board.hpp"
#include "task_checks/servers.hpp"
#include "telemetry.hpp"
#include "ui/style.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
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

}  // namespace

std::uint32_t page_modifiers(const ui::Modifiers& modifiers) {
    return (modifiers.alt ? 1u : 0u) | (modifiers.control ? 2u : 0u) | (modifiers.super ? 4u : 0u) |
           (modifiers.shift ? 8u : 0u);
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
          if (!self.preview || self.preview->marking) return;
          auto typed = self.preview->address_input.read().text();
          auto begin = typed.find_first_not_of(" \t\r\n");
          if (begin == std::string::npos) return;
          auto end = typed.find_last_not_of(" \t\r\n");
          self.preview->send(PageInput{PageInput::Navigate{typed.substr(begin, end - begin + 1)}});
          (void)cx;
      }).detach();
    auto focus = window.focus_handle();
    // The old pane goes first: its screencast on a shared page would otherwise stop the new one's.
    diff.reset();
    conversation.reset();
    shown_screenshot.reset();
    shown_design.reset();
    preview.reset();
    auto started =
        PreviewView::start(workspace, std::move(page), std::move(address), input, std::move(focus));
    preview.emplace(std::move(started.view));
    // Hands the view's events to the UI thread one by one, with the workspace they belong to.
    auto* foreground = &cx.app().foreground();
    preview->keep_pump(
        std::thread([events = std::move(started.events), weak = cx.weak(), foreground, workspace]() mutable {
            tt::set_thread_name("preview-events");
            for (;;) {
                auto event = events.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
                if (!event) {
                    if (events.ended()) return;
                    continue;
                }
                foreground->post([weak, workspace, event = std::move(*event)]() mutable {
                    weak.update([&](Board& self, ui::Context<Board>& cx) {
                        self.preview_event(workspace, std::move(event), cx);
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
                // Frames are pictures in memory, not in the window's cache of files: the old one goes with
                // its last copy (a frozen frame being marked keeps its own).
                preview->frame = std::move(e.image);
            } else if constexpr (std::is_same_v<T, PreviewEvent::Navigated>) {
                // The user typing another address keeps it.
                if (preview->address_input.read().text() == preview->address) {
                    preview->address = e.address;
                    preview->address_input.update(
                        [&](input::TextInput& input, ui::Context<input::TextInput>& icx) {
                            input.set_text(e.address, icx);
                        });
                }
            } else {
                pending_problem = std::move(e.text);
            }
        },
        event.value);
    cx.notify();
}

void Board::focus_preview(ui::Window& window, ui::Context<Board>& cx) {
    (void)cx;
    if (!preview) return;
    window.focus(preview->focus);
}

void Board::preview_mouse(MouseKind kind, ui::MouseButton button, std::uint32_t clicks,
                          const ui::Modifiers& modifiers, ui::Window& window, ui::Point position,
                          ui::Context<Board>& cx) {
    if (!preview) return;
    if (auto pane = window.bounds_of("preview-page")) preview->pane = pane;
    if (preview->marking) {
        if (kind == MouseKind::Move || button == ui::MouseButton::Left) {
            preview->capture_mouse(kind, position);
            cx.notify();
        }
        return;
    }
    auto point = preview->page_point(position);
    auto page_button_now = page_button(button);
    PageInput::Mouse mouse{kind, {}, page_button_now, clicks, page_modifiers(modifiers)};
    switch (kind) {
        case MouseKind::Move:
            if (!point) return;
            preview->last_point = point;
            mouse.point = *point;
            mouse.button = preview->held.value_or(MouseButton::None);
            break;
        case MouseKind::Press:
            if (!point) return;
            preview->held = page_button_now;
            preview->last_point = point;
            mouse.point = *point;
            break;
        case MouseKind::Release:
            if (!preview->held || *preview->held != page_button_now) return;
            preview->held.reset();
            if (point) {
                mouse.point = *point;
            } else if (preview->last_point) {
                mouse.point = *preview->last_point;
            } else {
                return;
            }
            break;
    }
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
    if (!preview || preview->marking) return;
    // Typed into the page's focused field; the board neither shows nor keeps it.
    (void)preview->send(PageInput{PageInput::Text{password ? (*login)->password : (*login)->username}});
}

void Board::close_preview(ui::Window* window, ui::Context<Board>& cx) {
    (void)window;
    preview.reset();
    tt::debug(TARGET, "preview closed");
    cx.notify();
}

ui::AnyElement Board::preview_body(ui::Context<Board>& cx) {
    if (!preview) return {};
    auto weak = cx.weak();
    auto fill = [weak](bool password) {
        return [weak, password](const ui::ClickEvent&, ui::Window&) {
            weak.update([&](Board& self, ui::Context<Board>& cx) { self.fill_preview_login(password, cx); });
        };
    };
    auto mouse = [weak](MouseKind kind, ui::MouseButton button, int clicks, ui::Modifiers modifiers,
                        ui::Point at, ui::Window& window) {
        weak.update([&](Board& self, ui::Context<Board>& cx) {
            if (kind == MouseKind::Press) self.focus_preview(window, cx);
            self.preview_mouse(kind, button, static_cast<std::uint32_t>(clicks), modifiers, window, at, cx);
        });
    };
    auto bar =
        ui::div()
            .flex_row()
            .items_center()
            .gap(ui::px(6))
            .padding(ui::px(6))
            .child(ui::div().id("preview-address").flex_1().child(ui::view(preview->address_input)))
            .child(semantics::on_press(widgets::ghost_button("preview-fill-user", "Fill the user name", true),
                                       semantics::NodeRole::Button, "Fill the user name", fill(false)))
            .child(
                semantics::on_press(widgets::ghost_button("preview-fill-password", "Fill the password", true),
                                    semantics::NodeRole::Button, "Fill the password", fill(true)));
    auto page = ui::div()
                    .id("preview-page")
                    .flex_col()
                    .flex_1()
                    .track_focus(preview->focus)
                    .key_context(PREVIEW_CONTEXT);
    for (auto button : {ui::MouseButton::Left, ui::MouseButton::Middle, ui::MouseButton::Right}) {
        std::move(page)
            .on_mouse_down(button,
                           [mouse](const ui::MouseDownEvent& e, ui::Window& w) {
                               mouse(MouseKind::Press, e.button, e.click_count, e.modifiers, e.position, w);
                           })
            .on_mouse_up(button,
                         [mouse](const ui::MouseUpEvent& e, ui::Window& w) {
                             mouse(MouseKind::Release, e.button, e.click_count, e.modifiers, e.position, w);
                         })
            .on_mouse_up_out(button, [mouse](const ui::MouseUpEvent& e, ui::Window& w) {
                mouse(MouseKind::Release, e.button, e.click_count, e.modifiers, e.position, w);
            });
    }
    std::move(page).on_mouse_move([mouse](const ui::MouseMoveEvent& e, ui::Window& w) {
        mouse(MouseKind::Move, e.pressed_button.value_or(ui::MouseButton::Left), 0, e.modifiers, e.position,
              w);
    });
    const ui::Image* shown = preview->marking ? &preview->marking->frozen
                             : preview->frame ? &*preview->frame
                                              : nullptr;
    if (shown) {
        std::move(page).child(ui::img(*shown).fit(ui::ObjectFit::Contain).size_full());
    } else {
        std::move(page).child(
            ui::div().padding(ui::px(12)).text_color(theme::MUTED).child(ui::text("Waiting for the page…")));
    }
    auto body = ui::div().flex_col().flex_1().child(std::move(bar)).child(std::move(page));
    // The task's servers go with a preview of its worktree (not of the checkout or a design).
    const auto* on_task = std::get_if<Workspace::Task>(&preview->workspace.value);
    if (on_task && selected_task == on_task->id && snapshot && snapshot->detail &&
        snapshot->detail->id == on_task->id && !snapshot->detail->servers.empty())
        std::move(body).child(inspector::servers::preview_servers(*this, *snapshot->detail, cx));
    return body;
}

}  // namespace tolvane_board::board
