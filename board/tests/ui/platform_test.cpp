#include "ui/platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <fstream>
#include <thread>

#include "gui_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/keymap.hpp"

namespace tolvane_board::ui {
namespace {

struct Copy : UnitAction<Copy> {
    static constexpr std::string_view action_name = "platform_test::Copy";
};
struct BoardCopy : UnitAction<BoardCopy> {
    static constexpr std::string_view action_name = "platform_test::BoardCopy";
};
struct Quit : UnitAction<Quit> {
    static constexpr std::string_view action_name = "platform_test::Quit";
};
struct Find : UnitAction<Find> {
    static constexpr std::string_view action_name = "platform_test::Find";
};

TEST(Clipboard, SystemClipboardKeepsPlainText) {
    testing::gui_app();
    SystemClipboard clipboard;
    clipboard.write_text("copied \xE2\x9C\x93 text");
    EXPECT_EQ(clipboard.read_text(), "copied \xE2\x9C\x93 text");

    MemoryClipboard memory;
    EXPECT_FALSE(memory.read_text().has_value());
    memory.write_text("x");
    EXPECT_EQ(memory.read_text(), "x");
}

TEST(Desktop, OnlyWebAndMailLinksOpen) {
    testing::gui_app();
    struct Case {
        std::string_view url;
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"https://example.com/a b", std::nullopt},
        {"http://localhost:5173/", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"file:///etc/passwd", "only http, https and mailto links can be opened, not \"file:///etc/passwd\""},
        {"javascript:alert(1)",
         "only http, https and mailto links can be opened, not \"javascript:alert(1)\""},
        {"--help", "\"--help\" is not a URL"},
        {"", "\"\" is not a URL"},
        {"https://", "\"https://\" is not a URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingDesktop desktop;
        auto opened = desktop.open_url(c.url);
        if (c.error) {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().text(), *c.error);
            EXPECT_TRUE(desktop.opened.empty());
        } else {
            EXPECT_TRUE(opened.has_value()) << opened.error().text();
            ASSERT_EQ(desktop.opened.size(), 1u);
            EXPECT_EQ(desktop.opened[0].find(' '), std::string::npos) << "sent encoded";
        }
    }
}

TEST(Desktop, PathsMustExistAndAreMadeAbsolute) {
    testing::gui_app();
    tolvane::testing::TempDir dir;
    std::ofstream(dir / "-notes.txt") << "x";
    RecordingDesktop desktop;
    ASSERT_TRUE(desktop.open_path(dir / "-notes.txt").has_value());
    EXPECT_EQ(desktop.opened.back(), (dir / "-notes.txt").string());
    EXPECT_EQ(desktop.open_path(dir / "missing").error().text(),
              "there is nothing at " + (dir / "missing").string());
}

// Waits for a file another process writes, up to a deadline.
std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) {
            std::ifstream in(path);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (!text.empty()) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST(Desktop, SystemOpenerGetsTheTargetAsOneArgument) {
    testing::gui_app();
    tolvane::testing::TempDir dir;
    // The shell stands in for the desktop's opener: it runs the file it is given, which notes the path it
    // ran as. A name with a space and a semicolon arrives whole, as one argument, through no shell.
    auto target = dir / "a file; rm -rf x";
    std::ofstream(target) << "printf '%s' \"$0\" > \"$(dirname \"$0\")/.opened\"\n"
                             "mv \"$(dirname \"$0\")/.opened\" \"$(dirname \"$0\")/opened\"\n";

    SystemDesktop desktop("/bin/sh");
    ASSERT_TRUE(desktop.open_path(target).has_value());
    EXPECT_EQ(wait_for_file(dir / "opened"), target.string());

    SystemDesktop missing((dir / "no-such-opener").string());
    EXPECT_EQ(missing.open_url("https://example.com").error().text(),
              "can't open https://example.com: the desktop's opener did not start");
}

TEST(Dialogs, ScriptedAnswersInOrder) {
    ScriptedDialogs dialogs;
    std::vector<std::string> answers;
    dialogs.open_files({.title = "Attach", .multiple = true, .accept_label = "Attach"}, [&](auto paths) {
        answers.push_back(paths ? std::to_string(paths->size()) + " files" : "cancelled");
    });
    dialogs.open_files({.title = "Import", .directories = true, .accept_label = "Import"},
                       [&](auto paths) { answers.push_back(paths ? paths->front().string() : "cancelled"); });
    dialogs.message({.message = "Tolvane", .detail = "Version 0.1.15"}, [&](auto button) {
        answers.push_back(button ? "button " + std::to_string(*button) : "closed");
    });
    ASSERT_EQ(dialogs.file_requests.size(), 2u);
    EXPECT_EQ(dialogs.file_requests[0].accept_label, "Attach");
    EXPECT_TRUE(dialogs.file_requests[0].multiple);
    EXPECT_TRUE(dialogs.choose_files(std::vector<std::filesystem::path>{"/a", "/b"}));
    EXPECT_TRUE(dialogs.choose_files(std::nullopt));
    EXPECT_FALSE(dialogs.choose_files(std::nullopt));
    EXPECT_TRUE(dialogs.press_button(0));
    EXPECT_THAT(answers, ::testing::ElementsAre("2 files", "cancelled", "button 0"));
}

TEST(Dialogs, SystemMessageBoxReportsThePressedButton) {
    testing::gui_app();
    SystemDialogs dialogs;
    std::optional<std::optional<std::size_t>> answer;
    dialogs.message({.message = "Tolvane", .detail = "Version 0.1.15", .buttons = {"OK"}},
                    [&](auto button) { answer = button; });
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) box = found;
        }
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), "Version 0.1.15");
    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons().front()->click();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<std::size_t>(0));
}

