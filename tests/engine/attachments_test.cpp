/*
 * Exercises how the engine attaches files to a task and detaches them, comparing the returned
 * task, the saved record and the bytes on disk. The fixture registers one project with one task;
 * the tests drive `attach` and `detach`, while `put` sets the task's stage, questions or
 * attachment list directly. Times are passed in by hand, so an expected `updated_at` points to the
 * call that set it. The cases cover which names are accepted, how a repeated name is numbered, and
 * which stages allow either operation.
 */
#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "engine/frames.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::EngineError;
using tolvane::engine::Result;
using tolvane::models::AgentQuestion;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Attachments : public tolvane::testing::EngineTest {
  protected:
    Attachments() : project(add_repo()), task(new_task(project.id)) {}

    // Edits the saved task through update_task, so a test can place it in a stage without walking
    // it there. It throws on failure because an ASSERT would only leave this helper and let the
    // test go on with the wrong state.
    void put(const std::function<void(Task&)>& change) {
        auto result = engine->update_task(project.id, task.id, at(), [&](Task& t) -> Result<void> {
            change(t);
            return {};
        });
        if (!result) throw std::runtime_error(result.error().text());
    }

    static AgentQuestion question(TaskStage stage, bool answered = false) {
        AgentQuestion q{.stage = stage, .question = "Which logo?", .asked_at = at()};
        if (answered) q.answer = "the blue one";
        return q;
    }

    fs::path stored_file(const std::string& name) const {
        return files->attachments_dir(project.id, task.id) / name;
    }

    // The order of these two matters: members initialise in declaration order, and the task is
    // made from project.id.
    tolvane::models::Project project;
    Task task;
};

TEST_F(Attachments, TheSameNameAgainGetsACounter) {
    // Surrounding blanks are dropped before names are compared, so " shot.png " collides with the
    // first file and becomes "shot (2).png". The counter goes before the extension, or at the end
    // when there is none, as in "notes (2)". The rows build on one another.
    for (auto [name, stored] : {std::pair{"shot.png", "shot.png"},
                                {" shot.png ", "shot (2).png"},
                                {"shot.png", "shot (3).png"},
                                {"notes", "notes"},
                                {"notes", "notes (2)"}}) {
        SCOPED_TRACE(name);
        auto attached = engine->attach(project.id, task.id, name, "bytes of " + std::string(stored), at(5s));
        ASSERT_TRUE(attached) << attached.error().text();
        EXPECT_EQ(attached->second, stored);
        EXPECT_EQ(attached->first.attachments.back().name, stored);
        EXPECT_EQ(tolvane::testing::file_text(stored_file(stored)), "bytes of " + std::string(stored));
    }
    Task saved = load(task);
    ASSERT_EQ(saved.attachments.size(), 5u);
    const auto& first = saved.attachments.front();
    EXPECT_EQ(first.size, std::string("bytes of shot.png").size());
    // Nothing was asked in Backlog, so the file carries that stage and no question index.
    EXPECT_EQ(first.stage, TaskStage::Backlog);
    EXPECT_FALSE(first.answer);
    EXPECT_EQ(first.added_at, at(5s));
    EXPECT_EQ(saved.updated_at, at(5s));
}

TEST_F(Attachments, NamesThatAreNoPlainFileNameAreRefusedAndWriteNothing) {
    // The record is compared as raw text, so a refusal that changed only updated_at would show
    // too.
    std::string before = task_file(task);
    for (std::string name : {"../x.png", ".env", "   ", "a/b.png", "a\\b.png", ".."}) {
        SCOPED_TRACE(name);
        auto attached = engine->attach(project.id, task.id, name, "x", at(5s));
        ASSERT_FALSE(attached);
        EXPECT_EQ(attached.error().kind, EngineError::Kind::NotAFileName);
    }
    // The message quotes the name as it stands after trimming.
    EXPECT_EQ(engine->attach(project.id, task.id, " ../x.png ", "x", at()).error().text(),
              "\"../x.png\" isn't a file name: give a plain name, without directories");
    EXPECT_EQ(task_file(task), before);
    EXPECT_FALSE(fs::exists(files->attachments_dir(project.id, task.id)));
}

