// Reading stored records and matching leave-alone patterns, the two value-layer paths that run
// over every file and finding.
#include <benchmark/benchmark.h>

#include <string>

#include "models/check.hpp"
#include "models/glob.hpp"
#include "models/json.hpp"

namespace {

using namespace tolvane::models;

// The path holds only the letter a and the pattern ends in b, so no match exists. A matcher that
// backtracks over its eleven stars would slow steeply between the 100 and 4000 character runs.
void GlobManyStarsOverLongPath(benchmark::State& state) {
    std::string path(static_cast<std::size_t>(state.range(0)), 'a');
    auto glob = *Glob::compile("*a*a*a*a*a*a*a*a*a*a*a*b");
    for (auto _ : state) benchmark::DoNotOptimize(glob.matches(path));
}
BENCHMARK(GlobManyStarsOverLongPath)->Arg(100)->Arg(4000);

void ReadCheckDefinitions(benchmark::State& state) {
    Json list = Json::array();
    for (int i = 0; i < 50; ++i) {
        auto check = CheckDefinition::make("check " + std::to_string(i),
                                           CheckKind::Command{"npm", {"run", "test"}, std::nullopt});
        list.push_back(to_json(check));
    }
    // Written once before the timed loop, so the measurement covers only reading the 50
    // definitions back from text.
    std::string text = write_pretty(list);
    for (auto _ : state) benchmark::DoNotOptimize(read_text<std::vector<CheckDefinition>>(text));
}
BENCHMARK(ReadCheckDefinitions);

}  // namespace
