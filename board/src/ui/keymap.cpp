/*
 * Turns key presses into actions, focus moves or typed text. Keystrokes read from binding text and
 * from Qt events take one common form, so they can be compared directly. A tree built anew each
 * frame holds contexts, listeners and focus ids, and the path from its root to the focused node
 * decides which bindings apply and who hears them, innermost first. A press goes to key-down
 * listeners, then bound actions, then Tab's focus move, then the input handler. Nodes are pushed
 * between begin_frame, which empties the tree, and end_frame, which reads the focus order from it.
 */
#include "ui/keymap.hpp"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cctype>
#include <variant>

#include "lasting.hpp"

namespace tolvane_board::ui {

namespace {

// The name is the spelling used in bindings and in Keystroke::key; the hint is what the user is
// shown.
struct NamedKey {
    std::string_view name;
    std::string_view hint;
};

// These names must agree with the ones from_qt gives, or a binding could parse and yet match no
// press. The size is written out, so it has to change along with the list.
constexpr std::array<NamedKey, 15> NAMED_KEYS{{
    {"escape", "Esc"},
    {"enter", "Enter"},
    {"tab", "Tab"},
    {"space", "Space"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page Up"},
    {"pagedown", "Page Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
}};

// Null means the name is not in the table. A found pointer stays valid, as the table is a constant
// of the program.
const NamedKey* named_key(std::string_view name) {
    for (const NamedKey& key : NAMED_KEYS) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

// Takes f1 to f24. A lone "f" is too short and stays a letter key; "f0" and "f05" fail on the
// leading zero, and "f25" on the range.
bool is_function_key(std::string_view name) {
    if (name.size() < 2 || name.size() > 3 || name[0] != 'f') return false;
    int number = 0;
    for (char c : name.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        number = number * 10 + (c - '0');
    }
    return name[1] != '0' && number >= 1 && number <= 24;
}

// One code point's worth of UTF-8, not a control character or white space.
bool is_single_character(std::string_view name) {
    if (name.empty()) return false;
    auto lead = static_cast<unsigned char>(name[0]);
    // The lead byte tells how long the character is, and 0 marks a byte that can't begin one. For
    // "é", bytes C3 A9, the lead gives 2, the size agrees, and A9 has the 10 top bits of a
    // following byte.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || name.size() != length) return false;
    if (length == 1) return lead > 0x20 && lead < 0x7F;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

// Capital ASCII letters are refused because letter keys are held in lower case with Shift as a
// modifier: "shift-s" is a key, "S" is not.
bool is_key_name(std::string_view name) {
    if (named_key(name) || is_function_key(name)) return true;
    if (!is_single_character(name)) return false;
    return !(name.size() == 1 && std::isupper(static_cast<unsigned char>(name[0])));
}

// The cast matters: the character functions are undefined for negative values, which a plain char
// holding a UTF-8 byte may have.
bool is_identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

}  // namespace

// ---- Keystrokes ----

std::string KeystrokeError::text() const {
    switch (kind) {
        case Kind::Empty:
            return "a keystroke can't be empty";
        case Kind::NoKey:
            return "the keystroke \"" + keystroke + "\" names no key";
        case Kind::UnknownModifier:
            return "the keystroke \"" + keystroke + "\" has an unknown modifier \"" + part + "\"";
        case Kind::RepeatedModifier:
            return "the keystroke \"" + keystroke + "\" names the modifier \"" + part + "\" twice";
        case Kind::UnknownKey:
            return "the keystroke \"" + keystroke + "\" has an unknown key \"" + part + "\"";
    }
    return "the keystroke \"" + keystroke + "\" can't be read";
}

// The key is split off the end first, then the modifiers are read from the front. "ctrl-shift-a"
// has its last dash at index 10, which gives the key "a" and the prefix "ctrl-shift-".
std::expected<Keystroke, KeystrokeError> Keystroke::parse(std::string_view text) {
    auto fail = [&](KeystrokeError::Kind kind, std::string_view part = {}) {
        return std::unexpected(KeystrokeError{kind, std::string(text), std::string(part)});
    };
    if (text.empty()) return fail(KeystrokeError::Kind::Empty);
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) return fail(KeystrokeError::Kind::UnknownKey, text);
    }

    std::string_view prefix;  // the modifiers, each followed by "-"
    std::string_view key;
    // The order of these cases lets "-" be both separator and key. "-" alone is the key, "ctrl--"
    // is Control with the minus key, and "ctrl-" names no key; testing for one trailing dash first
    // would refuse all three.
    if (text == "-") {
        key = text;
    } else if (text.ends_with("--")) {  // "cmd--": the minus key
        key = "-";
        prefix = text.substr(0, text.size() - 1);
    } else if (text.ends_with('-')) {
        return fail(KeystrokeError::Kind::NoKey);
    } else {
        std::size_t dash = text.rfind('-');
        key = dash == std::string_view::npos ? text : text.substr(dash + 1);
        prefix = dash == std::string_view::npos ? std::string_view{} : text.substr(0, dash + 1);
    }

    Keystroke keystroke;
    while (!prefix.empty()) {
        // The prefix is empty or ends in a dash, so this search finds one on each pass and the
        // loop consumes at least one character.
        std::size_t dash = prefix.find('-');
        std::string_view word = prefix.substr(0, dash);
        prefix.remove_prefix(dash + 1);
        bool* flag = nullptr;
        // Both words set the same flag, so "cmd-ctrl-s" is reported as a repeated modifier, and
        // text() writes either one back as "ctrl-".
        if (word == "cmd" || word == "ctrl") {
            flag = &keystroke.modifiers.control;
        } else if (word == "alt") {
            flag = &keystroke.modifiers.alt;
        } else if (word == "shift") {
            flag = &keystroke.modifiers.shift;
        } else if (word == "super") {
            flag = &keystroke.modifiers.super;
        } else {
            // An empty word comes from a dash with nothing before it, as in "-a" or "ctrl--a".
            return fail(word.empty() ? KeystrokeError::Kind::NoKey : KeystrokeError::Kind::UnknownModifier,
                        word);
        }
        if (*flag) return fail(KeystrokeError::Kind::RepeatedModifier, word);
        *flag = true;
    }
    if (!is_key_name(key)) return fail(KeystrokeError::Kind::UnknownKey, key);
    keystroke.key = std::string(key);
    return keystroke;
}

// Gives the same form that parse does, so bindings can be matched by plain comparison. None means
// the event has no key that a binding could name.
std::optional<Keystroke> Keystroke::from_qt(const QKeyEvent& event) {
    Keystroke keystroke;
    Qt::KeyboardModifiers mods = event.modifiers();
    keystroke.modifiers.control = mods.testFlag(Qt::ControlModifier);
    keystroke.modifiers.alt = mods.testFlag(Qt::AltModifier);
    keystroke.modifiers.shift = mods.testFlag(Qt::ShiftModifier);
    // Meta is Qt's name for the Super or Windows key on most platforms; on macOS, Qt by default
    // reports Command as Control and the Control key as Meta.
    keystroke.modifiers.super = mods.testFlag(Qt::MetaModifier);

    int key = event.key();
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            keystroke.key = "enter";
            return keystroke;
        // Qt reports Shift and Tab together as a key of its own. Folding it back to Tab with Shift
        // lets a "shift-tab" binding match and lets key_down move the focus backwards.
        case Qt::Key_Backtab:
            keystroke.key = "tab";
            keystroke.modifiers.shift = true;
            return keystroke;
        case Qt::Key_Escape:
            keystroke.key = "escape";
            return keystroke;
        case Qt::Key_Tab:
            keystroke.key = "tab";
            return keystroke;
        case Qt::Key_Space:
            keystroke.key = "space";
            return keystroke;
        case Qt::Key_Backspace:
            keystroke.key = "backspace";
            return keystroke;
        case Qt::Key_Delete:
            keystroke.key = "delete";
            return keystroke;
        case Qt::Key_Insert:
            keystroke.key = "insert";
            return keystroke;
        case Qt::Key_Home:
            keystroke.key = "home";
            return keystroke;
        case Qt::Key_End:
            keystroke.key = "end";
            return keystroke;
        case Qt::Key_PageUp:
            keystroke.key = "pageup";
            return keystroke;
        case Qt::Key_PageDown:
            keystroke.key = "pagedown";
            return keystroke;
        case Qt::Key_Up:
            keystroke.key = "up";
            return keystroke;
        case Qt::Key_Down:
            keystroke.key = "down";
            return keystroke;
        case Qt::Key_Left:
            keystroke.key = "left";
            return keystroke;
        case Qt::Key_Right:
            keystroke.key = "right";
            return keystroke;
        default:
            break;
    }
    // Qt numbers the function keys in a row, so F5 lies 4 past F1 and becomes "f5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        keystroke.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
        return keystroke;
    }
    // Qt gives letters their capital's code whether or not Shift is held. The key becomes lower
    // case and Shift stays in the modifiers, so Shift with S reads as "shift-s".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        keystroke.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
        return keystroke;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        keystroke.key = std::string(1, static_cast<char>(key));
        return keystroke;
    }
    // Other characters: the key code is the character as typed, Shift already applied.
    if (key > 0x20 && key < 0x110000 && !(key >= 0x7F && key < 0xA0) && key < Qt::Key_Escape) {
        char32_t code = static_cast<char32_t>(key);
        QString character = QString::fromUcs4(&code, 1).toLower();
        keystroke.key = character.toStdString();
        // The character already shows what Shift did: a question mark arrives as "?" and is bound
        // as "?", without "shift-". Keeping the flag would make the match depend on where a
        // keyboard layout puts the character.
        keystroke.modifiers.shift = false;
        // Lower-casing can turn one character into several code points, which is_key_name would
        // refuse in a binding, so no keystroke is given for them.
        if (!is_single_character(keystroke.key)) return std::nullopt;
        return keystroke;
    }
    return std::nullopt;  // modifiers alone, media keys and the like
}

