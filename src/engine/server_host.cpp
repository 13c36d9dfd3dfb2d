/*
 * Answers requests to stop and start servers without ever launching one. Both start methods count
 * the request and hand it to one shared helper, which succeeds with no variables or fails with a
 * message. The two free functions use none of the host's state: one looks for docker compose among
 * service commands, the other runs docker in a folder and waits for it.
 */
#include "engine/server_host.hpp"

#include <string>
#include <vector>

#include "process/process.hpp"

namespace tolvane::engine {

void ServerHost::stop(const models::TaskId&) {}

void ServerHost::stop_all() {
    stopped_ = true;
}

models::Project ServerHost::with_ready_services(models::Project view, const models::TaskId&) const {
    return view;
}

namespace {

std::expected<models::EnvList, std::string> start_nothing(const models::Project& project) {
    if (project.servers.empty()) return models::EnvList{};
    return std::unexpected(std::string("this build can't run development servers"));
}

}  // namespace

std::expected<models::EnvList, std::string> ServerHost::start_for_task(const models::Project& view,
                                                                       const models::Task&,
                                                                       std::chrono::seconds) {
    // Counted before the outcome is known, so refused starts are included.
    ++starts_;
    return start_nothing(view);
}

std::expected<models::EnvList, std::string> ServerHost::start_for_main(const models::Project& project,
                                                                       std::chrono::seconds) {
    ++starts_;
    return start_nothing(project);
}

bool runs_compose(std::span<const models::ServerDefinition> servers) {
    for (const auto& server : servers) {
        if (!server.service) continue;
        std::vector<std::string> words{server.command};
        words.insert(words.end(), server.args.begin(), server.args.end());
        // The bound leaves room for the following word. "/usr/bin/docker compose up" matches at
        // index 0; "docker --debug compose" doesn't.
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (std::filesystem::path(words[i]).filename() == "docker" && words[i + 1] == "compose")
                return true;
        }
    }
    return false;
}

std::expected<int, std::error_code> compose_down(const std::filesystem::path& folder) {
    auto command = process::Command::make("docker", {"compose", "down", "--volumes", "--remove-orphans"});
    command.in(folder);
    auto child =
        process::Child::start(command, {process::Stdio::Null, process::Stdio::Null, process::Stdio::Null});
    if (!child) return std::unexpected(child.error());
    // A non-zero exit is returned as a value; the error above covers only a failed start.
    return child->wait();
}

}  // namespace tolvane::engine
