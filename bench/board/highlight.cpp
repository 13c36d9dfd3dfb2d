// Colouring a corpus of real files in a dozen languages (the one board/tests/highlight/corpus.mjs
// compares): the board's grammar engine against the reference tokenizer (vscode-textmate on
// vscode-oniguruma, from board/grammars/package-lock.json) tokenizing the same files with the same
// grammars in the same run. Both are warm: every expression compiled by a first pass. The counter
// "x_reference" is the board's time for the corpus as a multiple of the reference's; the goal is at most 1.

#include "highlight/highlight.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "highlight/textmate.hpp"
#include "process/process.hpp"

namespace {

namespace highlight = tolvane_board::highlight;
namespace process = tolvane::process;

constexpr int REFERENCE_PASSES = 5;

struct File {
    const highlight::textmate::Grammar* grammar;
    std::vector<std::string> lines;
};

struct Corpus {
    std::vector<File> files;
    std::size_t bytes = 0;
    double reference_seconds = 0;  // one pass
};

std::string node_output(std::vector<std::string> args) {
    auto command = process::Command::make(TOLVANE_NODE, std::move(args));
    auto run = process::run_until(command, std::chrono::minutes(10));
    if (!run || !run->finished || !process::succeeded(run->status))
        throw std::runtime_error("the reference tokenizer failed: " +
                                 (run ? run->err : run.error().message()));
    return run->out;
}

Corpus& corpus() {
    static Corpus made = [] {
        Corpus c;
        std::istringstream list(node_output({TOLVANE_CORPUS_SCRIPT, "--list"}));
        std::string entry;
        while (std::getline(list, entry)) {
            auto tab = entry.find('\t');
            if (tab == std::string::npos) continue;
            const auto* grammar = highlight::textmate::grammar(entry.substr(0, tab));
            if (!grammar) throw std::runtime_error("no grammar " + entry.substr(0, tab));
            std::ifstream in(entry.substr(tab + 1), std::ios::binary);
            std::stringstream whole;
            whole << in.rdbuf();
            File file{grammar, {}};
            std::istringstream text(whole.str());
            std::string line;
            while (std::getline(text, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                c.bytes += line.size() + 1;
                file.lines.push_back(std::move(line));
            }
            c.files.push_back(std::move(file));
        }
        auto timing = nlohmann::json::parse(node_output(
            {TOLVANE_CORPUS_SCRIPT, "--time", std::to_string(REFERENCE_PASSES), TOLVANE_GRAMMARS_DIR}));
        c.reference_seconds = timing.at("seconds_per_pass").get<double>();
        return c;
    }();
    return made;
}

void colour_all(const Corpus& c) {
    for (const auto& file : c.files) {
        auto lines = highlight::highlight(highlight::Syntax{"", file.grammar}, file.lines);
        benchmark::DoNotOptimize(lines);
    }
}

void Reference(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) state.SetIterationTime(c.reference_seconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(Reference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void Ours(benchmark::State& state) {
    const auto& c = corpus();
    colour_all(c);  // warm: the expressions compiled
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        colour_all(c);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
    state.counters["x_reference"] = seconds / static_cast<double>(state.iterations()) / c.reference_seconds;
}
BENCHMARK(Ours)->Unit(benchmark::kMillisecond);

}  // namespace
