#include "board/board.hpp"

#include <fmt/format.h>

#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "agent/usage.hpp"
#include "board/board_settings.hpp"
#include "build_chapter/results.hpp"
#include "engine/notes.hpp"
#include "engine/recovery.hpp"
#include "fingerprint/fingerprint.hpp"
#include "input/keys.hpp"
#include "log_view/server_log.hpp"
#include "markdown/markdown.hpp"
#include "models/clock.hpp"
#include "signals.hpp"
#include "task_panel/task_text.hpp"
#include "telemetry.hpp"
#include "ui/application.hpp"
#include "ui/color.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"
#include "widgets/theme.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view TARGET = "tolvane_board::board";

using tolvane::models::utc_now;

// How long an agents host may take to stop its runs and record them before the process goes on without.
constexpr auto AGENTS_STOP_WAIT = 20s;

// A load reads every task of every project and drops all but what the snapshot keeps; the heap's
// allocator keeps what was freed for later, so after a load of thousands of tasks the process would hold
// hundreds of megabytes it no longer uses. They go back to the system here, on a background thread.
void give_back_freed_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// What the board's views draw most, in each face at its size: the lens of results' own faces and icons, the
// sans of every panel's lines and labels, the mono of code, diffs and logs, and the serif of titles and of
// the plan lens.
std::vector<ui::ReadyAhead::Step> ready_ahead_steps(float scale) {
    std::vector<ui::ReadyAhead::Step> steps;
    auto face = [&](ui::Font font, float size, float line_height) {
        steps.push_back(ui::ready_text(font, size, line_height, scale));
    };
    for (const auto& f : task_panel::results::lens_faces()) face(f.font, f.size, f.line_height);
    for (const auto& i : task_panel::results::lens_icons())
        if (auto icon = icons::icon_at(i.icon))
            steps.push_back(ui::ready_icon(icons::drawing(*icon), i.size, i.colour, scale));
    // The lens's tab numbers, its captions' and title's commonest letters and the round's lines around it,
    // at every place within a pixel they fall at across and down as the lens scrolls; then the tabs' numbers
    // shaped.
    for (const auto& glyphs : task_panel::results::lens_glyphs(scale))
        for (std::string_view piece : glyphs.pieces)
            steps.push_back(ui::ready_glyphs_over(glyphs.face.font, glyphs.face.size, glyphs.face.line_height,
                                                  std::string(piece), glyphs.inks, scale, glyphs.across,
                                                  glyphs.down));
    // What opening any task shows in its own words: its title in the rail's chosen row, over the row's
    // highlight, and its short id in the task panel's header. The title's commonest letters, its capitals
    // and digits; the id's hexadecimal digits.
    for (std::string_view piece : {"etaoinsrh", "ldcumfpgw", "ybvk", "STACRBFMDP", "01234", "56789"})
        steps.push_back(ui::ready_glyphs_over({.weight = ui::WEIGHT_MEDIUM}, 13, 13 * 1.25f,
                                              std::string(piece), {{theme::BRIGHT, theme::ACTIVE}}, scale, 8,
                                              2));
    for (std::string_view piece : {"01234567", "89abcdef"})
        steps.push_back(ui::ready_glyphs_over({.family = ui::MONO_FAMILY}, 11, 11 * 1.25f, std::string(piece),
                                              {{theme::DIM, theme::BAR}}, scale, 8, 2));
    for (auto& texts : task_panel::results::lens_texts())
        steps.push_back(ui::ready_shaped(texts.face.font, texts.face.size, texts.face.line_height,
                                         texts.colour, std::move(texts.texts), scale));
    // The server log's commonest glyphs over its box, at every place within a pixel its rows fall at.
    for (auto& step : server_log::ready_log_glyphs(scale)) steps.push_back(std::move(step));
    // A conversation's message prose, at every place within a pixel across its glyphs fall at.
    for (auto& step : conversation::ready_message_glyphs(scale)) steps.push_back(std::move(step));
    for (float size : {11.5f, 12.5f, 13.0f}) face({}, size, size * 1.25f);
    for (int weight : {ui::WEIGHT_MEDIUM, ui::WEIGHT_SEMIBOLD})
        for (float size : {11.0f, 12.0f, 13.0f}) face({.weight = weight}, size, size * 1.25f);
    face({.weight = ui::WEIGHT_SEMIBOLD}, 10, 12.5f);
    for (float size : {10.0f, 12.0f, 12.5f, 13.0f}) face({.family = ui::MONO_FAMILY}, size, size * 1.25f);
    // The plan's and the task's titles and the plan lens's text.
    face({.family = ui::DISPLAY_SERIF_FAMILY, .weight = ui::WEIGHT_MEDIUM}, 38, 46);
    face({.family = ui::TEXT_SERIF_FAMILY}, 19, 25);
    for (auto [weight, italic] :
         {std::pair{ui::WEIGHT_REGULAR, false}, {ui::WEIGHT_REGULAR, true}, {ui::WEIGHT_MEDIUM, false}})
        face({.family = ui::TEXT_SERIF_FAMILY, .weight = weight, .italic = italic}, 17, 24);
    return steps;
}

}  // namespace

