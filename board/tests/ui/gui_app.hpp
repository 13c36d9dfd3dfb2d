#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

namespace tolvane_board::testing {

// The process's Qt application, made on first use on Qt's offscreen platform (unless the environment
// names another), so tests need no display.
inline QCoreApplication& gui_app() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tolvane-board-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among other statics at exit crashes it.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace tolvane_board::testing