// Modifiers come out in a fixed order whatever order they were written in: "shift-cmd-a" comes
// back as "ctrl-shift-a". The result parses to the same keystroke.
std::string Keystroke::text() const {
    std::string out;
    if (modifiers.control) out += "ctrl-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.super) out += "super-";
    return out + key;
}

// Works out the text from the keystroke alone, with no keyboard layout at hand. Shift therefore
// changes ASCII letters only: "shift-a" gives "A", while "shift-1" gives "1". Named keys other
// than space give nothing.
std::string Keystroke::typed_text() const {
    if (modifiers.control || modifiers.alt || modifiers.super) return {};
    if (key == "space") return " ";
    if (named_key(key) || is_function_key(key)) return {};
    if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
        return std::string(1, modifiers.shift
                                  ? static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))
                                  : key[0]);
    }
    return key;
}

std::string Keystroke::hint() const {
    std::string out;
    if (modifiers.control) out += "Ctrl ";
    if (modifiers.alt) out += "Alt ";
    if (modifiers.shift) out += "Shift ";
    if (modifiers.super) out += "Super ";
    if (const NamedKey* named = named_key(key)) {
        out += named->hint;
    } else if (is_function_key(key)) {
        out += "F" + key.substr(1);
    } else if (key.size() == 1) {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    } else {
        // Characters beyond ASCII take several bytes, which toupper can't treat as one letter, so
        // "é" goes through QString to become "É".
        out += QString::fromStdString(key).toUpper().toStdString();
    }
    return out;
}

