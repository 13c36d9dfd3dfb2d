// tolvane-screens: pictures of the board for the README. Seeds a demo data directory (a git repository
// and a project with tasks in every stage: a plan under review, a build round with its results and
// changes), opens the board on it offscreen through the UI layer's test driver at 1440 × 900, goes where
// a user would (pressing what the window shows) and saves one PNG per view into the folder it is given.
// Each picture must show what its view is for; a view that stops drawing it fails the run.
//
// The board shows where its data and projects are, so the demo lives where a user's would: the program
// starts itself again in a mount namespace of its own (bubblewrap) in which a temporary folder stands as
// the home folder /home/ada, with the data directory in its default place under it and the shop's
// repository at ~/shop. Nothing outside that folder is written.
//
//     tolvane-screens docs/screens

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "board/key_actions.hpp"
#include "engine.hpp"
#include "engine/frames.hpp"
#include "input/keys.hpp"
#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "process/process.hpp"
#include "sandbox/bubblewrap.hpp"
#include "ui/codec.hpp"
#include "ui/test_driver.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
using tolvane_board::board::Board;
using Env = std::vector<std::pair<std::string, std::string>>;

models::Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

template <class T>
T must(T result, std::string_view doing) {
    if (!result) fail(std::string(doing) + ": " + result.error().text());
    return result;
}

