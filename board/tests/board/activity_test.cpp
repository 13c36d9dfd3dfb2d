// The selected task's activity: its worktree's changes, its conversations and the open conversation,
// read by the loop over a real git worktree and real transcript files.

#include <gtest/gtest.h>

#include <fstream>

#include "agent/transcript.hpp"
#include "board_fixture.hpp"
#include "support/git_repo.hpp"

namespace board_test {
namespace {

namespace transcript = tolvane::agent::transcript;
using tolvane::diff::FileDiff;
using tolvane_board::conversation::ConversationView;
using tolvane_board::diff_view::DiffView;
using Changes = Board::Changes;

class Activity : public BoardFixture {
  protected:
    tolvane::testing::GitRepo repo;
    Project project;
    // One start for every run of a test, so each line of a kind goes to the same file.
    Timestamp started = now_utc() - std::chrono::hours(1);

    void SetUp() override {
        BoardFixture::SetUp();
        repo.write("README.md", "hello\n");
        repo.commit("Start");
        project = save_project("shop");
    }

    // A Building task whose worktree is the repository, counted from its first commit.
    Task building(std::string title) {
        auto t = Task::make(TaskId::make(), project.id, std::move(title), "",
                            tolvane::models::Priority::Medium, {}, now_utc());
        t.stage = TaskStage::Building;
        t.worktree =
            tolvane::models::WorktreeInfo{repo.root(), "tolvane/" + t.id.short_form(), repo.rev("HEAD")};
        save(t);
        return t;
    }

    // Appends one transcript line to the task's run of `kind`, started at a fixed second.
    std::filesystem::path say(const Task& t, std::string_view kind, std::string_view prompt) {
        auto folder = transcript::transcript_dir(dir.path(), project.id, t.id);
        std::filesystem::create_directories(folder);
        auto path = folder / transcript::file_name(started, kind);
        std::ofstream(path, std::ios::app) << transcript::line(now_utc(), "prompt", prompt).dump() << "\n";
        return path;
    }

    Board& opened_on(const Task& t) {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        EXPECT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        return b;
    }

    // Runs `f` on the board inside its update, as the UI thread would.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { f(b, cx); });
    }

