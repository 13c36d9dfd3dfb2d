// The live preview streaming a busy page: real headless Chromium shows a page of a loopback server that
// changes on every animation frame, in the board's pane laid out at 1440 × 900 on a window of scale 2
// (so the screencast's frames come at up to 2880 × 1800). For 10 s the UI thread does what the raster
// window does: it runs the work posted to it (the preview's events), draws the board when it asked for a
// frame and paints it at the window's scale.
//
// Counters: "shown_fps", the frames of the page the board painted a second; "chromium_fps", the
// screencast frames Chromium sent a second in the same run (what could have been shown); "x_chromium",
// the one over the other; "page_fps", the page's own animation frames a second; "ui_core_pct", the UI
// thread's processor time as a share of one core.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "board/previews.hpp"
#include "engine.hpp"
#include "input/keys.hpp"
#include "models/clock.hpp"
#include "models/project.hpp"
#include "persistence/file_store.hpp"
#include "preview/browser/browser.hpp"
#include "preview/browser/connection.hpp"
#include "preview/pages/previews.hpp"
#include "preview_view/preview_view.hpp"
#include "support/temp_folder.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane::preview::Workspace;
using tolvane_board::board::Board;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr float SCALE = 2;
constexpr std::uint32_t PANE_WIDTH = 1440, PANE_HEIGHT = 900;
constexpr auto STREAMED = 10s;

// Every animation frame moves a box and shifts the whole page's colour, so each frame differs all over.
const char* PAGE = R"(<!doctype html>
<title>Busy</title>
<style>html,body{margin:0;height:100%;overflow:hidden} #box{position:absolute;width:240px;height:160px;background:#fff}</style>
<div id="box"></div>
<script>
window.drawn = 0;
const box = document.getElementById('box');
function step(t) {
  ++window.drawn;
  document.body.style.background = `hsl(${(t / 20) % 360}, 55%, 45%)`;
  box.style.transform = `translate(${(t / 3) % 1200}px, ${(t / 5) % 740}px)`;
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
</script>
)";

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(at.sin_port);
}

