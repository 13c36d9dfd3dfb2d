// Prompt texts at the sizes large tasks reach: a build prompt over a 200-step plan with 1,000 feedback
// items in a project of 1,000 tasks, a triage prompt listing those tasks, and what changed between two
// 300 KB prompts. Each beside a baseline that only writes or compares as many bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/prompts/role.hpp"
#include "agent/prompts/turns.hpp"
#include "models/time.hpp"

namespace {

using namespace tolvane::models;
using namespace tolvane::agent::prompt;

Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

PromptInput large_input(JobKind kind) {
    PromptInput input;
    input.kind = kind;
    input.project = Project::make(ProjectId::make(), "shop", "A web shop.", "/home/me/shop",
                                  at("2026-01-01T00:00:00Z"), DevLogin::generate());
    TaskStage stage = kind == JobKind::Build ? TaskStage::Building : TaskStage::Backlog;
    input.task = Task::make(TaskId::make(), input.project.id, "Add search", "Search the catalogue.",
                            Priority::High, {}, at("2026-01-02T00:00:00Z"));
    input.task.stage = stage;
    std::vector<PlanEntry> entries;
    for (int i = 0; i < 200; ++i) {
        if (i % 20 == 0) entries.push_back(PlanEntry::heading("Part " + std::to_string(i / 20)));
        entries.push_back(PlanEntry::detailed_step(
            "Step " + std::to_string(i),
            "Change src/module" + std::to_string(i) + ".rs so that it does the next thing.\nTest it.\n"));
    }
    input.task.plan = Plan::with_entries("Search by title.", entries);
    for (int b = 0; b < 100; ++b) {
        Feedback batch{stage, at("2026-01-03T00:00:00Z"), std::nullopt, {}};
        for (int i = 0; i < 10; ++i) {
            WorkItem item;
            item.title = "Make the list on page " + std::to_string(b * 10 + i) + " a little wider";
            if (i % 3 == 0) item.anchor = PreviewAnchor{Screenshot{"shot.png", "http://localhost:3000/list"}};
            batch.items.push_back(std::move(item));
        }
        input.task.feedback.push_back(std::move(batch));
    }
    for (int i = 0; i < 1000; ++i) {
        Task other = Task::make(TaskId::make(), input.project.id, "Task number " + std::to_string(i), "",
                                Priority::Medium, {}, at("2026-01-02T00:00:00Z"));
        other.stage = i % 2 ? TaskStage::Done : TaskStage::Backlog;
        input.other_tasks.push_back(std::move(other));
    }
    input.allowed_programs = {"cargo", "make", "npm"};
    return input;
}

void BM_BuildPrompt(benchmark::State& state) {
    auto input = large_input(JobKind::Build);
    for (auto _ : state) benchmark::DoNotOptimize(prompt(input));
}
BENCHMARK(BM_BuildPrompt)->Unit(benchmark::kMillisecond);

void BM_TriagePrompt(benchmark::State& state) {
    auto input = large_input(JobKind::Triage);
    for (auto _ : state) benchmark::DoNotOptimize(prompt(input));
}
BENCHMARK(BM_TriagePrompt)->Unit(benchmark::kMillisecond);

// Baseline: as many bytes as the build prompt, written line by line.
void BM_BuildPromptBaseline(benchmark::State& state) {
    auto size = prompt(large_input(JobKind::Build)).size();
    std::string line(79, 'x');
    line += '\n';
    for (auto _ : state) {
        std::string out;
        while (out.size() < size) out += line;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BuildPromptBaseline)->Unit(benchmark::kMillisecond);

// Two prompts of about 300 KB in 600 sections of five paragraphs; every tenth section reworded in one
// paragraph, and the last few gone.
std::pair<std::string, std::string> two_prompts() {
    std::string earlier = "You're an agent working on the shop.\n";
    std::string now = earlier;
    for (int s = 0; s < 600; ++s) {
        std::string heading = "## Section " + std::to_string(s % 150) + "\n\n";
        std::string body;
        for (int p = 0; p < 5; ++p)
            body += "Paragraph " + std::to_string(p) + " of section " + std::to_string(s) +
                    " says what it has to say in about a hundred bytes of plain words.\n\n";
        earlier += "\n" + heading + body;
        if (s >= 590) continue;
        if (s % 10 == 0) body.replace(0, 9, "Reworded ");
        now += "\n" + heading + body;
    }
    return {earlier, now};
}

void BM_SinceLastTurn(benchmark::State& state) {
    auto [earlier, now] = two_prompts();
    state.counters["bytes"] = static_cast<double>(earlier.size());
    for (auto _ : state) benchmark::DoNotOptimize(since_last_turn(earlier, now));
}
BENCHMARK(BM_SinceLastTurn)->Unit(benchmark::kMillisecond);

// Baseline: comparing and copying both prompts once.
void BM_SinceLastTurnBaseline(benchmark::State& state) {
    auto [earlier, now] = two_prompts();
    for (auto _ : state) {
        std::string copy = earlier + now;
        benchmark::DoNotOptimize(copy == earlier);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SinceLastTurnBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