bool clock_due(const std::optional<Timestamp>& last_render, Timestamp now) {
    if (!last_render) return true;
    auto minute = [](Timestamp t) {
        auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
        return seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
    };
    return minute(*last_render) != minute(now);
}

Board::Board(Services services_in, agents::Agents agents_in, ui::Window& window)
    : services(std::move(services_in)),
      agents(std::move(agents_in)),
      focus_handle(window.focus_handle()),
      watcher_(std::make_shared<fingerprint::Watcher>(services.data_dir)) {
    if (!services.quit_application) services.quit_application = [] { ui::quit_application(); };
}

ui::Entity<Board> Board::make(ui::App& app, ui::Window& window, Services services, agents::Agents agents) {
    auto entity = app.make<Board>(std::move(services), std::move(agents), window);
    entity.update([&](Board& board, ui::Context<Board>& cx) {
        const auto& data_dir = board.services.data_dir;
        // The default filter, then the rail.
        if (auto settings = board_settings::load(data_dir)) {
            board.default_filter = settings->default_filter.filter();
        } else {
            board.pending_problem =
                fmt::format("Can't read the default filters: {}", settings.error().text());
        }
        if (auto settings = board_settings::load(data_dir); settings && settings->rail_width) {
            board.rail_width = *settings->rail_width;
        }
        // The unsent feedback batches of the last run.
        board.restore_batches();
        // Colours come off the UI thread; when some have, the diff's rows of the hunks they are for take
        // them and the window shows them (code blocks are looked up again as they are drawn).
        board.colouring = highlight::Colouring::make(
            [&app](highlight::Colouring::Task task) { app.background().spawn(std::move(task)); },
            [foreground = &app.foreground()](highlight::Colouring::Task task) {
                foreground->post(std::move(task));
            },
            [weak = cx.weak()] {
                weak.update([](Board& self, ui::Context<Board>& cx) {
                    if (self.diff && !self.diff->take_colours()) self.refresh_diff_rows();
                    cx.notify();
                });
            });
        board.colouring_installed = board.colouring->install();
        // The search box.
        board.search_input = cx.app().make<input::TextInput>(input::TextInput::make("", "Search", window));
        board.search_observer_ = cx.observe(*board.search_input, [](Board& self, ui::Context<Board>& cx) {
            auto text = self.search_input->update(
                [](input::TextInput& input, ui::Context<input::TextInput>&) { return input.text(); });
            if (text == self.filter.search) return;
            self.filter.search = text;
            self.reload(cx);
        });
        board.filter = board.default_filter;
        board.credits = tolvane::agent::usage::uses_credits(data_dir);
        // The quit hook holds the board weakly: a board already gone does nothing.
        ui::on_application_quit(
            [weak = cx.weak()] { weak.update([](Board& self, ui::Context<Board>&) { self.quit(); }); });
        // Recovery after an unclean stop reads every task, so it runs in the background while the window
        // shows the loading view; the loop's first tick, and with it the first snapshot, waits for it.
        // Meanwhile the watcher makes its first walk of the data directory, which the tick's call then
        // finds done.
        cx.app().background().spawn([watcher = board.watcher_] { (void)watcher->fingerprint(); });
        // Never before the window shows the board itself: the loading view's frames aren't delayed.
        board.ready_ahead =
            std::make_shared<ui::ReadyAhead>(window, ready_ahead_steps(window.scale()),
                                             [&board] { return static_cast<bool>(board.snapshot); });
        cx.spawn([engine = board.services.engine] { return engine->recover(utc_now()); },
                 [](Board& self, auto recovered, ui::Context<Board>& cx) {
                     if (recovered) {
                         if (auto summary = recovered->summary(); summary && !summary->empty())
                             self.startup_notice =
                                 fmt::format("Recovered from an unclean stop: {}", *summary);
                     } else {
                         self.pending_problem =
                             fmt::format("Can't recover from an unclean stop: {}", recovered.error().text());
                     }
                     self.tick(cx);
                 });
    });
    return entity;
}