// ---- Key contexts ----

std::string KeyContext::Error::text() const {
    return "the key context \"" + context + "\" is not a list of names and name=value pairs";
}

// Reads items parted by white space: "Editor mode=insert" gives the bare name "Editor" and the
// value "insert" under "mode". Text with no items at all is refused.
std::expected<KeyContext, KeyContext::Error> KeyContext::parse(std::string_view text) {
    KeyContext context;
    std::size_t i = 0;
    auto fail = [&] { return std::unexpected(Error{std::string(text)}); };
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && is_identifier_char(text[i])) ++i;
        if (i == start) return fail();
        std::string name(text.substr(start, i - start));
        if (i < text.size() && text[i] == '=') {
            std::size_t value_start = ++i;
            while (i < text.size() && is_identifier_char(text[i])) ++i;
            if (i == value_start) return fail();
            context.values_.emplace_back(std::move(name),
                                         std::string(text.substr(value_start, i - value_start)));
        } else {
            context.identifiers_.push_back(std::move(name));
        }
        // An item must end at white space or at the end of the text, which refuses "a,b" and
        // "a=b=c" instead of splitting them into further items.
        if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) return fail();
    }
    if (context.empty()) return fail();
    return context;
}

// Looks among bare names only: a context of "mode=insert" does not contain "mode".
bool KeyContext::contains(std::string_view identifier) const {
    return std::find(identifiers_.begin(), identifiers_.end(), identifier) != identifiers_.end();
}

