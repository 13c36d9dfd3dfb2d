// tolvane-board: the one place that wires the store, the composition (engine, sandbox, previews, the
// board's services and the agents' runner, main/compose.*), the agents host and the window together. Start-up
// runs on the main thread, which becomes the UI thread once the event loop starts.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "engine.hpp"
#include "input/keys.hpp"
#include "main/args.hpp"
#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "preview/pages/previews.hpp"
#include "sandbox/relay.hpp"
#include "shell_path.hpp"
#include "signals.hpp"
#include "telemetry.hpp"
#include "ui/app.hpp"
#include "ui/application.hpp"
#include "ui/fonts.hpp"
#include "ui/window_host.hpp"
#include "widgets/menus.hpp"

namespace {

namespace fs = std::filesystem;
namespace tt = tolvane::telemetry;
using tolvane_board::agents::Agents;

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Eight heaps for the whole program rather than eight for each core: each heap keeps its own free
    // pieces for later, though the board gives them back once its loads go quiet (malloc_trim). Fewer
    // heaps than the store's readers of a long project and its own threads, and the readers wait on each
    // other at every allocation of their parse, which then takes about as long on four threads as on one.
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 8);
#endif
    // 1. The in-sandbox relay is this same program started with the relay word first.
    if (auto status = tolvane::sandbox::relay_if_asked(argc, argv)) return *status;

    // 2. Programs started by name are found where the user's own shell finds them.
    tolvane::shell_path::adopt_login_path();

    // 3. The command line.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = tolvane_board::main::parse(arguments, std::cout, std::cerr);
    if (auto* exit = std::get_if<tolvane_board::main::Exit>(&parsed)) return exit->status;
    auto args = std::get<tolvane_board::main::Args>(std::move(parsed));

    // 4. The data directory.
    std::optional<fs::path> data_dir = args.data_dir;
    if (!data_dir) data_dir = tolvane::persistence::file_store::FileStore::default_root();
    if (!data_dir) {
        std::cerr << "error: cannot determine a data directory; pass --data-dir\n";
        return 1;
    }

    // 5. Logging.
    if (auto warning = tt::init("board", *data_dir)) std::cerr << "warning: " << *warning << "\n";

    // 6. The store.
    auto store = tolvane::persistence::file_store::FileStore::open(*data_dir);
    if (!store) {
        tt::error("tolvane_board", "can't open the store", {{"error", store.error().text()}});
        std::cerr << "error: " << store.error().text() << "\n";
        return 1;
    }

    // 7. Everything the board and its agents run with, put together once: the sandbox with its relay
    // (which never shows the data directory to what it runs; without one, commands run unconfined), the
    // egress, the engine with its server host, the preview pages keeping sign-ins beside the data, and
    // the board's services with the reviewer of "Run checks" and the agents' runner.
    auto program = tolvane_board::main::compose(std::move(*store), *data_dir);
    auto engine = program.parts.engine;
    auto previews = program.parts.previews;

    // 8. From here on SIGINT, SIGTERM and SIGHUP only set the flag the board's loop looks at.
    tolvane::signals::stop_on_signals();

    // 9. The agents host.
    Agents agents =
        args.no_agents ? Agents::off() : Agents::start(engine, *data_dir, program.services.make_runner);

    // 10. The window and its board.
    tolvane_board::ui::Application application(argc, argv);
    tolvane_board::ui::App app;
    tolvane_board::ui::QtAppDriver driver(app);
    // Without its fonts the board can't draw its text or icons: start-up stops there.
    if (auto fonts = tolvane_board::ui::load_fonts(); !fonts) {
        tt::error("tolvane_board", "the fonts couldn't be loaded", {{"error", fonts.error().text()}});
        std::cerr << "error: " << fonts.error().text() << "\n";
        return 1;
    }
    tolvane_board::input::bind_keys();
    tolvane_board::board::bind_keys();
    tolvane_board::menus::install();

    tolvane_board::ui::WindowHost host(app, "Tolvane");
    previews->set_scale(host.window().scale());
    auto board = tolvane_board::board::Board::make(app, host.window(), program.services, std::move(agents));
    host.window().focus(board.update([](auto& b, auto&) { return b.focus_handle; }));
    host.window().set_root(board);
    tolvane_board::menus::set_active_window(&host.window());
    host.set_menu_bar(tolvane_board::menus::menu_model());
    host.show();
    application.run();
    tolvane_board::menus::set_active_window(nullptr);
    return 0;
}
