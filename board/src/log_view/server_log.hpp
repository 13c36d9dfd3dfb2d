#pragma once
// A development server's output as the board shows it: the kept output split into lines, the view's
// scroll position, and the range the user selected with the pointer. The board keeps one per shown server,
// keyed by where it runs and its name, and feeds it each status it reads; `render` draws it and reports
// what the pointer and its buttons do.
//
//     auto log = ServerLog::make({Workspace::main(project), "web"});
//     log.update(status);                   // takes in the new output when the counter moved
//     log.select(3, 0, 3);                  // a triple click on line 3: the whole line
//     auto copied = log.selected_text();

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "preview/servers/state.hpp"
#include "preview/workspace.hpp"
#include "ui/element.hpp"
#include "ui/list.hpp"

namespace tolvane_board::server_log {

// Where a log belongs: the workspace the server runs in and the server's name.
struct LogKey {
    tolvane::preview::Workspace workspace;
    std::string name;
    friend bool operator==(const LogKey&, const LogKey&) = default;
};

struct LogKeyHash {
    std::size_t operator()(const LogKey& key) const noexcept;
};

// A place in the log: a line and a byte offset in it.
struct Place {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Place&, const Place&) = default;
    friend auto operator<=>(const Place&, const Place&) = default;
};

struct Selection {
    Place anchor;
    Place head;
    bool dragging = false;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// What a log view reports.
struct Press {
    int clicks = 1;
    std::size_t line = 0;
    std::size_t column = 0;
};
struct Drag {
    std::size_t line = 0;
    std::size_t column = 0;
};
struct Release {};
struct CopyAll {};
struct CopyLine {
    std::size_t line = 0;
};
using LogEvent = std::variant<Press, Drag, Release, CopyAll, CopyLine>;

// The height of one line of a log view.
inline constexpr float LINE_HEIGHT = 18;
// A view scrolled to within this of its end follows new output.
inline constexpr float FOLLOW_SLACK = 16;

class ServerLog {
  public:
    static ServerLog make(LogKey key);
    explicit ServerLog(LogKey key) : key(std::move(key)) {}

    // Takes in the status's kept output when its counter moved since the last update. Output that only
    // grew is appended and the selection kept; anything else replaces the lines and drops the selection.
    // A view without a selection that was at its end stays at the end.
    void update(const tolvane::preview::servers::ServerStatus& status);

    // One click places the selection at the column, two select the word there, three or more the whole
    // line; the selection starts dragging.
    void select(std::size_t line, std::size_t column, int clicks);
    // The selected text line by line joined with line feeds; none without a selection or when it covers
    // nothing.
    std::optional<std::string> selected_text() const;
    void clear_selection() { selection.reset(); }
    // Every line joined with line feeds, without a final one.
    std::string text() const;

    LogKey key;
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::optional<Selection> selection;
    ui::UniformListHandle scroll;

  private:
    std::optional<std::uint64_t> seen_;  // the output counter last taken in
};

// The output split at line feeds; a final line feed ends the last line rather than starting one.
std::vector<std::string> split_lines(std::string_view output);

// What the view reports to, with the log's key.
using Handler = std::shared_ptr<const std::function<void(const LogKey&, const LogEvent&, ui::Window&)>>;

// The log as a box `height` px high: a bar with "Copy all", then the lines, each with its "Copy the line"
// button, the selection shaded. Presses, drags and releases over the lines, and the buttons, go to
// `handler`. Ids: `id`, "{id}-copy-all", "{id}-line-{n}", "{id}-copy-line-{n}".
ui::AnyElement render(std::string id, float height, const ServerLog& log, Handler handler);

}  // namespace tolvane_board::server_log
