#pragma once

// The desktop around the window, each part behind a seam that tests replace: the clipboard, opening a URL
// or a file with the desktop's default program, file-open dialogs and message boxes, the window commands,
// the application menu bar built from a menu model, the window's first placement, and the command line
// Qt is given.
//
// The menu bar shows each item's key as a hint and owns no shortcut, so every key reaches the keymap.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/action.hpp"
#include "ui/geometry.hpp"

class QMenuBar;
class QWidget;

namespace tolvane_board::ui {

class Keymap;

// ---- Clipboard ----

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // None when the clipboard holds no text.
    virtual std::optional<std::string> read_text() = 0;
    virtual void write_text(std::string_view text) = 0;
};

// The system clipboard.
class SystemClipboard final : public Clipboard {
  public:
    std::optional<std::string> read_text() override;
    void write_text(std::string_view text) override;
};

// A clipboard of the process's own, for tests.
class MemoryClipboard final : public Clipboard {
  public:
    std::optional<std::string> read_text() override { return text_; }
    void write_text(std::string_view text) override { text_ = std::string(text); }
    void clear() { text_.reset(); }

  private:
    std::optional<std::string> text_;
};

// ---- Opening things ----

struct OpenError {
    enum class Kind { NotAUrl, SchemeNotAllowed, NoSuchPath, CannotStart };
    Kind kind;
    std::string target;
    std::string text() const;
};

class Desktop {
  public:
    virtual ~Desktop() = default;
    // http, https and mailto URLs only: anything else could start whatever the desktop maps to it.
    [[nodiscard]] virtual std::expected<void, OpenError> open_url(std::string_view url) = 0;
    // An existing file or folder, with the program the desktop has for it.
    [[nodiscard]] virtual std::expected<void, OpenError> open_path(const std::filesystem::path& path) = 0;
};

// Hands targets to the desktop's opener (xdg-open on Linux) as one argument, never through a shell, and
// does not wait for it.
class SystemDesktop final : public Desktop {
  public:
    explicit SystemDesktop(std::string opener = "xdg-open") : opener_(std::move(opener)) {}
    std::expected<void, OpenError> open_url(std::string_view url) override;
    std::expected<void, OpenError> open_path(const std::filesystem::path& path) override;

  private:
    std::expected<void, OpenError> start(const std::string& target);
    std::string opener_;
};

// Records what it was asked to open, for tests; checks its input as the system one does.
class RecordingDesktop final : public Desktop {
  public:
    std::expected<void, OpenError> open_url(std::string_view url) override;
    std::expected<void, OpenError> open_path(const std::filesystem::path& path) override;
    std::vector<std::string> opened;
};

// Checks shared by every Desktop.
[[nodiscard]] std::expected<std::string, OpenError> checked_url(std::string_view url);
[[nodiscard]] std::expected<std::string, OpenError> checked_path(const std::filesystem::path& path);

// ---- Dialogs ----

struct FileDialogOptions {
    std::string title{};
    bool multiple = false;       // one file, or several
    bool directories = false;    // folders instead of files
    std::string accept_label{};  // the button that accepts: "Import", "Attach"; empty: the platform's own
    std::optional<std::filesystem::path> start_in{};
    friend bool operator==(const FileDialogOptions&, const FileDialogOptions&) = default;
};

enum class MessageLevel { Info, Warning, Critical };

