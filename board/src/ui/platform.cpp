/*
 * Puts the clipboard, the link and path opener, dialogs and window commands behind replaceable
 * service objects, and builds the menu bar and places the window through Qt. Code reaches the
 * services through platform(), one shared mutable value that starts as the system set and that a
 * ScopedPlatform swaps for its lifetime. Links and paths pass checked_url or checked_path before
 * either desktop acts on them, so the recording desktop refuses bad targets just as the system one
 * does. Dialogs answer through a callback: the system ones when Qt reports the dialog finished,
 * the scripted ones when choose_files or press_button is called.
 */
#include "ui/platform.hpp"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <algorithm>

#include "lasting.hpp"
#include "ui/keymap.hpp"

namespace tolvane_board::ui {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// ---- Clipboard ----

std::optional<std::string> SystemClipboard::read_text() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    // No clipboard, no data and data without text all read as none, so a caller can tell them from
    // text that is present but empty.
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void SystemClipboard::write_text(std::string_view text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qt(text));
}

// ---- Opening things ----

std::string OpenError::text() const {
    switch (kind) {
        case Kind::NotAUrl:
            return "\"" + target + "\" is not a URL";
        case Kind::SchemeNotAllowed:
            return "only http, https and mailto links can be opened, not \"" + target + "\"";
        case Kind::NoSuchPath:
            return "there is nothing at " + target;
        case Kind::CannotStart:
            return "can't open " + target + ": the desktop's opener did not start";
    }
    // Reached only by a kind outside the cases above. The switch has no default, so a compiler can
    // warn when a new kind is added without its own message.
    return "can't open " + target;
}

// Returns Qt's parsed and fully encoded form rather than the text given, so what is opened is what
// was checked: a space in a path comes back as %20. Errors carry the text as it was given.
std::expected<std::string, OpenError> checked_url(std::string_view text) {
    QUrl url(qt(text), QUrl::TolerantMode);
    // Text without a scheme, such as "example.com", parses as a valid relative URL, so the scheme
    // has to be tested on its own.
    if (text.empty() || !url.isValid() || url.scheme().isEmpty()) {
        return std::unexpected(OpenError{OpenError::Kind::NotAUrl, std::string(text)});
    }
    QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        return std::unexpected(OpenError{OpenError::Kind::SchemeNotAllowed, std::string(text)});
    }
    if (scheme != "mailto" && url.host().isEmpty()) {
        return std::unexpected(OpenError{OpenError::Kind::NotAUrl, std::string(text)});
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::expected<std::string, OpenError> checked_path(const std::filesystem::path& path) {
    std::error_code error;
    // Absolute, so the opener can never read it as an option.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // The empty path is tested by itself since it names nothing to open. A failed existence check
    // also returns false, so a path that can't be examined is reported as missing.
    if (path.empty() || error || !std::filesystem::exists(absolute, error)) {
        return std::unexpected(OpenError{OpenError::Kind::NoSuchPath, path.string()});
    }
    // Tidies the path by its text alone: with /work as the current directory, "notes/../a.txt"
    // comes back as "/work/a.txt".
    return absolute.lexically_normal().string();
}

std::expected<void, OpenError> SystemDesktop::start(const std::string& target) {
    // The target travels as one argument with no shell between, so spaces and quotes in it need no
    // escaping. Success means only that the opener started: it runs detached, and its own result
    // is not seen here.
    if (!QProcess::startDetached(qt(opener_), {qt(target)})) {
        return std::unexpected(OpenError{OpenError::Kind::CannotStart, target});
    }
    return {};
}

std::expected<void, OpenError> SystemDesktop::open_url(std::string_view url) {
    auto checked = checked_url(url);
    if (!checked) return std::unexpected(checked.error());
    return start(*checked);
}

std::expected<void, OpenError> SystemDesktop::open_path(const std::filesystem::path& path) {
    auto checked = checked_path(path);
    if (!checked) return std::unexpected(checked.error());
    return start(*checked);
}

std::expected<void, OpenError> RecordingDesktop::open_url(std::string_view url) {
    auto checked = checked_url(url);
    if (!checked) return std::unexpected(checked.error());
    // Records the checked form, the same string the system desktop would hand to its opener.
    // CannotStart never arises here, as nothing is started.
    opened.push_back(*checked);
    return {};
}

std::expected<void, OpenError> RecordingDesktop::open_path(const std::filesystem::path& path) {
    auto checked = checked_path(path);
    if (!checked) return std::unexpected(checked.error());
    opened.push_back(*checked);
    return {};
}

// ---- Dialogs ----

void SystemDialogs::open_files(const FileDialogOptions& options,
                               std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
    // Allocated on the heap because open() below returns at once and the dialog must outlive this
    // call; WA_DeleteOnClose then frees it. `options` is read only before that return, and the
    // handler keeps none of it.
    auto* dialog = new QFileDialog(parent_, qt(options.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Choosing directories wins over `multiple`: with both set, the dialog picks a single
    // directory.
    dialog->setFileMode(options.directories ? QFileDialog::Directory
                        : options.multiple  ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
    if (options.directories) dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!options.accept_label.empty()) dialog->setLabelText(QFileDialog::Accept, qt(options.accept_label));
    if (options.start_in) dialog->setDirectory(QString::fromStdString(options.start_in->string()));
    // The dialog is also the connection's context, so the handler goes when the dialog does. Qt
    // defers the deletion on close to the event loop, which leaves selectedFiles() usable inside
    // the handler.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (result != QDialog::Accepted) {
            done(std::nullopt);
            return;
        }
        std::vector<std::filesystem::path> paths;
        for (const QString& file : dialog->selectedFiles()) paths.emplace_back(file.toStdString());
        done(std::move(paths));
    });
    dialog->open();
}

