// The real tolvane-board: its exits before any window, and a run under a virtual X display stopped by
// SIGTERM, with its log and exit status checked.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "persistence/file_store.hpp"
#include "support/agent_road.hpp"
#include "support/child_process.hpp"
#include "support/git_repo.hpp"
#include "support/node_tools.hpp"
#include "support/scripted_model.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A child with the given environment (and nothing else, but for the test program's runtime folder where
// the environment names none, as a desktop session names one: without it the board's Qt application makes
// runtime-<user> in the temporary folder and leaves it there), its output and errors in `log`.
pid_t spawn(const std::vector<std::string>& argv, std::vector<std::string> env, const fs::path& log) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool named = std::any_of(env.begin(), env.end(),
                             [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
    if (runtime != nullptr && *runtime != '\0' && !named)
        env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// The exit status once the child ends, or none when it is still running at the deadline.
std::optional<int> wait_for(pid_t pid, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

template <class F>
bool poll_until(F done, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string path_variable() {
    const char* path = std::getenv("PATH");
    return std::string("PATH=") + (path ? path : "/usr/bin:/bin");
}

class Program : public ::testing::Test {
  protected:
    tolvane::testing::TempDir dir;
    const std::string program = TOLVANE_BOARD_PROGRAM;
};

TEST_F(Program, WithoutADataDirectoryItSaysSoAndExitsOne) {
    // No HOME, no XDG_DATA_HOME, and a user database lookup that finds no home either is out of a test's
    // hands; a relative XDG_DATA_HOME is ignored, so only HOME's absence is tried where it decides.
    // Root runs it as a user the user database doesn't know, so no home is found for it there either.
    std::vector<std::string> argv = {program};
    if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv"))
        argv = {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--", program};
    auto log = dir / "out.txt";
    pid_t pid = spawn(argv, {path_variable(), "XDG_DATA_HOME=relative", "HOME="}, log);
    ASSERT_GT(pid, 0);
    auto status = wait_for(pid, 60s);
    ASSERT_TRUE(status.has_value());
    if (*status != 1) {
        if (tolvane::testing::under_ci()) FAIL() << "this machine still gives a home folder: " << read(log);
        GTEST_SKIP() << "this machine still gives a home folder: " << read(log);
    }
    EXPECT_THAT(read(log), HasSubstr("error: cannot determine a data directory; pass --data-dir\n"));
}

TEST_F(Program, AStoreThatCannotBeOpenedExitsOne) {
    std::ofstream(dir / "file") << "x";
    auto log = dir / "out.txt";
    pid_t pid = spawn({program, "--data-dir", (dir / "file" / "below").string()}, {path_variable()}, log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for(pid, 60s), 1);
    EXPECT_THAT(read(log), HasSubstr("error: "));
}

TEST_F(Program, AnExtraArgumentExitsTwo) {
    auto log = dir / "out.txt";
    pid_t pid = spawn({program, "--no-agents", "__tolvane-sandbox-relay"}, {path_variable()}, log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for(pid, 60s), 2);
    EXPECT_FALSE(read(log).empty());
}

// The minimal platform registers no fonts of a program's own: the board can't draw its text and icons,
// so start-up stops with the reason instead of opening a window without them.
TEST_F(Program, FontsThatCantBeLoadedStopStartUp) {
    auto log = dir / "out.txt";
    pid_t pid = spawn({program, "--no-agents", "--data-dir", (dir / "data").string()},
                      {path_variable(), "HOME=" + dir.path().string(), "QT_QPA_PLATFORM=minimal"}, log);
    ASSERT_GT(pid, 0);
    auto status = wait_for(pid, 60s);
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(status, 1) << read(log);
    EXPECT_THAT(read(log), HasSubstr("error: the font "));
}

// Whether the tests run under CI, where a missing prerequisite is a failure and not a skip.
bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

#define SKIP_UNLESS_CI(reason)                                      \
    do {                                                            \
        if (under_ci()) FAIL() << "can't run under CI: " << reason; \
        GTEST_SKIP() << reason;                                     \
    } while (false)

// The runs under a display go for each build of the program: the debug one beside these tests, and the
// release one scripts/run.sh builds and starts (scripts/test.sh builds it the same way and names it in
// TOLVANE_RELEASE_BOARD), so a fault only the optimised program has is caught too.
class ProgramBuild : public Program, public ::testing::WithParamInterface<std::string_view> {
  protected:
    std::string built;

    void SetUp() override {
        if (GetParam() == "debug") {
            built = program;
            return;
        }
        const char* named = std::getenv("TOLVANE_RELEASE_BOARD");
        if (named == nullptr || *named == '\0')
            SKIP_UNLESS_CI("TOLVANE_RELEASE_BOARD names no release program (scripts/test.sh builds it)");
        if (::access(named, X_OK) != 0)
            SKIP_UNLESS_CI("the release program " + std::string(named) + " isn't there to run");
        built = named;
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, ProgramBuild, ::testing::Values("debug", "release"),
                         [](const auto& info) { return std::string(info.param); });

// A virtual X display for the program, stopped when dropped; `display` is empty when none started.
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    Xvfb() {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
        // Xvfb writes the display it picked to the descriptor named by -displayfd.
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Its clients reach it through the abstract socket alone: listening on a socket in the file
        // system would make /tmp/.X11-unix, which it leaves there.
        std::vector<std::string> xargs{"Xvfb",        "-displayfd", "3",   "-screen",   "0",
                                       "1440x900x24", "-nolisten",  "tcp", "-nolisten", "unix"};
        std::vector<char*> xv;
        for (auto& a : xargs) xv.push_back(a.data());
        xv.push_back(nullptr);
        int spawned = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, xv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (spawned != 0) {
            pid = -1;
            ::close(pipe_fds[0]);
            return;
        }
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') display += c;
        ::close(pipe_fds[0]);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() {
        if (pid > 0) tolvane::testing::end_child(pid);
    }
};

// Sends SIGTERM to a child still running when dropped, and waits for it a while (then kills it).
struct StopChild {
    pid_t pid;
    ~StopChild() {
        if (pid > 0) tolvane::testing::end_child(pid, std::chrono::seconds(10));
    }
};

// The log files of the data directory, joined.
std::string logs_of(const fs::path& data) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "logs", ec)) all += read(entry.path());
    return all;
}

TEST_P(ProgramBuild, UnderXvfbItShowsTheBoardAndStopsCleanlyOnSigterm) {
    Xvfb xvfb;
    if (xvfb.display.empty()) SKIP_UNLESS_CI("this machine cannot run Xvfb");
    const std::string display = xvfb.display;

    auto data = dir / "data";
    fs::create_directories(data);
    const std::string kept = R"({"default_filter": {"hidden_stages": ["Implementing"]}})";
    std::ofstream(data / "board.json") << kept;
    auto out = dir / "board.txt";
    pid_t board = spawn({built, "--data-dir", data.string(), "--no-agents"},
                        {path_variable(), "DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "TOLVANE_LOG=debug",
                         "HOME=" + dir.path().string(), "TOLVANE_UI_RASTER=1"},
                        out);
    ASSERT_GT(board, 0);
    StopChild stop_board{board};
    auto logs = data / "logs";
    auto log_text = [&] {
        std::string all;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(logs, ec)) all += read(entry.path());
        return all;
    };
    ASSERT_TRUE(poll_until([&] { return log_text().find("snapshot loaded") != std::string::npos; }, 60s))
        << log_text() << read(out);

    // Real key presses through the X server: the palette opens on Ctrl K, takes typed words, runs the
    // chosen command on Enter and closes. Hiding Done and keeping the filters as the default writes
    // board.json, where the old stage name comes back as "Building".
    bool pressed_keys = false;
    if (std::system("command -v xdotool >/dev/null 2>&1") == 0) {
        auto xdotool = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv{"/usr/bin/env", "xdotool"};
            argv.insert(argv.end(), args.begin(), args.end());
            pid_t pid = spawn(argv, {path_variable(), "DISPLAY=:" + display}, dir / "xdotool.txt");
            return pid > 0 && wait_for(pid, 30s) == 0;
        };
        ASSERT_TRUE(poll_until(
            [&] {
                return xdotool({"search", "--onlyvisible", "--name", "Tolvane", "windowfocus", "--sync"});
            },
            30s))
            << read(dir / "xdotool.txt");
        auto command = [&](const std::string& words) {
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+k"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "20", words}));
            ASSERT_TRUE(xdotool({"key", "Return"}));
        };
        command("toggle done");
        command("set filters as default");
        auto hidden = [&] {
            std::vector<std::string> stages;
            auto saved = nlohmann::json::parse(read(data / "board.json"), nullptr, false);
            if (saved.is_object() && saved.contains("default_filter"))
                for (const auto& stage :
                     saved["default_filter"].value("hidden_stages", nlohmann::json::array()))
                    if (stage.is_string()) stages.push_back(stage.get<std::string>());
            std::ranges::sort(stages);
            return stages;
        };
        EXPECT_TRUE(poll_until(
            [&] {
                return hidden() == std::vector<std::string>{"Building", "Done"};
            },
            30s))
            << read(data / "board.json") << log_text();
        pressed_keys = true;
    }

    ASSERT_EQ(::kill(board, SIGTERM), 0);
    auto status = wait_for(board, 60s);
    stop_board.pid = -1;
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0) << read(out);
    auto text = log_text();
    auto signal_at = text.find("asked to stop by a signal");
    auto quitting_at = text.find("quitting: giving the jobs back and stopping the servers");
    auto quit_at = text.find("tolvane_board::board: quit\n");
    ASSERT_NE(signal_at, std::string::npos) << text;
    ASSERT_NE(quitting_at, std::string::npos) << text;
    ASSERT_NE(quit_at, std::string::npos) << text;
    EXPECT_LT(signal_at, quitting_at);
    EXPECT_LT(quitting_at, quit_at);
    if (!pressed_keys) {
        EXPECT_EQ(read(data / "board.json"), kept) << "the board only writes its settings when they change";
    }
}

