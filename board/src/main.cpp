// tolvane-board: the one place that wires the store, the engine with its server host, the agents host
// and its job runner, the preview registry and the window together. Start-up runs on the main thread,
// which becomes the UI thread once the event loop starts.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "agent/parts.hpp"
#include "agent/runner.hpp"
#include "agents/agents.hpp"
#include "board/board.hpp"
#include "engine.hpp"
#include "input/keys.hpp"
#include "main/args.hpp"
#include "persistence/file_store.hpp"
#include "preview/pages/previews.hpp"
#include "sandbox/relay.hpp"
#include "sandbox/sandbox.hpp"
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

// The agent runner of the agents host, made once the agent configuration is known: the real runner
// with every run part and the preview pages.
tolvane_board::agents::RunnerFactory runner_factory(
    const std::shared_ptr<tolvane::engine::Engine>& engine,
    const std::shared_ptr<tolvane::preview::pages::Previews>& previews) {
    return [engine, previews](const tolvane::agent::runner::AgentConfig& config) {
        namespace runner = tolvane::agent::runner;
        auto made = std::make_shared<runner::AcpRunner>(engine, config, runner::RunLimits{},
                                                        runner::standard_parts(engine, previews));
        made->with_previews(engine->servers(), previews);
        return tolvane_board::agents::RunnerParts{made, made->rate_limit_slot()};
    };
}

}  // namespace

int main(int argc, char** argv) {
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

    // 7. The sandbox, which never shows the data directory to what it runs; without one, commands run
    // unconfined.
    auto config = tolvane::engine::EngineConfig::in_data_dir(*data_dir);
    if (auto sandbox = tolvane::sandbox::Sandbox::find()) {
        config.sandbox = std::move(*sandbox).hiding(*data_dir);
        config.egress = tolvane::sandbox::Egress::process();
    }

    // 8. The engine, which makes its server host.
    auto engine = std::make_shared<tolvane::engine::Engine>(std::move(*store), std::move(config));

    // 9. From here on SIGINT, SIGTERM and SIGHUP only set the flag the board's loop looks at.
    tolvane::signals::stop_on_signals();

    // 10. The preview pages, keeping sign-ins beside the data.
    std::shared_ptr<tolvane::preview::pages::Previews> previews = tolvane::preview::pages::Previews::make();
    previews->keeping_sign_ins(*data_dir / "preview-sign-ins");
    // The browser shows the worktrees' pages: it runs confined like their servers.
    if (engine->config().sandbox) previews->confining_with(*engine->config().sandbox);

    // 11. The agents host.
    auto make_runner = runner_factory(engine, previews);
    Agents agents = args.no_agents ? Agents::off() : Agents::start(engine, *data_dir, make_runner);

    // 12. The window and its board.
    tolvane_board::ui::Application application(argc, argv);
    tolvane_board::ui::App app;
    tolvane_board::ui::QtAppDriver driver(app);
    if (auto fonts = tolvane_board::ui::load_fonts(); !fonts) {
        tt::warn("tolvane_board", "the fonts couldn't be loaded", {{"error", fonts.error().text()}});
    }
    tolvane_board::input::bind_keys();
    tolvane_board::board::bind_keys();
    tolvane_board::menus::install();

    tolvane_board::ui::WindowHost host(app, "Tolvane");
    previews->set_scale(host.window().scale());
    auto board = tolvane_board::board::Board::make(
        app, host.window(),
        {.engine = engine, .data_dir = *data_dir, .previews = previews, .make_runner = make_runner},
        std::move(agents));
    host.window().focus(board.update([](auto& b, auto&) { return b.focus_handle; }));
    host.window().set_root(board);
    tolvane_board::menus::set_active_window(&host.window());
    host.set_menu_bar(tolvane_board::menus::menu_model());
    host.show();
    application.run();
    tolvane_board::menus::set_active_window(nullptr);
    return 0;
}
