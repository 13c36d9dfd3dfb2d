// The shell-word reader of agents' command lines, and what each program named is judged to do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/commands.hpp"
#include "agent/policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto words = tolvane::agent::policy::shell_words(text);
    if (!words || words->empty()) return 0;
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < words->size(); ++i) arguments.push_back((*words)[i].text);
    (void)tolvane::agent::commands::classify((*words)[0].text, arguments);
    (void)tolvane::agent::commands::git_only_reads(arguments);
    (void)tolvane::agent::commands::git_file_arguments(arguments);
    (void)tolvane::agent::commands::takes_paths((*words)[0].text);
    return 0;
}
