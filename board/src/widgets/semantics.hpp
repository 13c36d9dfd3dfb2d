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
#include <string>
#include <string_view>
#include <vector>

#include "ui/element.hpp"
#include "ui/pointer.hpp"

namespace tolvane_board::semantics {

enum class NodeRole : std::uint8_t { Button, Choice, MenuItem, TreeItem, Disclosure, Toggle, Link, Tab };

// "Button", "Choice", ...: how the test driver lists the role.
std::string_view role_name(NodeRole role);

using PressHandler = std::function<void(const ui::ClickEvent&, ui::Window&)>;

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

// This thread's table: one node per distinct id, in the order ids were first registered this frame.
const std::vector<Node>& nodes();

// A frame starts: the table is emptied (its storage kept) and every node's handler reference released.
void begin_frame();

// Attaches the press to the element and records its node. A second registration of an id in one frame
// replaces the first node in place; each element still calls its own handler when clicked.
ui::Div on_press(ui::Div element, NodeRole role, Label label, PressHandler handler);

// For a view that keeps what it built for later frames: how many presses the frame has registered so far,
// the nodes registered since that count, and the same nodes registered again in a later frame.
std::size_t registered();
std::vector<Node> registered_since(std::size_t count);
void register_again(const std::vector<Node>& nodes);

}  // namespace tolvane_board::semantics
