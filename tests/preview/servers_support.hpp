#pragma once

// What the server tests share: projects and tasks in a temporary folder, small sh and python servers,
// and waiting on a condition with a deadline.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "models/project.hpp"
#include "models/server.hpp"
#include "models/task.hpp"
#include "preview/servers/host.hpp"
#include "process/process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::testing::servers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::ServerDefinition;
using preview::servers::ServerStatus;
using tolvane::testing::TempDir;

using tolvane::testing::eventually;

// A file's text, read with the system's calls: a /proc entry whose process ends while it is read fails
// the read (ESRCH), which the standard streams turn into an exception; here that is the text read so far.
inline std::string read_proc_text(const fs::path& file) {
    std::string text;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Whether the process runs. One that has ended but whose parent hasn't reaped it yet (an orphan waits for
// the system's first process, which may take its time) counts as gone.
// The fields of /proc/<pid>/stat after the command's name (state, parent, group, session, …); none when the
// process is gone, including when it ends while its entry is read.
inline std::optional<std::vector<std::string>> stat_fields(pid_t pid) {
    std::string stat = read_proc_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 4) return std::nullopt;
    return fields;
}

inline bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    auto fields = stat_fields(pid);
    // An entry that can't be read belongs to a process that just ended, unless the signal still reaches it.
    if (!fields) return ::kill(pid, 0) == 0;
    return (*fields)[0] != "Z";
}

// The session a process belongs to; none once it is gone.
inline std::optional<pid_t> session_of(pid_t pid) {
    auto fields = stat_fields(pid);
    if (!fields) return std::nullopt;
    return static_cast<pid_t>(std::stol((*fields)[3]));
}

// Python 3 for the HTTP servers: the system's where it is, else the first on PATH; none without one.
inline std::optional<std::string> python() {
    if (fs::exists("/usr/bin/python3")) return "/usr/bin/python3";
    if (std::system("command -v python3 >/dev/null 2>&1") == 0) return "python3";
    return std::nullopt;
}

// A server run as "sh -c script".
inline ServerDefinition sh_server(std::string name, std::string script, models::Readiness ready = {},
                                  bool service = false) {
    if (ready == models::Readiness{}) ready = models::Readiness::Output{"up"};
    return ServerDefinition{.name = std::move(name),
                            .command = "sh",
                            .args = {"-c", std::move(script)},
                            .ready = std::move(ready),
                            .ports = {},
                            .service = service};
}

// An HTTP server on $PORT answering every GET with `status` (after printing "serving").
inline ServerDefinition http_server(std::string name, const std::string& python, int status = 200,
                                    std::string path = "/") {
    std::string script =
        "import http.server, os\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(" +
        std::to_string(status) +
        ")\n"
        "        self.end_headers()\n"
        "        self.wfile.write(b'hello')\n"
        "    def log_message(self, *args):\n"
        "        pass\n"
        "server = http.server.HTTPServer(('127.0.0.1', int(os.environ['PORT'])), H)\n"
        "print('serving', flush=True)\n"
        "server.serve_forever()\n";
    return ServerDefinition{.name = std::move(name),
                            .command = python,
                            .args = {"-u", "-c", script},
                            .ready = models::Readiness::Http{std::move(path)},
                            .ports = {},
                            .service = false};
}

inline models::Timestamp some_time() {
    return models::Timestamp(std::chrono::seconds(1'700'000'000));
}

// A project whose main checkout and a task's worktree are folders of `temp`.
struct World {
    TempDir temp;
    models::Project project;
    models::Task task;

    World() {
        fs::create_directories(temp / "main");
        // The main checkout a repository with one commit on main, and the task's worktree one of its own:
        // a task's services run only what the main branch holds unless the user allows more.
        auto git = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"-C", (temp / "main").string(), "-c", "user.name=T", "-c",
                                       "user.email=t@t.test", "-c", "commit.gpgsign=false"});
            auto command = process::Command::make("git", args);
            command.set("GIT_CONFIG_GLOBAL", "/dev/null");
            command.set("GIT_CONFIG_NOSYSTEM", "1");
            auto ran = process::run_to_end(command);
            if (!ran || ran->status != 0) throw std::runtime_error("git failed: " + (ran ? ran->err : ""));
        };
        git({"init", "--quiet", "--initial-branch=main"});
        git({"commit", "--quiet", "--allow-empty", "-m", "start"});
        git({"worktree", "add", "--quiet", "-b", "tolvane/x", (temp / "worktree").string()});
        project = models::Project::make(models::ProjectId::make(), "shop", "", temp / "main", some_time(),
                                        models::DevLogin::generate());
        project.main_branch = "main";
        task = models::Task::make(models::TaskId::make(), project.id, "Add the cart", "",
                                  models::Priority::Medium, {}, some_time());
        task.worktree =
            models::WorktreeInfo{.path = temp / "worktree", .branch = "tolvane/x", .base_commit = "abc"};
    }
};

// The status named `name`, or none.
inline std::optional<ServerStatus> named(const std::vector<ServerStatus>& statuses, const std::string& name) {
    for (const auto& status : statuses)
        if (status.name == name) return status;
    return std::nullopt;
}

inline std::vector<std::string> names_of(const std::vector<ServerStatus>& statuses) {
    std::vector<std::string> names;
    for (const auto& status : statuses) names.push_back(status.name);
    return names;
}

inline std::string read_text(const fs::path& file) {
    return read_proc_text(file);
}

inline void write_text(const fs::path& file, const std::string& text, bool executable = false) {
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    if (executable)
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
}

// Short limits, so that stops and probes that run out don't hold a test up.
inline preview::servers::Limits quick_limits() {
    return preview::servers::Limits{.server_grace = 300ms,
                                    .service_grace = 600ms,
                                    .http_read = 300ms,
                                    .command_run = 300ms,
                                    .output_settle = 1s};
}

}  // namespace tolvane::testing::servers
