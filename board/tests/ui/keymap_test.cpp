/*
 * Checks the path of a key from its text or Qt event to an action or to typed text. Tables of
 * cases cover the parsers for keystrokes, contexts and context predicates, with their exact error
 * texts. A hand-built dispatch tree then shows which binding wins, how actions travel outward from
 * the focus, and when an unhandled key is typed instead. The last tests drive a whole window
 * keyboard, first directly and then through a Qt widget. There a frame has to be built after the
 * focus moves, before the newly focused input can receive text.
 */
#include "ui/keymap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

#include "gui_app.hpp"

namespace tolvane_board::ui {
namespace {

struct Dismiss : UnitAction<Dismiss> {
    static constexpr std::string_view action_name = "keymap_test::Dismiss";
};
struct ReleasePage : UnitAction<ReleasePage> {
    static constexpr std::string_view action_name = "keymap_test::ReleasePage";
};
struct Submit : UnitAction<Submit> {
    static constexpr std::string_view action_name = "keymap_test::Submit";
};
struct Newline : UnitAction<Newline> {
    static constexpr std::string_view action_name = "keymap_test::Newline";
};
struct LooksRight : UnitAction<LooksRight> {
    static constexpr std::string_view action_name = "keymap_test::LooksRight";
};
struct Copy : UnitAction<Copy> {
    static constexpr std::string_view action_name = "keymap_test::Copy";
};
struct BoardCopy : UnitAction<BoardCopy> {
    static constexpr std::string_view action_name = "keymap_test::BoardCopy";
};
struct Quit : UnitAction<Quit> {
    static constexpr std::string_view action_name = "keymap_test::Quit";
};
TOLVANE_REGISTER_ACTION(Dismiss);

// Takes the parse result without checking it, so the text must be known to parse. Tests of bad
// text call the parser themselves.
Keystroke key(std::string_view text) {
    return *Keystroke::parse(text);
}

TEST(Keystroke, ParsesTheNotation) {
    struct Case {
        std::string_view text;
        std::string_view canonical;
        std::string_view hint;
    };
    // "cmd" is another name for Control, and the canonical text puts modifiers in a fixed order,
    // whatever order they were written in: "alt-cmd-h" becomes "ctrl-alt-h". A dash is both
    // separator and key, so "cmd--" is Control with the key "-".
    const Case cases[] = {
        {"cmd-n", "ctrl-n", "Ctrl N"},
        {"ctrl-n", "ctrl-n", "Ctrl N"},
        {"shift-y", "shift-y", "Shift Y"},
        {"alt-cmd-h", "ctrl-alt-h", "Ctrl Alt H"},
        {"cmd-,", "ctrl-,", "Ctrl ,"},
        {"cmd-enter", "ctrl-enter", "Ctrl Enter"},
        {"shift-tab", "shift-tab", "Shift Tab"},
        {"escape", "escape", "Esc"},
        {"space", "space", "Space"},
        {"enter", "enter", "Enter"},
        {"up", "up", "Up"},
        {"cmd--", "ctrl--", "Ctrl -"},
        {"-", "-", "-"},
        {"f12", "f12", "F12"},
        {"super-shift-pagedown", "shift-super-pagedown", "Shift Super Page Down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Keystroke::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
        EXPECT_EQ(parsed->text(), c.canonical);
        EXPECT_EQ(parsed->hint(), c.hint);
        // Keystrokes are compared as parsed values, so the canonical form must keep every part
        // that equality looks at.
        EXPECT_EQ(Keystroke::parse(parsed->text()), parsed) << "the canonical text reads back";
    }
}

TEST(Keystroke, RejectsWhatItCannotRead) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // "cmd-" ends after the separator and names no key, unlike "cmd--". Key names are lower case,
    // with Shift written out, so "shift-Y" fails where "shift-y" parses. A sequence of two
    // keystrokes isn't split at the space: the whole text is taken as one unknown key name.
    const Case cases[] = {
        {"", "a keystroke can't be empty"},
        {"cmd-", "the keystroke \"cmd-\" names no key"},
        {"cmd--n", "the keystroke \"cmd--n\" names no key"},
        {"hyper-n", "the keystroke \"hyper-n\" has an unknown modifier \"hyper\""},
        {"cmd-cmd-n", "the keystroke \"cmd-cmd-n\" names the modifier \"cmd\" twice"},
        {"cmd-return", "the keystroke \"cmd-return\" has an unknown key \"return\""},
        {"shift-Y", "the keystroke \"shift-Y\" has an unknown key \"Y\""},
        {"f0", "the keystroke \"f0\" has an unknown key \"f0\""},
        {"cmd-k cmd-s", "the keystroke \"cmd-k cmd-s\" has an unknown key \"cmd-k cmd-s\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Keystroke::parse(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().text(), c.error);
    }
}

TEST(Keystroke, ReadsQtKeyPresses) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        std::optional<std::string_view> expected;
    };
    // With Control held, the event's text may be a control character such as "\x0e", so the letter
    // has to come from the key code. Shift stays with a letter ("shift-y") but is dropped for "?",
    // where the character already implies it. Backtab reads as "shift-tab" even when the event
    // carries no Shift, and the keypad's Enter is the same key as Return.
    const Case cases[] = {
        {Qt::Key_N, Qt::ControlModifier, "\x0e", "ctrl-n"},
        {Qt::Key_Y, Qt::ShiftModifier, "Y", "shift-y"},
        {Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, "", "ctrl-alt-h"},
        {Qt::Key_Comma, Qt::ControlModifier, ",", "ctrl-,"},
        {Qt::Key_Return, Qt::NoModifier, "\r", "enter"},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", "enter"},
        {Qt::Key_Return, Qt::ControlModifier, "\r", "ctrl-enter"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", "shift-tab"},
        {Qt::Key_Backtab, Qt::NoModifier, "", "shift-tab"},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", "escape"},
        {Qt::Key_Space, Qt::NoModifier, " ", "space"},
        {Qt::Key_Up, Qt::NoModifier, "", "up"},
        {Qt::Key_Question, Qt::ShiftModifier, "?", "?"},
        {Qt::Key_5, Qt::NoModifier, "5", "5"},
        {Qt::Key_F5, Qt::NoModifier, "", "f5"},
        {Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
        {Qt::Key_Control, Qt::ControlModifier, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.value_or("none"));
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString::fromUtf8(c.text));
        auto keystroke = Keystroke::from_qt(event);
        // A modifier pressed alone is no keystroke. The loop moves on here, because the lines
        // below dereference the result.
        if (!c.expected) {
            EXPECT_FALSE(keystroke.has_value());
            continue;
        }
        ASSERT_TRUE(keystroke.has_value());
        EXPECT_EQ(*keystroke, key(*c.expected));
    }
}

TEST(Keystroke, TypesTheTextOfItsKey) {
    struct Case {
        std::string_view keystroke;
        std::string_view typed;
    };
    // This text is worked out from the keystroke alone, without a Qt event. Shift turns "a" into
    // "A", Control and Alt suppress the text, and Enter and Tab type nothing although they have
    // characters of their own.
    const Case cases[] = {{"a", "a"},    {"shift-a", "A"}, {"space", " "}, {"5", "5"},  {",", ","},
                          {"cmd-a", ""}, {"alt-a", ""},    {"enter", ""},  {"tab", ""}, {"f3", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keystroke);
        EXPECT_EQ(key(c.keystroke).typed_text(), c.typed);
    }
}

TEST(ContextPredicate, MatchesContexts) {
    struct Case {
        std::string_view predicate;
        std::string_view context;
        bool matches;
    };
    // "&&" binds tighter than "||": "A && B || C" holds in the context "C", but "A && (B || C)"
    // doesn't, since A is missing. A name without a value counts as different from any value, so
    // "mode != full" holds in a plain "Pane".
    const Case cases[] = {
        {"TextInput", "TextInput multiline", true},
        {"TextInput && multiline", "TextInput multiline", true},
        {"TextInput && multiline", "TextInput", false},
        {"TextInput && !multiline", "TextInput", true},
        {"Board || Preview", "Preview", true},
        {"!(Board || Preview)", "Preview", false},
        {"A && B || C", "C", true},
        {"A && (B || C)", "C", false},
        {"mode == full", "Pane mode=full", true},
        {"mode != full", "Pane mode=full", false},
        {"mode != full", "Pane", true},
        {"!Board", "TextInput", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.predicate) + " in " + std::string(c.context));
        auto predicate = ContextPredicate::parse(c.predicate);
        ASSERT_TRUE(predicate.has_value()) << predicate.error().text();
        auto context = KeyContext::parse(c.context);
        ASSERT_TRUE(context.has_value()) << context.error().text();
        EXPECT_EQ(predicate->eval(*context), c.matches);
    }
}

TEST(ContextPredicate, RejectsMalformedText) {
    struct Case {
        std::string_view predicate;
        std::string_view error;
    };
    // Two names side by side are an error in a predicate, though the same text is a valid context.
    // The message quotes the whole predicate and then the place where reading stopped.
    const Case cases[] = {
        {"", "the key context \"\" can't be read: a name is missing at the end"},
        {"TextInput &&", "the key context \"TextInput &&\" can't be read: a name is missing at the end"},
        {"TextInput multiline",
         "the key context \"TextInput multiline\" can't be read: unexpected \"multiline\""},
        {"(Board", "the key context \"(Board\" can't be read: a \"(\" is not closed"},
        {"mode ==", "the key context \"mode ==\" can't be read: a value is missing after \"mode ==\""},
        {"&& Board", "the key context \"&& Board\" can't be read: a name is missing before \"&& Board\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.predicate);
        auto predicate = ContextPredicate::parse(c.predicate);
        ASSERT_FALSE(predicate.has_value());
        EXPECT_EQ(predicate.error().text(), c.error);
    }
    // A context needs at least one name, takes no operator characters inside a name, and needs a
    // value after "=".
    EXPECT_FALSE(KeyContext::parse("").has_value());
    EXPECT_FALSE(KeyContext::parse("Text&Input").has_value());
    EXPECT_EQ(KeyContext::parse("a=").error().text(),
              "the key context \"a=\" is not a list of names and name=value pairs");
}

// The keystroke's and the predicate's own messages come through unchanged, so the caller can tell
// which of the two texts was wrong.
TEST(KeyBinding, ReportsTheTextThatDoesNotParse) {
    EXPECT_EQ(KeyBinding::make("cmd-", Dismiss{}).error().text(), "the keystroke \"cmd-\" names no key");
    EXPECT_EQ(KeyBinding::make("escape", Dismiss{}, "Board &&").error().text(),
              "the key context \"Board &&\" can't be read: a name is missing at the end");
}

// A frame shaped like the board's: a root "Board", and inside it one of a single-line input, a multi-line
// input or the preview, whichever is focused. Each listener records what it received.
class Dispatch : public ::testing::Test {
  protected:
    // The defaulted comparison is what lets the matchers compare whole entries, place and action
    // name together.
    struct Received {
        std::string where;
        std::string action;
        bool operator==(const Received&) const = default;
    };

    // Makes a listener for one action type that notes where it ran. The action stops there unless
    // pass_on is set, so a test can tell a listener that was skipped from one that ran and let the
    // action go on.
    template <typename A>
    ActionListener record(std::string where, bool pass_on = false) {
        return ActionListener::of<A>([this, where, pass_on](const A& action, ActionContext& cx) {
            received.push_back({where, std::string(action.name())});
            if (pass_on) cx.propagate();
        });
    }

    // Calls between a push and its pop apply to the innermost open element, so the pushes and pops
    // must balance. The inner element listens for all four of its actions whatever its context is.
    // The context text alone therefore decides which bindings can match.
    void build(std::string_view inner_context) {
        tree.clear();
        tree.push();
        tree.set_context(*KeyContext::parse("Board"));
        tree.track_focus(board_focus.id());
        tree.on_action(record<Dismiss>("board"));
        tree.on_action(record<LooksRight>("board", /*pass_on=*/true));  // a focus guard that fails
        tree.on_action(record<BoardCopy>("board"));
        tree.push();  // an element with no context on the way
        tree.push();
        tree.set_context(*KeyContext::parse(inner_context));
        tree.track_focus(inner_focus.id());
        tree.on_action(record<Submit>("inner"));
        tree.on_action(record<Newline>("inner"));
        tree.on_action(record<Copy>("inner"));
        tree.on_action(record<ReleasePage>("inner"));
        tree.pop();
        tree.pop();
        tree.pop();
    }

    // The path is looked up again for each press, so it fits the tree as last built. Without a
    // focus it leads to the root. The typed text is handed in separately, as a key event would
    // bring it.
    KeyOutcome press(std::string_view keystroke, std::optional<FocusId> focus, std::string_view typed = {}) {
        auto path = tree.path_to(focus);
        return dispatch_keystroke(keymap, tree, path, key(keystroke), typed, globals);
    }

    // A failed assertion returns from this helper but not from its caller: the test is marked as
    // failed and runs on without the binding.
    void bind(std::string_view keystroke, std::unique_ptr<Action> action,
              std::optional<std::string_view> context) {
        auto binding = KeyBinding::make(keystroke, std::move(action), context);
        ASSERT_TRUE(binding.has_value()) << binding.error().text();
        keymap.add(std::move(*binding));
    }

    void SetUp() override {
        // Bound in the order the board and its text inputs bind them.
        bind("enter", std::make_unique<Submit>(), "TextInput");
        bind("cmd-c", std::make_unique<Copy>(), "TextInput");
        // In "TextInput multiline" both bindings of Enter match at the same depth, and this one
        // wins because it was added later. A single-line input lacks the second name and keeps
        // Submit.
        bind("enter", std::make_unique<Newline>(), "TextInput && multiline");
        bind("escape", std::make_unique<Dismiss>(), "Board");
        bind("escape", std::make_unique<ReleasePage>(), "Preview");
        bind("a", std::make_unique<LooksRight>(), "Board");
        bind("cmd-c", std::make_unique<BoardCopy>(), "Board");
        // With no context the binding matches anywhere, even where the path is empty.
        bind("cmd-q", std::make_unique<Quit>(), std::nullopt);
        global_listeners.push_back(record<Quit>("app"));
        // Assigned after the listener has been added, so that the Quit listener is among the
        // globals.
        globals = global_listeners;
    }

    // Members are initialized in the order they are declared, so the focus manager must stand
    // before the handles it makes.
    FocusManager focus;
    FocusHandle board_focus = focus.make_handle();
    FocusHandle inner_focus = focus.make_handle();
    Keymap keymap;
    DispatchTree tree;
    std::vector<ActionListener> global_listeners;
    GlobalListeners globals;
    std::vector<Received> received;
};

TEST_F(Dispatch, DeeperContextWinsAndLaterBindingBreaksTies) {
    struct Case {
        std::string_view inner_context;
        std::string_view keystroke;
        bool focus_inner;
        Received expected;
    };
    // Read each row as context, key, focus on the inner element or on the board, and the one
    // listener that should run. For "cmd-c" the board's binding was added later, yet with the
    // inner element focused Copy wins, as depth comes before order. With the board focused the
    // input isn't on the path, so BoardCopy runs.
    const Case cases[] = {
        {"TextInput multiline", "enter", true, {"inner", "keymap_test::Newline"}},
        {"TextInput", "enter", true, {"inner", "keymap_test::Submit"}},
        {"Preview", "escape", true, {"inner", "keymap_test::ReleasePage"}},
        {"Preview", "escape", false, {"board", "keymap_test::Dismiss"}},
        {"TextInput", "escape", true, {"board", "keymap_test::Dismiss"}},
        {"TextInput", "cmd-c", true, {"inner", "keymap_test::Copy"}},
        {"TextInput", "cmd-c", false, {"board", "keymap_test::BoardCopy"}},
        {"TextInput", "cmd-q", true, {"app", "keymap_test::Quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keystroke) + " in " + std::string(c.inner_context) +
                     (c.focus_inner ? " (focused)" : ""));
        build(c.inner_context);
        // The fixture is shared by all rows, so the entries of the row before have to go.
        received.clear();
        KeyOutcome outcome = press(c.keystroke, c.focus_inner ? inner_focus.id() : board_focus.id());
        EXPECT_TRUE(outcome.handled);
        EXPECT_FALSE(outcome.typed.has_value());
        EXPECT_THAT(received, ::testing::ElementsAre(c.expected));
    }
}

TEST_F(Dispatch, LetterPassedOnByTheBoardIsTyped) {
    build("TextInput");
    // The board's binding matches "a" and its listener runs, but passes the action on. No other
    // binding is left, so the key counts as not handled and its text is returned for typing.
    KeyOutcome outcome = press("a", inner_focus.id(), "a");
    EXPECT_FALSE(outcome.handled);
    EXPECT_EQ(outcome.typed, "a");
    EXPECT_THAT(received, ::testing::ElementsAre(Received{"board", "keymap_test::LooksRight"}));

    // Shifted letters type their own text; keys with Control never type.
    EXPECT_EQ(press("shift-a", inner_focus.id(), "A").typed, "A");
    // The text passed in is ignored for these keys: Control and Alt drop it even when the event
    // supplies a character, and a tab character isn't typed either.
    EXPECT_FALSE(press("cmd-b", inner_focus.id(), "\x02").typed.has_value());
    EXPECT_FALSE(press("alt-b", inner_focus.id(), "b").typed.has_value());
    EXPECT_FALSE(press("tab", inner_focus.id(), "\t").typed.has_value());
}

TEST_F(Dispatch, PassedOnActionTriesTheNextBinding) {
    // Both bindings of "a" pass on except the outer one, which the later, deeper binding would hide.
    bind("a", std::make_unique<Copy>(), "TextInput");
    tree.clear();
    tree.push();
    tree.set_context(*KeyContext::parse("Board"));
    // Unlike the listener in build, this one keeps the action, which ends the search with the
    // second binding.
    tree.on_action(record<LooksRight>("board"));
    tree.push();
    tree.set_context(*KeyContext::parse("TextInput"));
    tree.track_focus(inner_focus.id());
    tree.on_action(record<Copy>("inner", /*pass_on=*/true));
    tree.pop();
    tree.pop();
    KeyOutcome outcome = press("a", inner_focus.id(), "a");
    EXPECT_TRUE(outcome.handled);
    // The outcome names the action that was handled in the end, not the first one tried.
    EXPECT_EQ(outcome.action->name(), "keymap_test::LooksRight");
    EXPECT_THAT(received, ::testing::ElementsAre(Received{"inner", "keymap_test::Copy"},
                                                 Received{"board", "keymap_test::LooksRight"}));
}

TEST_F(Dispatch, WithoutAFocusedElementTheRootAndGlobalBindingsWork) {
    build("TextInput");
    // Without a focus the path holds just the root. Its "Board" context is enough for Escape,
    // while the binding of Enter asks for a "TextInput" that isn't on the path.
    EXPECT_TRUE(press("escape", std::nullopt).handled);
    EXPECT_TRUE(press("cmd-q", std::nullopt).handled);
    EXPECT_FALSE(press("enter", std::nullopt).handled) << "the input's binding needs the input's context";
    EXPECT_THAT(received, ::testing::ElementsAre(Received{"board", "keymap_test::Dismiss"},
                                                 Received{"app", "keymap_test::Quit"}));

    DispatchTree empty;
    // An empty tree gives an empty path even for a focus id that exists. The binding without a
    // context and its global listener still work, so an application-wide key doesn't depend on a
    // drawn frame.
    EXPECT_TRUE(empty.path_to(inner_focus.id()).empty());
    EXPECT_TRUE(dispatch_keystroke(keymap, empty, {}, key("cmd-q"), {}, globals).handled);
}

TEST_F(Dispatch, ContextlessBindingRanksBelowContextualOnes) {
    // Quit has a global listener that would take the action, so if the later binding came first,
    // the list would show "app" and not "board".
    bind("escape", std::make_unique<Quit>(), std::nullopt);  // later, but without a context
    build("TextInput");
    press("escape", inner_focus.id());
    EXPECT_THAT(received, ::testing::ElementsAre(Received{"board", "keymap_test::Dismiss"}));
}

TEST_F(Dispatch, ActionsBubbleFromTheFocusedElementOutward) {
    // Three nested elements listen for the same action, and the two inner ones pass it on. No
    // keymap takes part here: the action is sent straight along the path.
    tree.clear();
    tree.push();
    tree.on_action(record<Dismiss>("root"));
    tree.push();
    tree.on_action(record<Dismiss>("middle", /*pass_on=*/true));
    tree.push();
    tree.track_focus(inner_focus.id());
    tree.on_action(record<Dismiss>("inner", /*pass_on=*/true));
    tree.on_action(record<Submit>("inner"));
    tree.pop();
    tree.pop();
    tree.pop();
    auto path = tree.path_to(inner_focus.id());
    // True because the root's listener keeps the action. The order of the entries shows that it
    // travels from the inside out.
    EXPECT_TRUE(dispatch_action(tree, path, Dismiss{}));
    EXPECT_THAT(received, ::testing::ElementsAre(Received{"inner", "keymap_test::Dismiss"},
                                                 Received{"middle", "keymap_test::Dismiss"},
                                                 Received{"root", "keymap_test::Dismiss"}));
    // The fixture's Quit listener is a global one, which this call isn't given, so it doesn't
    // count.
    EXPECT_FALSE(dispatch_action(tree, path, Quit{})) << "nobody listens for it";
}

TEST(Keymap, ShowsTheLastBindingOfAnAction) {
    Keymap keymap;
    keymap.add(*KeyBinding::make("enter", Submit{}, "TextInput"));
    keymap.add(*KeyBinding::make("cmd-enter", Submit{}, "TextInput"));
    ASSERT_NE(keymap.binding_for(Submit{}), nullptr);
    // Menus and hints can show one key per action, and the later binding replaces the earlier in
    // that role. Both stay in the keymap. An action without a binding gives null, which callers
    // must check for.
    EXPECT_EQ(keymap.binding_for(Submit{})->keystroke.hint(), "Ctrl Enter");
    EXPECT_EQ(keymap.binding_for(Dismiss{}), nullptr);
}

// A handler that keeps what it was given to type.
class TypingHandler : public InputHandler {
  public:
    std::string text;
    // Gives back the whole text, whatever range is asked for.
    std::pair<std::string, Utf16Range> text_for_range(Utf16Range) override {
        return {text, {0, text.size()}};
    }
    Utf16Selection selected_range(bool) override { return {}; }
    std::optional<Utf16Range> marked_range() override { return std::nullopt; }
    void unmark_text() override {}
    // Appends without looking at the range, so the field is a plain record of all committed text
    // in the order it came.
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view typed) override { text += typed; }
    // Text still being composed is dropped, so it can't be mistaken for committed text in the
    // checks.
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view,
                                        std::optional<Utf16Range>) override {}
    std::optional<Bounds> bounds_for_range(Utf16Range, const Bounds&) override { return std::nullopt; }
    std::optional<std::size_t> character_index_for_point(Point) override { return std::nullopt; }
};

// A window's keyboard over a frame of a board with two inputs, as the window builds it each frame.
class Keyboard : public ::testing::Test {
  protected:
    // The handles come from the window keyboard's own focus manager, the one whose focus the
    // keyboard follows. The board is left out of the tab stops.
    void SetUp() override {
        keys.keymap.add(*KeyBinding::make("a", LooksRight{}, "Board"));
        keys.keymap.add(*KeyBinding::make("escape", Dismiss{}, "Board"));
        board = keyboard.focus().make_handle();
        first = keyboard.focus().make_handle().tab_stop();
        second = keyboard.focus().make_handle().tab_stop();
    }