void Board::quit() {
    tt::info(TARGET, "quitting: giving the jobs back and stopping the servers");
    agents.stop->store(true);
    // The host stops its runs, waits for them and records how they ended; the leases go back after.
    auto until = std::chrono::steady_clock::now() + AGENTS_STOP_WAIT;
    while (!agents.ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    if (agents.worker) (void)services.engine->release_leases(*agents.worker);
    services.engine->servers()->stop_all();
    tt::info(TARGET, "quit");
}

void Board::tick(ui::Context<Board>& cx) {
    ++ticks;
    if (tolvane::signals::stop_requested()) {
        tt::info(TARGET, "asked to stop by a signal");
        services.quit_application();
        return;
    }
    cx.spawn(
        [root = services.data_dir, watcher = watcher_] {
            return std::pair{watcher->fingerprint(), tolvane::agent::usage::uses_credits(root)};
        },
        [](Board& self, std::pair<std::uint64_t, bool> read, ui::Context<Board>& cx) {
            auto [value, credits] = read;
            if (self.credits != credits) {
                self.credits = credits;
                cx.notify();
            }
            if (self.fingerprint == value) {
                self.after_reload(cx);
                return;
            }
            // The fingerprint is kept only once the snapshot it called for is in (or its failure told),
            // and the rest of the tick works on that snapshot and its selection.
            self.reload(cx, [value](Board& self, ui::Context<Board>& cx) {
                self.fingerprint = value;
                self.after_reload(cx);
            });
        });
}

void Board::after_reload(ui::Context<Board>& cx) {
    if (services.login_problem)
        if (auto problem = services.login_problem())
            tell(notices::Tone::Problem, std::move(*problem), std::nullopt, cx);
    auto status = agents.status();
    if (!agents_status || *agents_status != status) {
        agents_status = status;
        cx.notify();
    }
    if (snapshot && snapshot->detail && snapshot->detail->agent &&
        std::holds_alternative<tolvane::models::AgentState::Running>(snapshot->detail->agent->value) &&
        clock_due(last_render, utc_now())) {
        cx.notify();
    }
    // Servers and preview pages of tasks that left Building and Merging are let go first, so the
    // statuses read next never show a server that was just stopped.
    prune(cx, [](Board& self, ui::Context<Board>& cx) { self.after_prune(cx); });
}

void Board::after_prune(ui::Context<Board>& cx) {
    // The servers the views show: the selected task's, and the main checkout's with the task groups.
    refresh_server_statuses(cx);
    refresh_task_groups(cx, [](Board& self, ui::Context<Board>& cx) {
        // The selected task's activity; the next tick waits for the read this one started.
        self.refresh_activity(cx, [](Board& self, ui::Context<Board>& cx) {
            self.next_tick_ = cx.after(TICK, [](Board& self, ui::Context<Board>& cx) { self.tick(cx); });
        });
    });
}

void Board::reload(ui::Context<Board>& cx, std::function<void(Board&, ui::Context<Board>&)> then) {
    std::uint64_t number = ++loads_started_;
    struct Load {
        std::expected<snapshot::BoardSnapshot, tolvane::persistence::store::StoreError> loaded;
        std::shared_ptr<void> leftovers;  // what the load read, to be dropped
    };
    // A task not shown yet: its panel's first frame is about to show its title.
    const bool opening =
        selected_task && !(snapshot && snapshot->detail && snapshot->detail->id == *selected_task);
    cx.spawn(
        [engine = services.engine, project = selected_project, task = selected_task, filter = filter,
         opening] {
            auto started = std::chrono::steady_clock::now();
            Load load;
            load.loaded = snapshot::load(
                engine->store(), project, task, filter, utc_now(),
                [&engine](const tolvane::models::Lease& lease) { return engine->seen_fresh(lease); },
                &load.leftovers);
            const auto& loaded = load.loaded;
            auto took = std::chrono::steady_clock::now() - started;
            if (!loaded) {
                tt::warn(TARGET, "the snapshot couldn't be loaded", {{"error", loaded.error().text()}});
            } else if (took > SLOW_LOAD) {
                tt::warn(TARGET, "slow snapshot load", {{"took", tt::duration_text(took)}});
            } else {
                tt::debug(TARGET, "snapshot loaded", {{"took", tt::duration_text(took)}});
            }
            if (opening && loaded && loaded->detail) task_panel::shape_title_ahead(*loaded->detail);
            return load;
        },
        [number, then = std::move(then)](Board& self, Load load, ui::Context<Board>& cx) {
            auto& loaded = load.loaded;
            if (!loaded) {
                self.pending_problem = loaded.error().text();
                cx.notify();
            } else if (number > self.newest_applied_) {
                self.newest_applied_ = number;
                self.apply(std::move(*loaded), cx);
            }
            // Dropping what the load read takes a good part of the load itself on a long project, and the
            // window needn't wait for it: it is dropped in the background once the snapshot it gave is
            // applied, so the old snapshot's memory, freed here, and the read's are not freed at once.
            cx.app().background().spawn(
                [leftovers = std::move(load.leftovers)]() mutable { leftovers.reset(); });
            self.give_back_when_quiet(cx);
            if (then) then(self, cx);
        });
}

void Board::give_back_when_quiet(ui::Context<Board>& cx, ui::Duration wait) {
    give_back_ = cx.after(wait, [](Board& self, ui::Context<Board>& cx) {
        // A frame built since: the wait goes on from it.
        const auto quiet_until = self.last_frame_at + GIVE_BACK_AFTER;
        if (quiet_until > cx.app().now()) {
            self.give_back_when_quiet(cx, quiet_until - cx.app().now());
            return;
        }
        ++self.memory_given_back;
        cx.app().background().spawn([] { give_back_freed_memory(); });
    });
}

void Board::apply(snapshot::BoardSnapshot loaded, ui::Context<Board>& cx) {
    selected_project = loaded.project;
    selected_task = loaded.detail ? std::optional(loaded.detail->id) : std::nullopt;
    auto instant = cx.app().now();
    if (auto popup = notices.agents_stopped(loaded.stopped, instant, utc_now())) redraw_after(*popup, cx);
    if (auto popup = notices.merges_ended(loaded.merge_ended, instant, utc_now())) redraw_after(*popup, cx);
    markdown::set_mentions(loaded.mentions);
    // The notices and the mention table keep what they need of these; the snapshot kept for the frames
    // doesn't hold them twice (on a long project, an entry for every task and every merge).
    loaded.mentions = {};
    loaded.merge_ended = {};
    // The activity is read again when the shown task is another one or its stage or worktree changed.
    bool detail_changed = snapshot && snapshot->detail && loaded.detail
                              ? snapshot->detail->id != loaded.detail->id ||
                                    snapshot->detail->stage != loaded.detail->stage ||
                                    snapshot->detail->worktree != loaded.detail->worktree
                              : (snapshot && snapshot->detail.has_value()) != loaded.detail.has_value();
    snapshot = std::move(loaded);
    ++loads_applied;
    if (detail_changed) {
        refresh_activity(cx);
    }
    cx.notify();
}

void Board::redraw_after(std::chrono::milliseconds delay, ui::Context<Board>& cx) {
    std::erase_if(redraws_, [](const ui::Timer& t) { return !t.pending(); });
    redraws_.push_back(cx.after(delay + 50ms, [](Board&, ui::Context<Board>& cx) { cx.notify(); }));
}

void Board::tell(notices::Tone tone, std::string text, std::optional<std::pair<ProjectId, TaskId>> about,
                 ui::Context<Board>& cx) {
    std::string task_id = about ? about->second.short_form() : std::string();
    tt::Fields fields{{"task", task_id}, {"text", tt::first_line(text)}};
    switch (tone) {
        case notices::Tone::Told:
            tt::debug(TARGET, "told the user", fields);
            break;
        case notices::Tone::Problem:
            tt::warn(TARGET, "a problem shown", fields);
            break;
        case notices::Tone::ProblemWaiting:
            tt::warn(TARGET, "a problem shown, waiting on the user", fields);
            break;
    }
    std::optional<notices::NoticeTask> task;
    if (about) {
        auto stored = services.engine->store().load_task(about->first, about->second);
        task = notices::NoticeTask{stored ? stored->title : std::string(), about->first, about->second};
    }
    auto shown =
        notices.push_notice(tone, std::move(text), std::move(task), std::nullopt, cx.app().now(), utc_now());
    redraw_after(shown, cx);
    cx.notify();
}

void Board::recheck_agents(ui::Context<Board>& cx) {
    auto status = agents.status();
    auto* not_set_up = std::get_if<agents::NotSetUp>(&status);
    if (!not_set_up) return;
    last_setup_problem = not_set_up->problem;
    agents = agents::Agents::start(services.engine, services.data_dir, services.make_runner);
    cx.notify();
}

std::optional<std::string> Board::agents_unavailable() const {
    auto status = agents.status();
    if (auto* n = std::get_if<agents::NotSetUp>(&status)) return n->problem.text();
    if (auto* f = std::get_if<agents::Failed>(&status)) return f->error;
    return std::nullopt;
}

void Board::select_project(const ProjectId& project, ui::Context<Board>& cx) {
    selected_project = project;
    selected_task.reset();
    editing.reset();
    reload(cx);
}

void Board::use_credits(bool choice, ui::Context<Board>& cx) {
    // The host hears of the choice only once it is saved, so the two never disagree.
    if (auto saved = tolvane::agent::usage::set_uses_credits(services.data_dir, choice); !saved) {
        pending_problem = fmt::format("can't save the choice of usage credits: {}", saved.error().text());
    } else {
        credits = choice;
        agents.credits_chosen(choice);
    }
    cx.notify();
}

}  // namespace tolvane_board::board
