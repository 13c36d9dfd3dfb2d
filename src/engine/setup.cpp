// Making a task's worktree ready: its branch and checkout, the development login, the services and the
// project's setup command; and the engine's side of the development servers.
//
// The stored setup state is the claim on a worktree's setup: it is looked at and written under the
// store's lock, which is never held while services start or the command runs.

#include "models/setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checks/run.hpp"
#include "display.hpp"
#include "engine.hpp"
#include "engine/frames.hpp"
#include "git/git.hpp"
#include "models/duration.hpp"
#include "models/environment.hpp"
#include "models/login.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/text.hpp"
#include "models/worktree.hpp"
#include "persistence/store.hpp"
#include "preview/servers/environment.hpp"
#include "preview/servers/host.hpp"
#include "preview/workspace.hpp"
#include "proxy/proxy.hpp"
#include "telemetry.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace {

constexpr std::string_view TARGET = "tolvane::engine::setup";

// Cast to nanoseconds whatever tick the platform's clock has. It serves run_setup, which is handed
// no clock of its own.
models::Timestamp system_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The newline goes between lines and not after the last: {"a", "b"} gives "a\nb", and an empty
// list gives an empty string.
std::string joined_lines(const std::vector<std::string_view>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace

// Gives the task a checkout on its own branch and works out the commit its changes are counted
// from. Nothing is saved to the store here, so the caller must keep the returned info.
std::expected<models::WorktreeInfo, git::GitError> Engine::create_worktree(const models::Project& project,
                                                                           const models::Task& task) const {
    git::Git repository = git_in(project.root_path);
    models::WorktreeInfo info{.path = worktree_path(project.id, task.id),
                              .branch = "tolvane/" + task.id.short_form()};

    auto exists = TRY(repository.branch_exists(info.branch));
    if (exists) {
        // A branch kept from an earlier build: its changes count from where it left the main branch.
        TRY(repository.add_worktree_existing_branch(info.path, info.branch));
        // If the branch left main at C2 and main has since reached C5, the base is C2. Main's
        // present tip would be wrong here, as the branch never held what came after C2.
        auto base = TRY(repository.merge_base(project.main_branch, info.branch));
        info.base_commit = std::move(base);
    } else {
        // Resolved to a fixed commit first, so the branch starts at exactly the commit noted as
        // its base even if main moves between the two calls.
        auto start = TRY(repository.resolve_commit(project.main_branch));
        TRY(repository.add_worktree_new_branch(info.path, info.branch, start));
        info.base_commit = std::move(start);
    }
    return info;
}

// Returns the project's login, making and saving one the first time. The first look takes no lock,
// so the usual call, where a login exists, never waits for the store's writer.
Result<models::DevLogin> Engine::dev_login(const models::ProjectId& project) const {
    auto loaded = TRY_AS(store_->load_project(project), EngineError::store);
    if (loaded.login) return *loaded.login;
    // Held until the return, so that the second look, the making and the save are one step.
    // Without it two callers could each make a login, and the later save would replace the one the
    // earlier caller had already been given.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    // Another caller may have made it while the lock was being taken.
    auto record = TRY_AS(store_->load_project(project), EngineError::store);
    if (record.login) return *record.login;
    record.login = models::DevLogin::generate();
    TRY_AS(writer->save_project(record), EngineError::store);
    return *record.login;
}

// Any failed start is an error here, including the FilesNotAllowed kind that prepare_worktree lets
// pass. The project is taken by value and moved on only after start_services has read it.
Result<models::Project> Engine::with_started_services(const preview::Workspace& workspace,
                                                      models::Project project,
                                                      const std::filesystem::path& dir) const {
    auto started = servers_->start_services(workspace, project, dir, SERVICES_READY);
    if (!started) return std::unexpected(EngineError::services(started.error().text()));
    return preview::servers::with_services(std::move(project), *started);
}

// Runs the command for a task's worktree, or for the main checkout when no task is given; that
// choice picks both the variables and the owner. It leaves the stored setup state alone: callers
// write Running before it and Done or Failed after it.
checks::CommandOutcome Engine::run_setup(const models::Project& project, const models::SetupCommand& command,
                                         const std::filesystem::path& dir,
                                         const std::optional<models::TaskId>& task) const {
    // Only the main checkout's setup is given the secrets' values.
    const models::EnvList variables =
        task ? project.env_with(project.login) : project.main_env_with(project.login);
    const std::string owner = task ? proxy::owner_on_task(project.id, *task) : project.id.to_string();
    // Sandbox, allowed hosts and secrets are pointers into config_ and project, not copies, so
    // both must stay alive and unchanged until run_command returns. A null sandbox means the
    // configuration has none.
    checks::CheckEnvironment environment{
        .variables = variables,
        .sandbox = config_.sandbox ? &*config_.sandbox : nullptr,
        .egress = config_.egress,
        .allowed_hosts = &project.allowed_hosts,
        .owner = owner,
        .secrets = &project.secrets,
    };
    auto outcome = checks::run_command(command.command, command.args, dir,
                                       models::Duration::from_chrono(SETUP_LIMIT), environment);
    // Done whatever the outcome, so a failed command's refused hosts are noted too.
    note_refused_hosts(project.id, system_now());
    return outcome;
}

// Works in three steps: start the services with no lock held, claim the setup under the store's
// lock, then run the command unlocked and record its end under the lock again. A task with no
// setup command, or one already Done with the same command and inputs, is returned without a run.
// A Failed setup is run again on the next call.
Result<models::Task> Engine::prepare_worktree(const models::ProjectId& project_id,
                                              const models::TaskId& task_id, const checks::Now& clock) const {
    telemetry::Span span(TARGET, "prepare",
                         {{"project", project_id.short_form()}, {"task", task_id.short_form()}},
                         telemetry::Level::Debug);
    // The login exists from here on, so the services and the setup command see its variables.
    TRY(dev_login(project_id));

    // Read without the lock, so it only guides the start of the services. The loop below loads the
    // task again before it decides anything about the setup.
    auto first = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    std::vector<preview::servers::ServerStatus> services;
    // Without a worktree there is no directory to start services in, and the list stays empty. The
    // loop reports the missing worktree, and only when there is a command to run.
    if (first.worktree) {
        auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
        auto started = servers_->start_services(preview::Workspace::task(task_id), first.settings(project),
                                                first.worktree->path, SERVICES_READY);
        // Services that wait for the user's say hold nothing else back: the setup, and the checks that
        // need no service, run without them.
        if (started)
            services = std::move(*started);
        else if (started.error().kind != preview::servers::StartError::Kind::FilesNotAllowed)
            return std::unexpected(EngineError::services(started.error().text()));
        // The clock is read only when there is something to note, as a start that needs no say
        // changes nothing on the task.
        if (!started || first.services_waiting)
            TRY(note_services_waiting(project_id, task_id, *servers_, clock()));
    }

    // Claim the run, or wait for another caller's claim on the same command and inputs to end.
    models::Project run;
    // The command and directory outlive the loop because they say what was claimed: they are what
    // runs, and the directory is compared with the task's worktree once the run has ended.
    models::SetupCommand command;
    std::filesystem::path dir;
    while (true) {
        // Taken before the task and project are loaded, so that no other writer can come between
        // the look and the claim. Each turn of the loop takes it anew.
        auto writer = TRY_AS(store_->writer(), EngineError::store);
        auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
        auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
        // The services are added before the inputs are worked out, so the inputs come from the
        // same project the command will run with.
        run = preview::servers::with_services(task.settings(project), services);
        // This comes before the worktree check, so a task with nothing to run counts as ready even
        // without a worktree.
        if (!run.setup) return task;
        if (!task.worktree) return std::unexpected(EngineError::no_worktree(task_id));

        const models::Timestamp now = clock();
        std::string inputs = run.setup_inputs(false);
        // A setup stored without inputs counts as unchanged, so it isn't run again for that alone.
        // Stored inputs "a" against "b" now give false, and even a Done setup is then claimed and
        // run anew.
        const bool unchanged = !task.setup_inputs || *task.setup_inputs == inputs;
        // With the same command and inputs, a young Running claim is waited for and a Done one
        // ends the call. A Failed one, or a Running one that is too old, falls through to a new
        // claim. When the command or the inputs differ, the stored state is replaced at once,
        // whatever it is.
        if (task.setup && task.setup->command() == *run.setup && unchanged) {
            // A claim exactly SETUP_CLAIM_AGE old is no longer waited for but taken over. The age
            // is measured with the caller's clock, which also stamps new claims.
            if (const auto* running = task.setup->get_if<models::SetupState::Running>();
                running && now - running->started_at < SETUP_CLAIM_AGE) {
                // The lock must go before the sleep: the caller that holds the claim needs the
                // writer to record its end, so sleeping with it would keep the wait from ending.
                writer.reset();
                // A claim a crash left behind would otherwise hold a stopping process for half an hour.
                if (stopping()) return std::unexpected(EngineError::setup_wait_stopped(task_id));
                // After the pause everything is loaded again, since the run may have ended or the
                // project's command may have changed or gone.
                std::this_thread::sleep_for(SETUP_CLAIM_POLL);
                continue;
            }
            if (task.setup->is<models::SetupState::Done>()) return task;
        }

        command = *run.setup;
        dir = task.worktree->path;
        task.setup = models::SetupState::Running{command, now};
        // Stored together with the claim, so that a caller arriving during the run can tell
        // whether it is for the same inputs. The save at the end leaves them as they are.
        task.setup_inputs = std::move(inputs);
        task.updated_at = now;
        TRY_AS(writer->save_task(task), EngineError::store);
        // Leaving the loop's body destroys the writer, which frees the lock before the command
        // starts.
        break;
    }

    telemetry::info(TARGET, "setup running",
                    {{"project", project_id.short_form()}, {"task", task_id.short_form()}});
    // The steady clock, because the system clock can be set while the command runs and would then
    // give a wrong duration.
    const auto began = std::chrono::steady_clock::now();
    checks::CommandOutcome outcome = run_setup(run, command, dir, task_id);
    const std::string took = telemetry::duration_text(std::chrono::steady_clock::now() - began);
    if (outcome.passed) {
        telemetry::info(
            TARGET, "setup passed",
            {{"project", project_id.short_form()}, {"task", task_id.short_form()}, {"duration", took}});
    } else {
        telemetry::warn(
            TARGET, "setup failed",
            {{"project", project_id.short_form()}, {"task", task_id.short_form()}, {"duration", took}});
    }

    const models::Timestamp at = clock();
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    // Loaded again rather than kept from the claim: others may have changed the task while the
    // command ran, and saving the old copy would undo that.
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    // The run's end belongs to the worktree it ran in; a worktree gone or made anew meanwhile keeps its
    // claim, which the next preparation judges by its age.
    if (!task.worktree || task.worktree->path != dir)
        return std::unexpected(EngineError::no_worktree(task_id));
    task.updated_at = at;
    // The state names the command that ran, not the one the project has now. If that was changed
    // meanwhile, the next preparation sees the difference and runs the new one.
    if (outcome.passed)
        task.setup = models::SetupState::Done{command, at, outcome.output};
    else
        task.setup = models::SetupState::Failed{command, at, outcome.output};
    // Saved before the failure is returned, so the task keeps the whole output while the error
    // quotes only its last lines.
    TRY_AS(writer->save_task(task), EngineError::store);
    if (!outcome.passed)
        return std::unexpected(EngineError::setup_failed(
            task_id, joined_lines(display::last_lines(outcome.output, SETUP_QUOTED_LINES))));
    return task;
}

// Unlike prepare_worktree it neither waits for a Running state nor stops at a Done one: each call
// runs the command. A command that fails is no error here; the project comes back with main_setup
// as Failed.
Result<models::Project> Engine::run_main_setup(const models::ProjectId& project_id,
                                               const checks::Now& clock) const {
    TRY(dev_login(project_id));

    const models::Timestamp started = clock();
    // The command is copied out of the same update that stores the claim, so what runs below is
    // what the Running state names.
    auto claimed =
        TRY(update_project(project_id, started, [&](models::Project& p) -> Result<models::SetupCommand> {
            if (!p.setup) return std::unexpected(EngineError::no_setup_command());
            p.main_setup = models::SetupState::Running{*p.setup, started};
            p.main_setup_inputs = p.setup_inputs(true);
            return *p.setup;
        }));
    const models::SetupCommand command = std::move(claimed);

    checks::CommandOutcome outcome;
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    // Copied before the project is moved into with_started_services, which takes the directory as
    // well.
    const std::filesystem::path root = project.root_path;
    auto with = with_started_services(preview::Workspace::main(project_id), std::move(project), root);
    // The claim is already stored as Running, so services that can't start are recorded as a
    // failed setup with their error as its output, not returned at once.
    if (!with)
        outcome = checks::CommandOutcome{.passed = false, .output = with.error().text()};
    else
        outcome = run_setup(*with, command, root, std::nullopt);

    const models::Timestamp at = clock();
    return update_project(project_id, at, [&](models::Project& p) -> Result<models::Project> {
        if (outcome.passed)
            p.main_setup = models::SetupState::Done{command, at, outcome.output};
        else
            p.main_setup = models::SetupState::Failed{command, at, outcome.output};
        return p;
    });
}

// ---- The development login and servers.

Result<std::optional<models::DevLogin>> Engine::task_login(const models::ProjectId& project_id,
                                                           const models::TaskId& task_id) const {
    TRY(dev_login(project_id));
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    // Read from the project as the task's settings make it, not from the project itself, so the
    // answer stays optional even though the project surely has a login by now.
    return task.settings(project).login;
}

// The common path of start_server, start_servers and allow_services. The worktree is prepared
// first, so a failed setup ends the call before any of these servers starts. With no name in
// `only`, the start isn't narrowed to one server.
Result<std::vector<preview::servers::ServerStatus>> Engine::start_task_servers(
    const models::ProjectId& project_id, const models::TaskId& task_id, std::optional<std::string_view> only,
    ServerHost& servers, const checks::Now& clock) const {
    auto task = TRY(prepare_worktree(project_id, task_id, clock));
    // Loaded after the preparation, which may have just made and saved the login; a copy from
    // before would lack it.
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto started = servers.start_some(project, task, only);
    // The note is brought up to date before a failure is returned, so the task shows what waits
    // even though the call fails. After a good start it is touched only if the task had one.
    if (!started || task.services_waiting) TRY(note_services_waiting(project_id, task_id, servers, clock()));
    if (!started) return std::unexpected(EngineError::services(started.error().text()));
    return std::move(*started);
}

namespace {

// The first lines of the copy's file at `path`, bounded, or none when it isn't a file to read.
std::optional<std::string> head_of(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, O_NONBLOCK keeps the open
    // from hanging on a pipe nobody writes to, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(models::WAITING_HEAD_BYTES, '\0');
    ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    // A directory opens but can't be read, so it ends here. An empty file reads as 0 bytes and
    // gives an empty text, not none.
    if (got < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    // Each turn moves past one newline. With a limit of 2 lines, "a\nb\nc" takes it to 2 and then
    // 4, and the text is cut to "a\nb\n". When the newlines run out first it becomes npos and the
    // text stays whole.
    std::size_t at = 0;
    for (std::size_t line = 0; line < models::WAITING_HEAD_LINES && at != std::string::npos; ++line) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at != std::string::npos) text.resize(at);
    // The byte limit can cut a character of several bytes in two, so the text goes through
    // valid_utf8 before it is kept.
    return models::valid_utf8(text);
}

}  // namespace

// Makes the task's note match what the host refuses now: set when new, replaced when the
// fingerprint differs, cleared when nothing is refused. Callers use it after a start, and it
// writes nothing when the note already matches.
Result<void> Engine::note_services_waiting(const models::ProjectId& project_id, const models::TaskId& task_id,
                                           const ServerHost& servers, models::Timestamp now) const {
    auto refused = servers.refused_service_files(preview::Workspace::task(task_id));
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    const auto& was = task.services_waiting;
    if (!refused && !was) return {};
    // The same files are still waiting, so the note is left alone and `since` keeps the time they
    // were first noted.
    if (refused && was && was->fingerprint == refused->fingerprint) return {};
    std::optional<models::ServicesWaiting> waiting;
    if (refused) {
        // The count covers all refused files though the list is cut short: with 5 refused and 3
        // kept, it says 5 beside 3 entries.
        waiting = models::ServicesWaiting{
            .count = refused->files.size(), .fingerprint = refused->fingerprint, .since = now};
        for (std::size_t i = 0; i < refused->files.size() && i < models::WAITING_FILES_KEPT; ++i) {
            models::WaitingFile file{.path = refused->files[i], .size = refused->sizes[i]};
            // The path is taken relative to the refused copy. Heads are read here, ahead of
            // update_task, so no file is read while the task is being changed.
            if (i < models::WAITING_HEADS_KEPT && file.size) file.head = head_of(refused->copy / file.path);
            waiting->files.push_back(std::move(file));
        }
    }
    // When nothing is refused `waiting` is still empty, and storing it clears the old note.
    return update_task(project_id, task_id, now, [&](models::Task& t) -> Result<void> {
        t.services_waiting = std::move(waiting);
        return {};
    });
}

Result<std::vector<preview::servers::ServerStatus>> Engine::allow_services(const models::ProjectId& project,
                                                                           const models::TaskId& task,
                                                                           std::string fingerprint,
                                                                           ServerHost& servers,
                                                                           const checks::Now& clock) const {
    // Must come before the start, which would otherwise meet the same refusal. The fingerprint
    // ties the user's yes to one set of files.
    servers.allow_service_files(preview::Workspace::task(task), std::move(fingerprint));
    return start_task_servers(project, task, std::nullopt, servers, clock);
}

// Goes through the task's whole preparation, so the call can last as long as the setup command
// does.
Result<std::vector<preview::servers::ServerStatus>> Engine::start_server(const models::ProjectId& project,
                                                                         const models::TaskId& task,
                                                                         std::string_view name,
                                                                         ServerHost& servers,
                                                                         const checks::Now& clock) const {
    return start_task_servers(project, task, name, servers, clock);
}

Result<std::vector<preview::servers::ServerStatus>> Engine::start_servers(const models::ProjectId& project,
                                                                          const models::TaskId& task,
                                                                          ServerHost& servers,
                                                                          const checks::Now& clock) const {
    return start_task_servers(project, task, std::nullopt, servers, clock);
}

// Neither runs nor checks the main checkout's setup. The project is loaded after dev_login, so it
// carries the login the server may need.
Result<std::vector<preview::servers::ServerStatus>> Engine::start_main_server(
    const models::ProjectId& project_id, std::string_view name, ServerHost& servers) const {
    TRY(dev_login(project_id));
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto started = servers.start_main(project, name);
    if (!started) return std::unexpected(EngineError::services(started.error().text()));
    return std::move(*started);
}

// Throws the task's services away and forgets its setup, so the next prepare_worktree runs the
// setup command again.
Result<void> Engine::reset_services(const models::ProjectId& project_id, const models::TaskId& task_id,
                                    models::Timestamp now) const {
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    if (!task.worktree) return std::unexpected(EngineError::no_worktree(task_id));
    // Discarded before the setup state is cleared: the other way round, another caller could claim
    // the setup and run it against services about to go.
    discard_services(project, task);
    return update_task(project_id, task_id, now, [&](models::Task& t) -> Result<void> {
        t.services_reset_at = now;
        t.setup.reset();
        t.setup_inputs.reset();
        return {};
    });
}

}  // namespace tolvane::engine
