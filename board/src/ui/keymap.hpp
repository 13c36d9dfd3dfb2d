#pragma once

// Keys: keystrokes written as "cmd-n", "shift-y", "alt-cmd-h", "escape"; key contexts that elements declare
// ("TextInput multiline"); predicates over them ("TextInput && multiline"); bindings of a keystroke to an
// action under a predicate; and the dispatch of a key press from the focused element up to the root.
//
// Precedence: a binding whose predicate matches a deeper context wins over one matching an enclosing
// context; between bindings matching at one depth the one added later wins; a binding without a predicate
// works from any focus and ranks below every contextual one. An action that every listener passes on
// lets the next binding in that order try; a key that no action takes comes back as typed text.
//
// On Linux "cmd" is the Control key.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "ui/action.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/ime.hpp"
#include "ui/pointer.hpp"  // Modifiers, shared with the pointer

class QKeyEvent;
class QWidget;

namespace tolvane_board::ui {

struct KeystrokeError {
    enum class Kind { Empty, NoKey, UnknownModifier, RepeatedModifier, UnknownKey };
    Kind kind;
    std::string keystroke;
    std::string part;  // the modifier or key at fault
    std::string text() const;
    bool operator==(const KeystrokeError&) const = default;
};

struct Keystroke {
    Modifiers modifiers;
    std::string key;  // "n", ",", "enter", "up", "f5": lower case

    [[nodiscard]] static std::expected<Keystroke, KeystrokeError> parse(std::string_view text);
    // From a Qt key press; none for a lone modifier or a key this layer has no name for. Return and Enter
    // are "enter", Backtab is "shift-tab"; a symbol typed with Shift ("?") carries no shift of its own.
    static std::optional<Keystroke> from_qt(const QKeyEvent& event);

    std::string text() const;  // canonical: "ctrl-alt-shift-super-key"
    // The text the key types on a US layout ("a", "A" with Shift, " " for space); empty for keys that
    // type nothing or carry Control, Alt or Super.
    std::string typed_text() const;
    std::string hint() const;  // shown in menus and key caps: "Ctrl N", "Shift Tab", "Esc"
    bool operator==(const Keystroke&) const = default;
};

// What one element declares: identifiers ("TextInput", "multiline") and key=value pairs ("mode=full").
class KeyContext {
  public:
    struct Error {
        std::string context;
        std::string text() const;  // "the key context \"...\" is not a list of names and name=value pairs"
    };
    [[nodiscard]] static std::expected<KeyContext, Error> parse(std::string_view text);

    bool contains(std::string_view identifier) const;
    std::optional<std::string_view> value(std::string_view key) const;
    bool empty() const { return identifiers_.empty() && values_.empty(); }

  private:
    std::vector<std::string> identifiers_;
    std::vector<std::pair<std::string, std::string>> values_;
};

// "TextInput && multiline", "Board && !TextInput", "mode == full || (A && B)".
class ContextPredicate {
  public:
    struct Error {
        std::string predicate;
        std::string reason;
        std::string text() const;  // "the key context \"...\" can't be read: ..."
    };
    [[nodiscard]] static std::expected<ContextPredicate, Error> parse(std::string_view text);

    bool eval(const KeyContext& context) const;
    // The deepest position in the stack (root first) whose context satisfies the predicate.
    std::optional<std::size_t> depth_in(std::span<const KeyContext* const> stack) const;

    struct Node;

  private:
    std::shared_ptr<const Node> root_;
};

struct BindingError {
    std::string text_;
    std::string text() const { return text_; }
};

struct KeyBinding {
    Keystroke keystroke;
    std::shared_ptr<const Action> action;
    std::optional<ContextPredicate> predicate;  // none: works from any focus

