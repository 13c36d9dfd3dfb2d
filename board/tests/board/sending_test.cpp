// A feedback batch sent by a board that is killed (SIGKILL) at any point of the send: a second process
// does the send as the board does it (the draft kept with the batch's id, the engine's save, the draft
// rewritten) and dies part-way; the next start settles the kept draft against the task, and sending
// what it restored gives the agent every note exactly once.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "board/feedback.hpp"
#include "engine.hpp"
#include "kept_batch/kept_batch.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "support/quiet_servers.hpp"
#include "support/temp_dir.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace m = tolvane::models;
namespace jobs = tolvane::engine::jobs;
namespace kb = tolvane_board::kept_batch;
namespace feedback = tolvane_board::board::feedback;
using tolvane::engine::Engine;

constexpr std::size_t NOTES = 40;

m::Timestamp now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Where a send may be stopped on purpose: before anything, with the id kept, after the engine's save.
enum class Point { Start = 1, Kept = 2, Given = 3, None = 4 };

class FeedbackSends : public ::testing::Test {
  protected:
    tolvane::testing::TempDir temp;
    fs::path data = temp.path() / "data";
    m::Project project;

    void SetUp() override {
        auto engine = open();
        project = m::Project::make(m::ProjectId::make(), "shop", "", temp.path() / "repo", now_utc(),
                                   m::DevLogin::generate());
        auto writer = engine->store().writer();
        ASSERT_TRUE(writer && (*writer)->save_project(project));
    }

    std::unique_ptr<Engine> open() const {
        auto store = tolvane::persistence::file_store::FileStore::open(data);
        if (!store) throw std::runtime_error("cannot open the store");
        auto config = tolvane::engine::EngineConfig::in_data_dir(data);
        config.servers = std::make_shared<tolvane::testing::QuietServers>();
        return std::make_unique<Engine>(std::move(*store), std::move(config));
    }

    // A task in Planning with its draft of 40 notes kept, as a board leaves it before the send.
    m::Task drafted(const Engine& engine, std::size_t round) const {
        auto task = m::Task::make(m::TaskId::make(), project.id, "Add a cart", "", m::Priority::Medium, {},
                                  now_utc());
        task.stage = m::TaskStage::Planning;
        auto writer = engine.store().writer();
        EXPECT_TRUE(writer && (*writer)->save_task(task));
        kb::Kept kept{task.id};
        for (std::size_t i = 0; i < NOTES; ++i)
            kept.notes.push_back({jobs::FileNote{"src/cart.rs", fmt::format("round {} note {}", round, i)}});
        EXPECT_TRUE(kb::keep(data, kept));
        return task;
    }

    // The board's send of a task's kept draft: the notes move under the batch's id and are kept so before
    // the engine is called, then the draft is kept without them. `stop` stops the process at that point.
    static bool send(const fs::path& data, const Engine& engine, const kb::Kept& draft,
                     const m::ProjectId& project, Point stop) {
        if (stop == Point::Start) ::raise(SIGSTOP);
        kb::Kept out{draft.task};
        out.verdicts = draft.verdicts;
        out.sending = kb::Sending{m::BatchId::make(), project, draft.notes};
        if (!kb::keep(data, out)) return false;
        if (stop == Point::Kept) ::raise(SIGSTOP);
        std::vector<jobs::NewNote> notes;
        for (const auto& note : draft.notes) notes.push_back(note.note);
        if (!engine.give_feedback_batch(project, draft.task, "", notes, now_utc(), out.sending->batch))
            return false;
        if (stop == Point::Given) ::raise(SIGSTOP);
        return kb::keep(data, kb::Kept{draft.task}).has_value();
    }

