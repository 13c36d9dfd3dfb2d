/*
 * Builds the engine's errors and turns them into the sentences people and agents read. A factory
 * fills in a kind and the few shared fields that kind needs, and text() later switches on the kind
 * and reads the same fields back. A field's meaning changes with the kind: `count` is a size limit
 * in one, a step number in another. A factory and its case in text() therefore have to change
 * together. An error from another layer travels whole in `wrapped`, and its own text() supplies
 * the words.
 */
#include "engine/engine_error.hpp"

#include <fmt/format.h>

#include "models/check.hpp"
#include "models/quoted.hpp"
#include "models/text.hpp"

namespace tolvane::engine {

using models::quote;

namespace {

// Bytes as people read them: "1.0 GiB", "50 MiB", "900 KiB", "12 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024, MIB = KIB * 1024, GIB = MIB * 1024;
    // An exact multiple of the unit prints without a decimal and anything else with one: 1 GiB
    // gives "1 GiB", one byte more gives "1.0 GiB", and 1536 bytes give "1.5 KiB".
    auto whole_or_one = [](std::uint64_t value, std::uint64_t unit, std::string_view name) {
        if (value % unit == 0) return fmt::format("{} {}", value / unit, name);
        return fmt::format("{:.1f} {}", static_cast<double>(value) / static_cast<double>(unit), name);
    };
    // The largest unit is tested first, since a size of a GiB would pass the smaller tests too.
    // Below 1024 the plain count is printed, so 1023 gives "1023 bytes" and 0 gives "0 bytes".
    if (bytes >= GIB) return whole_or_one(bytes, GIB, "GiB");
    if (bytes >= MIB) return whole_or_one(bytes, MIB, "MiB");
    if (bytes >= KIB) return whole_or_one(bytes, KIB, "KiB");
    return fmt::format("{} bytes", bytes);
}

// The base of the other helpers: all fields but the kind keep their defaults, and the factories
// then set what the kind's message reads.
EngineError of(EngineError::Kind kind) {
    EngineError error;
    error.kind = kind;
    return error;
}

// For messages that name a task. Factories that need more, such as a number or a reason, add it to
// what this returns.
EngineError about(EngineError::Kind kind, models::TaskId task) {
    EngineError error = of(kind);
    error.task = task;
    return error;
}

// For messages that also say which stage the task is in.
EngineError about(EngineError::Kind kind, models::TaskId task, models::TaskStage stage) {
    EngineError error = about(kind, task);
    error.stage = stage;
    return error;
}

// `number` is a position, a step, a count of attempts or a byte size, depending on the kind.
EngineError numbered(EngineError::Kind kind, std::uint64_t number) {
    EngineError error = of(kind);
    error.number = number;
    return error;
}

// `value` holds the text the message is about: a name, a pattern, a path or, for some kinds, a
// whole message.
EngineError valued(EngineError::Kind kind, std::string value) {
    EngineError error = of(kind);
    error.value = std::move(value);
    return error;
}

// The kind must match the type held in `wrapped`, because text() picks the type to look for by the
// kind alone.
EngineError wrapping(EngineError::Kind kind, EngineError::Wrapped wrapped) {
    EngineError error = of(kind);
    error.wrapped = std::move(wrapped);
    return error;
}

// Gives an empty text when `wrapped` holds another type than T, so a kind paired with the wrong
// error shows as a blank message, not as an exception.
template <class T>
std::string wrapped_text(const EngineError::Wrapped& wrapped) {
    if (auto* error = std::get_if<T>(&wrapped)) return error->text();
    return {};
}

}  // namespace

// A file name on a POSIX system may hold bytes that aren't UTF-8, so the path passes through
// valid_utf8 before it goes into a message.
std::string path_text(const std::filesystem::path& path) {
    return models::valid_utf8(path.native());
}

// The number is added only for the two standard categories, whose values are the system's error
// numbers, as in "No such file or directory (os error 2)". Another category numbers its errors its
// own way, so only its message is given.
std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return fmt::format("{} (os error {})", error.message(), error.value());
    return error.message();
}

std::string time_text(models::Timestamp time) {
    // format_timestamp gives "2025-03-01T09:30:00.5Z"-like texts with the fraction only when needed.
    std::string text = models::format_timestamp(time);
    // With the steps below, "2025-03-01T09:30:00.5Z" becomes "2025-03-01 09:30:00.5 UTC". A text
    // without a "T" or a final "Z" is left as it is apart from the added " UTC".
    if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    return text + " UTC";
}