// git in `dir` with the demo's own identity and none of the user's settings.
void git(const fs::path& dir, std::vector<std::string> args, const Env& env) {
    std::vector<std::string> full = {"-C", dir.string()};
    full.insert(full.end(), args.begin(), args.end());
    auto command = tolvane::process::Command::make("git", full);
    command.variables = env;
    auto ran = tolvane::process::run_to_end(command);
    if (!ran || ran->status != 0)
        fail("git " + args.front() + " failed: " + (ran ? ran->err : ran.error().message()));
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The demo's world: a shop's repository, its project, and a task in each stage.
struct Demo {
    fs::path root;
    fs::path data;
    fs::path repo;
    Env env;
    std::optional<tolvane_board::main::Program> program;
    std::shared_ptr<tolvane::engine::Engine> engine;
    models::ProjectId project;

    // The demo in the home folder `home`, its data directory `data`.
    Demo(fs::path home, fs::path data_dir)
        : root(std::move(home)), data(std::move(data_dir)), repo(root / "shop") {
        env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"},
               {"GIT_TERMINAL_PROMPT", "0"},       {"GIT_CEILING_DIRECTORIES", root.string()},
               {"GIT_AUTHOR_NAME", "Ada Shop"},    {"GIT_AUTHOR_EMAIL", "ada@shop.example"},
               {"GIT_COMMITTER_NAME", "Ada Shop"}, {"GIT_COMMITTER_EMAIL", "ada@shop.example"}};
        fs::create_directories(repo);
        git(repo, {"init", "--quiet", "--initial-branch=main"}, env);
        write(repo / "README.md", "# Shop\n\nA small shop: a catalogue, a cart and a checkout.\n");
        write(repo / "src/cart.py",
              "def total(items):\n    return sum(item.price for item in items)\n\n\n"
              "def count(items):\n    return len(items)\n");
        write(repo / "src/catalogue.py", "PRODUCTS = [\"tea\", \"coffee\", \"cocoa\"]\n");
        git(repo, {"add", "--all"}, env);
        git(repo, {"commit", "--quiet", "-m", "A catalogue and a cart"}, env);

        fs::create_directories(data);
        auto store = must(tolvane::persistence::file_store::FileStore::open(data), "opening the store");
        // The program's own composition, so the pictures show the board as `tolvane-board` puts it
        // together; only git's identity is the demo's.
        auto config = tolvane::engine::EngineConfig::in_data_dir(data);
        config.git_env = env;
        program.emplace(tolvane_board::main::compose(std::move(*store), data, {.config = std::move(config)}));
        engine = program->parts.engine;
        project = must(engine->add_project(repo, "shop", std::nullopt, now()), "adding the project")->id;
        must(engine->update_project(project, now(),
                                    [](models::Project& p) -> tolvane::engine::Result<models::Project> {
                                        p.description = "A small shop: a catalogue, a cart and a checkout.";
                                        p.allowed_hosts.push_back("pypi.org");
                                        p.default_checks.push_back(models::CheckDefinition::make(
                                            "tests", models::CheckKind(models::CheckKind::Command{
                                                         "python3", {"-m", "pytest", "-q"}})));
                                        return p;
                                    }),
             "setting the project up");
    }

    models::Task task(std::string title, std::string description = {},
                      models::Priority priority = models::Priority::Medium) {
        return *must(
            engine->create_task(
                project,
                {.title = std::move(title), .description = std::move(description), .priority = priority},
                now()),
            "creating a task");
    }
    template <class F>
    void change(const models::Task& task, F&& f) {
        must(engine->update_task(project, task.id, now(),
                                 [&](models::Task& t) -> tolvane::engine::Result<void> {
                                     f(t);
                                     return {};
                                 }),
             "changing a task");
    }

    void seed() {
        // Backlog: one waiting for triage, one triaged.
        task("Let guests save a cart for later", "Without an account: a link that brings the cart back.");
        auto sized =
            task("Show prices with tax", "Prices in the catalogue include VAT.", models::Priority::High);
        change(sized, [](models::Task& t) {
            t.triaged_at = now();
            t.estimate = models::Size::Small;
        });

        // Planning: a plan under review, with a decision to make.
        auto planned = task("Pay by card", "A checkout that takes cards through the payment provider.",
                            models::Priority::High);
        change(planned, [](models::Task& t) {
            t.triaged_at = now();
            t.estimate = models::Size::Medium;
        });
        must(engine->move_task(project, planned.id, models::TaskStage::Planning, now()), "planning");
        change(planned, [](models::Task& t) {
            auto plan = models::Plan::with_entries(
                "Take cards at checkout through the provider's hosted form, so no card number touches the "
                "shop.",
                {models::PlanEntry::heading("Checkout"),
                 models::PlanEntry::detailed_step("Add the payment step to checkout",
                                                  "After the address, before the summary."),
                 models::PlanEntry::detailed_step("Handle the provider's callback",
                                                  "Mark the order paid, or show why it wasn't."),
                 models::PlanEntry::heading("Proof"),
                 models::PlanEntry::detailed_step("Test a paid and a declined order", "")});
            plan.proposed_at = now();
            auto decision =
                models::Decision::make("Where does the card form live?",
                                       {models::DecisionOption::make("The provider's hosted page",
                                                                     "Least to secure; leaves the shop"),
                                        models::DecisionOption::make("A form embedded in checkout",
                                                                     "Stays in the shop; more to secure")},
                                       1);
            if (decision) plan.decisions.push_back(std::move(*decision));
            // A second round: the first plan handed over, a note sent back on it, and the revised plan
            // answering it.
            auto first = plan;
            first.entries.pop_back();
            first.entries.pop_back();
            auto start = now() - std::chrono::minutes(20);
            t.handovers.push_back({.stage = models::TaskStage::Planning,
                                   .at = start,
                                   .summary = first.summary,
                                   .caveats = {},
                                   .plan = first});
            auto note = models::WorkItem::about("Show that a declined card is handled too", std::nullopt);
            note.status = models::ItemStatus::Done;
            note.reply = "A step now tests a paid and a declined order.";
            t.feedback.push_back(models::Feedback{.stage = models::TaskStage::Planning,
                                                  .given_at = start + std::chrono::minutes(5),
                                                  .applied_at = start + std::chrono::minutes(8),
                                                  .items = {std::move(note)}});
            t.handovers.push_back({.stage = models::TaskStage::Planning,
                                   .at = start + std::chrono::minutes(8),
                                   .summary = plan.summary,
                                   .caveats = {},
                                   .plan = plan});
            t.plan = std::move(plan);
        });

        // Building: a round with its steps done, its check passed, its summary and its changes.
        auto building = task("Count the cart's items", "The cart shows how many items it holds.");
        change(building, [](models::Task& t) {
            t.triaged_at = now();
            t.estimate = models::Size::Small;
        });
        must(engine->move_task(project, building.id, models::TaskStage::Planning, now()), "planning");
        change(building, [](models::Task& t) {
            t.plan = models::Plan::with_entries(
                "Count the items in the cart's header.",
                {models::PlanEntry::detailed_step("Count the items", ""),
                 models::PlanEntry::detailed_step("Show the count in the header", "")});
            t.plan->demonstrations = {"The header counts quantities"};
        });
        auto built = *must(engine->approve_and_build(project, building.id, now()), "building");
        auto worktree = built.worktree->path;
        write(worktree / "src/cart.py",
              "def total(items):\n    return sum(item.price for item in items)\n\n\n"
              "def count(items):\n    return sum(item.quantity for item in items)\n");
        write(worktree / "src/header.py",
              "from cart import count\n\n\ndef header(items):\n    return f\"Cart ({count(items)})\"\n");
        // What the build promised to show, shown as a command and its output.
        must(engine->present_text(
                 models::Job{.project_id = project, .task_id = built.id, .kind = models::JobKind::Build},
                 "$ python3 -c 'from header import header; print(header([Item(2), Item(1)]))'\nCart (3)",
                 "Two of one item and one of another: the header counts 3, not 2.", 1, now()),
             "presenting the result");
        auto checks = must(engine->load_project(project), "reading the project")->default_checks;
        change(built, [&](models::Task& t) {
            for (auto& entry : t.plan->entries)
                if (auto* step = entry.step()) step->status = models::ItemStatus::Done;
            t.build_summary = "Counts quantities, not lines, and shows the count in the header.";
            for (const auto& check : checks)
                t.check_results[check.id] = models::CheckResult::Passed{
                    .completed_at = now(), .duration = models::Duration::from_secs(4), .output = "3 passed"};
            t.handovers.push_back({.stage = models::TaskStage::Building,
                                   .at = now(),
                                   .summary = t.build_summary,
                                   .caveats = {}});
        });

        // Done and Cancelled.
        auto done = task("List the catalogue", "A page listing every product.");
        change(done, [](models::Task& t) {
            t.stage = models::TaskStage::Done;
            t.triaged_at = now();
            t.estimate = models::Size::Small;
        });
        auto dropped = task("Gift wrapping", "Wrap an order as a gift.", models::Priority::Low);
        must(engine->move_task(project, dropped.id, models::TaskStage::Cancelled, now()), "cancelling");
    }
};

