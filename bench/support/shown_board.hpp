#pragma once
// The board the benchmarks measure: an engine of its own over the file store in `root` (filled by the
// benchmark beforehand), agents off, shown in the driver's window.
//
//     board = tolvane::bench::shown_board(driver, root.path(), engine);  // sets `engine` too
//     double ahead_ms = tolvane::bench::idle_turn_ms(driver);            // after each timed frame
//     while (tolvane::bench::asks_for_frames(driver)) ...                // the frames the window asks for
//     tolvane::bench::put_on_window(image);                               // after each frame, untimed

#include <QImage>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "engine.hpp"
#include "input/keys.hpp"
#include "persistence/file_store.hpp"
#include "ui/test_driver.hpp"

namespace tolvane::bench {

// Puts a frame on the window as the board's window host does after every paint, drawing the frame's image
// onto the window's own. The benchmarks do it after each timed frame, untimed: the next frame then starts
// from the caches that copy leaves, as every frame of the program does, rather than from the last frame's
// paint still held in them, which the program never has.
inline void put_on_window(const QImage& frame) {
    static QImage window;
    if (window.size() != frame.size()) window = QImage(frame.size(), QImage::Format_RGB32);
    QPainter p(&window);
    p.drawImage(QPointF(0, 0), frame);
}

inline tolvane_board::ui::Entity<tolvane_board::board::Board> shown_board(
    tolvane_board::ui::TestDriver& driver, const std::filesystem::path& root,
    std::shared_ptr<tolvane::engine::Engine>& engine) {
    auto own = tolvane::persistence::file_store::FileStore::open(root);
    if (!own) throw std::runtime_error("cannot open the store");
    engine = std::make_shared<tolvane::engine::Engine>(std::move(*own),
                                                       tolvane::engine::EngineConfig::in_data_dir(root));
    tolvane_board::input::bind_keys();
    auto board = tolvane_board::board::Board::make(
        driver.app(), driver.window(),
        {.engine = engine, .data_dir = root, .previews = {}, .quit_application = [] {}},
        tolvane_board::agents::Agents::off());
    driver.show(board);
    return board;
}

// The loop's turn after a frame, while the wheel is still, as the program's loop runs it before the next
// turn of the wheel: what falls due by then (a frame drawn ahead of a scroll), in milliseconds.
inline double idle_turn_ms(tolvane_board::ui::TestDriver& driver) {
    const auto started = std::chrono::steady_clock::now();
    driver.clock().advance(tolvane_board::ui::Window::AHEAD_DELAY);
    driver.app().foreground().run_ready();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Whether the window asks for a frame now, or will within a frame's interval (an animation's next step).
inline bool asks_for_frames(tolvane_board::ui::TestDriver& driver) {
    if (driver.window().needs_frame()) return true;
    auto due = driver.app().foreground().next_deadline();
    return due && *due <= driver.app().now() + tolvane_board::ui::Window::ANIMATION_FRAME_INTERVAL;
}

}  // namespace tolvane::bench