Keymap menu_keymap() {
    Keymap keymap;
    keymap.add(*KeyBinding::make("cmd-c", Copy{}, "TextInput"));
    keymap.add(*KeyBinding::make("cmd-c", BoardCopy{}, "Board"));
    keymap.add(*KeyBinding::make("cmd-q", Quit{}));
    return keymap;
}

MenuModel menu_model() {
    return {
        {"Tolvane",
         {MenuItem::action_item("Quit Tolvane", Quit{}), MenuItem::separator(), MenuItem::services(),
          MenuItem::separator(), MenuItem::action_item("Hide & Seek", Find{})}},
        {"Edit",
         {MenuItem::action_item("Copy", Copy{}, MenuRole::Copy), MenuItem::separator(),
          MenuItem::action_item("Find", Find{}),
          MenuItem::submenu("More", {MenuItem::action_item("Copy Again", Copy{})})}},
    };
}

TEST(Menus, ItemsShowKeysAsHintsAndOwnNoShortcut) {
    testing::gui_app();
    Keymap keymap = menu_keymap();
    QMenuBar bar;
    std::vector<std::string> dispatched;
    install_menu_bar(bar, menu_model(), keymap, [&](const Action& a) { dispatched.emplace_back(a.name()); });

    std::vector<QString> texts;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
            texts.push_back(action->isSeparator() ? QString("—") : action->text());
            if (action->menu()) walk(action->menu());
        }
    };
    for (QAction* top : bar.actions()) walk(top->menu());
    EXPECT_THAT(texts, ::testing::ElementsAre("Quit Tolvane\tCtrl Q", "—", "Hide && Seek", "Copy\tCtrl C",
                                              "—", "Find", "More", "Copy Again\tCtrl C"));

    bar.actions()[1]->menu()->actions()[0]->trigger();
    EXPECT_THAT(dispatched, ::testing::ElementsAre("platform_test::Copy"));
    EXPECT_EQ(menu_text(MenuItem::action_item("Find", Find{}), keymap), "Find");
}

// A window with the menu bar over a canvas that hands its keys to the keymap, as the window host does.
class KeyCanvas : public QWidget {
  public:
    std::function<void(const QKeyEvent&)> on_key;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (on_key) on_key(*event);
    }
};