// The board over the demo, in a window of the README's size, and the pictures taken of it.
class Camera {
  public:
    Camera(Demo& demo, fs::path out) : out_(std::move(out)) {
        tolvane_board::input::bind_keys();
        tolvane_board::board::bind_keys();
        driver_ = std::make_unique<tolvane_board::ui::TestDriver>(tolvane_board::ui::Size{1440, 900});
        board_ = Board::make(driver_->app(), driver_->window(), demo.program->services,
                             tolvane_board::agents::Agents::off());
        driver_->window().focus(board_->update([](Board& b, auto&) { return b.focus_handle; }));
        driver_->show(*board_);
        wait("the board's first snapshot", [&] { return board_->read().snapshot.has_value(); });
    }
    ~Camera() {
        board_.reset();
        driver_.reset();
    }

    // Lets the board's loop run (its background reads finish meanwhile) until `done` holds.
    void wait(std::string_view what, const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) fail("waited in vain for " + std::string(what));
            driver_->advance(tolvane_board::board::TICK);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void press(std::string_view id) {
        if (!driver_->press(id)) fail("the window offers no " + std::string(id));
    }
    // Presses the rail's row of the task with this title.
    void select(std::string_view title) {
        for (const auto& node : driver_->nodes())
            if (node.id.starts_with("tree-row-") && node.label == title) {
                press(node.id);
                wait(title, [&] {
                    const auto& s = board_->read().snapshot;
                    return s && s->detail && s->detail->title == title;
                });
                return;
            }
        fail("the rail doesn't list " + std::string(title));
    }
    void key(std::string_view keystroke) { (void)driver_->key(keystroke); }
    std::optional<std::string> text(std::string_view id) { return driver_->text(id); }
    const Board& board() { return board_->read(); }

    // Saves the frame as `name`.png once the view `id` shows each of `texts`.
    void take(std::string_view name, std::string_view id, std::vector<std::string> texts) {
        wait(std::string(id) + " showing " + (texts.empty() ? "" : texts.front()), [&] {
            auto shown = driver_->texts(id);
            if (!shown) return false;
            std::set<std::string> all(shown->begin(), shown->end());
            for (const auto& t : texts)
                if (!all.contains(t)) return false;
            return true;
        });
        auto path = out_ / (std::string(name) + ".png");
        if (auto saved = driver_->save_png(path, 1.0f); !saved)
            fail("can't save " + path.string() + ": " + saved.error());
        // A picture of one flat colour is a view that drew nothing.
        auto image = tolvane_board::ui::codec::read_file(path);
        if (!image) fail("can't read back " + path.string() + ": " + image.error().text());
        if (image->width != 1440 || image->height != 900) fail(path.string() + " isn't 1440 × 900");
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i + 3 < image->pixels.size() && colours.size() < 64; i += 4 * 97)
            colours.insert(static_cast<std::uint32_t>(static_cast<unsigned char>(image->pixels[i])) |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(image->pixels[i + 1])) << 8 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(image->pixels[i + 2]))
                               << 16);
        if (colours.size() < 8) fail(path.string() + " is nearly blank");
        std::cout << path.string() << "\n";
    }

  private:
    fs::path out_;
    std::unique_ptr<tolvane_board::ui::TestDriver> driver_;
    std::optional<tolvane_board::ui::Entity<Board>> board_;
};