// When a key is given twice, the first value counts. The view points into this context and must
// not be used after the context is changed or gone.
std::optional<std::string_view> KeyContext::value(std::string_view key) const {
    for (const auto& [name, value] : values_) {
        if (name == key) return value;
    }
    return std::nullopt;
}

// ---- Predicates ----

struct ContextPredicate::Node {
    struct Identifier {
        std::string name;
    };
    struct Compare {
        std::string key, value;
        bool equal;
    };
    struct Not {
        std::shared_ptr<const Node> operand;
    };
    struct Binary {
        std::shared_ptr<const Node> left, right;
        bool is_and;
    };
    // One node of the expression tree. Children are shared and constant, so copies of a predicate
    // can use the same tree without affecting one another.
    std::variant<Identifier, Compare, Not, Binary> kind;

    bool eval(const KeyContext& context) const {
        return std::visit(
            [&](const auto& n) -> bool {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, Identifier>) {
                    return context.contains(n.name);
                } else if constexpr (std::is_same_v<T, Compare>) {
                    auto value = context.value(n.key);
                    // A missing key counts as not equal: "mode == insert" fails where mode has no
                    // value, and "mode != insert" holds there.
                    return (value && *value == n.value) == n.equal;
                } else if constexpr (std::is_same_v<T, Not>) {
                    return !n.operand->eval(context);
                } else {
                    return n.is_and ? n.left->eval(context) && n.right->eval(context)
                                    : n.left->eval(context) || n.right->eval(context);
                }
            },
            kind);
    }
};

namespace {

// Reads a predicate by recursive descent, one method for each level of binding strength: "||" is
// weakest, then "&&", then "!", parentheses and comparisons. "a || b && !c" therefore means a, or
// both b and not c. The parser keeps a view of the text and its place in it, so one parser serves
// for one parse and the text must outlive it.
class PredicateParser {
  public:
    explicit PredicateParser(std::string_view text) : text_(text) {}

    std::expected<std::shared_ptr<const ContextPredicate::Node>, std::string> parse() {
        auto node = parse_or();
        if (!node) return node;
        skip_space();
        // A complete expression may stop before the text does: in "a b", parse_or returns after
        // "a", and the rest is reported as unexpected.
        if (at_ < text_.size())
            return std::unexpected("unexpected \"" + std::string(text_.substr(at_)) + "\"");
        return node;
    }

  private:
    using NodePtr = std::shared_ptr<const ContextPredicate::Node>;
    using Result = std::expected<NodePtr, std::string>;

    void skip_space() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // White space is skipped even when the token isn't there. That does no harm to the callers, as
    // each reader skips it too.
    bool take(std::string_view token) {
        skip_space();
        if (text_.substr(at_).starts_with(token)) {
            at_ += token.size();
            return true;
        }
        return false;
    }
    std::optional<std::string> identifier() {
        skip_space();
        std::size_t start = at_;
        while (at_ < text_.size() && is_identifier_char(text_[at_])) ++at_;
        if (at_ == start) return std::nullopt;
        return std::string(text_.substr(start, at_ - start));
    }

    Result parse_or() {
        auto left = parse_and();
        while (left && take("||")) {
            auto right = parse_and();
            if (!right) return right;
            // The tree so far becomes the left side, so "a || b || c" groups as (a || b) || c.
            // Both sides have been checked by now, since taking the value of a failed result is
            // undefined.
            left = make(ContextPredicate::Node::Binary{*left, *right, false});
        }
        return left;
    }
    Result parse_and() {
        auto left = parse_unary();
        while (left && take("&&")) {
            auto right = parse_unary();
            if (!right) return right;
            left = make(ContextPredicate::Node::Binary{*left, *right, true});
        }
        return left;
    }
    Result parse_unary() {
        skip_space();
        // A "!=" here has no name before it. Leaving it unread as a negation sends it on to the
        // missing-name error below. Repeated negation such as "!!a" works through the recursion.
        if (at_ < text_.size() && text_[at_] == '!' && !text_.substr(at_).starts_with("!=")) {
            ++at_;
            auto operand = parse_unary();
            if (!operand) return operand;
            return make(ContextPredicate::Node::Not{*operand});
        }
        // Inside parentheses reading starts again at the weakest level, so "(a || b) && c" joins
        // the whole group with c.
        if (take("(")) {
            auto inner = parse_or();
            if (!inner) return inner;
            if (!take(")")) return std::unexpected(std::string("a \"(\" is not closed"));
            return inner;
        }
        auto name = identifier();
        if (!name) {
            if (at_ >= text_.size()) return std::unexpected(std::string("a name is missing at the end"));
            return std::unexpected("a name is missing before \"" + std::string(text_.substr(at_)) + "\"");
        }
        // Both comparison signs are tried after the name; when neither follows, the name stands
        // alone and asks whether the context contains it.
        for (auto [token, equal] : {std::pair{"==", true}, std::pair{"!=", false}}) {
            if (take(token)) {
                auto value = identifier();
                if (!value)
                    return std::unexpected("a value is missing after \"" + *name + " " + token + "\"");
                return make(ContextPredicate::Node::Compare{*name, *value, equal});
            }
        }
        return make(ContextPredicate::Node::Identifier{*name});
    }