    // Stands in for one drawn frame. The tree is filled between begin_frame and end_frame, and the
    // input handlers are offered after that. A handler stands only if its input has the focus at
    // that moment, so after a focus change this must run again before typing.
    void frame() {
        keyboard.begin_frame();
        DispatchTree& tree = keyboard.tree();
        tree.push();
        tree.set_context(*KeyContext::parse("Board"));
        tree.track_focus(board->id());
        tree.on_action(ActionListener::of<LooksRight>([this](const LooksRight&, ActionContext& cx) {
            // The binding matches while an input has the focus too, since the board is on the
            // path. Passing the action on here is what lets the letter be typed into that input.
            if (!board->is_focused()) {
                cx.propagate();  // the board's letters work only while the board has the focus
                return;
            }
            log.push_back("looks right");
        }));
        tree.on_action(ActionListener::of<Dismiss>(
            [this](const Dismiss&, ActionContext&) { log.push_back("dismiss"); }));
        tree.on_action(
            ActionListener::of<Copy>([this](const Copy&, ActionContext&) { log.push_back("copy"); }));
        // The reversed order sets the order of visiting apart from the order in which the handles
        // were made, so the Tab test can tell which of them Tab follows.
        for (auto* input : {&*second, &*first}) {  // the frame meets the second input first
            tree.push();
            tree.set_context(*KeyContext::parse("TextInput"));
            // The inputs have no action listeners, so an action sent from one of them goes on to
            // the board's.
            tree.track_focus(input->id());
            tree.pop();
        }
        tree.pop();
        keyboard.end_frame();
        // Painting: each input offers its handler; only the focused one's stands.
        keyboard.register_input_handler(first->id(), first_handler, {});
        keyboard.register_input_handler(second->id(), second_handler, {});
    }

