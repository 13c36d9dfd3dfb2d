#include "widgets/semantics.hpp"

#include <unordered_map>
#include <utility>

namespace tolvane_board::semantics {

namespace {

std::vector<Node>& table() {
    thread_local std::vector<Node> nodes;
    return nodes;
}

// Where each id's node is in the table, so a frame of many pressables finds an id's earlier node at once.
std::unordered_map<std::string, std::size_t>& positions() {
    thread_local std::unordered_map<std::string, std::size_t> at;
    return at;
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
    return table();
}

void begin_frame() {
    table().clear();
    positions().clear();
}

ui::Div on_press(ui::Div element, NodeRole role, Label label, PressHandler handler) {
    auto shared = std::make_shared<const PressHandler>(std::move(handler));
    std::string id = element.element_id() ? element.element_id()->text() : std::string();

    auto& nodes = table();
    auto [at, added] = positions().try_emplace(id, nodes.size());
    Node node{std::move(id), label.text, shared, role};
    if (added) {
        nodes.push_back(std::move(node));
    } else {
        nodes[at->second] = std::move(node);
    }

    return std::move(element)
        .label(std::move(label.text))
        .role(std::string(role_name(role)))
        .on_click([shared](const ui::ClickEvent& event, ui::Window& window) { (*shared)(event, window); });
}

}  // namespace tolvane_board::semantics