void SystemDialogs::message(const MessageBox& box, std::function<void(std::optional<std::size_t>)> done) {
    QMessageBox::Icon icon = box.level == MessageLevel::Critical  ? QMessageBox::Critical
                             : box.level == MessageLevel::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    auto* dialog = new QMessageBox(icon, qt(box.message), qt(box.message), QMessageBox::NoButton, parent_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!box.detail.empty()) dialog->setInformativeText(qt(box.detail));
    // There is always at least one label, which buttons.front() below relies on.
    std::vector<std::string> labels = box.buttons.empty() ? std::vector<std::string>{"OK"} : box.buttons;
    std::vector<QAbstractButton*> buttons;
    for (const std::string& label : labels) {
        // The first button accepts and the rest reject. With exactly two, such as "Save" and
        // "Cancel", Qt takes the lone rejecting one for Escape, so Escape reports 1.
        buttons.push_back(dialog->addButton(
            qt(label), buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    // The cast holds because addButton, given a text and a role, returns a QPushButton; the vector
    // only stores it as its base class.
    dialog->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    // The result is worked out from the clicked button, as its place in the order the labels were
    // given, whatever order the platform lays them out in. The signal's own number is ignored
    // because it is not that index.
    QObject::connect(dialog, &QMessageBox::finished, dialog, [dialog, buttons, done = std::move(done)](int) {
        auto found = std::find(buttons.begin(), buttons.end(), dialog->clickedButton());
        if (found == buttons.end()) {
            done(std::nullopt);
        } else {
            done(static_cast<std::size_t>(found - buttons.begin()));
        }
    });
    dialog->open();
}

void ScriptedDialogs::open_files(
    const FileDialogOptions& options,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
    // Keeps a copy of the request for inspection and holds the callback until choose_files answers
    // it. Requests are answered oldest first.
    file_requests.push_back(options);
    pending_files_.push_back(std::move(done));
}

void ScriptedDialogs::message(const MessageBox& box, std::function<void(std::optional<std::size_t>)> done) {
    messages.push_back(box);
    pending_messages_.push_back(std::move(done));
}

bool ScriptedDialogs::choose_files(std::optional<std::vector<std::filesystem::path>> paths) {
    if (pending_files_.empty()) return false;
    // The callback is taken out of the queue before it runs, since it may open another dialog:
    // that would grow this vector and could move the function while it is running. press_button
    // does the same.
    auto done = std::move(pending_files_.front());
    pending_files_.erase(pending_files_.begin());
    done(std::move(paths));
    return true;
}

bool ScriptedDialogs::press_button(std::optional<std::size_t> button) {
    if (pending_messages_.empty()) return false;
    auto done = std::move(pending_messages_.front());
    pending_messages_.erase(pending_messages_.begin());
    done(button);
    return true;
}

// ---- Window commands ----

void SystemWindowCommands::minimize() {
    if (window_) window_->showMinimized();
}

void SystemWindowCommands::zoom() {
    if (!window_) return;
    if (window_->isMaximized()) {
        window_->showNormal();
    } else {
        window_->showMaximized();
    }
}

void SystemWindowCommands::toggle_full_screen() {
    if (!window_) return;
    if (window_->isFullScreen()) {
        window_->showNormal();
    } else {
        window_->showFullScreen();
    }
}

void SystemWindowCommands::quit() {
    QCoreApplication::quit();
}

// ---- The services in use ----

Platform Platform::system() {
    return {std::make_shared<SystemClipboard>(), std::make_shared<SystemDesktop>(),
            std::make_shared<SystemDialogs>(), std::make_shared<SystemWindowCommands>(nullptr)};
}

Platform Platform::fake() {
    return {std::make_shared<MemoryClipboard>(), std::make_shared<RecordingDesktop>(),
            std::make_shared<ScriptedDialogs>(), std::make_shared<RecordingWindowCommands>()};
}

// Made on the first call. The reference is to the one shared value, so a caller that keeps it sees
// later replacements, while a service pointer copied out of it stays with the old set.
Platform& platform() {
    static tolvane::Lasting<Platform> current(Platform::system());
    return current.get();
}

// The current set is moved out before the replacement goes in. Nested scopes must end in reverse
// order, or an earlier set is put back while a later scope still expects its own.
ScopedPlatform::ScopedPlatform(Platform replacement) : previous_(std::move(platform())) {
    platform() = std::move(replacement);
}

ScopedPlatform::~ScopedPlatform() {
    platform() = std::move(previous_);
}

// ---- Menus ----

std::string menu_text(const MenuItem& item, const Keymap& keymap) {
    std::string text = item.label;
    // Submenus, and actions with no key bound, get the label alone; a bound action gets the label,
    // a tab and the key's hint.
    if (item.kind == MenuItem::Kind::Action && item.action) {
        if (const KeyBinding* binding = keymap.binding_for(*item.action)) {
            text += '\t';
            text += binding->keystroke.hint();
        }
    }
    return text;
}

namespace {

// "&" marks a mnemonic in Qt's menu texts; the model's labels are plain.
QString plain(const std::string& text) {
    // "Find & Replace" is passed as "Find && Replace", which Qt shows with a single ampersand.
    return qt(text).replace("&", "&&");
}

void fill_menu(QMenu& menu, const std::vector<MenuItem>& items, const Keymap& keymap,
               const std::function<void(const Action&)>& dispatch) {
    // Set by a services item and cleared by whatever follows, so at most one separator is dropped:
    // separator, services, separator, action yields one separator and the action. Each submenu has
    // a flag of its own through the recursion.
    bool skip_separator = false;
    for (const MenuItem& item : items) {
        switch (item.kind) {
            case MenuItem::Kind::Separator:
                if (!skip_separator) menu.addSeparator();
                skip_separator = false;
                break;
            case MenuItem::Kind::SystemServices:
                // Only macOS has a Services menu; leave out the separator that would follow it too.
                skip_separator = true;
                break;
            case MenuItem::Kind::Submenu: {
                skip_separator = false;
                QMenu* sub = menu.addMenu(plain(item.label));
                fill_menu(*sub, item.items, keymap, dispatch);
                break;
            }
            case MenuItem::Kind::Action: {
                skip_separator = false;
                // The hint follows a tab, which Qt shows as the item's key without binding it.
                QAction* action = menu.addAction(plain(menu_text(item, keymap)));
                // On macOS Qt otherwise moves items whose text looks like About, Preferences or
                // Quit into the application menu; this keeps them where the model puts them.
                action->setMenuRole(QAction::NoRole);
                // The handler holds its own share of the action and its own copy of `dispatch`, so
                // it works after the model and the installer's arguments are gone.
                std::shared_ptr<const Action> carried = item.action;
                QObject::connect(action, &QAction::triggered, action, [carried, dispatch] {
                    if (carried) dispatch(*carried);
                });
                break;
            }
        }
    }
}

}  // namespace

// Key hints are written into the item texts here, so a changed keymap or model shows only after
// this is called again.
void install_menu_bar(QMenuBar& bar, const MenuModel& model, const Keymap& keymap,
                      std::function<void(const Action&)> dispatch) {
    // Without this a second call would append the menus after the first set.
    bar.clear();
    for (const Menu& menu : model) {
        QMenu* qmenu = bar.addMenu(plain(menu.name));
        fill_menu(*qmenu, menu.items, keymap, dispatch);
    }
}

// ---- The window and the command line ----

Bounds centred_window(Size size, const Bounds& screen) {
    // Shrinks each side to the screen before centring, so the offsets are never negative. For 1200
    // by 800 on a 1000 by 900 screen at (0, 25), the result is 1000 by 800 at (0, 75).
    float width = std::min(size.width, screen.size.width);
    float height = std::min(size.height, screen.size.height);
    return {
        {screen.left() + (screen.size.width - width) / 2, screen.top() + (screen.size.height - height) / 2},
        {width, height}};
}

void place_window(QWidget& window, std::string_view title, Size size) {
    window.setWindowTitle(qt(title));
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the window keeps the size asked for and goes to the origin.
    Bounds area{{0, 0}, size};
    if (screen) {
        // The available area leaves out panels and docks, and may start away from zero, so its
        // origin is carried into the centring.
        QRect available = screen->availableGeometry();
        area = centred_window(
            size, {{static_cast<float>(available.x()), static_cast<float>(available.y())},
                   {static_cast<float>(available.width()), static_cast<float>(available.height())}});
    }
    // Fractions left by halving are cut off: a left edge of 100.5 becomes 100.
    window.resize(static_cast<int>(area.size.width), static_cast<int>(area.size.height));
    window.move(static_cast<int>(area.left()), static_cast<int>(area.top()));
}

QtArguments::QtArguments(std::string_view program_name)
    : name_(program_name.empty() ? "tolvane-board" : program_name) {
    // Points into name_'s own buffer, so name_ must stay unchanged for as long as the arguments
    // are in use. The null after it ends the list, as in main's argv.
    argv_[0] = name_.data();
    argv_[1] = nullptr;
}

}  // namespace tolvane_board::ui