    template <typename Kind>
    static NodePtr make(Kind kind) {
        return std::make_shared<const ContextPredicate::Node>(ContextPredicate::Node{std::move(kind)});
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::string ContextPredicate::Error::text() const {
    return "the key context \"" + predicate + "\" can't be read: " + reason;
}

std::expected<ContextPredicate, ContextPredicate::Error> ContextPredicate::parse(std::string_view text) {
    auto root = PredicateParser(text).parse();
    if (!root) return std::unexpected(Error{std::string(text), root.error()});
    ContextPredicate predicate;
    predicate.root_ = std::move(*root);
    return predicate;
}

// Needs the root that a successful parse sets.
bool ContextPredicate::eval(const KeyContext& context) const {
    return root_->eval(context);
}

// Searches from the innermost context, which is last, outwards. Each context is tested alone, so
// "a && b" needs both names in one context and is not met by a parent with a and a child with b.
// The index is lowered inside the test because an unsigned count can't go below zero.
std::optional<std::size_t> ContextPredicate::depth_in(std::span<const KeyContext* const> stack) const {
    for (std::size_t i = stack.size(); i-- > 0;) {
        if (eval(*stack[i])) return i;
    }
    return std::nullopt;
}

// ---- Bindings ----

std::expected<KeyBinding, BindingError> KeyBinding::make(std::string_view keystroke,
                                                         std::unique_ptr<Action> action,
                                                         std::optional<std::string_view> context) {
    auto parsed = Keystroke::parse(keystroke);
    if (!parsed) return std::unexpected(BindingError{parsed.error().text()});
    // The action becomes shared so that a dispatch in progress can keep it alive after the binding
    // itself is replaced.
    KeyBinding binding{std::move(*parsed), std::shared_ptr<const Action>(std::move(action)), std::nullopt};
    // No context at all makes a binding that applies everywhere, while one that is given but can't
    // be read is an error.
    if (context) {
        auto predicate = ContextPredicate::parse(*context);
        if (!predicate) return std::unexpected(BindingError{predicate.error().text()});
        binding.predicate = std::move(*predicate);
    }
    return binding;
}

// The place in the list is the binding's rank: among equals, the later one is tried first. Adding
// may move the list, so pointers from candidates and binding_for don't outlast it.
void Keymap::add(KeyBinding binding) {
    bindings_.push_back(std::move(binding));
}

void Keymap::add(std::vector<KeyBinding> bindings) {
    for (KeyBinding& binding : bindings) bindings_.push_back(std::move(binding));
}

// Orders the matching bindings by how deep their context lies. With the stack App, Editor, a
// binding for Editor has depth 1, one for App depth 0 and one without a predicate -1, so they are
// tried in that order.
std::vector<const KeyBinding*> Keymap::candidates(const Keystroke& keystroke,
                                                  std::span<const KeyContext* const> stack) const {
    struct Ranked {
        long depth;  // -1: no predicate
        std::size_t order;
        const KeyBinding* binding;
    };
    std::vector<Ranked> ranked;
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const KeyBinding& binding = bindings_[i];
        if (binding.keystroke != keystroke) continue;
        long depth = -1;
        if (binding.predicate) {
            auto found = binding.predicate->depth_in(stack);
            // A predicate that fits no context on the stack rules the binding out, unlike having
            // no predicate.
            if (!found) continue;
            depth = static_cast<long>(*found);
        }
        ranked.push_back({depth, i, &binding});
    }
    // No two entries share an order, so the outcome is fixed even though std::sort doesn't keep
    // equals in place.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.depth != b.depth ? a.depth > b.depth : a.order > b.order;
    });
    std::vector<const KeyBinding*> out;
    for (const Ranked& r : ranked) out.push_back(r.binding);
    return out;
}