    // A keystroke or context text that does not parse is an error that start-up treats as fatal.
    [[nodiscard]] static std::expected<KeyBinding, BindingError> make(
        std::string_view keystroke, std::unique_ptr<Action> action, std::optional<std::string_view> context);
    template <typename A>
    requires std::derived_from<A, Action>
    [[nodiscard]] static std::expected<KeyBinding, BindingError> make(
        std::string_view keystroke, A action, std::optional<std::string_view> context = std::nullopt) {
        return make(keystroke, std::unique_ptr<Action>(std::make_unique<A>(std::move(action))), context);
    }
};

class Keymap {
  public:
    void add(KeyBinding binding);
    void add(std::vector<KeyBinding> bindings);
    std::span<const KeyBinding> bindings() const { return bindings_; }

    // The bindings of the keystroke that match the stack (root first), best first.
    std::vector<const KeyBinding*> candidates(const Keystroke& keystroke,
                                              std::span<const KeyContext* const> stack) const;
    // The first binding of the action in binding order, for showing its key next to a menu item.
    const KeyBinding* binding_for(const Action& action) const;

  private:
    std::vector<KeyBinding> bindings_;
};

// Handed to a listener while an action is dispatched.
class ActionContext {
  public:
    // Lets the action go on to the listeners further out (and, for a key, to the next binding).
    void propagate() { propagate_ = true; }
    bool propagating() const { return propagate_; }

  private:
    bool propagate_ = false;
};

struct ActionListener {
    std::type_index type;
    std::function<void(const Action&, ActionContext&)> handler;

    template <typename A>
    static ActionListener of(std::function<void(const A&, ActionContext&)> handler) {
        return {typeid(A), [handler = std::move(handler)](const Action& action, ActionContext& cx) {
                    handler(static_cast<const A&>(action), cx);
                }};
    }
};

// A key press as the listeners on the focused path hear it, before any binding: every key, bound or not,
// typing text or not (arrows, Enter, PageDown, Escape with modifiers).
struct KeyDownEvent {
    Keystroke keystroke;
    std::string typed;  // the text the key types; empty for keys that type none
};

// Handed to a key-down listener. Stopping ends the key there: no listener further out hears it, no binding
// takes it, and it types nothing.
class KeyDownContext {
  public:
    void stop_propagation() { stopped_ = true; }
    bool stopped() const { return stopped_; }

  private:
    bool stopped_ = false;
};

using KeyDownListener = std::function<void(const KeyDownEvent&, KeyDownContext&)>;

class Window;

// A listener as an element declares it: it is handed the window the element is in.
struct ElementActionListener {
    std::type_index type;
    std::function<void(const Action&, ActionContext&, Window&)> handler;
};
// Listeners made once and shared by every frame that declares them (a view's own actions): a frame holds
// a reference to the table rather than a copy of each listener.
using ActionTable = std::vector<ElementActionListener>;

// The keyboard side of one frame: a tree of the elements that declared a key context, tracked a focus
// handle or listened for actions, in the order the frame built them.
class DispatchTree {
  public:
    using NodeId = std::size_t;
    struct Node {
        std::optional<NodeId> parent;
        std::optional<KeyContext> context;
        std::vector<ActionListener> listeners;
        // Offered after `listeners`, in the table's order, with `window`.
        std::shared_ptr<const ActionTable> table;
        Window* window = nullptr;
        std::optional<FocusId> focus;
        std::vector<KeyDownListener> key_down;
    };

    void clear();
    // Opens a child of the open node (or a root); pop closes it. Calls nest like the elements they mirror.
    NodeId push();
    void pop();
    void set_context(KeyContext context);
    void on_action(ActionListener listener);
    void on_actions(std::shared_ptr<const ActionTable> table, Window& window);
    void track_focus(FocusId focus);
    void on_key_down(KeyDownListener listener);
    // The open node, if any.
    std::optional<NodeId> current() const;
    // Makes `parent` (or no node) the open one again, for an element built later but nested where it was
    // placed (a deferred layer); close_reopened goes back to what was open before.
    void reopen(std::optional<NodeId> parent);
    void close_reopened();

