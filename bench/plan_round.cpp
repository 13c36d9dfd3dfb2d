// Comparing two rounds of a large plan: 200 entries of 60-word paragraphs, a fifth of them reworded.
#include <benchmark/benchmark.h>

#include <string>

#include "models/plan.hpp"
#include "models/plan_round.hpp"

namespace {

using namespace tolvane::models;

std::string paragraph(int entry, int variant) {
    std::string text;
    for (int w = 0; w < 60; ++w) {
        text += "word" + std::to_string((entry * 7 + w) % 97);
        if (variant && w % 10 == 3) text += "x" + std::to_string(variant);
        text += ' ';
    }
    return text;
}

std::pair<Plan, Plan> rounds() {
    std::vector<PlanEntry> older, newer;
    for (int i = 0; i < 200; ++i) {
        older.push_back(i % 3 ? PlanEntry::paragraph(paragraph(i, 0)) : PlanEntry::detailed_step(paragraph(i, 0), ""));
        int variant = i % 5 == 0 ? 1 : 0;
        newer.push_back(i % 3 ? PlanEntry::paragraph(paragraph(i, variant))
                              : PlanEntry::detailed_step(paragraph(i, variant), ""));
    }
    return {Plan::with_entries("older", older), Plan::with_entries("newer", newer)};
}

void BM_PlanRoundBetween(benchmark::State& state) {
    auto [older, newer] = rounds();
    for (auto _ : state) benchmark::DoNotOptimize(PlanRound::between(older, newer));
}
BENCHMARK(BM_PlanRoundBetween);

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

}  // namespace