// The folders directly in `temporary` whose names start with one of `prefixes`.
std::vector<std::string> folders_named(const fs::path& temporary, const std::vector<std::string>& prefixes) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(temporary, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        for (const auto& prefix : prefixes)
            if (name.starts_with(prefix)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Whether every JSON file under `data` (logs and transcripts aside, which are lines) reads whole; the
// first one that doesn't, otherwise none.
std::optional<fs::path> damaged_json(const fs::path& data) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".json") continue;
        if (nlohmann::json::parse(read(it->path()), nullptr, false).is_discarded()) return it->path();
    }
    return std::nullopt;
}

// The program as a user starts it: agents on, the real adapter and Claude Code (a stand-in that points
// it at the scripted model service) found through the variables, confined by the sandbox with the relay
// the program finds for itself, and a variable of the user's shell that must stay outside. Triage
// reaches the model and the size it gives is saved; SIGTERM then ends the program with status 0, every
// data file whole and none of the folders it kept for its run (the syscall filter's, the proxy's)
// left in its temporary folder.
TEST_P(ProgramBuild, WithAgentsOnTriageReachesTheModelAndTheSizeIsSaved) {
    if (auto missing = tolvane::testing::node_tools_missing()) SKIP_UNLESS_CI(*missing);
    if (!fs::exists("/usr/bin/bwrap")) SKIP_UNLESS_CI("bubblewrap isn't installed");
    Xvfb xvfb;
    if (xvfb.display.empty()) SKIP_UNLESS_CI("this machine cannot run Xvfb");

    nlohmann::json script = {
        {"rules",
         {{{"offered", "mcp__tolvane__estimate_size"},
           {"says", "Add a greeting file"},
           {"reply",
            {{{"text", "A small task."}},
             {{"tool", "mcp__tolvane__estimate_size"}, {"input", {{"size", "small"}}}}}}},
          {{"after", "mcp__tolvane__estimate_size"}, {"reply", {{{"text", "Triaged."}}}}}}},
        {"otherwise", {{{"text", "Nothing more."}}}},
    };
    tolvane::testing::ScriptedModel model(dir.path(), script);

    tolvane::testing::GitRepo repo;
    repo.write("README.md", "A shop.\n");
    repo.commit("First");
    auto data = dir / "data";
    auto store = tolvane::persistence::file_store::FileStore::open(data);
    ASSERT_TRUE(store) << store.error().text();
    auto config = tolvane::engine::EngineConfig::in_data_dir(data);
    config.git_env = repo.env();
    auto engine = std::make_shared<tolvane::engine::Engine>(std::move(*store), std::move(config));
    auto now = [] {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    };
    auto project = engine->add_project(repo.root(), "shop", std::nullopt, now());
    ASSERT_TRUE(project) << project.error().text();
    auto allowed = engine->update_project(
        project->id, now(),
        [&](tolvane::models::Project& p) -> tolvane::engine::Result<tolvane::models::Project> {
            p.allowed_hosts.push_back("localhost:" + std::to_string(model.port()));
            return p;
        });
    ASSERT_TRUE(allowed) << allowed.error().text();
    auto task = engine->create_task(project->id, {.title = "Add a greeting file"}, now());
    ASSERT_TRUE(task) << task.error().text();

    auto home = dir / "home";
    fs::create_directories(home / ".claude");
    std::ofstream(home / ".claude.json") << "{}";
    auto temporary = dir / "tmp";
    fs::create_directories(temporary);
    std::vector<std::string> env{
        path_variable(), "DISPLAY=:" + xvfb.display, "QT_QPA_PLATFORM=xcb", "TOLVANE_LOG=debug",
        "TOLVANE_UI_RASTER=1", "HOME=" + home.string(), "TMPDIR=" + temporary.string(),
        "TOLVANE_ACP_ADAPTER=" + tolvane::testing::node_program("claude-agent-acp").string(),
        "TOLVANE_CLAUDE=" + model.claude_program(dir / "bin").string(),
        // Claude Code refuses its mode when it sees this; the sandbox keeps it out.
        "IS_SANDBOX=1"};
    for (const auto& [name, value] : repo.env()) env.push_back(name + "=" + value);
    auto out = dir / "board.txt";
    pid_t board = spawn({built, "--data-dir", data.string()}, env, out);
    ASSERT_GT(board, 0);
    StopChild stop_board{board};

    auto sized = [&] {
        auto loaded = engine->store().load_task(project->id, task->id);
        return loaded && loaded->size() == tolvane::models::Size::Small;
    };
    ASSERT_TRUE(poll_until(sized, 240s)) << logs_of(data) << read(out);
    auto asked = model.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const nlohmann::json& request) {
        auto offered = request.value("offered", nlohmann::json::array());
        return std::find(offered.begin(), offered.end(), "mcp__tolvane__estimate_size") != offered.end();
    }));

    const std::vector<std::string> kept = {"tolvane-filter-", "tolvane-proxy-"};
    for (const auto& prefix : kept)  // where the board keeps them while it runs
        EXPECT_THAT(folders_named(temporary, {prefix}), ::testing::Not(::testing::IsEmpty())) << prefix;

    ASSERT_EQ(::kill(board, SIGTERM), 0);
    auto status = wait_for(board, 60s);
    stop_board.pid = -1;
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0) << read(out) << logs_of(data);
    EXPECT_EQ(damaged_json(data), std::nullopt);
    EXPECT_THAT(folders_named(temporary, kept), ::testing::IsEmpty());
    auto reloaded = engine->store().load_task(project->id, task->id);
    ASSERT_TRUE(reloaded) << reloaded.error().text();
    EXPECT_EQ(reloaded->size(), tolvane::models::Size::Small);
}

}  // namespace