    const Node& node(NodeId id) const { return nodes_[id]; }
    std::size_t size() const { return nodes_.size(); }
    // The nodes from the root down to the one tracking the focus; with no such node, the first root alone
    // (so bindings of the root's context and those without one still work); empty for an empty tree.
    std::vector<NodeId> path_to(std::optional<FocusId> focus) const;
    // The tracked focus handles in frame order.
    std::vector<FocusId> focus_order() const;

  private:
    std::vector<Node> nodes_;
    std::vector<NodeId> open_;
    std::vector<std::vector<NodeId>> reopened_;  // what was open before each reopen
};

// Listeners that are not on any element (the application's), tried after the root.
using GlobalListeners = std::span<const ActionListener>;

// Offers the action to the path's listeners from the innermost out, then to the global ones; true when one
// took it (did not pass it on).
bool dispatch_action(const DispatchTree& tree, std::span<const DispatchTree::NodeId> path,
                     const Action& action, GlobalListeners globals = {});

struct KeyOutcome {
    bool handled = false;
    std::shared_ptr<const Action> action;  // the action that took the key
    std::optional<std::string> typed;      // text for the input method when no action took the key
};

// A key press: the candidate bindings in order until an action is taken. When none is, a keystroke that
// types text (no Control, Alt or Super) gives that text back.
KeyOutcome dispatch_keystroke(const Keymap& keymap, const DispatchTree& tree,
                              std::span<const DispatchTree::NodeId> path, const Keystroke& keystroke,
                              std::string_view typed_text, GlobalListeners globals = {});

// The program's bindings and the listeners that are not on any element (the application's own: quit,
// minimise, about). Start-up fills them before the window opens.
struct AppKeys {
    Keymap keymap;
    std::vector<ActionListener> actions;
};
AppKeys& app_keys();

// The keyboard of one window: its focus, the dispatch tree of its last frame, and the input method's
// handler that the focused input registered while that frame was painted.
class WindowKeyboard {
  public:
    explicit WindowKeyboard(AppKeys& keys = app_keys());

    FocusManager& focus() { return focus_; }
    const FocusManager& focus() const { return focus_; }
    DispatchTree& tree() { return tree_; }
    InputMethodBridge& input_method() { return ime_; }
    AppKeys& keys() { return keys_; }

    // A frame starts: the tree is built afresh, and no input handler stands until the frame registers one.
    void begin_frame();
    // The frame is built: its tracked handles become the tab order.
    void end_frame();
    // The focused input's handler for this frame; ignored for an input that does not have the focus.
    void register_input_handler(FocusId owner, std::shared_ptr<InputHandler> handler, Bounds element);
    // The handler that typed text and the input method reach now, if its input still has the focus.
    InputHandler* input_handler();

    // A key press. The key-down listeners on the focused path hear it first, from the focused element out,
    // until one stops it; then the bindings. Tab and Shift-Tab that no binding takes move the focus along
    // the tab stops; other keys no binding takes reach the input method as typed text. True when something
    // took the key (a listener that stopped it counts).
    bool key_down(const Keystroke& keystroke, std::string_view typed_text);
    // An action from outside the keys (a menu item), sent along the focused path as a binding's would be.
    bool dispatch(const Action& action);

  private:
    AppKeys& keys_;
    FocusManager focus_;
    DispatchTree tree_;
    InputMethodBridge ime_;
    std::optional<FocusId> ime_owner_;
};

// Hands a Qt widget's keys and input-method traffic to a window's keyboard: key presses (Tab included, so
// Qt's own focus chain never sees it), input-method events and queries. Every key press is claimed before
// Qt's shortcuts are looked at, so no shortcut anywhere in the window can take a key from the keymap.
// `before_input` runs before each key press and input-method event: a frame still owed is drawn first, so
// a key typed right after one that moved the focus (Ctrl K, then the palette's words) reaches the newly
// focused input, whose handlers only a drawn frame registers. `after_input` runs after each event that
// reached the keyboard (the window may have to draw).
void attach_keyboard(QWidget& widget, WindowKeyboard& keyboard, std::function<void()> before_input = {},
                     std::function<void()> after_input = {});

}  // namespace tolvane_board::ui
