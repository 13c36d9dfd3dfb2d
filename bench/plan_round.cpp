// Comparing two rounds of a plan: entries of 60-word paragraphs and steps, a fifth of them reworded.
#include "models/plan_round.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <variant>

#include "models/plan.hpp"

namespace {

using namespace tolvane::models;

// Entry `entry`'s text: its own when `own`, else one of 97 texts that plans of more entries repeat.
std::string paragraph(int entry, int variant, bool own = true) {
    std::string text = own ? "part" + std::to_string(entry) + ' ' : std::string();
    for (int w = 0; w < 60; ++w) {
        // Appended piece by piece: GCC 12's -Wrestrict misreads `"x" + std::to_string(...)` at -O3.
        text += "word";
        text += std::to_string((entry * 7 + w) % 97);
        if (variant && w % 10 == 3) {
            text += 'x';
            text += std::to_string(variant);
        }
        text += ' ';
    }
    return text;
}

std::pair<Plan, Plan> rounds(int entries = 200, bool own = true) {
    std::vector<PlanEntry> older, newer;
    for (int i = 0; i < entries; ++i) {
        older.push_back(i % 3 ? PlanEntry::paragraph(paragraph(i, 0, own))
                              : PlanEntry::detailed_step(paragraph(i, 0, own), ""));
        int variant = i % 5 == 0 ? 1 : 0;
        newer.push_back(i % 3 ? PlanEntry::paragraph(paragraph(i, variant, own))
                              : PlanEntry::detailed_step(paragraph(i, variant, own), ""));
    }
    return {Plan::with_entries("older", older), Plan::with_entries("newer", newer)};
}

void BM_PlanRoundBetween(benchmark::State& state) {
    auto [older, newer] = rounds();
    for (auto _ : state) benchmark::DoNotOptimize(PlanRound::between(older, newer));
}
BENCHMARK(BM_PlanRoundBetween);

// Plans of 200 to 10,000 entries with a fifth reworded (past the entry table's bound from 3,000 on),
// their entries each with a text of its own (second argument 1) or sharing 97 texts (0),
// against the floor of any comparison by words: splitting both plans' texts into words once. The
// comparison must find exactly the reworded entries; "ratio" is its time over the floor's.
void BM_PlanRoundAtSize(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    auto [older, newer] = rounds(entries, state.range(1) != 0);
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    constexpr int floor_runs = 5;
    for (int r = 0; r < floor_runs; ++r) {
        std::size_t words = 0;
        for (const auto* plan : {&older, &newer})
            for (const auto& entry : plan->entries) words += words_of(entry.text()).size();
        benchmark::DoNotOptimize(words);
    }
    const double floor = std::chrono::duration<double>(Clock::now() - started).count() / floor_runs;
    double measured = 0;
    for (auto _ : state) {
        auto begun = Clock::now();
        auto round = PlanRound::between(older, newer);
        measured += std::chrono::duration<double>(Clock::now() - begun).count();
        std::size_t revised = 0;
        for (const auto& change : round.changes) revised += std::holds_alternative<EntryRevised>(change);
        if (revised != static_cast<std::size_t>((entries + 4) / 5)) {
            state.SkipWithError("the comparison did not find exactly the reworded entries");
            return;
        }
    }
    state.counters["ratio"] = measured / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_PlanRoundAtSize)
    ->ArgsProduct({{200, 1000, 3000, 5000, 10000}, {1, 0}})
    ->ArgNames({"entries", "own"})
    ->Unit(benchmark::kMillisecond);

// What the board does for a revised plan: compare the rounds, then mark the words of each revised entry.
void BM_PlanRoundWithWordChanges(benchmark::State& state) {
    auto [older, newer] = rounds();
    for (auto _ : state) {
        auto round = PlanRound::between(older, newer);
        std::size_t runs = 0;
        for (std::size_t j = 0; j < round.changes.size(); ++j) {
            if (auto* revised = std::get_if<EntryRevised>(&round.changes[j])) {
                runs += word_changes(older.entries[revised->index].text(), newer.entries[j].text()).size();
            }
        }
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_PlanRoundWithWordChanges);

// A plan of 1,000 entries every one of which was rewritten in other words: each older entry is judged
// against every newer one. Beside it, its baseline in the same run: judging each older entry against
// its own newer counterpart once, which splits every text once; "ratio" is the comparison's time over
// the baseline's.
std::pair<Plan, Plan> rewritten() {
    std::vector<PlanEntry> older, newer;
    for (int i = 0; i < 1000; ++i) {
        std::string a, b;
        for (int w = 0; w < 40; ++w) {
            a += "old" + std::to_string((i * 13 + w) % 5000) + ' ';
            b += "new" + std::to_string((i * 17 + w) % 5000) + ' ';
        }
        older.push_back(PlanEntry::paragraph(a));
        newer.push_back(PlanEntry::paragraph(b));
    }
    return {Plan::with_entries("older", older), Plan::with_entries("newer", newer)};
}

void BM_PlanRoundRewritten(benchmark::State& state) {
    auto [older, newer] = rewritten();
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    for (int r = 0; r < 5; ++r) {
        std::size_t alike_count = 0;
        for (std::size_t i = 0; i < older.entries.size(); ++i)
            alike_count += alike(older.entries[i].text(), newer.entries[i].text()) ? 1 : 0;
        benchmark::DoNotOptimize(alike_count);
    }
    const double baseline = std::chrono::duration<double>(Clock::now() - started).count() / 5;
    double measured = 0;
    for (auto _ : state) {
        auto begun = Clock::now();
        benchmark::DoNotOptimize(PlanRound::between(older, newer));
        measured += std::chrono::duration<double>(Clock::now() - begun).count();
    }
    state.counters["ratio"] = measured / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_PlanRoundRewritten)->Unit(benchmark::kMillisecond);

}  // namespace
