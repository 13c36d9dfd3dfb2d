#pragma once
// The window's tooltips: a small dark box with one line of text and, when the action has a key, a key cap
// beside it. A view gives any element with an id its tooltip:
//
//     ghost_button("new-task", "+ New task", true).tooltip(widgets::tooltip("Add a task to Backlog", "Ctrl
//     N"))
//
// The toolkit opens it after the pointer rests on the element and closes it when the pointer leaves.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::widgets {

class Tooltip {
  public:
    std::shared_ptr<const std::string> text;
    std::optional<std::shared_ptr<const std::string>> keys;  // "Ctrl N", shown through platform_keys

    ui::AnyElement render(ui::Window& window, ui::Context<Tooltip>& cx);
};

// Held in place by the box it is given to.
using TooltipBuilder = ui::Handler<ui::AnyElement(ui::Window&)>;

// Each call of the builder makes a new `Tooltip` holding the text and keys.
TooltipBuilder tooltip(std::string text, std::optional<std::string> keys = std::nullopt);

}  // namespace tolvane_board::widgets