TEST(Menus, KeysReachTheKeymapWithTheMenuBarPresent) {
    testing::gui_app();
    Keymap keymap = menu_keymap();
    FocusManager focus;
    FocusHandle input = focus.make_handle();
    DispatchTree tree;
    std::vector<std::string> handled;
    tree.push();
    tree.set_context(*KeyContext::parse("Board"));
    tree.on_action(ActionListener::of<BoardCopy>(
        [&](const BoardCopy&, ActionContext&) { handled.push_back("board copy"); }));
    tree.push();
    tree.set_context(*KeyContext::parse("TextInput"));
    tree.track_focus(input.id());
    tree.on_action(
        ActionListener::of<Copy>([&](const Copy&, ActionContext&) { handled.push_back("input copy"); }));
    tree.pop();
    tree.pop();
    std::vector<ActionListener> globals{
        ActionListener::of<Quit>([&](const Quit&, ActionContext&) { handled.push_back("quit"); })};

    QMainWindow window;
    install_menu_bar(*window.menuBar(), menu_model(), keymap,
                     [&](const Action& a) { handled.push_back("menu " + std::string(a.name())); });
    auto* canvas = new KeyCanvas;
    canvas->setFocusPolicy(Qt::StrongFocus);
    canvas->on_key = [&](const QKeyEvent& event) {
        auto keystroke = Keystroke::from_qt(event);
        if (!keystroke) return;
        auto path = tree.path_to(focus.focused());
        dispatch_keystroke(keymap, tree, path, *keystroke, event.text().toStdString(), globals);
    };
    window.setCentralWidget(canvas);
    window.show();
    QApplication::setActiveWindow(&window);
    canvas->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    input.focus();
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    focus.blur();
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    input.focus();
    QTest::keyClick(canvas, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_THAT(handled, ::testing::ElementsAre("input copy", "board copy", "quit"));

    // The same window with a real shortcut on the menu item loses the key to it: what the menu bar
    // must never do.
    handled.clear();
    window.menuBar()->actions()[1]->menu()->actions()[0]->setShortcut(QKeySequence("Ctrl+C"));
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_THAT(handled, ::testing::ElementsAre("menu platform_test::Copy"));
}

TEST(Window, CommandsActOnTheWindow) {
    testing::gui_app();
    QWidget window;
    window.show();
    SystemWindowCommands commands(&window);
    commands.zoom();
    EXPECT_TRUE(window.isMaximized());
    commands.zoom();
    EXPECT_FALSE(window.isMaximized());
    commands.toggle_full_screen();
    EXPECT_TRUE(window.isFullScreen());
    commands.toggle_full_screen();
    EXPECT_FALSE(window.isFullScreen());
    commands.minimize();
    EXPECT_TRUE(window.isMinimized());

    SystemWindowCommands without(nullptr);
    without.zoom();  // no window: nothing happens
    without.minimize();
}

TEST(Window, CentredOnTheScreen) {
    struct Case {
        Bounds screen;
        Bounds expected;
    };
    const Case cases[] = {
        {{{0, 0}, {1920, 1080}}, {{320, 140}, {1280, 800}}},
        {{{1920, 24}, {2560, 1416}}, {{2560, 332}, {1280, 800}}},
        {{{0, 0}, {1024, 700}}, {{0, 0}, {1024, 700}}},  // a small screen: kept on it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centred_window(DEFAULT_WINDOW_SIZE, c.screen), c.expected);
    }

    testing::gui_app();
    QWidget window;
    place_window(window, "Tolvane");
    EXPECT_EQ(window.windowTitle(), "Tolvane");
    QRect screen = window.screen()->availableGeometry();
    Bounds expected = centred_window(DEFAULT_WINDOW_SIZE, {{float(screen.x()), float(screen.y())},
                                                           {float(screen.width()), float(screen.height())}});
    EXPECT_EQ(window.size(), QSize(int(expected.size.width), int(expected.size.height)));
    EXPECT_EQ(window.pos(), QPoint(int(expected.left()), int(expected.top())));
}

TEST(Platform, ScopedReplacementRestores) {
    Clipboard* system = platform().clipboard.get();
    {
        ScopedPlatform fake(Platform::fake());
        platform().clipboard->write_text("in the test");
        EXPECT_NE(platform().clipboard.get(), system);
        EXPECT_EQ(platform().clipboard->read_text(), "in the test");
    }
    EXPECT_EQ(platform().clipboard.get(), system);
}

TEST(Platform, QtSeesOnlyTheProgramName) {
    QtArguments arguments("tolvane-board");
    EXPECT_EQ(arguments.argc(), 1);
    EXPECT_STREQ(arguments.argv()[0], "tolvane-board");
    EXPECT_EQ(arguments.argv()[1], nullptr);
}

}  // namespace
}  // namespace tolvane_board::ui