TEST_F(Attachments, WhileBuildingAFileOnlyAnswersTheAgentsOpenQuestion) {
    put([](Task& t) {
        t.stage = TaskStage::Building;
        // Neither question lets a file in: the first is open but was asked in Planning, the second
        // was asked in Building but already has its answer.
        t.questions = {question(TaskStage::Planning), question(TaskStage::Building, true)};
    });
    auto refused = engine->attach(project.id, task.id, "logo.png", "png", at(5s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "files are attached in triage and planning, and while building only with an answer to the "
              "agent's question; the task is in Building");

    put([](Task& t) { t.questions.push_back(question(TaskStage::Building)); });
    auto answered = engine->attach(project.id, task.id, "logo.png", "png", at(6s));
    ASSERT_TRUE(answered) << answered.error().text();
    // This is an index into questions: two were there before, so the open one just pushed has
    // index 2.
    EXPECT_EQ(answered->first.attachments.back().answer, 2u);
    EXPECT_EQ(answered->first.attachments.back().stage, TaskStage::Building);
}

TEST_F(Attachments, WhereFilesMayBeAttachedAndDetached) {
    struct Case {
        TaskStage stage;
        bool attach;
        bool detach;
    } cases[] = {
        {TaskStage::Backlog, true, true},     {TaskStage::Planning, true, true},
        {TaskStage::Merging, false, true},    {TaskStage::Done, false, false},
        {TaskStage::Cancelled, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(tolvane::models::name(c.stage)));
        // kept.png goes in while the task is in Backlog, and only then does the task move to the
        // stage under test. Detaching thus has a file to act on even where attaching is refused.
        put([](Task& t) { t.stage = TaskStage::Backlog; });
        ASSERT_TRUE(engine->attach(project.id, task.id, "kept.png", "png", at()));
        put([&](Task& t) { t.stage = c.stage; });

        auto attached = engine->attach(project.id, task.id, "new.png", "png", at(1s));
        EXPECT_EQ(attached.has_value(), c.attach);
        // new.png goes again so that kept.png is the only attachment left and the emptiness check
        // below can hold.
        if (attached) {
            ASSERT_TRUE(engine->detach(project.id, task.id, attached->second, at(1s)));
        }

        auto detached = engine->detach(project.id, task.id, "kept.png", at(2s));
        EXPECT_EQ(detached.has_value(), c.detach);
        if (detached) {
            EXPECT_TRUE(detached->attachments.empty());
            EXPECT_FALSE(fs::exists(stored_file("kept.png")));
            EXPECT_EQ(detached->updated_at, at(2s));
        } else {
            EXPECT_EQ(detached.error().kind, EngineError::Kind::NoFilesIn);
            EXPECT_TRUE(fs::exists(stored_file("kept.png")));
            // The refused detach left kept.png in the list, so the list is emptied directly and
            // the next case starts without it.
            put([](Task& t) {
                t.stage = TaskStage::Backlog;
                t.attachments.clear();
            });
        }
    }
}

TEST_F(Attachments, DetachingNeedsTheExactName) {
    ASSERT_TRUE(engine->attach(project.id, task.id, "a.png", "png", at()));
    ASSERT_TRUE(engine->attach(project.id, task.id, "b.png", "png", at()));
    ASSERT_TRUE(engine->attach(project.id, task.id, "c.png", "png", at()));
    // Unlike attaching, detaching does not trim: the trailing blank makes this a different name.
    auto refused = engine->detach(project.id, task.id, "b.png ", at(1s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "no file \"b.png \" is attached to the task");

    auto detached = engine->detach(project.id, task.id, "b.png", at(1s));
    ASSERT_TRUE(detached) << detached.error().text();
    ASSERT_EQ(detached->attachments.size(), 2u);
    EXPECT_EQ(detached->attachments[0].name, "a.png");
    EXPECT_EQ(detached->attachments[1].name, "c.png");
}

}  // namespace
