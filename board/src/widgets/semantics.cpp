#include "widgets/semantics.hpp"

#include <unordered_map>
#include <utility>

namespace tolvane_board::semantics {

namespace {

// The frame's presses as they were registered, and the table made from them when it is read: most frames
// are never read, so they only append; reading merges a repeated id into its first place.
struct Table {
    std::vector<Node> registered;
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
        std::unordered_map<std::string_view, std::size_t> at;
        for (const Node& node : t.registered) {
            auto [place, added] = at.try_emplace(node.id, t.merged.size());
            if (added) {
                t.merged.push_back(node);
            } else {
                t.merged[place->second] = node;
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

ui::Div on_press(ui::Div element, NodeRole role, Label label, PressHandler handler) {
    auto shared = std::make_shared<const PressHandler>(std::move(handler));
    std::string id = element.element_id() ? element.element_id()->text() : std::string();

    Table& t = table();
    t.registered.push_back(Node{std::move(id), label.text, shared, role});
    t.merged_stale = true;

    return std::move(element)
        .label(std::move(label.text))
        .role(std::string(role_name(role)))
        .on_click([shared](const ui::ClickEvent& event, ui::Window& window) { (*shared)(event, window); });
}

std::size_t registered() {
    return table().registered.size();
}

std::vector<Node> registered_since(std::size_t count) {
    const std::vector<Node>& nodes = table().registered;
    if (count >= nodes.size()) return {};
    return {nodes.begin() + static_cast<std::ptrdiff_t>(count), nodes.end()};
}

void register_again(const std::vector<Node>& nodes) {
    if (nodes.empty()) return;
    Table& t = table();
    t.registered.insert(t.registered.end(), nodes.begin(), nodes.end());
    t.merged_stale = true;
}

}  // namespace tolvane_board::semantics
