// Reading a 50,000-line diff, beside git writing the same diff to the null device.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff/diff.hpp"
#include "process/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::process::Command;

// A repository whose working tree changes every line of a 25,000-line file: a diff of about 50,000 lines.
class LargeChange {
  public:
    LargeChange() {
        root_ = folder_.path();
        git({"init", "--quiet", "--initial-branch=main"});
        git({"config", "user.name", "Bench"});
        git({"config", "user.email", "bench@example.com"});
        write("before ");
        git({"add", "--all"});
        git({"commit", "--quiet", "-m", "base"});
        write("after ");
        diff_ = git(
            {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/"});
    }

    const std::string& diff() const { return diff_; }

    Command diff_command() const {
        Command command = Command::make("git", {"-C", root_.string(), "diff", "--no-color", "--no-ext-diff",
                                                "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/"});
        command.set("GIT_CONFIG_GLOBAL", "/dev/null").set("GIT_CONFIG_NOSYSTEM", "1");
        return command;
    }

  private:
    void write(const std::string& prefix) const {
        std::ofstream out(root_ / "big.txt");
        for (int i = 0; i < 25'000; ++i) out << prefix << "line number " << i << " of the file\n";
    }
    std::string git(std::vector<std::string> args) const {
        Command command = diff_command();
        command.args = {"-C", root_.string()};
        command.args.insert(command.args.end(), args.begin(), args.end());
        auto output = tolvane::process::run_to_end(command);
        if (!output || output->status != 0) throw std::runtime_error("git failed");
        return output->out;
    }

    tolvane::bench::TempFolder folder_;
    fs::path root_;
    std::string diff_;
};

const LargeChange& large_change() {
    static LargeChange change;
    return change;
}

// Git writing the diff to the null device, in real time: its work happens in the child, which the
// benchmark's own CPU time doesn't see.
bool git_diff_to_null() {
    auto child = tolvane::process::Child::start(
        large_change().diff_command(),
        {tolvane::process::Stdio::Null, tolvane::process::Stdio::Null, tolvane::process::Stdio::Null});
    if (!child) return false;
    benchmark::DoNotOptimize(child->wait());
    return true;
}

// "ratio": the parse's time over git's time to write the same diff, measured in the same run.
void BM_ParseDiff(benchmark::State& state) {
    const std::string& text = large_change().diff();
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    for (int r = 0; r < 3; ++r) {
        if (!git_diff_to_null()) {
            state.SkipWithError("cannot run git");
            return;
        }
    }
    const double git = std::chrono::duration<double>(Clock::now() - started).count() / 3;
    double measured = 0;
    for (auto _ : state) {
        auto begun = Clock::now();
        benchmark::DoNotOptimize(tolvane::diff::parse(text));
        measured += std::chrono::duration<double>(Clock::now() - begun).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["ratio"] = measured / static_cast<double>(state.iterations()) / git;
}
BENCHMARK(BM_ParseDiff)->Unit(benchmark::kMillisecond);

void BM_GitDiffToNull(benchmark::State& state) {
    for (auto _ : state) {
        if (!git_diff_to_null()) {
            state.SkipWithError("cannot run git");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large_change().diff().size()));
}
BENCHMARK(BM_GitDiffToNull)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
