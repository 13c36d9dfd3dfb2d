#pragma once
// The command line of tolvane-board.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane_board::main {

inline constexpr std::string_view VERSION = "0.1.15";

struct Args {
    std::optional<std::filesystem::path> data_dir;
    bool no_agents = false;
};

// The process ends here with this status, after the parser's text went to `out` or `err`.
struct Exit {
    int status = 0;
};

// Parses the arguments after the program's name; help and the version are printed on standard output
// (status 0), an invalid command line's message on standard error (status 2).
std::variant<Args, Exit> parse(const std::vector<std::string>& arguments, std::ostream& out,
                               std::ostream& err);

}  // namespace tolvane_board::main
