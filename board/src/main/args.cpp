/*
 * Hands the argument list to CLI11 and returns either the options to start with or the status to
 * end the process with, writing any text to the two streams it is given.
 */
#include "main/args.hpp"

#include <CLI/CLI.hpp>
#include <ostream>

namespace tolvane_board::main {

std::variant<Args, Exit> parse(const std::vector<std::string>& arguments, std::ostream& out,
                               std::ostream& err) {
    CLI::App app{"Tolvane's Kanban board", "tolvane-board"};
    app.set_version_flag("--version", std::string(VERSION));
    Args args;
    std::string data_dir;
    auto* dir = app.add_option("--data-dir", data_dir,
                               "Directory holding Tolvane's state (default: the platform data directory)")
                    ->option_text("DIR");
    app.add_flag("--no-agents", args.no_agents,
                 "Don't run agent jobs from this board (another worker, or nothing, runs them)");
    app.allow_extras(false);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // CLI11 reports help, the version and bad input by throwing. CallForHelp and CallForVersion
    // derive from ParseError, so its handler has to come last.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return Exit{0};
    } catch (const CLI::CallForVersion& e) {
        out << VERSION << "\n";
        return Exit{0};
    } catch (const CLI::ParseError& e) {
        err << "error: " << e.what() << "\n"
            << "Run with --help for more information.\n";
        return Exit{2};
    }
    // Set only if the option was given; otherwise data_dir stays empty and main picks the default
    // directory.
    if (dir->count() > 0) args.data_dir = data_dir;
    return args;
}

}  // namespace tolvane_board::main