// Takes an error made by file_too_large() and reads its fields directly, without checking the
// kind: `value` is the file, `number` its size and `count` the limit. A size of 62914560 with a
// limit of 52428800 reads "is 60 MiB, larger than the 50 MiB". This wording tells of work held
// back, where text() tells the reader how to go on.
std::string work_held_back(const EngineError& too_large) {
    return fmt::format(
        "the agent's work wasn't committed: {} is {}, larger than the {} a committed file may be (the "
        "limit is in the project's settings)",
        too_large.value, size_text(too_large.number), size_text(too_large.count));
}

// Each case may read only the fields its factory sets; any other field still has its default, and
// the sentence would come out with a blank or a zero in it.
std::string EngineError::text() const {
    // Worked out for every kind, also those about no task, so short_form() has to accept a default
    // task id.
    const std::string task_id = task.short_form();
    switch (kind) {
        // The type named in a wrapping case must be the one its factory stores. With a different
        // one wrapped_text() returns an empty text.
        case Kind::Store:
            return wrapped_text<persistence::store::StoreError>(wrapped);
        case Kind::Transition:
            return wrapped_text<models::TransitionError>(wrapped);
        case Kind::Plan:
            return wrapped_text<models::PlanError>(wrapped);
        case Kind::SettingChangeMoved:
            return fmt::format("setting change {} has to change the same setting it did", number);
        case Kind::SettingChangeUnmarked:
            return fmt::format(
                "the user didn't mark setting change {}; to ask for it, give it in `changes` with "
                "`needs_approval`",
                number);
        case Kind::SettingChangeSettled:
            return fmt::format("setting change {} is applied or skipped already", number);
        case Kind::SecretValueMissing:
            return fmt::format("give the secret {}'s value first", value);
        case Kind::AlreadyStarted:
            return fmt::format("the project was started already, with task {}", task_id);
        // agent_working() leaves `value` empty, so the short id is shown unless the caller sets
        // the title on the error afterwards.
        case Kind::AgentWorking:
            // Named by its title when the caller gave it (`value`), which the user knows it by.
            return fmt::format("an agent is working on task {} now; stop it, or wait for it, first",
                               value.empty() ? task_id : models::quote(value));
        case Kind::NotRemovable:
            return fmt::format("{} isn't a checkout Tolvane will delete", path_text(path));
        // Uses two fields: `value` describes the change that was asked for, and the wrapped
        // setting error gives the reason after the colon.
        case Kind::SettingRefused:
            return fmt::format("{} can't be made: {}", value, wrapped_text<models::SettingError>(wrapped));
        case Kind::Git:
            return wrapped_text<git::GitError>(wrapped);
        case Kind::Server:
            return wrapped_text<models::ServerError>(wrapped);
        case Kind::Design:
            return wrapped_text<models::DesignError>(wrapped);
        // The message arrives complete from the caller and is passed on unchanged.
        case Kind::Services:
            return value;
        // `value` is the command's output. It starts on a line of its own because it can run over
        // many lines.
        case Kind::SetupFailed:
            return fmt::format("the project's setup command failed in task {}'s worktree:\n{}", task_id,
                               value);
        case Kind::NotAProgram:
            return fmt::format("{} isn't a program's name; give just the name, such as cargo", value);
        case Kind::NotAHost:
            return fmt::format(
                "{} isn't a host's name; give one such as {}, *.{} for its subdomains, or localhost:5432 "
                "for a port on this machine",
                value, EXAMPLE_HOST, EXAMPLE_HOST);
        // This kind and the two after it rebuild the VariableFault they came from, so the wording
        // stays with the model and is the same wherever the fault is reported.
        // EngineError::variable() does the opposite conversion.
        case Kind::NotAVariable:
            return models::VariableFault{models::VariableFault::Kind::NotAName, value}.text();
        case Kind::ReservedVariable:
            return models::VariableFault{models::VariableFault::Kind::SetByTolvane, value}.text();
        // `number` carries the fault's size, which only this one of the variable kinds needs.
        case Kind::VariableTooLong:
            return models::VariableFault{models::VariableFault::Kind::TooLong, value, number}.text();
        case Kind::NeverRun:
            return fmt::format("agents never run {}", value);
        case Kind::NoSetupCommand:
            return "the project has no setup command; set one in its settings first";
        case Kind::NoWorktree:
            return fmt::format("task {} has no worktree; it gets one when it starts building", task_id);
        case Kind::DuplicateCheck:
            return fmt::format("a check named {} already exists", quote(value));
        case Kind::NoSuchCheck:
            return fmt::format("no check named {}", quote(value));
        // `number` is the position asked for and `count` how many checks there are:
        // no_such_position(7, 3) gives "there's no position 7; there are 3 checks".
        case Kind::NoSuchPosition:
            return fmt::format("there's no position {}; there are {} checks", number, count);
        case Kind::BadFilePattern:
            return fmt::format("file pattern {} must be relative and stay inside the worktree", quote(value));
        // The one case that reads `os`, the system's own reason for refusing the folder.
        case Kind::ProjectFolder:
            return fmt::format("cannot use {} as a project: {}", path_text(path), os_error_text(os));
        case Kind::NoRepositoryName:
            return fmt::format("cannot tell the repository's name from {}", quote(value));
        case Kind::NoSuchBranch:
            return fmt::format("{} has no branch {} to use as the main branch", path_text(path),
                               quote(value));
        case Kind::AlreadyAProject:
            return fmt::format("project {} already uses {}", quote(value), path_text(path));
        case Kind::TaskEdit:
            return wrapped_text<models::TaskEditError>(wrapped);
        // The task named here is the dependency, not the task that was being given it.
        case Kind::ForeignDependency:
            return fmt::format("dependency {} is not a task in this project", task_id);
        case Kind::NotAnEarlierSuggestion:
            return fmt::format("suggestion {} isn't an earlier new task of this triage to wait for", number);
        case Kind::AgentNotFailed:
            return fmt::format("the agent hasn't failed on task {} in its current stage", task_id);
        case Kind::NotWaitingForTriage:
            return fmt::format("task {} isn't waiting for triage", task_id);
        case Kind::NoJobWaiting:
            return fmt::format("task {} has no job waiting for an agent", task_id);
        case Kind::NotTriaged:
            return fmt::format("task {} hasn't been triaged yet, so there's no triage to start over",
                               task_id);
        case Kind::NoPlanToRestart:
            return fmt::format("task {} has no plan yet, so there's no planning to start over", task_id);
        // Stages go straight into the format string here and in later cases, so TaskStage needs an
        // fmt formatter in scope.
        case Kind::NothingToRestart:
            return fmt::format("task {} is in {}, so there's nothing to start over", task_id, stage);
        case Kind::AgentRunning:
            return fmt::format("the agent is working on task {}; wait for its run to end", task_id);
        case Kind::QuestionOpen:
            return fmt::format("task {} already has a question waiting for an answer", task_id);
        case Kind::NoOpenQuestion:
            return fmt::format("task {} has no question waiting for an answer", task_id);
        // `value` is the noun for what was left empty and follows "the", so "title" gives "the
        // title can't be blank".
        case Kind::Blank:
            return fmt::format("the {} can't be blank", value);
        case Kind::MovedOn:
            return fmt::format("task {} has moved on to {}", task_id, stage);
        // `count` is the step that is next, not a total: step_out_of_order(4, 2) gives "step 4
        // isn't next; step 2 is, and steps are completed in order".
        case Kind::StepOutOfOrder:
            return fmt::format("step {} isn't next; step {} is, and steps are completed in order", number,
                               count);
        case Kind::NoFeedbackIn:
            return fmt::format("feedback steers triage, planning and building; the task is in {}", stage);
        case Kind::NoFilesIn:
            return fmt::format(
                "files are attached in triage and planning, and while building only with an answer to the "
                "agent's question; the task is in {}",
                stage);
        case Kind::NoSuchFile:
            return fmt::format("no file {} is attached to the task", quote(value));
        case Kind::NotAFileName:
            return fmt::format("{} isn't a file name: give a plain name, without directories", quote(value));
        case Kind::StepWithoutCommit:
            return fmt::format("step {} of task {} had no changes to commit", number, task_id);
        case Kind::NotBeingTriaged:
            return fmt::format("only triage suggests changes, and task {} isn't being triaged", task_id);
        case Kind::NotFinished:
            return fmt::format("task {} isn't finished, so it doesn't cover this one yet", task_id);
        case Kind::DependsOnItself:
            return fmt::format("task {} would end up depending on itself", task_id);
        case Kind::EmptySuggestion:
            return "the suggestion doesn't change anything";
        // A finding is identified by four things together: the task, the check's name in `value`,
        // the time of its review in `at`, and its number within that review.
        case Kind::NoSuchFinding:
            return fmt::format("task {} has no finding {} from the {} review of {}", task_id, number,
                               quote(value), time_text(at));
        case Kind::NoSuchSuggestion:
            return fmt::format("task {} has no suggestion {}", task_id, number);
        case Kind::SuggestionsSettled:
            return fmt::format("task {} is in {}, so its suggestions are settled", task_id, stage);
        case Kind::SuggestionOpen:
            return fmt::format("suggestion {} on task {} hasn't been applied or discarded", number, task_id);
        // The task named is the one that was created, and its stage shows how far it has got.
        case Kind::CreatedTaskMovedOn:
            return fmt::format("task {} has moved on to {}; cancel it yourself if it's not wanted", task_id,
                               stage);
        case Kind::SuggestionSettled:
            return fmt::format("suggestion {} on task {} has already been dealt with", number, task_id);
        case Kind::NotMerging:
            return fmt::format("task {} isn't Merging: confirm its merge first", task_id);
        case Kind::MergeStoppedAgain:
            return fmt::format("the merge stopped again after the agent had seen to it: {}", value);
        case Kind::MainKeptMoving:
            // `number` is how many times the rebase and checks were tried before giving up.
            return fmt::format(
                "the main branch moved on each of the {} times the task was rebased and checked; merge it "
                "again once it's quieter",
                number);
        case Kind::NotReadyToMerge:
            return fmt::format("task {} isn't ready to merge: {}", task_id, value);
        case Kind::UncommittedChanges:
            return fmt::format("task {}'s worktree has uncommitted changes", task_id);
        case Kind::NoConflictedRebase:
            return fmt::format("task {} has no conflicted rebase in progress", task_id);
        case Kind::MainCheckoutDirty:
            // `value` is the branch and `path` the checkout that has it, which tells the user
            // where to commit or stash.
            return fmt::format(
                "{} is checked out in {}, which has uncommitted changes; commit or stash them, then merge "
                "again",
                value, path_text(path));

        // ---- Worktree set-up.
        case Kind::SetupWaitStopped:
            return fmt::format("stopped waiting for the setup in task {}'s worktree: Tolvane is stopping",
                               task.short_form());

        // The same three fields that work_held_back() reads; a change to what file_too_large()
        // stores affects both.
        case Kind::FileTooLarge:
            return fmt::format(
                "{} is {}, larger than the {} a committed file may be, so nothing was committed; delete it "
                "or keep it out of the repository (in .gitignore), then go on (the user can raise the "
                "limit in the project's settings)",
                value, size_text(number), size_text(count));
        case Kind::JobGrewTooMuch:
            // `number` is the amount this run has added, in bytes, shown through size_text().
            return fmt::format(
                "this run has added {} to the task's record, as much as one run may; nothing more is kept, "
                "so "
                "finish with what is there",
                size_text(number));
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case. A kind
    // without one ends here with an empty message.
    return {};
}

// `added` is in bytes, as text() prints it with size_text().
EngineError EngineError::job_grew_too_much(std::uint64_t added) {
    EngineError error = of(Kind::JobGrewTooMuch);
    error.number = added;
    return error;
}

// Both sizes are in bytes and of the same type, so swapping them would compile and give a message
// that contradicts itself.
EngineError EngineError::file_too_large(std::string path, std::uint64_t size, std::uint64_t limit) {
    EngineError error = valued(Kind::FileTooLarge, std::move(path));
    error.number = size;
    error.count = limit;
    return error;
}

// ---- Wrapping cases.

EngineError EngineError::store(persistence::store::StoreError error) {
    // This factory and those after it pair one kind with one error type. Each takes its error by
    // value and moves it into `wrapped`, so a caller done with its own copy can move it in. They
    // also serve as the converter handed to TRY_AS, as with EngineError::git when a worktree is
    // removed.
    return wrapping(Kind::Store, std::move(error));
}
EngineError EngineError::transition(models::TransitionError error) {
    return wrapping(Kind::Transition, std::move(error));
}
EngineError EngineError::plan(models::PlanError error) {
    return wrapping(Kind::Plan, std::move(error));
}
EngineError EngineError::git(git::GitError error) {
    return wrapping(Kind::Git, std::move(error));
}
EngineError EngineError::server(models::ServerError error) {
    return wrapping(Kind::Server, std::move(error));
}
EngineError EngineError::design(models::DesignError error) {
    return wrapping(Kind::Design, std::move(error));
}
EngineError EngineError::task_edit(models::TaskEditError error) {
    return wrapping(Kind::TaskEdit, std::move(error));
}
// The description becomes the start of the sentence, before "can't be made", so it has to read as
// its subject.
EngineError EngineError::setting_refused(std::string description, models::SettingError error) {
    EngineError out = wrapping(Kind::SettingRefused, std::move(error));
    out.value = std::move(description);
    return out;
}
// Translates a check list's error into the engine's own kinds instead of wrapping it. `subject` is
// the check's name in the first two cases and the file pattern in the third.
EngineError EngineError::check_list(const models::CheckListError& error) {
    switch (error.kind) {
        case models::CheckListError::Kind::NotFound:
            return no_such_check(error.subject);
        case models::CheckListError::Kind::NameTaken:
            return duplicate_check(error.subject);
        case models::CheckListError::Kind::PatternOutside:
            return bad_file_pattern(error.subject);
    }
    // Reached only for a kind outside the three above; the function must still return something,
    // and it reports the subject as a check that wasn't found.
    return no_such_check(error.subject);
}

// ---- Cases of their own.

EngineError EngineError::setting_change_moved(std::uint64_t number) {
    // The number is the one the message shows, so it must be counted the way the reader sees the
    // setting changes.
    return numbered(Kind::SettingChangeMoved, number);
}
EngineError EngineError::setting_change_unmarked(std::uint64_t number) {
    return numbered(Kind::SettingChangeUnmarked, number);
}
EngineError EngineError::setting_change_settled(std::uint64_t number) {
    return numbered(Kind::SettingChangeSettled, number);
}
// Takes the secret's name, never its value: the text ends up in a message.
EngineError EngineError::secret_value_missing(std::string name) {
    return valued(Kind::SecretValueMissing, std::move(name));
}
EngineError EngineError::already_started(models::TaskId task) {
    return about(Kind::AlreadyStarted, task);
}
// Sets no title. A caller that knows it puts it in `value`, and text() then shows it quoted in
// place of the id.
EngineError EngineError::agent_working(models::TaskId task) {
    return about(Kind::AgentWorking, task);
}
EngineError EngineError::not_removable(std::filesystem::path path) {
    EngineError error = of(Kind::NotRemovable);
    error.path = std::move(path);
    return error;
}
EngineError EngineError::services(std::string message) {
    return valued(Kind::Services, std::move(message));
}
// The output is kept whole here and in text(), so any shortening has to happen before the call.
EngineError EngineError::setup_failed(models::TaskId task, std::string output) {
    EngineError error = about(Kind::SetupFailed, task);
    error.value = std::move(output);
    return error;
}
EngineError EngineError::not_a_program(std::string given) {
    return valued(Kind::NotAProgram, std::move(given));
}
EngineError EngineError::not_a_host(std::string given) {
    return valued(Kind::NotAHost, std::move(given));
}
EngineError EngineError::not_a_variable(std::string given) {
    return valued(Kind::NotAVariable, std::move(given));
}
EngineError EngineError::reserved_variable(std::string name) {
    return valued(Kind::ReservedVariable, std::move(name));
}
// Spreads one model fault over three engine kinds, so callers can tell them apart by `kind`. The
// fault is taken by value and its name moved out.
EngineError EngineError::variable(models::VariableFault fault) {
    switch (fault.kind) {
        case models::VariableFault::Kind::NotAName:
            return not_a_variable(std::move(fault.name));
        case models::VariableFault::Kind::SetByTolvane:
            return reserved_variable(std::move(fault.name));
        case models::VariableFault::Kind::TooLong:
            // Leaves the switch instead of returning, because this fault needs its size stored
            // next to its name.
            break;
    }
    EngineError error = valued(Kind::VariableTooLong, std::move(fault.name));
    error.number = fault.size;
    return error;
}
EngineError EngineError::never_run(std::string program) {
    return valued(Kind::NeverRun, std::move(program));
}
EngineError EngineError::no_setup_command() {
    return of(Kind::NoSetupCommand);
}
EngineError EngineError::no_worktree(models::TaskId task) {
    return about(Kind::NoWorktree, task);
}
EngineError EngineError::duplicate_check(std::string name) {
    return valued(Kind::DuplicateCheck, std::move(name));
}
EngineError EngineError::no_such_check(std::string name) {
    return valued(Kind::NoSuchCheck, std::move(name));
}
// `position` is reported exactly as given, and `checks` is the length of the list it was meant
// for.
EngineError EngineError::no_such_position(std::uint64_t position, std::uint64_t checks) {
    EngineError error = numbered(Kind::NoSuchPosition, position);
    error.count = checks;
    return error;
}
EngineError EngineError::bad_file_pattern(std::string pattern) {
    return valued(Kind::BadFilePattern, std::move(pattern));
}
// The error code is stored rather than its text, and only text() turns it into words, through
// os_error_text().
EngineError EngineError::project_folder(std::filesystem::path path, std::error_code os) {
    EngineError error = of(Kind::ProjectFolder);
    error.path = std::move(path);
    error.os = os;
    return error;
}
EngineError EngineError::no_repository_name(std::string address) {
    return valued(Kind::NoRepositoryName, std::move(address));
}
// The path is that of the repository in which the branch was looked for.
EngineError EngineError::no_such_branch(std::string branch, std::filesystem::path path) {
    EngineError error = valued(Kind::NoSuchBranch, std::move(branch));
    error.path = std::move(path);
    return error;
}
// `name` is the existing project's name, not that of the one being added.
EngineError EngineError::already_a_project(std::string name, std::filesystem::path path) {
    EngineError error = valued(Kind::AlreadyAProject, std::move(name));
    error.path = std::move(path);
    return error;
}
EngineError EngineError::foreign_dependency(models::TaskId task) {
    return about(Kind::ForeignDependency, task);
}
EngineError EngineError::not_an_earlier_suggestion(std::uint64_t number) {
    return numbered(Kind::NotAnEarlierSuggestion, number);
}
EngineError EngineError::agent_not_failed(models::TaskId task) {
    return about(Kind::AgentNotFailed, task);
}
EngineError EngineError::not_waiting_for_triage(models::TaskId task) {
    return about(Kind::NotWaitingForTriage, task);
}
EngineError EngineError::no_job_waiting(models::TaskId task) {
    return about(Kind::NoJobWaiting, task);
}
EngineError EngineError::not_triaged(models::TaskId task) {
    return about(Kind::NotTriaged, task);
}
EngineError EngineError::no_plan_to_restart(models::TaskId task) {
    return about(Kind::NoPlanToRestart, task);
}
EngineError EngineError::nothing_to_restart(models::TaskId task, models::TaskStage stage) {
    return about(Kind::NothingToRestart, task, stage);
}
EngineError EngineError::agent_running(models::TaskId task) {
    return about(Kind::AgentRunning, task);
}
EngineError EngineError::question_open(models::TaskId task) {
    return about(Kind::QuestionOpen, task);
}
EngineError EngineError::no_open_question(models::TaskId task) {
    return about(Kind::NoOpenQuestion, task);
}
EngineError EngineError::blank(std::string what) {
    return valued(Kind::Blank, std::move(what));
}
EngineError EngineError::moved_on(models::TaskId task, models::TaskStage stage) {
    return about(Kind::MovedOn, task, stage);
}
// The given step goes in `number` and the expected one in `count`; swapped, the message would
// point the agent at the wrong step.
EngineError EngineError::step_out_of_order(std::uint64_t given, std::uint64_t next) {
    EngineError error = numbered(Kind::StepOutOfOrder, given);
    error.count = next;
    return error;
}
// Sets a stage but no task, which is why it starts from of() and not from about(). The same goes
// for no_files_in().
EngineError EngineError::no_feedback_in(models::TaskStage stage) {
    EngineError error = of(Kind::NoFeedbackIn);
    error.stage = stage;
    return error;
}
EngineError EngineError::no_files_in(models::TaskStage stage) {
    EngineError error = of(Kind::NoFilesIn);
    error.stage = stage;
    return error;
}
EngineError EngineError::no_such_file(std::string name) {
    return valued(Kind::NoSuchFile, std::move(name));
}
EngineError EngineError::not_a_file_name(std::string name) {
    return valued(Kind::NotAFileName, std::move(name));
}
EngineError EngineError::step_without_commit(models::TaskId task, std::uint64_t step) {
    EngineError error = about(Kind::StepWithoutCommit, task);
    error.number = step;
    return error;
}
EngineError EngineError::not_being_triaged(models::TaskId task) {
    return about(Kind::NotBeingTriaged, task);
}
EngineError EngineError::not_finished(models::TaskId task) {
    return about(Kind::NotFinished, task);
}
EngineError EngineError::depends_on_itself(models::TaskId task) {
    return about(Kind::DependsOnItself, task);
}
EngineError EngineError::empty_suggestion() {
    return of(Kind::EmptySuggestion);
}
// `check` is the name of the check whose review is meant, and `review` the time of that review,
// which the message shows in UTC.
EngineError EngineError::no_such_finding(models::TaskId task, std::uint64_t finding, std::string check,
                                         models::Timestamp review) {
    EngineError error = about(Kind::NoSuchFinding, task);
    error.number = finding;
    error.value = std::move(check);
    error.at = review;
    return error;
}
EngineError EngineError::no_such_suggestion(models::TaskId task, std::uint64_t number) {
    EngineError error = about(Kind::NoSuchSuggestion, task);
    error.number = number;
    return error;
}
EngineError EngineError::suggestions_settled(models::TaskId task, models::TaskStage stage) {
    return about(Kind::SuggestionsSettled, task, stage);
}
EngineError EngineError::suggestion_open(models::TaskId task, std::uint64_t number) {
    EngineError error = about(Kind::SuggestionOpen, task);
    error.number = number;
    return error;
}
EngineError EngineError::created_task_moved_on(models::TaskId task, models::TaskStage stage) {
    return about(Kind::CreatedTaskMovedOn, task, stage);
}
EngineError EngineError::suggestion_settled(models::TaskId task, std::uint64_t number) {
    EngineError error = about(Kind::SuggestionSettled, task);
    error.number = number;
    return error;
}
EngineError EngineError::not_merging(models::TaskId task) {
    return about(Kind::NotMerging, task);
}
EngineError EngineError::merge_stopped_again(std::string message) {
    return valued(Kind::MergeStoppedAgain, std::move(message));
}
EngineError EngineError::main_kept_moving(std::uint64_t attempts) {
    return numbered(Kind::MainKeptMoving, attempts);
}
// The reason follows a colon at the end of the message, so it can be a clause without a capital or
// a full stop.
EngineError EngineError::not_ready_to_merge(models::TaskId task, std::string reason) {
    EngineError error = about(Kind::NotReadyToMerge, task);
    error.value = std::move(reason);
    return error;
}
EngineError EngineError::uncommitted_changes(models::TaskId task) {
    return about(Kind::UncommittedChanges, task);
}
EngineError EngineError::no_conflicted_rebase(models::TaskId task) {
    return about(Kind::NoConflictedRebase, task);
}
// Takes the branch first and the checkout's path second; text() prints them in that order.
EngineError EngineError::main_checkout_dirty(std::string branch, std::filesystem::path path) {
    EngineError error = valued(Kind::MainCheckoutDirty, std::move(branch));
    error.path = std::move(path);
    return error;
}

// ---- Worktree set-up.

EngineError EngineError::setup_wait_stopped(models::TaskId task) {
    return about(Kind::SetupWaitStopped, task);
}

// These pin four kinds to their places in the enum. Adding or removing a kind before one of them
// moves its number and stops the build: one more before Git would make it 12. A kind added after
// MainCheckoutDirty passes unnoticed, as does a swap between two kinds that aren't pinned.
static_assert(static_cast<int>(EngineError::Kind::Git) == 11);
static_assert(static_cast<int>(EngineError::Kind::TaskEdit) == 31);
static_assert(static_cast<int>(EngineError::Kind::NoFilesIn) == 47);
static_assert(static_cast<int>(EngineError::Kind::MainCheckoutDirty) == 67);

}  // namespace tolvane::engine