    AppKeys keys;
    // Built from the keymap holder, which therefore has to be declared above it.
    WindowKeyboard keyboard{keys};
    std::optional<FocusHandle> board, first, second;
    // The test shares ownership of the handlers, so it can read their text after the keyboard has
    // been given them.
    std::shared_ptr<TypingHandler> first_handler = std::make_shared<TypingHandler>();
    std::shared_ptr<TypingHandler> second_handler = std::make_shared<TypingHandler>();
    std::vector<std::string> log;
};

TEST_F(Keyboard, LettersTheBoardPassesOnAreTypedIntoTheFocusedInput) {
    first->focus();
    frame();
    // True although no listener kept the action: typing into the focused input also counts as
    // handling the key.
    EXPECT_TRUE(keyboard.key_down(key("a"), "a"));
    EXPECT_EQ(first_handler->text, "a");
    EXPECT_EQ(second_handler->text, "");
    EXPECT_TRUE(log.empty());

    board->focus();
    frame();
    EXPECT_TRUE(keyboard.key_down(key("a"), "a"));
    // Now the board's listener keeps the action, so nothing is typed and the first input still
    // holds its single "a".
    EXPECT_EQ(log, std::vector<std::string>{"looks right"});
    EXPECT_EQ(first_handler->text, "a");
}

TEST_F(Keyboard, TabMovesAlongTheFramesTabStopsAndWraps) {
    // One frame serves all the presses, since moving the focus needs the tab stops but no input
    // handler.
    frame();
    std::vector<FocusId> visited;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(keyboard.key_down(key("tab"), "\t"));
        // Safe to dereference only because a Tab press leaves something focused, even when nothing
        // was before.
        visited.push_back(*keyboard.focus().focused());
    }
    // With no focus, Tab starts at the first stop of the frame, which is the second input. The
    // next press reaches the first input and the third wraps around. Shift+Tab then goes back from
    // the second input, wrapping the other way to the first.
    EXPECT_EQ(visited, (std::vector<FocusId>{second->id(), first->id(), second->id()}));
    EXPECT_TRUE(keyboard.key_down(key("shift-tab"), ""));
    EXPECT_TRUE(first->is_focused());
    EXPECT_EQ(first_handler->text, "") << "a tab is never typed";
}

