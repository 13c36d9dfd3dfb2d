#pragma once
// What the benchmarks of the Results lens share: a task in Building whose approved plan of 12 steps
// promises a number of results, and screenshots presented for them, each a real PNG file in the store.
//
//     auto task = tolvane::bench::promising_results(project, "Add a cart", models::Priority::High, 10);
//     tolvane::bench::present_screenshots(store, task, 30, 1200, 800,
//                                         [&](int i, models::PresentedScreenshot& shot) { ... });

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/clock.hpp"
#include "models/evidence.hpp"
#include "models/plan.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "ui/codec.hpp"

namespace tolvane::bench {

// A task moved from Backlog to Building ten hours ago.
inline models::Task building_task(const models::ProjectId& project, std::string title,
                                  models::Priority priority) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, std::move(title), "", priority, {},
                                   now - std::chrono::hours(10));
    task.stage_history.push_back(
        {models::TaskStage::Backlog, models::TaskStage::Building, now - std::chrono::hours(10)});
    task.stage = models::TaskStage::Building;
    return task;
}

// A task in Building whose plan of 12 steps, approved nine hours ago, promises `results` results.
inline models::Task promising_results(const models::ProjectId& project, std::string title,
                                      models::Priority priority, int results) {
    auto task = building_task(project, std::move(title), priority);
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back(models::PlanEntry::detailed_step("Step " + std::to_string(i + 1), "Do it."));
    task.plan = models::Plan::with_entries("A cart beside the list", std::move(entries));
    task.plan->approved_at = models::utc_now() - std::chrono::hours(9);
    for (int d = 0; d < results; ++d)
        task.plan->demonstrations.push_back("Result " + std::to_string(d + 1) + " shows what the cart holds");
    return task;
}

// Presents `count` screenshots on the task, each a stored PNG of one grey `width` × `height` picture,
// captioned and addressed by its place; `fill` says the rest of screenshot i (its result, time, files).
inline void present_screenshots(const persistence::file_store::FileStore& store, models::Task& task,
                                int count, std::uint32_t width, std::uint32_t height,
                                const std::function<void(int, models::PresentedScreenshot&)>& fill) {
    tolvane_board::ui::codec::Bgra image{
        width, height, std::vector<std::uint8_t>(std::size_t{width} * std::size_t{height} * 4, 0x60)};
    auto png = tolvane_board::ui::codec::encode_png(image);
    if (!png) throw std::runtime_error("cannot encode the picture");
    for (int i = 0; i < count; ++i) {
        auto name = models::TaskId::make().uuid().hyphenated() + ".png";
        auto path = store.screenshot_path(task.project_id, task.id, name);
        if (!path) throw std::runtime_error("no screenshot path");
        std::filesystem::create_directories(path->parent_path());
        std::ofstream(*path, std::ios::binary) << *png;
        models::PresentedScreenshot shot{{name, "http://localhost:3000/cart?item=" + std::to_string(i)},
                                         "The cart with " + std::to_string(i) + " items",
                                         {},
                                         {},
                                         {},
                                         {}};
        fill(i, shot);
        task.presented.push_back(std::move(shot));
    }
}

}  // namespace tolvane::bench
