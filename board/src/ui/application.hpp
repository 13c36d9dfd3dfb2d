#pragma once

// The program's Qt application as the views see it: made once in `main`, run until it quits, with hooks
// that run on the UI thread as it quits (whatever made it quit: a menu, a key, the window closed, a stop
// signal noticed by the board). Views never see Qt.

#include <functional>
#include <memory>

namespace tolvane_board::ui {

class Application {
  public:
    // `argc` and `argv` must outlive the application (Qt keeps them).
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop until the application quits; gives the loop's status.
    int run();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs `hook` on the UI thread when the running application quits, before its event loop returns. Without
// an application the hook is kept and never runs.
void on_application_quit(std::function<void()> hook);

// Asks the running application to quit at the next turn of its event loop.
void quit_application();

}  // namespace tolvane_board::ui
