/*
 * Wraps the one QApplication behind a private struct and reaches it through Qt's global instance
 * for quitting and quit hooks.
 */
#include "ui/application.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>

namespace tolvane_board::ui {

struct Application::Impl {
    QApplication app;
    Impl(int& argc, char** argv) : app(argc, argv) {}
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
    QApplication::setApplicationName("tolvane-board");
    QApplication::setApplicationDisplayName("Tolvane");
}

Application::~Application() = default;

int Application::run() {
    return QApplication::exec();
}

void on_application_quit(std::function<void()> hook) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // With app as the context object, the hook runs in its thread and the connection ends with it.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [hook = std::move(hook)] { hook(); });
}

void quit_application() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Queued, so the caller returns before the quit is handled.
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

}  // namespace tolvane_board::ui