bool answers(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// python3's http.server serving the page's folder on loopback, ended with the benchmark.
class PageServer {
  public:
    explicit PageServer(const fs::path& folder) : port_(free_port()) {
        fs::create_directories(folder);
        std::ofstream(folder / "index.html") << PAGE;
        std::vector<std::string> args = {"python3", "-m",        "http.server", std::to_string(port_),
                                         "--bind",  "127.0.0.1", "--directory", folder.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("python3 could not be started");
        for (int i = 0; i < 200 && !answers(port_); ++i) std::this_thread::sleep_for(50ms);
        if (!answers(port_)) throw std::runtime_error("the page server does not answer");
    }
    ~PageServer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    std::uint16_t port_;
    pid_t pid_ = 0;
};

double thread_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Scene {
    tolvane::bench::TempFolder root;
    std::shared_ptr<tolvane::engine::Engine> engine;
    std::shared_ptr<tolvane::preview::pages::Previews> previews;
    std::unique_ptr<PageServer> server;
    ui::TestDriver driver{ui::Size{1800, 1100}, SCALE};
    std::optional<ui::Entity<Board>> board;
    ui::FrameBuffer buffer;

    Scene() {
        auto store = FileStore::open(root.path());
        if (!store) throw std::runtime_error("cannot open the store");
        auto project = models::Project::make(models::ProjectId::make(), "shop", "", root.path() / "repo",
                                             models::utc_now(), models::DevLogin::generate());
        {
            auto writer = store->writer();
            if (!writer || !(*writer)->save_project(project))
                throw std::runtime_error("cannot save a project");
        }
        engine = std::make_shared<tolvane::engine::Engine>(
            std::move(*store), tolvane::engine::EngineConfig::in_data_dir(root.path()));
        server = std::make_unique<PageServer>(root.path() / "site");
        previews = tolvane::preview::pages::Previews::make();
        previews->keeping_profiles_in(root.path() / "profiles");
        previews->set_scale(SCALE);
        tolvane_board::input::bind_keys();
        board = Board::make(
            driver.app(), driver.window(),
            {.engine = engine, .data_dir = root.path(), .previews = previews, .quit_application = [] {}},
            tolvane_board::agents::Agents::off());
        driver.show(*board);
        for (int i = 0; i < 40 && !board->read().snapshot; ++i) driver.advance(tolvane_board::board::TICK);
        if (!board->read().snapshot) throw std::runtime_error("the board loaded no snapshot");

        board->update([&](Board& b, ui::Context<Board>& cx) {
            b.open_preview_in(Workspace::main(project.id), server->url(), driver.window(), cx);
        });
        wait_for([&] { return preview() && preview()->frame; }, "no frame came");
        // The window grown or shrunk until the page area is the pane's size.
        for (int i = 0; i < 4; ++i) {
            const auto& bounds = *preview()->bounds;
            if (!bounds) throw std::runtime_error("the page area was not laid out");
            auto size = driver.window().size();
            driver.window().resize({size.width + (PANE_WIDTH - bounds->size.width),
                                    size.height + (PANE_HEIGHT - bounds->size.height)});
            driver.settle();
            if (*preview()->size == std::pair(PANE_WIDTH, PANE_HEIGHT)) break;
        }
        if (*preview()->size != std::pair(PANE_WIDTH, PANE_HEIGHT))
            throw std::runtime_error("the page area is not 1440 × 900");
        wait_for([&] { return preview()->frame->size().width > static_cast<float>(PANE_WIDTH) * 1.5f; },
                 "no frame at the window's scale");
    }
    ~Scene() {
        board.reset();
        previews.reset();
    }
    const tolvane_board::preview_view::PreviewView* preview() {
        const auto& view = board->read().preview;
        return view ? &*view : nullptr;
    }
    template <class F>
    void wait_for(F done, const char* what) {
        auto deadline = clock_type::now() + 30s;
        while (!done()) {
            if (clock_type::now() > deadline) throw std::runtime_error(what);
            driver.settle();
            std::this_thread::sleep_for(10ms);
        }
    }
    // One turn of the UI thread: the work posted to it, then a frame when one was asked for, painted at the
    // window's scale as the raster window paints it. Whether a new page frame was painted.
    bool turn(std::optional<ui::Image>& shown) {
        auto& foreground = driver.app().foreground();
        (void)foreground.wait_for_work(std::chrono::steady_clock::now() + 50ms, [] { return false; });
        driver.app().settle();
        auto& window = driver.window();
        // Without a host to ask, the window draws its frame in a turn of the executor; paint what it drew.
        if (window.needs_frame()) window.draw_if_needed();
        if (window.frames_painted() >= window.frames_drawn()) return false;
        const int w = static_cast<int>(std::ceil(window.size().width * SCALE));
        const int h = static_cast<int>(std::ceil(window.size().height * SCALE));
        const auto& painted = buffer.paint(w, h, SCALE, [&](ui::Painter& p) { window.paint(p); });
        benchmark::DoNotOptimize(&painted);
        // The frame painted is held until the next, so a new one can never be taken for it.
        if (!preview() || !preview()->frame || (shown && shown->id() == preview()->frame->id())) return false;
        shown = preview()->frame;
        return true;
    }
};

void BM_Screencast1440x900At2x(benchmark::State& state) {
    if (!tolvane::preview::browser::find_chromium()) {
        state.SkipWithError("Chromium is not installed");
        return;
    }
    Scene scene;
    auto page = scene.preview()->page;
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto listener =
        page->connection()->listen(page->session(), [sent](const std::string& method, const auto&) {
            if (method == "Page.screencastFrame") ++*sent;
        });
    auto page_drawn = [&] {
        auto value = page->evaluate("window.drawn");
        return value && value->is_number() ? value->template get<double>() : 0.0;
    };

    double shown_total = 0, sent_total = 0, drawn_total = 0, cpu_total = 0, wall_total = 0;
    for (auto _ : state) {
        std::optional<ui::Image> last;
        std::uint64_t shown = 0;
        const auto sent_before = sent->load();
        const double drawn_before = page_drawn();
        const double cpu_before = thread_seconds();
        const auto started = clock_type::now();
        while (clock_type::now() - started < STREAMED)
            if (scene.turn(last)) ++shown;
        const double wall = std::chrono::duration<double>(clock_type::now() - started).count();
        cpu_total += thread_seconds() - cpu_before;
        wall_total += wall;
        shown_total += static_cast<double>(shown);
        sent_total += static_cast<double>(sent->load() - sent_before);
        drawn_total += page_drawn() - drawn_before;
        state.SetIterationTime(wall);
    }
    page->connection()->unlisten(listener);
    state.counters["shown_fps"] = shown_total / wall_total;
    state.counters["chromium_fps"] = sent_total / wall_total;
    state.counters["x_chromium"] = sent_total > 0 ? shown_total / sent_total : 0;
    state.counters["page_fps"] = drawn_total / wall_total;
    state.counters["ui_core_pct"] = cpu_total / wall_total * 100;
}

}  // namespace

BENCHMARK(BM_Screencast1440x900At2x)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
