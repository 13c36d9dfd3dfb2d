#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "models/quoted.hpp"
#include "preview/browser/page.hpp"

namespace tolvane::preview::browser {

namespace {

// The roles an agent acts on; only these carry a ref.
constexpr std::array<std::string_view, 15> REF_ROLES = {
    "button", "checkbox",  "combobox", "link",       "listbox", "menuitem", "menuitemcheckbox", "option",
    "radio",  "searchbox", "slider",   "spinbutton", "switch",  "tab",      "textbox",
};

// Containers and bare text without a name say nothing an agent needs.
constexpr std::array<std::string_view, 6> SILENT_WHEN_UNNAMED = {
    "none", "generic", "LineBreak", "paragraph", "InlineTextBox", "StaticText",
};

bool among(auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string text_value(const Json& node, std::string_view key) {
    if (!node.is_object()) return {};
    auto outer = node.find(key);
    if (outer == node.end() || !outer->is_object()) return {};
    auto inner = outer->find("value");
    if (inner == outer->end() || !inner->is_string()) return {};
    return inner->get<std::string>();
}

std::string trimmed(std::string text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

void outline_node(const Json& node, const std::unordered_map<std::string, const Json*>& index, unsigned depth,
                  const std::optional<std::string>& inherited, std::vector<std::string>& lines) {
    // Walked with a stack of its own rather than by recursion, so a deeply nested page can't exhaust the
    // thread's stack; the order is the same: each node, then its children in order.
    struct Visit {
        const Json* node;
        unsigned depth;
        std::optional<std::string> inherited;
    };
    // Each node is written once at most: a malformed tree whose children lead back to a node already
    // met (a cycle, or one node listed twice) would otherwise be walked for ever.
    std::unordered_set<const Json*> met;
    std::vector<Visit> stack;
    stack.push_back({&node, depth, inherited});
    while (!stack.empty()) {
        Visit visit = std::move(stack.back());
        stack.pop_back();
        if (!met.insert(visit.node).second) continue;
        const Json& at = *visit.node;
        std::string role = text_value(at, "role");
        std::string name = trimmed(text_value(at, "name"));
        bool ignored = false;
        if (at.is_object())
            if (auto flag = at.find("ignored"); flag != at.end() && flag->is_boolean())
                ignored = flag->get<bool>();

        // Chromium splits text into inline boxes below its StaticText node; those repeat it, too.
        bool repeats = (role == "StaticText" || role == "InlineTextBox") && visit.inherited == name;
        bool passed_over = ignored || repeats || (name.empty() && among(SILENT_WHEN_UNNAMED, role));
        unsigned child_depth = visit.depth;
        std::optional<std::string> child_inherited = visit.inherited;
        if (!passed_over) {
            std::string line(2 * static_cast<std::size_t>(visit.depth), ' ');
            line += "- ";
            line += role;
            if (!name.empty()) {
                line += ' ';
                line += models::quote(name);
            }
            if (among(REF_ROLES, role) && at.is_object())
                if (auto ref = at.find("backendDOMNodeId"); ref != at.end() && ref->is_number_integer())
                    line += fmt::format(" [ref={}]", ref->get<std::int64_t>());
            if (std::string value = text_value(at, "value"); !value.empty())
                line += " value=" + models::quote(value);
            lines.push_back(std::move(line));
            child_depth = visit.depth + 1;
            if (!name.empty()) child_inherited = name;
        }

        if (!at.is_object()) continue;
        auto children = at.find("childIds");
        if (children == at.end() || !children->is_array()) continue;
        for (auto child = children->rbegin(); child != children->rend(); ++child) {
            if (!child->is_string()) continue;
            auto found = index.find(child->get<std::string>());
            if (found == index.end()) continue;
            stack.push_back({found->second, child_depth, child_inherited});
        }
    }
}

std::string outline_of(const Json& nodes) {
    if (!nodes.is_array() || nodes.empty()) return {};
    std::unordered_map<std::string, const Json*> index;
    for (const Json& node : nodes) {
        if (!node.is_object()) continue;
        auto id = node.find("nodeId");
        if (id != node.end() && id->is_string()) index[id->get<std::string>()] = &node;
    }
    std::vector<std::string> lines;
    outline_node(nodes.front(), index, 0, std::nullopt, lines);
    if (lines.size() > OUTLINE_LINES) {
        std::size_t cut = lines.size() - OUTLINE_LINES;
        lines.resize(OUTLINE_LINES);
        lines.push_back(fmt::format("… ({} more lines)", cut));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::expected<std::string, BrowserError> Page::outline() {
    auto tree = call("Accessibility.getFullAXTree");
    if (!tree) return std::unexpected(tree.error());
    static const Json none = Json::array();
    const Json& nodes = tree->is_object() && tree->contains("nodes") ? (*tree)["nodes"] : none;
    return outline_of(nodes);
}

}  // namespace tolvane::preview::browser
