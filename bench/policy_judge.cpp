// Judging a 2 KiB command line of a building agent, beside splitting the same line into words alone:
// the ratio is what resolving its paths and reading its options costs on top of the split.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "agent/policy.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::agent::policy::Policy;
using tolvane::agent::policy::RequestKind;
using tolvane::agent::policy::Role;
using tolvane::agent::policy::ToolRequest;

// A worktree with 64 source files, and a grep over all of them with options and quoting: about 2 KiB.
class Worktree {
  public:
    Worktree() {
        root_ = folder_.path();
        fs::create_directories(root_ / "src" / "module");
        line_ = "grep -rn --color=never -e 'needle in \"quotes\"' -e \"second $ pattern\"";
        for (int i = 0; line_.size() < 2048; ++i) {
            std::string file = "src/module/source_file_" + std::to_string(i) + ".cpp";
            std::ofstream(root_ / file) << "int x;\n";
            line_ += " " + file;
        }
        policy_.root = root_;
        policy_.role = Role::Build;
    }

    const std::string& line() const { return line_; }
    const Policy& policy() const { return policy_; }

  private:
    tolvane::bench::TempFolder folder_;
    fs::path root_;
    std::string line_;
    Policy policy_;
};

Worktree& worktree() {
    static Worktree made;
    return made;
}

void SplitIntoWords(benchmark::State& state) {
    const std::string& line = worktree().line();
    for (auto _ : state) {
        auto words = tolvane::agent::policy::shell_words(line);
        if (!words) state.SkipWithError("the line didn't split");
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(SplitIntoWords);

void JudgeTheCommand(benchmark::State& state) {
    const ToolRequest request{"Bash", nlohmann::json{{"command", worktree().line()}}, RequestKind::Execute};
    for (auto _ : state) {
        auto decision = worktree().policy().decide(request);
        if (!decision) state.SkipWithError(decision.error().text().c_str());
        benchmark::DoNotOptimize(decision);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * worktree().line().size()));
}
BENCHMARK(JudgeTheCommand);

}  // namespace
