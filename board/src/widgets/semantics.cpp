#include "widgets/semantics.hpp"

#include <unordered_map>
#include <utility>

#include "ui/window.hpp"

namespace tolvane_board::semantics {

namespace {

// The frame's presses as they were registered, and the table made from them when it is read: most frames
// are never read, so they only append; reading merges a repeated id into its first place.
struct Table {
    std::vector<Pressed> registered;
    std::vector<Node> merged;
    bool merged_stale = false;
};

Table& table() {
    thread_local Table t;
    return t;
}

}  // namespace

std::string_view role_name(NodeRole role) {
    switch (role) {
        case NodeRole::Button:
            return "Button";
        case NodeRole::Choice:
            return "Choice";
        case NodeRole::MenuItem:
            return "MenuItem";
        case NodeRole::TreeItem:
            return "TreeItem";
        case NodeRole::Disclosure:
            return "Disclosure";
        case NodeRole::Toggle:
            return "Toggle";
        case NodeRole::Link:
            return "Link";
        case NodeRole::Tab:
            return "Tab";
    }
    return "Button";
}

const std::vector<Node>& nodes() {
    Table& t = table();
    if (t.merged_stale) {
        t.merged.clear();
        std::unordered_map<std::string, std::size_t> at;
        for (const Pressed& press : t.registered) {
            // The handler is the press's own, kept alive by it.
            Node node{press->id ? press->id->text() : std::string(), press->label,
                      std::shared_ptr<const PressHandler>(press, &press->handler), press->role};
            auto [place, added] = at.try_emplace(node.id, t.merged.size());
            if (added) {
                t.merged.push_back(std::move(node));
            } else {
                t.merged[place->second] = std::move(node);
            }
        }
        t.merged_stale = false;
    }
    return t.merged;
}

void begin_frame() {
    Table& t = table();
    t.registered.clear();
    t.merged.clear();
    t.merged_stale = false;
}

Pressed press(std::optional<ui::ElementId> id, NodeRole role, Label label, PressHandler handler) {
    // Made and let go by the dozen every frame, with the boxes they are attached to: from the same blocks.
    return std::allocate_shared<const Press>(
        ui::detail::BlockAllocator<Press>(),
        Press{std::move(id), std::move(label.text), std::move(handler), role});
}

ui::Pressable listed_as(ui::Pressable listed, const Press& press) {
    listed.label = press.label;
    listed.role = std::string(role_name(press.role));
    return listed;
}

ui::Div&& on_press(ui::Div&& element, Pressed press) {
    Table& t = table();
    t.registered.push_back(press);
    t.merged_stale = true;
    // The box names the press's own label rather than a copy.
    std::shared_ptr<const std::string> label(press, &press->label);
    const NodeRole role = press->role;
    return std::move(element)
        .label(std::move(label))
        .role(std::string(role_name(role)))
        .on_click([press = std::move(press)](const ui::ClickEvent& event, ui::Window& window) {
            press->handler(event, window);
        });
}

ui::Div&& on_press(ui::Div&& element, NodeRole role, Label label, PressHandler handler) {
    std::optional<ui::ElementId> id;
    if (const ui::ElementId* own = element.element_id()) id = *own;
    return on_press(std::move(element), press(std::move(id), role, std::move(label), std::move(handler)));
}

std::size_t registered() {
    return table().registered.size();
}

std::vector<Pressed> registered_since(std::size_t count) {
    const std::vector<Pressed>& presses = table().registered;
    if (count >= presses.size()) return {};
    return {presses.begin() + static_cast<std::ptrdiff_t>(count), presses.end()};
}

void register_again(std::span<const Pressed> presses) {
    if (presses.empty()) return;
    Table& t = table();
    t.registered.insert(t.registered.end(), presses.begin(), presses.end());
    t.merged_stale = true;
}

}  // namespace tolvane_board::semantics
