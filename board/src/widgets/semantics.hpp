#pragma once
// Presses. Every clickable element of the window gets its press handler through `on_press`, which also
// records a node for it in this thread's table of the frame's pressable elements (`nodes()`): its id as
// text, what pressing does in words, its role and the same handler. The board's root render empties the
// table before it builds anything, so after a render the table describes exactly the frame just built.
//
//     auto button = semantics::on_press(widgets::ghost_button("new-task", "+ New task", true),
//                                       semantics::NodeRole::Button, "New task",
//                                       [weak](const ui::ClickEvent&, ui::Window&) { ... });

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/element.hpp"
#include "ui/pointer.hpp"

namespace tolvane_board::semantics {

enum class NodeRole : std::uint8_t { Button, Choice, MenuItem, TreeItem, Disclosure, Toggle, Link, Tab };

// "Button", "Choice", ...: how the test driver lists the role.
std::string_view role_name(NodeRole role);

// Held in place: a frame's presses cost no allocation each.
using PressHandler = ui::Handler<void(const ui::ClickEvent&, ui::Window&)>;

// A label given as static text, an owned string or a shared string; always kept as an owned copy.
struct Label {
    std::string text;
    Label(const char* t) : text(t) {}
    Label(std::string_view t) : text(t) {}
    Label(std::string t) : text(std::move(t)) {}
    Label(const std::shared_ptr<const std::string>& t) : text(t ? *t : std::string()) {}
};

struct Node {
    std::string id;     // "name", "name-3", or empty for an element without an id
    std::string label;  // "New task", "Copy the line", a task's title
    std::shared_ptr<const PressHandler> handler;
    NodeRole role = NodeRole::Button;
};

// A press as the frame registers it: made once, with its element, and shared by the table of every frame
// that lists it, so a kept row lists its presses again without making them anew.
struct Press {
    std::optional<ui::ElementId> id;
    std::string label;
    PressHandler handler;
    NodeRole role = NodeRole::Button;
};
using Pressed = std::shared_ptr<const Press>;

// This thread's table: one node per distinct id, in the order ids were first registered this frame. Made
// from the frame's presses when it is read.
const std::vector<Node>& nodes();

// A frame starts: the table is emptied (its storage kept) and every node's handler reference released.
void begin_frame();

// Attaches the press to the element and records its node. A second registration of an id in one frame
// replaces the first node in place; each element still calls its own handler when clicked. Like the box's
// own setters, it takes the box being built and hands the same box back, moving none of it.
ui::Div&& on_press(ui::Div&& element, NodeRole role, Label label, PressHandler handler);
// The same for a press made beforehand (`press.id` is the element's).
ui::Div&& on_press(ui::Div&& element, Pressed press);
Pressed press(std::optional<ui::ElementId> id, NodeRole role, Label label, PressHandler handler);
// What an element that hears its press itself lists: `listed` (its own) under the press's label and role.
ui::Pressable listed_as(ui::Pressable listed, const Press& press);

// For a view that keeps what it built for later frames: how many presses the frame has registered so far,
// the presses registered since that count, and the same presses registered again in a later frame.
std::size_t registered();
std::vector<Pressed> registered_since(std::size_t count);
void register_again(std::span<const Pressed> presses);

// The rows a view built in one frame, shown again in later frames that build them from the same things.
// `From` is what a row was built from, as the view tells two builds apart. Each frame opens a `Frame` and
// asks it for its rows by increasing index; the rows of the last frame it isn't asked for again are let
// go with it.
//
//     auto frame = kept.frame(same_column);
//     auto row = frame.row(i, [&](const Key& was) { return was == key; },
//                          [&] { return std::pair{build_row(i), key}; });
template <class From>
class BuiltRows {
  public:
    struct Row {
        std::size_t index = 0;
        From from;
        std::shared_ptr<ui::Element> element;
        std::vector<Pressed> presses;  // what it registered as it was built
    };

    class Frame {
      public:
        Frame(Frame&&) = default;
        Frame& operator=(Frame&&) = delete;

        // Row `index`: last frame's when `same(what it was built from)`, its presses registered again;
        // else the element `build()` returns with what it is built from, and what it registers.
        template <class Same, class Build>
        std::shared_ptr<ui::Element> row(std::size_t index, Same&& same, Build&& build) {
            while (next_ < last_.size() && last_[next_].index < index) ++next_;
            if (next_ < last_.size() && last_[next_].index == index &&
                same(std::as_const(last_[next_].from))) {
                Row& kept = rows_.emplace_back(std::move(last_[next_]));
                last_[next_++].index = TAKEN;
                register_again(kept.presses);
                return kept.element;
            }
            const std::size_t before = registered();
            auto [element, from] = build();
            std::shared_ptr<ui::Element> shared;
            if constexpr (std::is_convertible_v<decltype(element), std::shared_ptr<ui::Element>>)
                shared = std::move(element);  // none for a row built as nothing
            else
                shared = std::make_shared<decltype(element)>(std::move(element));
            rows_.push_back(Row{index, std::move(from), shared, registered_since(before)});
            return shared;
        }

        // The last frame's rows this one has not shown again (so far), in index order: they go with the
        // frame unless taken here.
        std::vector<Row> untaken() {
            std::erase_if(last_, [](const Row& row) { return row.index == TAKEN; });
            next_ = 0;
            return std::exchange(last_, {});
        }

      private:
        friend class BuiltRows;
        static constexpr std::size_t TAKEN = ~std::size_t{0};  // the index of a row shown again
        Frame(std::vector<Row>& rows, bool keep) : rows_(rows) {
            if (keep) last_ = std::move(rows);
            rows.clear();
            // A frame shows about as many rows as the last: room for them at once, not grown row by row.
            rows.reserve(last_.size());
        }
        std::vector<Row>& rows_;
        std::vector<Row> last_;
        std::size_t next_ = 0;
    };

    // A frame's rows; `keep` false (the rows stand in another place now): none of the last frame's shows.
    Frame frame(bool keep) { return Frame(rows_, keep); }
    // The rows the last frame showed, by index.
    const std::vector<Row>& rows() const { return rows_; }

  private:
    std::vector<Row> rows_;
};

}  // namespace tolvane_board::semantics