// The demo's home folder, as the pictures show it.
constexpr std::string_view HOME = "/home/ada";
constexpr std::string_view INSIDE = "--inside";

// Inside the namespace: seeds the demo in the home folder and takes the pictures into `out`.
int take_pictures(const fs::path& out) {
    try {
        const char* home = std::getenv("HOME");
        if (!home || home != HOME) fail("the home folder isn't " + std::string(HOME));
        auto data = tolvane::persistence::file_store::FileStore::default_root();
        if (!data) fail("no default data directory");
        Demo demo(fs::path(HOME), *data);
        demo.seed();
        Camera camera(demo, out);
        camera.wait("the data directory as its user sees it",
                    [&] { return camera.text("status-data-dir") == "~/.local/share/tolvane"; });
        camera.take("board", "tree-area", {"Pay by card", "Count the cart's items", "Show prices with tax"});
        camera.select("Pay by card");
        camera.take("plan-review", "main-area",
                    {"Pay by card", "A step now tests a paid and a declined order."});
        camera.select("Count the cart's items");
        camera.wait("the worktree's changes", [&] {
            const auto& b = camera.board();
            return b.changes && b.selected_task && b.changes->first == *b.selected_task;
        });
        camera.press("lens-results");
        camera.take(
            "build-round", "main-area",
            {"Count the cart's items", "Two of one item and one of another: the header counts 3, not 2."});
        camera.press("inspector-menu");
        camera.press("menu-changes");
        camera.take("diff", "diff-view", {"src/cart.py", "src/header.py"});
        camera.key("escape");
        camera.press("project-settings");
        camera.take("settings", "settings-pane", {"shop", "/home/ada/shop · main"});
    } catch (const std::exception& e) {
        std::cerr << "tolvane-screens: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// The command that runs this program again with a temporary folder `home` standing as the home folder
// (over a /home of its own that still holds the machine's own home folders, where this program, its
// assets or `out` may be), the data directory left at its default place in it.
tolvane::process::Command inside(const fs::path& home, const fs::path& out) {
    auto command = tolvane::process::Command::make(std::string(tolvane::sandbox::bubblewrap::PROGRAM_PATH));
    command.args = {"--dev-bind", "/", "/", "--tmpfs", "/home"};
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/home", ignored)) {
        if (entry.path() == HOME || !entry.is_directory(ignored)) continue;
        command.args.insert(command.args.end(), {"--bind", entry.path().string(), entry.path().string()});
    }
    command.args.insert(
        command.args.end(),
        {"--bind", home.string(), std::string(HOME), "--bind", out.string(), out.string(), "--setenv", "HOME",
         std::string(HOME), "--unsetenv", "XDG_DATA_HOME", "--die-with-parent", "--",
         fs::read_symlink("/proc/self/exe").string(), std::string(INSIDE), out.string()});
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == INSIDE) return take_pictures(argv[2]);
    if (argc != 2) {
        std::cerr << "usage: tolvane-screens FOLDER\n";
        return 2;
    }
    auto folder = fs::temp_directory_path() / ("tolvane-screens-" + std::to_string(::getpid()));
    int status = 0;
    try {
        fs::path out = fs::absolute(argv[1]);
        fs::create_directories(out);
        if (!fs::is_directory("/home")) fail("this machine has no /home for the demo's home folder");
        fs::remove_all(folder);
        fs::create_directories(folder / "home");
        auto ran = tolvane::process::run_to_end(inside(folder / "home", out));
        if (!ran) fail("can't start bubblewrap: " + ran.error().message());
        std::cout << ran->out;
        std::cerr << ran->err;
        if (!tolvane::process::succeeded(ran->status)) status = 1;
    } catch (const std::exception& e) {
        std::cerr << "tolvane-screens: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