struct MessageBox {
    MessageLevel level = MessageLevel::Info;
    std::string message{};
    std::string detail{};
    std::vector<std::string> buttons{};  // the first is the default; none means one "OK"
    friend bool operator==(const MessageBox&, const MessageBox&) = default;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Calls back with the chosen paths, or none when the dialog was cancelled. The dialog does not block
    // the event loop.
    virtual void open_files(const FileDialogOptions& options,
                            std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
    // Calls back with the index of the pressed button (none when closed without one).
    virtual void message(const MessageBox& box, std::function<void(std::optional<std::size_t>)> done) = 0;
};

// Qt's dialogs, window-modal over `parent` when one is given.
class SystemDialogs final : public Dialogs {
  public:
    explicit SystemDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }
    void open_files(const FileDialogOptions& options,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;
    void message(const MessageBox& box, std::function<void(std::optional<std::size_t>)> done) override;

  private:
    QWidget* parent_;
};

// Answers from a script, for tests: every request is kept, and answered when the test says.
class ScriptedDialogs final : public Dialogs {
  public:
    void open_files(const FileDialogOptions& options,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;
    void message(const MessageBox& box, std::function<void(std::optional<std::size_t>)> done) override;

    std::vector<FileDialogOptions> file_requests;
    std::vector<MessageBox> messages;
    // Answers the oldest open request; false when none is open.
    bool choose_files(std::optional<std::vector<std::filesystem::path>> paths);
    bool press_button(std::optional<std::size_t> button);

  private:
    std::vector<std::function<void(std::optional<std::vector<std::filesystem::path>>)>> pending_files_;
    std::vector<std::function<void(std::optional<std::size_t>)>> pending_messages_;
};

// ---- Window commands ----

class WindowCommands {
  public:
    virtual ~WindowCommands() = default;
    virtual void minimize() = 0;
    // Maximises the window, or restores it when it is maximised.
    virtual void zoom() = 0;
    virtual void toggle_full_screen() = 0;
    virtual void quit() = 0;
};

// On a top-level Qt window; quitting ends the application's event loop. Closing the window quits too
// (Qt's default for the last window), which the window host keeps.
class SystemWindowCommands final : public WindowCommands {
  public:
    explicit SystemWindowCommands(QWidget* window) : window_(window) {}
    void set_window(QWidget* window) { window_ = window; }
    void minimize() override;
    void zoom() override;
    void toggle_full_screen() override;
    void quit() override;

  private:
    QWidget* window_;  // none: the commands do nothing but quit
};

// Counts commands, for tests.
class RecordingWindowCommands final : public WindowCommands {
  public:
    void minimize() override { calls.push_back("minimize"); }
    void zoom() override { calls.push_back("zoom"); }
    void toggle_full_screen() override { calls.push_back("full screen"); }
    void quit() override { calls.push_back("quit"); }
    std::vector<std::string> calls;
};

// ---- The services a program uses ----

struct Platform {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Desktop> desktop;
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<WindowCommands> window;

    // The system's own services.
    static Platform system();
    // In-memory and recording stand-ins.
    static Platform fake();
};

// The services in use: the system's unless replaced.
Platform& platform();
// Replaces the services for its lifetime (a test's), restoring the previous ones after.
class ScopedPlatform {
  public:
    explicit ScopedPlatform(Platform replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

  private:
    Platform previous_;
};

// ---- Menus ----

// Roles that let a platform treat an item as its standard edit command.
enum class MenuRole { None, Cut, Copy, Paste, SelectAll };

struct MenuItem {
    enum class Kind { Action, Separator, Submenu, SystemServices };
    Kind kind = Kind::Action;
    std::string label;
    std::shared_ptr<const Action> action;  // for Action items
    MenuRole role = MenuRole::None;
    std::vector<MenuItem> items;  // for Submenu items

    static MenuItem separator() { return {Kind::Separator, {}, nullptr, MenuRole::None, {}}; }
    static MenuItem services() { return {Kind::SystemServices, "Services", nullptr, MenuRole::None, {}}; }
    template <typename A>
    static MenuItem action_item(std::string label, A action, MenuRole role = MenuRole::None) {
        return {Kind::Action, std::move(label), std::make_shared<const A>(std::move(action)), role, {}};
    }
    static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
        return {Kind::Submenu, std::move(label), nullptr, MenuRole::None, std::move(items)};
    }
};

struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

using MenuModel = std::vector<Menu>;

// The label with the key hint of the action's binding, as the menu shows it: "Copy\tCtrl C".
std::string menu_text(const MenuItem& item, const Keymap& keymap);

// Fills `bar` from the model. Choosing an item calls `dispatch` with its action (which the window sends
// to the focused element, as a key binding would). Items carry their keys as text only. The system's
// Services menu exists only on macOS; elsewhere it and a separator beside it are left out.
void install_menu_bar(QMenuBar& bar, const MenuModel& model, const Keymap& keymap,
                      std::function<void(const Action&)> dispatch);

// ---- The window and the command line ----

inline constexpr Size DEFAULT_WINDOW_SIZE{1280, 800};

// Bounds of a window of `size` centred in `screen` (the screen's usable area), kept on it when larger.
Bounds centred_window(Size size, const Bounds& screen);
// Sizes, titles and centres a top-level window on its screen.
void place_window(QWidget& window, std::string_view title, Size size = DEFAULT_WINDOW_SIZE);

// What Qt gets of the command line: only the program's name, so that Qt's own options ("-style",
// "-platform", ...) never take arguments meant for the program.
class QtArguments {
  public:
    explicit QtArguments(std::string_view program_name);
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;
    int& argc() { return argc_; }
    char** argv() { return argv_; }

  private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2];
};

}  // namespace tolvane_board::ui