// Searches newest first and looks at no context, so the binding found may not be active where the
// focus is now. Null means that nothing is bound to the action.
const KeyBinding* Keymap::binding_for(const Action& action) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->action->equals(action)) return &*it;
    }
    return nullptr;
}

// ---- Dispatch ----

void DispatchTree::clear() {
    nodes_.clear();
    open_.clear();
    reopened_.clear();
}

std::optional<DispatchTree::NodeId> DispatchTree::current() const {
    if (open_.empty()) return std::nullopt;
    return open_.back();
}

// Sets the open chain aside and starts another under the given parent, so nodes can be added to a
// branch that was already closed. With no parent, or an index past the nodes, the next push makes
// a node without a parent. Calls may nest, each ended by close_reopened.
void DispatchTree::reopen(std::optional<NodeId> parent) {
    reopened_.push_back(std::move(open_));
    // A moved-from vector has no promised content, so it is emptied before use.
    open_.clear();
    if (parent && *parent < nodes_.size()) open_.push_back(*parent);
}

void DispatchTree::close_reopened() {
    if (reopened_.empty()) return;
    open_ = std::move(reopened_.back());
    reopened_.pop_back();
}

// A node's id is its index, and its parent was pushed earlier, so a parent's id is the smaller one
// and walking up the parents comes to an end.
DispatchTree::NodeId DispatchTree::push() {
    Node node;
    if (!open_.empty()) node.parent = open_.back();
    nodes_.push_back(std::move(node));
    open_.push_back(nodes_.size() - 1);
    return open_.back();
}

// Closes the innermost node without removing it: it stays in the tree for dispatch. Here and in
// the setters below a node must be open, as each takes the last open one without a check.
void DispatchTree::pop() {
    open_.pop_back();
}

void DispatchTree::set_context(KeyContext context) {
    nodes_[open_.back()].context = std::move(context);
}

void DispatchTree::on_action(ActionListener listener) {
    nodes_[open_.back()].listeners.push_back(std::move(listener));
}

// A node holds one table, so a second call replaces the first. The window is kept as a bare
// pointer and must outlive its use by the table's handlers.
void DispatchTree::on_actions(std::shared_ptr<const ActionTable> table, Window& window) {
    Node& node = nodes_[open_.back()];
    node.table = std::move(table);
    node.window = &window;
}

void DispatchTree::track_focus(FocusId focus) {
    nodes_[open_.back()].focus = focus;
}

void DispatchTree::on_key_down(KeyDownListener listener) {
    nodes_[open_.back()].key_down.push_back(std::move(listener));
}

// Lists the nodes from the root down to the focused one. If two nodes track the same focus, the
// one pushed first is taken.
std::vector<DispatchTree::NodeId> DispatchTree::path_to(std::optional<FocusId> focus) const {
    std::vector<NodeId> path;
    if (nodes_.empty()) return path;
    std::optional<NodeId> at;
    if (focus) {
        for (NodeId id = 0; id < nodes_.size(); ++id) {
            if (nodes_[id].focus == focus) {
                at = id;
                break;
            }
        }
    }
    // With nothing focused, or a focus that no node tracks, the path is the first node alone, so
    // its listeners and contexts still work.
    if (!at) return {0};
    for (std::optional<NodeId> id = at; id; id = nodes_[*id].parent) path.push_back(*id);
    std::reverse(path.begin(), path.end());
    return path;
}

// Nodes are stored in the order they were pushed, which makes that the order in which Tab visits
// them.
std::vector<FocusId> DispatchTree::focus_order() const {
    std::vector<FocusId> order;
    for (const Node& node : nodes_) {
        if (node.focus) order.push_back(*node.focus);
    }
    return order;
}

