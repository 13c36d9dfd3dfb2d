#pragma once

// The one error of every engine operation. Each case keeps what its sentence needs; `text()` is the
// sentence users read in the board and agents read in tool results, so its wording is interface:
//
//     EngineError::no_worktree(task).text()   // "task 3f2a9c10 has no worktree; it gets one when it ..."
//     EngineError::store(std::move(e))        // shows the store's own sentence, unchanged
//
// Errors of the store, the task model, git, server and design definitions and setting changes are
// kept whole inside their case and shown with their own text.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "git/git_error.hpp"
#include "models/design.hpp"
#include "models/environment.hpp"
#include "models/fwd.hpp"
#include "models/ids.hpp"
#include "models/server.hpp"
#include "models/setting_error.hpp"
#include "models/stage.hpp"
#include "models/task_errors.hpp"
#include "models/time.hpp"
#include "models/transitions.hpp"
#include "persistence/store_error.hpp"

namespace tolvane::engine {

struct EngineError {
    // In their order of declaration; the comment gives each case's sentence.
    enum class Kind {
        Store,                   // the store's text
        Transition,              // the stage rule's text
        Plan,                    // the plan's text
        SettingChangeMoved,      // "setting change {} has to change the same setting it did"
        SettingChangeUnmarked,   // "the user didn't mark setting change {}; ..."
        SettingChangeSettled,    // "setting change {} is applied or skipped already"
        SecretValueMissing,      // "give the secret {}'s value first"
        AlreadyStarted,          // "the project was started already, with task {}"
        AgentWorking,            // "an agent is working on task {} now; stop it, or wait for it, first"
        NotRemovable,            // "{} isn't a checkout Tolvane will delete"
        SettingRefused,          // "{} can't be made: {}"
        Git,                     // git's text
        Server,                  // the server definition's text
        Design,                  // the design's text
        Services,                // "{}"
        SetupFailed,             // "the project's setup command failed in task {}'s worktree:\n{}"
        NotAProgram,             // "{} isn't a program's name; give just the name, such as cargo"
        NotAHost,                // "{} isn't a host's name; give one such as example.com, ..."
        NotAVariable,            // "{} isn't an environment variable; ..."
        ReservedVariable,        // "Tolvane sets {} itself"
        NeverRun,                // "agents never run {}"
        NoSetupCommand,          // "the project has no setup command; set one in its settings first"
        NoWorktree,              // "task {} has no worktree; it gets one when it starts building"
        DuplicateCheck,          // "a check named {} already exists"
        NoSuchCheck,             // "no check named {}"
        NoSuchPosition,          // "there's no position {}; there are {} checks"
        BadFilePattern,          // "file pattern {} must be relative and stay inside the worktree"
        ProjectFolder,           // "cannot use {} as a project: {}"
        NoRepositoryName,        // "cannot tell the repository's name from {}"
        NoSuchBranch,            // "{} has no branch {} to use as the main branch"
        AlreadyAProject,         // "project {} already uses {}"
        TaskEdit,                // the task edit's text
        ForeignDependency,       // "dependency {} is not a task in this project"
        NotAnEarlierSuggestion,  // "suggestion {} isn't an earlier new task of this triage to wait for"
        AgentNotFailed,          // "the agent hasn't failed on task {} in its current stage"
        NotWaitingForTriage,     // "task {} isn't waiting for triage"
        NoJobWaiting,            // "task {} has no job waiting for an agent"
        NotTriaged,              // "task {} hasn't been triaged yet, so there's no triage to start over"
        NoPlanToRestart,         // "task {} has no plan yet, so there's no planning to start over"
        NothingToRestart,        // "task {} is in {}, so there's nothing to start over"
        AgentRunning,            // "the agent is working on task {}; wait for its run to end"
        QuestionOpen,            // "task {} already has a question waiting for an answer"
        NoOpenQuestion,          // "task {} has no question waiting for an answer"
        Blank,                   // "the {} can't be blank"
        MovedOn,                 // "task {} has moved on to {}"
        StepOutOfOrder,          // "step {} isn't next; step {} is, and steps are completed in order"
        NoFeedbackIn,            // "feedback steers triage, planning and building; the task is in {}"
        NoFilesIn,               // "files are attached in triage and planning, and while building ..."
        NoSuchFile,              // "no file {} is attached to the task"
        NotAFileName,            // "{} isn't a file name: give a plain name, without directories"
        StepWithoutCommit,       // "step {} of task {} had no changes to commit"
        NotBeingTriaged,         // "only triage suggests changes, and task {} isn't being triaged"
        NotFinished,             // "task {} isn't finished, so it doesn't cover this one yet"
        DependsOnItself,         // "task {} would end up depending on itself"
        EmptySuggestion,         // "the suggestion doesn't change anything"
        NoSuchFinding,           // "task {} has no finding {} from the {} review of {}"
        NoSuchSuggestion,        // "task {} has no suggestion {}"
        SuggestionsSettled,      // "task {} is in {}, so its suggestions are settled"
        SuggestionOpen,          // "suggestion {} on task {} hasn't been applied or discarded"
        CreatedTaskMovedOn,      // "task {} has moved on to {}; cancel it yourself if it's not wanted"
        SuggestionSettled,       // "suggestion {} on task {} has already been dealt with"
        NotMerging,              // "task {} isn't Merging: confirm its merge first"
        MergeStoppedAgain,       // "the merge stopped again after the agent had seen to it: {}"
        MainKeptMoving,          // "the main branch moved on each of the {} times the task was ..."
        NotReadyToMerge,         // "task {} isn't ready to merge: {}"
        UncommittedChanges,      // "task {}'s worktree has uncommitted changes"
        NoConflictedRebase,      // "task {} has no conflicted rebase in progress"
        MainCheckoutDirty,       // "{} is checked out in {}, which has uncommitted changes; ..."