    // A second process sends the task's kept draft and is killed at `stop`, or after `after` has passed
    // since it was ready; gives whether it was killed before it ended.
    bool killed_sending(const m::TaskId& task, Point stop, std::optional<std::chrono::microseconds> after) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("cannot fork");
        if (child == 0) {
            ::close(ready[0]);
            int code = 0;
            {
                auto engine = open();
                auto read = kb::kept(data);
                auto draft = std::find_if(read.records.begin(), read.records.end(),
                                          [&](const kb::Kept& k) { return k.task == task; });
                if (draft == read.records.end()) std::_Exit(3);
                char byte = 'r';
                if (::write(ready[1], &byte, 1) != 1) std::_Exit(4);
                code = send(data, *engine, *draft, project.id, stop) ? 0 : 2;
            }
            std::_Exit(code);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        int status = 0;
        if (started && after) {
            std::this_thread::sleep_for(*after);
            ::kill(child, SIGKILL);
        } else if (started && stop != Point::None) {
            // Stopped where asked, then killed there.
            while (::waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFSTOPPED(status)) << "the sender didn't reach its stop";
            ::kill(child, SIGKILL);
        }
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(started) << "the sender ended with " << status;
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        return WIFSIGNALED(status);
    }

    // The next start: the kept drafts settled against the tasks and restored, and what came back as
    // draft notes sent to the end; gives how many notes came back.
    std::size_t restart_and_send(const m::TaskId& task) {
        auto engine = open();
        auto read = kb::kept(data);
        EXPECT_THAT(read.problems, ::testing::IsEmpty());
        std::size_t back = 0;
        for (auto& record : read.records) {
            if (record.task != task) continue;
            feedback::settle_sending(record, *engine);
            back = record.notes.size();
            if (!record.notes.empty()) {
                kb::Kept draft{record.task, std::move(record.notes)};
                EXPECT_TRUE(send(data, *engine, draft, project.id, Point::None));
            } else {
                EXPECT_TRUE(kb::keep(data, kb::Kept{record.task}));
            }
        }
        return back;
    }

    // Every note's text, and how many times the task's feedback holds it.
    std::map<std::string, int> given(const m::TaskId& task) const {
        auto engine = open();
        auto loaded = engine->load_task(project.id, task);
        EXPECT_TRUE(loaded.has_value());
        std::map<std::string, int> out;
        if (!loaded) return out;
        for (const auto& batch : loaded->feedback)
            for (const auto& item : batch.items) ++out[item.title];
        return out;
    }

    void expect_each_note_once(const m::TaskId& task, std::size_t round) {
        auto counts = given(task);
        EXPECT_EQ(counts.size(), NOTES) << "round " << round;
        for (std::size_t i = 0; i < NOTES; ++i)
            EXPECT_EQ(counts[fmt::format("round {} note {}", round, i)], 1)
                << "round " << round << " note " << i;
        EXPECT_FALSE(fs::exists(kb::file_of(data, task))) << "round " << round;
    }
};

// Killed at each step of the send, the batch reaches the task once: before the id is kept the notes
// come back as a draft; once the engine saved the batch its kept draft is dropped, not sent again.
TEST_F(FeedbackSends, AKillAtEachStepGivesTheBatchOnce) {
    struct Case {
        Point stop;
        std::size_t back;  // notes the next start restores as a draft
    } cases[] = {{Point::Start, NOTES}, {Point::Kept, NOTES}, {Point::Given, 0}};
    std::size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stop));
        m::TaskId task = drafted(*open(), ++round).id;
        EXPECT_TRUE(killed_sending(task, c.stop, std::nullopt));
        EXPECT_EQ(restart_and_send(task), c.back);
        expect_each_note_once(task, round);
    }
}

// The same send killed at random moments, 200 times: never a note twice, never one lost.
TEST_F(FeedbackSends, AKillAtARandomMomentNeitherDuplicatesNorLosesANote) {
    // How long a whole send takes here, so the kills fall across all of it.
    m::TaskId timed = drafted(*open(), 0).id;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(killed_sending(timed, Point::None, std::nullopt));
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    expect_each_note_once(timed, 0);

    const auto seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 3 / 2);
    std::size_t killed = 0, restored = 0;
    for (std::size_t round = 1; round <= 200 && !HasFailure(); ++round) {
        m::TaskId task = drafted(*open(), round).id;
        if (killed_sending(task, Point::None, std::chrono::microseconds(moment(random)))) ++killed;
        if (restart_and_send(task) > 0) ++restored;
        expect_each_note_once(task, round);
    }
    RecordProperty("killed", static_cast<int>(killed));
    RecordProperty("restored", static_cast<int>(restored));
}

}  // namespace
}  // namespace board_test
