#pragma once

// A server host that starts nothing, for tests whose subject isn't the servers but which must see what
// was asked of them: it notes every start and stop, answers starts with the statuses (or the failure) it
// was told to give, and never runs a process. Hosts made by `another` share the same notes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preview/servers/host.hpp"

namespace tolvane::testing {

class QuietServers final : public preview::servers::ServerHost {
  public:
    using Workspace = preview::Workspace;
    using ServerStatus = preview::servers::ServerStatus;
    using StartError = preview::servers::StartError;

    // What was asked, in order: "services", "main <name>", "some", "some <name>", "stop", "stop all".
    struct Notes {
        std::mutex lock;
        std::vector<std::string> calls;
        // Given by every start while set.
        std::optional<StartError> failure;
        // The statuses a start of services gives.
        std::vector<ServerStatus> services;
        // What `statuses` gives for every workspace: servers that run elsewhere in the test.
        std::vector<ServerStatus> running;
        bool stopped = false;
    };

    QuietServers() : notes_(std::make_shared<Notes>()) {}
    explicit QuietServers(std::shared_ptr<Notes> notes) : notes_(std::move(notes)) {}

    Notes& notes() const { return *notes_; }
    std::vector<std::string> calls() const {
        std::lock_guard guard(notes_->lock);
        return notes_->calls;
    }
    void fail_with(StartError error) {
        std::lock_guard guard(notes_->lock);
        notes_->failure = std::move(error);
    }
    void give_services(std::vector<ServerStatus> statuses) {
        std::lock_guard guard(notes_->lock);
        notes_->services = std::move(statuses);
    }

    std::shared_ptr<ServerHost> another() const override { return std::make_shared<QuietServers>(notes_); }
    const std::optional<sandbox::Sandbox>& sandbox() const override { return no_sandbox_; }

    // A server of the test's own, such as a page server, shown as one of the workspace's.
    void give_running(std::vector<ServerStatus> statuses) {
        std::lock_guard guard(notes_->lock);
        notes_->running = std::move(statuses);
    }
    std::vector<ServerStatus> statuses(const Workspace&) const override {
        std::lock_guard guard(notes_->lock);
        return notes_->running;
    }
    bool stopped_all() const override {
        std::lock_guard guard(notes_->lock);
        return notes_->stopped;
    }

    Statuses start_main(const models::Project&, std::string_view name) override {
        return note("main " + std::string(name), {});
    }
    Statuses start_some(const models::Project&, const models::Task&,
                        std::optional<std::string_view> only) override {
        return note(only ? "some " + std::string(*only) : "some", {});
    }
    Statuses start_services(const Workspace&, const models::Project&, const std::filesystem::path&,
                            preview::servers::Duration) override {
        std::vector<ServerStatus> services;
        {
            std::lock_guard guard(notes_->lock);
            services = notes_->services;
        }
        return note("services", std::move(services));
    }
    Statuses start_in(const Workspace&, const models::Project&, const std::filesystem::path&,
                      const Select&) override {
        return note("some", {});
    }
    Statuses wait_ready_for(const Workspace&, std::span<const std::string>,
                            preview::servers::Duration) const override {
        return std::vector<ServerStatus>{};
    }

    void stop(const Workspace&) override { note("stop", {}); }
    void stop_server(const Workspace&, std::string_view name) override {
        note("stop " + std::string(name), {});
    }
    void retain(const std::function<bool(const models::TaskId&)>&) override {}
    void stop_all() override {
        std::lock_guard guard(notes_->lock);
        notes_->calls.push_back("stop all");
        notes_->stopped = true;
    }

  private:
    Statuses note(std::string call, std::vector<ServerStatus> given) {
        std::lock_guard guard(notes_->lock);
        notes_->calls.push_back(std::move(call));
        if (notes_->failure) return std::unexpected(*notes_->failure);
        return given;
    }

    std::shared_ptr<Notes> notes_;
    std::optional<sandbox::Sandbox> no_sandbox_;
};

}  // namespace tolvane::testing