        // ---- Worktree set-up.
        SetupWaitStopped,  // "stopped waiting for the setup in task {}'s worktree: Tolvane is stopping"

        // ---- Commits of an agent's work.
        FileTooLarge,    // "{} is {}, larger than the {} a committed file may be; ..."
        JobGrewTooMuch,  // "this run has added {} to the task's record, as much as one run may; ..."

        // ---- Variables.
        VariableTooLong,  // "the value of {} is {} bytes; a value may hold at most 32 KB"
    };

    // The errors of other parts that some cases carry whole.
    using Wrapped = std::variant<std::monostate, persistence::store::StoreError, models::TransitionError,
                                 models::PlanError, git::GitError, models::ServerError, models::DesignError,
                                 models::TaskEditError, models::SettingError>;

    Kind kind = Kind::Store;
    Wrapped wrapped = {};
    models::TaskId task = {};
    models::TaskStage stage = models::TaskStage::Backlog;
    std::uint64_t number = 0;  // a setting change, suggestion, step, position, finding or attempt count
    std::uint64_t count = 0;   // the next step, or the number of checks
    std::string value = {};    // the name, text, message, output, branch or address the sentence shows
    std::filesystem::path path = {};
    std::error_code os = {};
    models::Timestamp at = {};

    std::string text() const;

    // ---- Cases that carry another part's error.
    static EngineError store(persistence::store::StoreError error);
    static EngineError transition(models::TransitionError error);
    static EngineError plan(models::PlanError error);
    static EngineError git(git::GitError error);
    static EngineError server(models::ServerError error);
    static EngineError design(models::DesignError error);
    static EngineError task_edit(models::TaskEditError error);
    static EngineError setting_refused(std::string description, models::SettingError error);
    // A check list's refusal as its own case: NoSuchCheck, DuplicateCheck or BadFilePattern.
    static EngineError check_list(const models::CheckListError& error);