bool dispatch_action(const DispatchTree& tree, std::span<const DispatchTree::NodeId> path,
                     const Action& action, GlobalListeners globals) {
    // Copies, so that a handler may rebuild the frame without pulling the listeners from under the loop.
    std::vector<ActionListener> listeners;
    // Gathers from the innermost node outwards, a node's own listeners before its table, with the
    // global ones last. Only then are any called.
    for (auto id = path.rbegin(); id != path.rend(); ++id) {
        const DispatchTree::Node& node = tree.node(*id);
        for (const ActionListener& listener : node.listeners) {
            if (listener.type == action.type()) listeners.push_back(listener);
        }
        if (!node.table) continue;
        for (const ElementActionListener& listener : *node.table) {
            if (listener.type != action.type()) continue;
            // The copy holds the table, so the listener outlives a frame that a handler builds.
            listeners.push_back(
                {listener.type, [table = node.table, handler = &listener.handler, window = node.window](
                                    const Action& a, ActionContext& cx) { (*handler)(a, cx, *window); }});
        }
    }
    for (const ActionListener& listener : globals) {
        if (listener.type == action.type()) listeners.push_back(listener);
    }
    for (const ActionListener& listener : listeners) {
        // Each listener gets a fresh context. The first to stop the action makes the result true;
        // listeners that ran but let it go on count as not having handled it.
        ActionContext cx;
        listener.handler(action, cx);
        if (!cx.propagating()) return true;
    }
    return false;
}

KeyOutcome dispatch_keystroke(const Keymap& keymap, const DispatchTree& tree,
                              std::span<const DispatchTree::NodeId> path, const Keystroke& keystroke,
                              std::string_view typed_text, GlobalListeners globals) {
    // Nodes without a context are left out, so a depth counts contexts and not nodes; their order
    // from the root down is kept, which is all the ranking needs.
    std::vector<const KeyContext*> stack;
    for (DispatchTree::NodeId id : path) {
        if (const auto& context = tree.node(id).context) stack.push_back(&*context);
    }
    // Copies of the actions: a handler may replace the keymap's bindings.
    std::vector<std::shared_ptr<const Action>> actions;
    for (const KeyBinding* binding : keymap.candidates(keystroke, stack)) actions.push_back(binding->action);
    // An action that no listener stops doesn't use up the key: the next binding in rank gets its
    // turn.
    for (const auto& action : actions) {
        if (dispatch_action(tree, path, *action, globals)) return {true, action, std::nullopt};
    }
    KeyOutcome outcome;
    const Modifiers& mods = keystroke.modifiers;
    // Shift is allowed, as it is part of typing capitals. Bytes of 0x80 and above pass the loop
    // below, being parts of UTF-8 characters, while one control byte rejects the whole text.
    bool types = !mods.control && !mods.alt && !mods.super && !typed_text.empty();
    for (char c : typed_text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) types = false;  // Return, Tab, Escape, Backspace and the like
    }
    if (types) outcome.typed = std::string(typed_text);
    return outcome;
}

// ---- The application's keys and a window's keyboard ----

AppKeys& app_keys() {
    static tolvane::Lasting<AppKeys> keys;  // listeners may hold what must not be torn down at exit
    return keys.get();
}

WindowKeyboard::WindowKeyboard(AppKeys& keys) : keys_(keys) {}

// The input handler is dropped with the tree, so the focused input has to register again in each
// frame to go on receiving text.
void WindowKeyboard::begin_frame() {
    tree_.clear();
    ime_.clear();
    ime_owner_.reset();
}

// Called once the nodes are all pushed, since the focus order is read from the finished tree.
void WindowKeyboard::end_frame() {
    focus_.set_frame_order(tree_.focus_order());
}

void WindowKeyboard::register_input_handler(FocusId owner, std::shared_ptr<InputHandler> handler,
                                            Bounds element) {
    // Any input may call this; those without the focus are ignored, so the last registration by
    // the focused one stands.
    if (focus_.focused() != owner) return;
    ime_.set_handler(std::move(handler), element);
    ime_owner_ = owner;
}

InputHandler* WindowKeyboard::input_handler() {
    // A handler registered for an input that has since lost the focus takes nothing more.
    if (ime_owner_ && focus_.focused() != ime_owner_) {
        ime_.clear();
        ime_owner_.reset();
    }
    return ime_.handler();
}