TEST_F(Keyboard, AHandlerWhoseInputLostTheFocusTakesNothing) {
    first->focus();
    frame();
    second->focus();  // before the next frame is painted
    // The first input's handler is left from the last frame but no longer has the focus, and the
    // second's hasn't been accepted yet. The letter goes nowhere rather than into the wrong input.
    EXPECT_FALSE(keyboard.key_down(key("x"), "x"));
    EXPECT_EQ(first_handler->text, "");
    frame();
    EXPECT_TRUE(keyboard.key_down(key("x"), "x"));
    EXPECT_EQ(second_handler->text, "x");
}

TEST_F(Keyboard, MenuActionsGoAlongTheFocusedPath) {
    first->focus();
    frame();
    // The action starts at the focused input and reaches the board's listener without any key or
    // binding. Submit has no listener on that path, so the result is false.
    EXPECT_TRUE(keyboard.dispatch(Dismiss{}));
    EXPECT_FALSE(keyboard.dispatch(Submit{})) << "nobody listens for it";
    EXPECT_EQ(log, std::vector<std::string>{"dismiss"});
}

// A canvas widget among ordinary Qt widgets, with a shortcut of its own on the window: the keyboard gets
// Tab, Ctrl+C and typed text; Qt's focus chain and the shortcut get nothing.
TEST_F(Keyboard, QtWidgetHandsItsKeysToTheKeyboard) {
    // Qt needs its application object before the first widget is made, so this call comes first.
    testing::gui_app();
    keys.keymap.add(*KeyBinding::make("cmd-c", Copy{}, "Board"));
    QMainWindow window;
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* before = new QLineEdit;
    auto* canvas = new QWidget;
    auto* after = new QLineEdit;
    // A line edit on either side gives Qt's own focus chain somewhere to go, so a Tab that the
    // canvas missed would show up as a changed focus widget.
    layout->addWidget(before);
    layout->addWidget(canvas);
    layout->addWidget(after);
    window.setCentralWidget(central);
    int stolen = 0;
    auto* shortcut = new QAction(&window);
    // Qt would fire this window shortcut on Ctrl+C if the canvas didn't claim the key first. The
    // counter shows whether that happened.
    shortcut->setShortcut(QKeySequence("Ctrl+C"));
    QObject::connect(shortcut, &QAction::triggered, [&] { ++stolen; });
    window.addAction(shortcut);
    int inputs = 0;
    // As the window host does: a key press first draws the frame the window is owed.
    attach_keyboard(
        *canvas, keyboard, [&] { frame(); }, [&] { ++inputs; });

    window.show();
    QApplication::setActiveWindow(&window);
    canvas->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(QApplication::focusWidget(), canvas);

    frame();
    QTest::keyClick(canvas, Qt::Key_Tab);
    EXPECT_TRUE(second->is_focused()) << "the keyboard's tab order moved";
    EXPECT_EQ(QApplication::focusWidget(), canvas) << "Qt's focus chain did not";
    QTest::keyClick(canvas, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(first->is_focused());

    // The focus has just moved back to the first input, so its handler has to be offered again
    // before letters can reach it.
    frame();
    QTest::keyClicks(canvas, "hi");
    EXPECT_EQ(first_handler->text, "hi");

    // The first input has the focus, and the binding matches through the board around it, where
    // the listener for Copy sits.
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(stolen, 0);
    EXPECT_EQ(log, std::vector<std::string>{"copy"});

    // An input method delivers finished text in an event of its own, without a key press. It must
    // end up in the same handler as typed letters.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("日本"));
    QApplication::sendEvent(canvas, &commit);
    EXPECT_EQ(first_handler->text, "hi日本");
    // Tab, Backtab, "h", "i", Ctrl+C and the commit are six inputs so far. The check asks for a
    // minimum and not for an exact count.
    EXPECT_GE(inputs, 5);

    // Keys typed right after the focus moved, with no frame drawn in between, reach the new input.
    second->focus();
    // The callback given to attach_keyboard builds a frame before the key is handled, which puts
    // the second input's handler in place in time. Without that step the letters would be lost, as
    // when the keyboard is called directly after a focus change.
    QTest::keyClicks(canvas, "yo");
    EXPECT_EQ(second_handler->text, "yo");
    EXPECT_EQ(first_handler->text, "hi日本");
}

}  // namespace
}  // namespace tolvane_board::ui