    static std::vector<std::string> paths(const Board& b) {
        std::vector<std::string> out;
        if (!b.changes) return out;
        if (const auto* files = std::get_if<std::vector<FileDiff>>(&b.changes->second))
            for (const auto& f : *files) out.push_back(f.path);
        return out;
    }
};

TEST_F(Activity, ATaskWithAWorktreeShowsItsChangesWithoutWaitingTwoSeconds) {
    auto t = building("Add a cart");
    repo.write("cart.txt", "one\n");
    auto& b = opened_on(t);
    // The selection's first read is due at once: at most one tick after the detail showed.
    ASSERT_TRUE(tick_until([&] { return b.changes.has_value(); }, 1));
    EXPECT_EQ(b.changes->first, t.id);
    EXPECT_EQ(paths(b), std::vector<std::string>{"cart.txt"});

    // A file written later shows within four ticks, without any change under projects.
    repo.write("pay.txt", "card\n");
    ASSERT_TRUE(tick_until([&] { return paths(b).size() == 2; }, 5));
    EXPECT_EQ(paths(b), (std::vector<std::string>{"cart.txt", "pay.txt"}));
}

TEST_F(Activity, ATaskWithoutAWorktreeListsItsConversationsAndClearsEarlierChanges) {
    auto built = building("Add a cart");
    repo.write("cart.txt", "one\n");
    auto plain = save_task(project, "Write the docs");
    say(plain, "plan", "Plan the docs");
    auto& b = opened_on(built);
    b.diff = DiffView{};
    b.diff->file = 0;
    ASSERT_TRUE(tick_until([&] { return b.changes.has_value(); }, 2));

    with([&](Board& b, auto& cx) { b.select_task(plain.id, cx); });
    ASSERT_TRUE(tick_until([&] { return b.activity && b.activity->first == plain.id; }));
    EXPECT_FALSE(b.changes.has_value());
    EXPECT_FALSE(b.diff.has_value());
    ASSERT_EQ(b.activity->second.size(), 1u);
    EXPECT_EQ(b.activity->second[0].kind, "plan");
}

TEST_F(Activity, TheDiffViewKeepsItsChosenFileOnlyWhileTheChangesStillListIt) {
    auto t = building("Add a cart");
    auto& b = opened_on(t);
    auto files = [](std::size_t n) {
        std::vector<FileDiff> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i].path = "f" + std::to_string(i);
        return out;
    };
    struct Case {
        const char* name;
        Changes read;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"still four files", files(4), 3},
        {"five files", files(5), 3},
        {"only three files", files(3), std::nullopt},
        {"an error instead of files", std::string("git failed"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.changes = std::pair{t.id, Changes(std::string("unread"))};
        b.diff = DiffView{};
        b.diff->file = 3;
        with([&](Board& b, auto& cx) { b.set_activity(t.id, c.read, {}, std::nullopt, cx); });
        ASSERT_TRUE(b.diff.has_value());
        EXPECT_EQ(b.diff->file, c.chosen);
        EXPECT_EQ(b.changes->second, c.read);
    }
}

TEST_F(Activity, AReadForATaskNoLongerSelectedIsDropped) {
    auto first = building("Add a cart");
    auto second = save_task(project, "Write the docs");
    auto& b = opened_on(second);
    ASSERT_TRUE(tick_until([&] { return b.activity && b.activity->first == second.id; }));
    auto runs_before = b.activity;
    transcript::Run late{dir.path() / "late.jsonl", now_utc(), "build"};
    with([&](Board& b, auto& cx) {
        b.set_activity(first.id, Changes(std::vector<FileDiff>(2)), {late}, std::nullopt, cx);
    });
    EXPECT_FALSE(b.changes.has_value());
    EXPECT_EQ(b.activity, runs_before);
}

TEST_F(Activity, AnOpenConversationShowsNewEntriesAsItsFileGrows) {
    auto t = save_task(project, "Write the docs");
    auto path = say(t, "plan", "Plan the docs");
    auto& b = opened_on(t);
    ASSERT_TRUE(tick_until([&] { return b.activity && b.activity->first == t.id; }));
    ASSERT_EQ(b.activity->second.size(), 1u);
    b.conversation = ConversationView{t.id, b.activity->second[0]};

    say(t, "plan", "And the index");
    ASSERT_TRUE(tick_until(
        [&] { return b.conversation && b.conversation->entries && b.conversation->entries->size() == 2; },
        12));
    EXPECT_EQ(std::get<transcript::Prompt>((*b.conversation->entries)[1].value).text, "And the index");
    EXPECT_EQ(b.conversation->run.path, path);

    // A conversation of another task is closed at the next tick.
    auto other = save_task(project, "Other");
    b.conversation = ConversationView{other.id, b.activity->second[0]};
    tick();
    EXPECT_FALSE(b.conversation.has_value());
}

// The open conversation is followed from where the last read stopped: what was read stays read, even
// when the file's earlier bytes are written over in place, and only the new lines are taken in.
TEST_F(Activity, AnOpenConversationIsReadOnFromWhereTheLastReadStopped) {
    auto t = save_task(project, "Write the docs");
    auto path = say(t, "plan", "Plan the docs");
    auto& b = opened_on(t);
    ASSERT_TRUE(tick_until([&] { return b.activity && b.activity->first == t.id; }));
    with([&](Board& b, auto& cx) { b.open_conversation(b.activity->second[0], cx); });
    ASSERT_TRUE(tick_until(
        [&] { return b.conversation && b.conversation->entries && !b.conversation->entries->empty(); }, 12));

    // Blank the first line where it stands (same size), then append: read whole again, the first prompt
    // would be gone.
    auto size = std::filesystem::file_size(path);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0);
        file << std::string(size - 1, ' ');
    }
    say(t, "plan", "And the index");
    ASSERT_TRUE(tick_until(
        [&] { return b.conversation && b.conversation->entries && b.conversation->entries->size() == 2; },
        12));
    EXPECT_EQ(std::get<transcript::Prompt>((*b.conversation->entries)[0].value).text, "Plan the docs");
    EXPECT_EQ(std::get<transcript::Prompt>((*b.conversation->entries)[1].value).text, "And the index");
}

}  // namespace
}  // namespace board_test