// Returns whether something used the key. Each step runs only if those before it left the key
// alone.
bool WindowKeyboard::key_down(const Keystroke& keystroke, std::string_view typed_text) {
    auto path = tree_.path_to(focus_.focused());
    // Copies, so that a listener may rebuild the frame without pulling the others from under the loop.
    std::vector<KeyDownListener> listeners;
    for (auto id = path.rbegin(); id != path.rend(); ++id) {
        const auto& own = tree_.node(*id).key_down;
        listeners.insert(listeners.end(), own.begin(), own.end());
    }
    if (!listeners.empty()) {
        const KeyDownEvent event{keystroke, std::string(typed_text)};
        // One context serves all the listeners, so a stop ends the round and also keeps the key
        // from its bindings.
        KeyDownContext cx;
        for (const KeyDownListener& listener : listeners) {
            listener(event, cx);
            if (cx.stopped()) return true;
        }
    }
    KeyOutcome outcome = dispatch_keystroke(keys_.keymap, tree_, path, keystroke, typed_text, keys_.actions);
    if (outcome.handled) return true;
    // Coming after the bindings, this lets a binding on Tab take over from moving the focus. The
    // result says whether the focus could be moved.
    if (keystroke.key == "tab" && !keystroke.modifiers.control && !keystroke.modifiers.alt &&
        !keystroke.modifiers.super) {
        return keystroke.modifiers.shift ? focus_.focus_previous() : focus_.focus_next();
    }
    // Asking for the handler first drops one whose input lost the focus, perhaps through a
    // listener or action that this very key ran.
    if (outcome.typed && input_handler()) {
        ime_.typed(*outcome.typed);
        return true;
    }
    return false;
}

// Sends an action along the focused path without a key, for the same listeners a keystroke's
// action would reach.
bool WindowKeyboard::dispatch(const Action& action) {
    auto path = tree_.path_to(focus_.focused());
    return dispatch_action(tree_, path, action, keys_.actions);
}

namespace {

// Sits in front of a widget's own event handling and feeds the keyboard from it. The widget is its
// parent and deletes it; the keyboard is held by reference and must last as long.
class KeyboardFilter final : public QObject {
  public:
    KeyboardFilter(QWidget& widget, WindowKeyboard& keyboard, std::function<void()> before_input,
                   std::function<void()> after_input)
        : QObject(&widget),
          keyboard_(keyboard),
          before_input_(std::move(before_input)),
          after_input_(std::move(after_input)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ShortcutOverride:
                // Claimed: Qt then delivers the key as a press instead of firing a shortcut with it.
                event->accept();
                return true;
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                if (auto keystroke = Keystroke::from_qt(*key)) {
                    if (before_input_) before_input_();
                    keyboard_.key_down(*keystroke, key->text().toStdString());
                    done();
                }
                // The press ends here whether or not anything used it, so the widget's own key
                // handling doesn't see it.
                return true;
            }
            case QEvent::InputMethod:
                if (before_input_) before_input_();
                // Without a handler the composed text is let go, but the callbacks on both sides
                // still run.
                if (keyboard_.input_handler())
                    keyboard_.input_method().input_method_event(*static_cast<QInputMethodEvent*>(event));
                done();
                return true;
            case QEvent::InputMethodQuery:
                keyboard_.input_handler();  // drops a handler whose input lost the focus
                keyboard_.input_method().answer(*static_cast<QInputMethodQueryEvent*>(event));
                return true;
            default:
                return QObject::eventFilter(watched, event);
        }
    }

  private:
    void done() {
        if (after_input_) after_input_();
        // The key may have moved the caret or changed the text, so the input method is told to ask
        // for everything again, such as where to place its window.
        if (QInputMethod* method = QGuiApplication::inputMethod()) method->update(Qt::ImQueryAll);
    }

    WindowKeyboard& keyboard_;
    std::function<void()> before_input_;
    std::function<void()> after_input_;
};

}  // namespace

// Meant to be called once for a widget: Qt runs the filter installed last first, and as it ends
// key events, an earlier one would no longer hear them.
void attach_keyboard(QWidget& widget, WindowKeyboard& keyboard, std::function<void()> before_input,
                     std::function<void()> after_input) {
    widget.setFocusPolicy(Qt::StrongFocus);
    // Qt sends input method events only to widgets with this attribute, so composed text would not
    // arrive without it.
    widget.setAttribute(Qt::WA_InputMethodEnabled, true);
    widget.installEventFilter(
        new KeyboardFilter(widget, keyboard, std::move(before_input), std::move(after_input)));
}

}  // namespace tolvane_board::ui