    // ---- Cases with a sentence of their own, in the order of `Kind`.
    static EngineError setting_change_moved(std::uint64_t number);
    static EngineError setting_change_unmarked(std::uint64_t number);
    static EngineError setting_change_settled(std::uint64_t number);
    static EngineError secret_value_missing(std::string name);
    static EngineError already_started(models::TaskId task);
    static EngineError agent_working(models::TaskId task);
    static EngineError not_removable(std::filesystem::path path);
    static EngineError services(std::string message);
    static EngineError setup_failed(models::TaskId task, std::string output);
    static EngineError not_a_program(std::string given);
    static EngineError not_a_host(std::string given);
    static EngineError not_a_variable(std::string given);
    static EngineError reserved_variable(std::string name);
    // The case of the variable's fault.
    static EngineError variable(models::VariableFault fault);
    static EngineError never_run(std::string program);
    static EngineError no_setup_command();
    static EngineError no_worktree(models::TaskId task);
    static EngineError duplicate_check(std::string name);
    static EngineError no_such_check(std::string name);
    // `position` counts from 1.
    static EngineError no_such_position(std::uint64_t position, std::uint64_t checks);
    static EngineError bad_file_pattern(std::string pattern);
    static EngineError project_folder(std::filesystem::path path, std::error_code os);
    static EngineError no_repository_name(std::string address);
    static EngineError no_such_branch(std::string branch, std::filesystem::path path);
    static EngineError already_a_project(std::string name, std::filesystem::path path);
    static EngineError foreign_dependency(models::TaskId task);
    static EngineError not_an_earlier_suggestion(std::uint64_t number);
    static EngineError agent_not_failed(models::TaskId task);
    static EngineError not_waiting_for_triage(models::TaskId task);
    static EngineError no_job_waiting(models::TaskId task);
    static EngineError not_triaged(models::TaskId task);
    static EngineError no_plan_to_restart(models::TaskId task);
    static EngineError nothing_to_restart(models::TaskId task, models::TaskStage stage);
    static EngineError agent_running(models::TaskId task);
    static EngineError question_open(models::TaskId task);
    static EngineError no_open_question(models::TaskId task);
    static EngineError blank(std::string what);
    static EngineError moved_on(models::TaskId task, models::TaskStage stage);
    static EngineError step_out_of_order(std::uint64_t given, std::uint64_t next);
    static EngineError no_feedback_in(models::TaskStage stage);
    static EngineError no_files_in(models::TaskStage stage);
    static EngineError no_such_file(std::string name);
    static EngineError not_a_file_name(std::string name);
    static EngineError step_without_commit(models::TaskId task, std::uint64_t step);
    // A file the agent's work would commit that is over the project's limit (`size` and `limit` in bytes).
    static EngineError file_too_large(std::string path, std::uint64_t size, std::uint64_t limit);
    static EngineError job_grew_too_much(std::uint64_t added);
    static EngineError not_being_triaged(models::TaskId task);
    static EngineError not_finished(models::TaskId task);
    static EngineError depends_on_itself(models::TaskId task);
    static EngineError empty_suggestion();
    static EngineError no_such_finding(models::TaskId task, std::uint64_t finding, std::string check,
                                       models::Timestamp review);
    static EngineError no_such_suggestion(models::TaskId task, std::uint64_t number);
    static EngineError suggestions_settled(models::TaskId task, models::TaskStage stage);
    static EngineError suggestion_open(models::TaskId task, std::uint64_t number);
    static EngineError created_task_moved_on(models::TaskId task, models::TaskStage stage);
    static EngineError suggestion_settled(models::TaskId task, std::uint64_t number);
    static EngineError not_merging(models::TaskId task);
    static EngineError merge_stopped_again(std::string message);
    static EngineError main_kept_moving(std::uint64_t attempts);
    static EngineError not_ready_to_merge(models::TaskId task, std::string reason);
    static EngineError uncommitted_changes(models::TaskId task);
    static EngineError no_conflicted_rebase(models::TaskId task);
    static EngineError main_checkout_dirty(std::string branch, std::filesystem::path path);

    // ---- Worktree set-up.
    static EngineError setup_wait_stopped(models::TaskId task);
};

// What every engine operation gives: its value, or the one error.
template <class T>
using Result = std::expected<T, EngineError>;

// The example domain of the host sentence.
inline constexpr std::string_view EXAMPLE_HOST = "example.com";

// ---- How the sentences show their values; shared with the operations' own texts.

// A path as written, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);
// The system's message and, for an operating-system error, " (os error N)".
std::string os_error_text(const std::error_code& error);
// "2025-03-01 09:30:00 UTC", the fraction of a second only when it is not zero.
std::string time_text(models::Timestamp time);

// The user's sentence for a run whose work a file too large to commit held back (a `FileTooLarge`
// error, whose own text is the agent's): the file, its size and the limit.
std::string work_held_back(const EngineError& too_large);

}  // namespace tolvane::engine

template <>
struct fmt::formatter<tolvane::engine::EngineError> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tolvane::engine::EngineError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
