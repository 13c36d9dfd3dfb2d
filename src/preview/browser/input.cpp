/*
 * Turns mouse moves, clicks, wheel turns, typed text and key presses into DevTools input commands
 * for a page's tab, and acts on elements by ref. Keys and mouse events are first shaped into
 * parameters by two functions that send nothing; the Page methods then send them and pass back the
 * call's error. A ref is the element's backend DOM node id. A click on a ref ends as three mouse
 * events at a point worked out from the element's box, so it takes the same path as a click by
 * coordinates.
 */
#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "models/quoted.hpp"
#include "preview/browser/page.hpp"

namespace tolvane::preview::browser {

namespace {

struct NamedKey {
    std::string_view key;
    std::string_view code;
    int virtual_code;
};

// Matched exactly, case included: "enter" is no named key, and with five characters it is refused.
// The array's size has to be the number of rows, since a spare row would have an empty key and so
// match an empty request.
constexpr std::array<NamedKey, 13> NAMED_KEYS = {{
    {"Enter", "Enter", 13},
    {"Tab", "Tab", 9},
    {"Escape", "Escape", 27},
    {"Backspace", "Backspace", 8},
    {"Delete", "Delete", 46},
    {"ArrowUp", "ArrowUp", 38},
    {"ArrowDown", "ArrowDown", 40},
    {"ArrowLeft", "ArrowLeft", 37},
    {"ArrowRight", "ArrowRight", 39},
    {"Home", "Home", 36},
    {"End", "End", 35},
    {"PageUp", "PageUp", 33},
    {"PageDown", "PageDown", 34},
}};

std::string_view type_name(MouseKind kind) {
    switch (kind) {
        case MouseKind::Moved:
            return "mouseMoved";
        case MouseKind::Pressed:
            return "mousePressed";
        case MouseKind::Released:
            return "mouseReleased";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new kind isn't handled.
    return "mouseMoved";
}

std::string_view button_name(MouseButton button) {
    switch (button) {
        case MouseButton::None:
            return "none";
        case MouseButton::Left:
            return "left";
        case MouseButton::Middle:
            return "middle";
        case MouseButton::Right:
            return "right";
    }
    return "none";
}

// The buttons held once the event has happened.
int held_buttons(MouseKind kind, MouseButton button) {
    // One button at a time is modelled, so a release leaves none held. The numbers below are
    // DevTools' bit mask; a move with Left gives 1, which a page sees as a drag.
    if (kind == MouseKind::Released) return 0;
    switch (button) {
        case MouseButton::Left:
            return 1;
        case MouseButton::Right:
            return 2;
        case MouseButton::Middle:
            return 4;
        case MouseButton::None:
            return 0;
    }
    return 0;
}

// Whether `text` is exactly one Unicode scalar value.
bool one_character(std::string_view text) {
    if (text.empty()) return false;
    utf8proc_int32_t code = 0;
    // Gives the bytes the first character takes, or a negative number for invalid UTF-8.
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &code);
    // "é" as one code point takes 2 of 2 bytes and passes; "ab" takes 1 of 2 and fails, as does a
    // letter followed by a combining accent.
    return length > 0 && static_cast<std::size_t>(length) == text.size();
}

}  // namespace

// Named keys are looked up first, then a single character is accepted, and anything else is an
// error that lists the names. The result has no "type" yet; press_key adds it once for the press
// and once for the release.
std::expected<Json, BrowserError> key_parameters(std::string_view key, std::uint32_t modifiers) {
    Json params = Json::object();
    auto named =
        std::find_if(NAMED_KEYS.begin(), NAMED_KEYS.end(), [&](const NamedKey& k) { return k.key == key; });
    if (named != NAMED_KEYS.end()) {
        params["key"] = named->key;
        params["code"] = named->code;
        params["windowsVirtualKeyCode"] = named->virtual_code;
    } else if (one_character(key)) {
        params["key"] = key;
        // Only ASCII letters and digits have a virtual code worked out here. "a" keeps its key "a"
        // but gets code "KeyA" and 65, the same as "A"; "5" gets 53 and no code; "?" gets neither.
        if (key.size() == 1) {
            char c = key[0];
            char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            bool letter = upper >= 'A' && upper <= 'Z';
            bool digit = upper >= '0' && upper <= '9';
            if (letter || digit) params["windowsVirtualKeyCode"] = static_cast<int>(upper);
            if (letter) params["code"] = fmt::format("Key{}", upper);
        }
        // With nothing but Shift held the key types itself. Any other modifier makes it a
        // shortcut, which must not put a character into the page. Shift doesn't change the text: a
        // capital is asked for as "A".
        if ((modifiers & ~SHIFT) == 0) params["text"] = key;
    } else {
        std::string names;
        for (const auto& k : NAMED_KEYS) {
            if (!names.empty()) names += ", ";
            names += k.key;
        }
        return std::unexpected(BrowserError{
            fmt::format("{} isn't a key; use a single character or one of {}", models::quote(key), names)});
    }
    // Enter is a named key and so has no text yet; the carriage return is what makes Chromium
    // break a line or submit a form. With a modifier, Shift included, it goes without.
    if (key == "Enter" && modifiers == 0) params["text"] = "\r";
    params["modifiers"] = modifiers;
    return params;
}

Json mouse_parameters(MouseKind kind, MouseButton button, std::uint32_t click_count, std::uint32_t modifiers,
                      double x, double y) {
    return Json{{"type", type_name(kind)},
                {"x", x},
                {"y", y},
                {"button", button_name(button)},
                {"buttons", held_buttons(kind, button)},
                {"clickCount", click_count},
                {"modifiers", modifiers}};
}

std::expected<void, BrowserError> Page::mouse(MouseKind kind, MouseButton button, std::uint32_t click_count,
                                              std::uint32_t modifiers, double x, double y) {
    auto sent =
        call("Input.dispatchMouseEvent", mouse_parameters(kind, button, click_count, modifiers, x, y));
    if (!sent) return std::unexpected(sent.error());
    return {};
}

// The deltas are in CSS pixels, and a positive delta_y scrolls down. The point decides which
// scrollable element under it gets the wheel.
std::expected<void, BrowserError> Page::scroll(double x, double y, double delta_x, double delta_y) {
    auto sent =
        call("Input.dispatchMouseEvent",
             Json{{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", delta_x}, {"deltaY", delta_y}});
    if (!sent) return std::unexpected(sent.error());
    return {};
}

// Puts the text in at the focus in one go, without key events, so a page's keydown handlers don't
// run; press_key is for those.
std::expected<void, BrowserError> Page::insert_text(std::string_view text) {
    auto sent = call("Input.insertText", Json{{"text", text}});
    if (!sent) return std::unexpected(sent.error());
    return {};
}

std::expected<void, BrowserError> Page::press_key(std::string_view key, std::uint32_t modifiers) {
    auto params = key_parameters(key, modifiers);
    if (!params) return std::unexpected(params.error());
    Json down = *params;
    // "keyDown" also produces the character in "text"; "rawKeyDown" is the press alone, as for an
    // arrow key or a shortcut.
    down["type"] = params->contains("text") ? "keyDown" : "rawKeyDown";
    if (auto sent = call("Input.dispatchKeyEvent", down); !sent) return std::unexpected(sent.error());
    Json up = *params;
    // A release types nothing. For a key that had no text the erase does nothing.
    up.erase("text");
    up["type"] = "keyUp";
    if (auto sent = call("Input.dispatchKeyEvent", up); !sent) return std::unexpected(sent.error());
    return {};
}

// Scrolls the element into view, takes the middle of its content box and clicks there with the
// left button. Whatever lies on top at that point gets the click, as with a real mouse.
std::expected<void, BrowserError> Page::click_ref(std::int64_t ref) {
    // Has to come before the box is read, because scrolling moves the element and the box is
    // measured against the viewport.
    if (!call("DOM.scrollIntoViewIfNeeded", Json{{"backendNodeId", ref}}))
        return std::unexpected(
            BrowserError{fmt::format("there's no element with ref {} on the page now", ref)});
    auto box = call("DOM.getBoxModel", Json{{"backendNodeId", ref}});
    if (!box) return std::unexpected(box.error());
    std::vector<double> numbers;
    if (box->is_object())
        if (auto model = box->find("model"); model != box->end() && model->is_object())
            if (auto content = model->find("content"); content != model->end() && content->is_array())
                for (const Json& n : *content)
                    if (n.is_number()) numbers.push_back(n.get<double>());
    // The content box is four corners as x, y pairs. A reply without a model or content leaves the
    // list empty and ends here too, so the indexes below are in range.
    if (numbers.size() != 8)
        return std::unexpected(BrowserError{fmt::format("the element with ref {} isn't shown", ref)});
    // The mean of the corners, which is the centre even when the element is rotated. Corners
    // (10,20), (110,20), (110,60), (10,60) give x = 240 / 4 = 60 and y = 160 / 4 = 40.
    double x = (numbers[0] + numbers[2] + numbers[4] + numbers[6]) / 4;
    double y = (numbers[1] + numbers[3] + numbers[5] + numbers[7]) / 4;
    // The pointer arrives before the press, so hover styles and handlers have had their turn.
    if (auto moved = mouse(MouseKind::Moved, MouseButton::None, 0, 0, x, y); !moved) return moved;
    if (auto pressed = mouse(MouseKind::Pressed, MouseButton::Left, 1, 0, x, y); !pressed) return pressed;
    return mouse(MouseKind::Released, MouseButton::Left, 1, 0, x, y);
}

std::expected<void, BrowserError> Page::focus_ref(std::int64_t ref) {
    if (!call("DOM.focus", Json{{"backendNodeId", ref}}))
        return std::unexpected(BrowserError{fmt::format("the element with ref {} can't take focus", ref)});
    return {};
}

// The element's role and, when it has one, its quoted name from the accessibility tree. None means
// the call failed, no nodes came back or the role is empty.
std::optional<std::string> Page::describe_ref(std::int64_t ref) {
    auto tree =
        call("Accessibility.getPartialAXTree", Json{{"backendNodeId", ref}, {"fetchRelatives", false}});
    if (!tree || !tree->is_object()) return std::nullopt;
    auto nodes = tree->find("nodes");
    if (nodes == tree->end() || !nodes->is_array() || nodes->empty()) return std::nullopt;
    // The first node stands in when none carries the ref's id; it may not be an object, which
    // text_of checks.
    const Json* chosen = &nodes->front();
    for (const Json& node : *nodes) {
        if (!node.is_object()) continue;
        auto id = node.find("backendDOMNodeId");
        if (id != node.end() && id->is_number_integer() && id->get<std::int64_t>() == ref) {
            chosen = &node;
            break;
        }
    }
    auto text_of = [&](std::string_view key) -> std::string {
        if (!chosen->is_object()) return {};
        auto outer = chosen->find(key);
        if (outer == chosen->end() || !outer->is_object()) return {};
        auto inner = outer->find("value");
        return inner != outer->end() && inner->is_string() ? inner->get<std::string>() : std::string();
    };
    std::string role = text_of("role");
    std::string name = text_of("name");
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = name.find_first_not_of(space);
    // Trims both ends: "  Save " has its first letter at 2 and its last at 5, so 5 - 2 + 1 = 4
    // characters stay. A name of nothing but blanks becomes empty, and the role is then given
    // alone.
    name = first == std::string::npos ? std::string()
                                      : name.substr(first, name.find_last_not_of(space) - first + 1);
    if (role.empty()) return std::nullopt;
    if (name.empty()) return role;
    return role + " " + models::quote(name);
}

}  // namespace tolvane::preview::browser
