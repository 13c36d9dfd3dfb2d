/*
 * Tests the editing of ordered lists whose entries are found by name: checks and servers, plus the
 * single setup command. Moving and adding are first tried on plain vectors, then the same kinds of
 * edit go through the engine, which also has to store them. The Lists fixture gives each test a
 * project with the checks lint, test and docs, in that order. Successive edits are given later
 * times, so a stored updated_at tells which of them was saved last.
 */
#include "engine/lists.hpp"

#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "models/quoted.hpp"

namespace {

using tolvane::engine::EngineError;
using tolvane::engine::Result;
using tolvane::models::CheckDefinition;
using tolvane::models::CheckKind;
using tolvane::models::CheckResult;
using tolvane::models::Project;
using tolvane::models::ServerDefinition;
using tolvane::models::Task;
using tolvane::testing::at;
using namespace std::chrono_literals;

// The command is the same for each check, since these tests tell checks apart by name and id.
CheckDefinition command(std::string name) {
    return CheckDefinition::make(std::move(name), CheckKind::Command{"make"});
}
CheckDefinition file(std::string name, std::string pattern) {
    return CheckDefinition::make(std::move(name), CheckKind::File{std::move(pattern)});
}

std::vector<std::string> names(const std::vector<CheckDefinition>& checks) {
    std::vector<std::string> out;
    for (const auto& check : checks) out.push_back(check.name);
    return out;
}

// With both the position and the name wrong, as in "nope" to 3, the refusal speaks of the
// position. Moving "test" to 1, where it already is, succeeds and changes nothing.
TEST(MoveCheck, PositionIsJudgedBeforeTheName) {
    struct Case {
        const char* name;
        // Counted from 0 and meant as the index after the move: lint to 2 gives test, docs, lint.
        // Messages count from 1, so with three checks a 3 is refused as position 4.
        std::size_t to;
        std::vector<std::string> after;  // empty: refused
        std::string refusal;
    } cases[] = {
        {"lint", 2, {"test", "docs", "lint"}, ""},
        {"docs", 0, {"docs", "lint", "test"}, ""},
        {"test", 1, {"lint", "test", "docs"}, ""},
        {"lint", 3, {}, "there's no position 4; there are 3 checks"},
        {"nope", 3, {}, "there's no position 4; there are 3 checks"},
        {"nope", 1, {}, "no check named \"nope\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(c.to));
        std::vector<CheckDefinition> checks{command("lint"), command("test"), command("docs")};
        auto moved = tolvane::engine::move_check(checks, c.name, c.to);
        // An empty list can stand for a refusal because a move never removes an entry, so no
        // accepted case could expect one.
        if (c.after.empty()) {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error().text(), c.refusal);
            // The vector is edited in place, so a refusal must come before the entry is taken out.
            EXPECT_EQ(names(checks), (std::vector<std::string>{"lint", "test", "docs"}));
        } else {
            ASSERT_TRUE(moved) << moved.error().text();
            EXPECT_EQ(names(checks), c.after);
        }
    }
}

// A pattern is judged by where it leads, not only by how it starts: "a/../../b" goes into a, back
// to the worktree and then above it, so it is refused. A leading "./" and a trailing slash are
// fine.
TEST(CheckEntries, FilePatternsMustStayInsideTheWorktree) {
    struct Case {
        const char* pattern;
        bool accepted;
    } cases[] = {
        {"src/**/*.rs", true},  {"./docs/", true},    {"build/", true}, {"", false},
        {"/etc/passwd", false}, {"a/../../b", false}, {"..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A new list for each case, so that the repeated name "files" can't be refused as a
        // duplicate.
        std::vector<CheckDefinition> checks;
        auto added = tolvane::engine::add_entry(checks, file("files", c.pattern));
        EXPECT_EQ(added.has_value(), c.accepted);
        if (!added) {
            EXPECT_EQ(added.error().text(), "file pattern " + tolvane::models::quote(c.pattern) +
                                                " must be relative and stay inside the worktree");
        }
    }
}

// The base class is built first, so the engine is ready when the constructor adds the repository
// and the checks. A failure there throws, because googletest's ASSERT macros can't be used in a
// constructor.
class Lists : public tolvane::testing::EngineTest {
  protected:
    Lists() : project(add_repo()) {
        for (const char* name : {"lint", "test", "docs"}) {
            auto added = engine->add_project_check(project.id, command(name), at());
            if (!added) throw std::runtime_error(added.error().text());
            // Each call returns the project as changed; without this assignment the member would
            // still show the project from before the checks were added.
            project = *added;
        }
    }
    // Returns the stored file as raw text, so a comparison notices any rewrite that alters it, a
    // new time included.
    std::string project_file() const {
        return tolvane::testing::file_text(files->project_dir(project.id) / "project.json");
    }
    Project project;
};

TEST_F(Lists, ProjectChecksAreAddedReplacedMovedAndRemovedByName) {
    EXPECT_EQ(names(project.default_checks), (std::vector<std::string>{"lint", "test", "docs"}));
    CheckDefinition edited = project.default_checks[1];
    edited.optional = true;
    // The replacement keeps the name "test". An entry's own name doesn't count as a duplicate when
    // that entry is the one being replaced.
    auto replaced = engine->replace_project_check(project.id, "test", edited, at(1s));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_TRUE(replaced->default_checks[1].optional);
    EXPECT_EQ(replaced->updated_at, at(1s));

    // Here the new name belongs to another entry, so the replacement is refused.
    auto renamed = engine->replace_project_check(project.id, "test", command("lint"), at(2s));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().text(), "a check named \"lint\" already exists");

    // docs is already last. The move still counts as an edit: the order stays the same, but the
    // stored time becomes that of this call.
    auto same_place = engine->move_project_check(project.id, "docs", 2, at(3s));
    ASSERT_TRUE(same_place);
    EXPECT_EQ(names(same_place->default_checks), (std::vector<std::string>{"lint", "test", "docs"}));
    EXPECT_EQ(engine->store().load_project(project.id)->updated_at, at(3s));

    // Removal returns the removed check and not the project, so the remaining list is read from
    // the store.
    auto removed = engine->remove_project_check(project.id, "lint", at(4s));
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(removed->name, "lint");
    EXPECT_EQ(names(engine->store().load_project(project.id)->default_checks),
              (std::vector<std::string>{"test", "docs"}));
}

// Each call carries a time that the set-up didn't use, so a refused edit that was saved anyway
// would show in the file even if the lists had stayed the same.
TEST_F(Lists, RefusalsLeaveTheProjectFileAsItWas) {
    std::string before = project_file();
    struct Case {
        // The engine calls return different types on success. Each lambda drops the value and
        // keeps the error, so that one table can hold them all.
        std::function<Result<void>()> call;
        std::string text;
    } cases[] = {
        {[&]() -> Result<void> {
             auto r = engine->add_project_check(project.id, command("lint"), at(9s));
             return r ? Result<void>() : std::unexpected(r.error());
         },
         "a check named \"lint\" already exists"},
        {[&]() -> Result<void> {
             auto r = engine->replace_project_check(project.id, "nope", command("x"), at(9s));
             return r ? Result<void>() : std::unexpected(r.error());
         },
         "no check named \"nope\""},
        {[&]() -> Result<void> {
             // The quotation mark inside the name must come out escaped in the message, or the
             // quoted name would seem to end early.
             auto r = engine->remove_project_check(project.id, "no\"pe", at(9s));
             return r ? Result<void>() : std::unexpected(r.error());
         },
         "no check named \"no\\\"pe\""},
        {[&]() -> Result<void> {
             auto r = engine->remove_server(project.id, "web", at(9s));
             return r ? Result<void>() : std::unexpected(r.error());
         },
         "no server named \"web\""},
        {[&]() -> Result<void> {
             // A name of nothing but spaces counts as no name.
             auto r = engine->add_server(project.id, ServerDefinition{.name = "  "}, at(9s));
             return r ? Result<void>() : std::unexpected(r.error());
         },
         "a server needs a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = c.call();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_EQ(project_file(), before);
    }
}

// Results are kept by check id, not by name. Entries under lint's id must outlast both its
// replacement and the removal of the replacement, on the project and on its task. The next test
// shows the opposite rule for a task's own checks.
TEST_F(Lists, ProjectCheckEditsKeepStoredResults) {
    // Copied first, because the id is still needed after the check has left the project.
    CheckDefinition lint = project.default_checks[0];
    Task task = new_task(project.id);
    ASSERT_TRUE(engine->update_task(project.id, task.id, at(), [&](Task& t) -> Result<void> {
        t.check_results[lint.id] = CheckResult::Pending{};
        return {};
    }));
    ASSERT_TRUE(engine->update_project(project.id, at(), [&](Project& p) -> Result<void> {
        p.main_checks[lint.id] = CheckResult::Pending{};
        return {};
    }));
    ASSERT_TRUE(engine->replace_project_check(project.id, "lint", command("lint2"), at(1s)));
    ASSERT_TRUE(engine->remove_project_check(project.id, "lint2", at(2s)));
    EXPECT_TRUE(engine->store().load_project(project.id)->main_checks.contains(lint.id));
    EXPECT_TRUE(load(task).check_results.contains(lint.id));
}

TEST_F(Lists, TaskChecksForgetTheResultOfWhatWasReplacedOrRemoved) {
    Task task = new_task(project.id);
    CheckDefinition own = command("smoke");
    CheckDefinition other = command("e2e");
    ASSERT_TRUE(engine->add_task_check(project.id, task.id, own, at()));
    ASSERT_TRUE(engine->add_task_check(project.id, task.id, other, at()));
    ASSERT_TRUE(engine->update_task(project.id, task.id, at(), [&](Task& t) -> Result<void> {
        t.check_results[own.id] = CheckResult::Pending{};
        t.check_results[other.id] = CheckResult::Pending{};
        return {};
    }));

    // The copy keeps the id, so the old result would still be found under it. It has to be dropped
    // because the definition changed, while the result of the other check stays.
    CheckDefinition same_id = own;
    same_id.servers = true;
    auto replaced = engine->replace_task_check(project.id, task.id, "smoke", same_id, at(1s));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_FALSE(replaced->check_results.contains(own.id));
    EXPECT_TRUE(replaced->check_results.contains(other.id));

    auto moved = engine->move_task_check(project.id, task.id, "e2e", 0, at(2s));
    ASSERT_TRUE(moved);
    EXPECT_EQ(names(moved->checks), (std::vector<std::string>{"e2e", "smoke"}));

    auto removed = engine->remove_task_check(project.id, task.id, "e2e", at(3s));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->id, other.id);
    // The result for smoke went with the replacement and the one for e2e with this removal, so
    // nothing is left.
    EXPECT_TRUE(load(task).check_results.empty());
}

TEST_F(Lists, ServersAndTheSetupCommand) {
    ServerDefinition web{
        .name = "web", .command = "npm", .args = {"run", "dev"}, .ready = tolvane::models::HttpReady{"/"}};
    ASSERT_TRUE(engine->add_server(project.id, web, at()));
    auto duplicate = engine->add_server(project.id, web, at());
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().text(), "a server named \"web\" already exists");
    // Copying web and changing only the name makes the replacement a rename, which is allowed
    // because no other server is called "api".
    ServerDefinition api = web;
    api.name = "api";
    auto replaced = engine->replace_server(project.id, "web", api, at(1s));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(replaced->servers.at(0).name, "api");
    auto removed = engine->remove_server(project.id, "api", at(2s));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->name, "api");

    auto set = engine->set_setup(project.id, tolvane::models::SetupCommand{"npm", {"ci"}}, at(3s));
    ASSERT_TRUE(set);
    // Read back from the store, to show that the command was saved and not merely returned.
    EXPECT_EQ(engine->store().load_project(project.id)->setup,
              (tolvane::models::SetupCommand{"npm", {"ci"}}));
    // An empty optional removes the setup command; no separate call is needed for that.
    auto cleared = engine->set_setup(project.id, std::nullopt, at(4s));
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(engine->store().load_project(project.id)->setup);
}

}  // namespace
