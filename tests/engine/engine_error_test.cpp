#include "engine/engine_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "models/check.hpp"

namespace {

using tolvane::engine::EngineError;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;
using tolvane::models::Timestamp;
using namespace std::chrono_literals;

const TaskId task = TaskId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35").value();
const Timestamp review = Timestamp(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 9h + 30min);

TEST(EngineError, EachCaseShowsItsSentence) {
    struct Case {
        EngineError error;
        std::string text;
    } cases[] = {
        {EngineError::store(tolvane::persistence::store::StoreError::task_not_found(task)),
         "task 3f2a9c10 not found"},
        {EngineError::setting_change_unmarked(2),
         "the user didn't mark setting change 2; to ask for it, give it in `changes` with `needs_approval`"},
        {EngineError::secret_value_missing("API_KEY"), "give the secret API_KEY's value first"},
        {EngineError::agent_working(task),
         "an agent is working on task 3f2a9c10 now; stop it, or wait for it, first"},
        {EngineError::not_removable("/Users"), "/Users isn't a checkout Tolvane will delete"},
        {EngineError::services("port 5432 is taken"), "port 5432 is taken"},
        {EngineError::setup_failed(task, "npm ERR!\nmissing"),
         "the project's setup command failed in task 3f2a9c10's worktree:\nnpm ERR!\nmissing"},
        {EngineError::not_a_host("a b"),
         "a b isn't a host's name; give one such as example.com, *.example.com for its subdomains, or "
         "localhost:5432 for a port on this machine"},
        {EngineError::not_a_variable("1X=2"),
         "1X=2 isn't an environment variable; give one as NAME=value, the name letters, digits and _"},
        {EngineError::reserved_variable("PORT"), "Tolvane sets PORT itself"},
        {EngineError::no_such_check("say \"hi\"\\"), R"(no check named "say \"hi\"\\")"},
        {EngineError::no_such_position(4, 3), "there's no position 4; there are 3 checks"},
        {EngineError::project_folder("/nowhere/x", std::error_code(ENOENT, std::system_category())),
         "cannot use /nowhere/x as a project: No such file or directory (os error 2)"},
        {EngineError::no_repository_name("server:"), R"(cannot tell the repository's name from "server:")"},
        {EngineError::no_such_branch("trunk", "/home/me/shop"),
         R"(/home/me/shop has no branch "trunk" to use as the main branch)"},
        {EngineError::already_a_project("shop", "/home/me/shop"),
         R"(project "shop" already uses /home/me/shop)"},
        {EngineError::nothing_to_restart(task, TaskStage::Done),
         "task 3f2a9c10 is in Done, so there's nothing to start over"},
        {EngineError::blank("title"), "the title can't be blank"},
        {EngineError::moved_on(task, TaskStage::Building), "task 3f2a9c10 has moved on to Building"},
        {EngineError::step_out_of_order(3, 2),
         "step 3 isn't next; step 2 is, and steps are completed in order"},
        {EngineError::no_files_in(TaskStage::Merging),
         "files are attached in triage and planning, and while building only with an answer to the agent's "
         "question; the task is in Merging"},
        {EngineError::no_such_file("shot.png "), R"(no file "shot.png " is attached to the task)"},
        {EngineError::not_a_file_name("../x.png"),
         R"("../x.png" isn't a file name: give a plain name, without directories)"},
        {EngineError::step_without_commit(task, 3), "step 3 of task 3f2a9c10 had no changes to commit"},
        {EngineError::no_such_finding(task, 2, "security", review),
         R"(task 3f2a9c10 has no finding 2 from the "security" review of 2025-03-01 09:30:00 UTC)"},
        {EngineError::no_such_finding(task, 1, "ux", review + 500ms),
         R"(task 3f2a9c10 has no finding 1 from the "ux" review of 2025-03-01 09:30:00.500 UTC)"},
        {EngineError::suggestion_open(task, 4),
         "suggestion 4 on task 3f2a9c10 hasn't been applied or discarded"},
        {EngineError::suggestion_settled(task, 1),
         "suggestion 1 on task 3f2a9c10 has already been dealt with"},
        {EngineError::not_merging(task), "task 3f2a9c10 isn't Merging: confirm its merge first"},
        {EngineError::main_kept_moving(3),
         "the main branch moved on each of the 3 times the task was rebased and checked; merge it again once "
         "it's quieter"},
        {EngineError::main_checkout_dirty("main", "/home/me/shop"),
         "main is checked out in /home/me/shop, which has uncommitted changes; commit or stash them, then "
         "merge "
         "again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(EngineError, WrappedErrorsKeepTheirOwnText) {
    tolvane::git::GitError git =
        tolvane::git::GitError::failed("rev-parse", "rev-parse --git-dir", "/tmp/x", "not a git repository");
    tolvane::models::ServerError server{tolvane::models::ServerError::Kind::NoName};
    EXPECT_EQ(EngineError::git(git).text(), git.text());
    EXPECT_EQ(EngineError::server(server).text(), "a server needs a name");
    EXPECT_EQ(EngineError::task_edit({tolvane::models::TaskEditError::Kind::BlankTitle}).text(),
              "the title can't be blank");
    EXPECT_EQ(EngineError::check_list(tolvane::models::missing_check("lint")).kind,
              EngineError::Kind::NoSuchCheck);
}

TEST(EngineError, PathsThatAreNotUtf8ShowAReplacementCharacter) {
    EXPECT_EQ(EngineError::not_removable(std::filesystem::path("/home/caf\xe9")).text(),
              "/home/caf\xEF\xBF\xBD isn't a checkout Tolvane will delete");
}

}  // namespace
