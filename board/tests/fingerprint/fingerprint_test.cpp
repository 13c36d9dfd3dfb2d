/*
 * Checks the number that stands for the state of a data directory's projects folder, both as a
 * full walk computes it and as a Watcher keeps it up to date from the kernel's file events. The
 * walk is the reference: the watcher tests change real files in a temporary directory and compare
 * the two numbers. Sizes and times are set by hand wherever a test needs to know which of them
 * moved the number. A watcher is built before the changes it should hear of, and its counters show
 * whether it listed single folders, walked everything again or had stopped watching.
 */
#include "fingerprint/fingerprint.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane_board::fingerprint::fingerprint;
using tolvane_board::fingerprint::siphash13;
using tolvane_board::fingerprint::Watcher;

// Creates missing parent folders and replaces the old content. The stream is a temporary that
// closes at the end of the statement, so the full size is on disk before the next line runs. Each
// write also sets the modification time to now, which is why many callers follow it with
// set_time().
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a file's modification time (seconds and nanoseconds since the epoch), not following links.
void set_time(const fs::path& path, long seconds, long nanos = 0) {
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    // A failed assertion leaves only this helper: the calling test is marked as failed but carries
    // on with its next line.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// SipHash-1-3 with zero keys as another implementation computes it (Python's byte-string hash with
// PYTHONHASHSEED=0): a short tail, one whole block, and blocks with a tail.
TEST(SipHash13, KnownValues) {
    // SipHash takes its input in 8-byte blocks. One byte is all tail, eight bytes are one block
    // with nothing left over, and seventeen are two blocks and one byte, so block loop and tail
    // are tried both apart and together.
    EXPECT_EQ(siphash13("a"), 0x407448d2b89b1813ULL);
    EXPECT_EQ(siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
    EXPECT_EQ(siphash13("abcdefghijklmnopq"), 0x61c47e6da27eacccULL);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// directory.
class Fingerprint : public ::testing::Test {
  protected:
    tolvane::testing::TempDir dir;
    // fingerprint() and Watcher take the data directory, not this folder. Whatever lies beside it,
    // such as "outside" in the tests below, is not part of the number.
    fs::path projects() { return dir.path() / "projects"; }
};

// A missing folder is not an error: it gives the same number as an existing folder without files.
TEST_F(Fingerprint, NoProjectsFolderIsTheEmptyList) {
    auto empty = fingerprint(dir.path());
    EXPECT_EQ(fingerprint(dir.path()), empty);
    fs::create_directories(projects());
    EXPECT_EQ(fingerprint(dir.path()), empty);
}

TEST_F(Fingerprint, SizeAndTimeOfEveryCountedFileCount) {
    auto file = projects() / "p" / "tasks" / "t.json";
    write(file, "{}");
    set_time(file, 1'700'000'000);
    auto before = fingerprint(dir.path());
    write(file, "{}");
    // Without this the rewrite would leave the current time on the file, and the test could not
    // tell a change of content from a change of time.
    set_time(file, 1'700'000'000);
    EXPECT_EQ(fingerprint(dir.path()), before) << "same size, same time";
    set_time(file, 1'700'000'000, 1);
    EXPECT_NE(fingerprint(dir.path()), before) << "one nanosecond later";
    // Three bytes instead of two, with the old time put back afterwards, so that the size alone
    // makes the difference.
    write(file, "{ }");
    set_time(file, 1'700'000'000);
    EXPECT_NE(fingerprint(dir.path()), before) << "another size";
}

TEST_F(Fingerprint, EmptyFoldersDoNotCountFilesInThemDo) {
    write(projects() / "p" / "project.json", "{}");
    auto before = fingerprint(dir.path());
    // The number is built from files, so a chain of folders holding none adds nothing, however
    // deep it goes.
    fs::create_directories(projects() / "p" / "empty" / "deeper");
    EXPECT_EQ(fingerprint(dir.path()), before);
    write(projects() / "p" / "empty" / "deeper" / "x", "1");
    EXPECT_NE(fingerprint(dir.path()), before);
}

TEST_F(Fingerprint, SkippedFoldersAndDotFilesNeverCount) {
    write(projects() / "p" / "project.json", "{}");
    auto before = fingerprint(dir.path());
    for (const char* path : {"p/transcripts/run.jsonl", "p/tasks/t/screenshots/a.png",
                             "p/a/b/designs/d/now.png", "p/.project.json.tmp", "p/tasks/.hidden"}) {
        // The files stay in place from one turn to the next, so each comparison covers the earlier
        // paths as well. The skipped folder names turn up at several depths, which shows that the
        // rule is not tied to one level.
        write(projects() / path, "grows");
        EXPECT_EQ(fingerprint(dir.path()), before) << path;
    }
    // A folder named with a leading dot is walked like any other.
    write(projects() / "p" / ".cache" / "file", "x");
    EXPECT_NE(fingerprint(dir.path()), before);
}

TEST_F(Fingerprint, LinkCountsAsOneEntryAndIsNotWalked) {
    write(dir.path() / "outside" / "a", "1");
    write(projects() / "p" / "project.json", "{}");
    auto before = fingerprint(dir.path());
    // The link itself is an entry and moves the number once. The file then added at its target
    // would move it again if the walk went through the link.
    fs::create_directory_symlink(dir.path() / "outside", projects() / "p" / "link");
    auto with_link = fingerprint(dir.path());
    EXPECT_NE(with_link, before);
    write(dir.path() / "outside" / "b", "2");
    EXPECT_EQ(fingerprint(dir.path()), with_link) << "the link's target is not walked";
}

TEST_F(Fingerprint, TimeBeforeTheEpochCountsAsZero) {
    auto file = projects() / "p" / "old.json";
    write(file, "{}");
    set_time(file, -1000);
    auto before = fingerprint(dir.path());
    // Both times lie before 1970 and are taken as zero, so moving from -1000 to -5 seconds can't
    // be seen. One nanosecond after the epoch is the first time that differs.
    set_time(file, -5);
    EXPECT_EQ(fingerprint(dir.path()), before);
    set_time(file, 0, 0);
    EXPECT_EQ(fingerprint(dir.path()), before) << "the epoch itself is 0 as well";
    set_time(file, 0, 1);
    EXPECT_NE(fingerprint(dir.path()), before);
}

TEST_F(Fingerprint, SameFilesSameNumberWhateverTheOrderMade) {
    tolvane::testing::TempDir other;
    for (auto [root, names] : {std::pair{dir.path(), std::vector<std::string>{"a", "b", "c"}},
                               std::pair{other.path(), std::vector<std::string>{"c", "a", "b"}}}) {
        for (const auto& name : names) {
            write(root / "projects" / name, name);
            // A fixed time is needed because the files are made a second time below; with the time
            // of creation the numbers would differ for a reason that has nothing to do with order.
            set_time(root / "projects" / name, 1'700'000'000);
        }
    }
    // The paths differ by root, so compare each against itself rebuilt in another order.
    auto first = fingerprint(dir.path());
    // Starts the folder over, so that the same three files are created as b, c, a instead of a, b,
    // c. A directory may list its entries in another order then, and the number must not follow
    // that.
    fs::remove_all(dir.path() / "projects");
    for (const auto& name : {"b", "c", "a"}) {
        write(dir.path() / "projects" / name, name);
        set_time(dir.path() / "projects" / name, 1'700'000'000);
    }
    EXPECT_EQ(fingerprint(dir.path()), first);
}

// A name's invalid bytes count as U+FFFD, each sequence once: names that differ only in their invalid
// bytes give one number, and a valid name another.
TEST_F(Fingerprint, InvalidBytesOfANameCountAsTheReplacementCharacter) {
    // Leaves exactly one file in the tree, with the same size and time for every name, so two
    // results can differ only through the name.
    auto number_with = [&](const std::string& name) {
        fs::remove_all(projects());
        auto file = projects() / "p" / name;
        write(file, "{}");
        set_time(file, 1'700'000'000);
        return fingerprint(dir.path());
    };
    // This name is valid UTF-8 and contains U+FFFD itself, which makes it the value that names
    // with replaced bytes must come out equal to.
    const auto replaced = number_with("t\xEF\xBF\xBD.json");
    EXPECT_EQ(number_with("t\xFF.json"), replaced);
    // The two bytes begin a three-byte character that never ends. They are replaced together,
    // whereas the two 0xFF bytes below can't start any character and are replaced one by one.
    EXPECT_EQ(number_with("t\xE2\x82.json"), replaced) << "a cut-off sequence is one replacement";
    EXPECT_NE(number_with("t\xFF\xFF.json"), replaced) << "two invalid bytes are two";
    EXPECT_NE(number_with("t.json"), replaced);
}

// The kept fingerprint against a fresh walk after each kind of change, one after the other over one tree:
// the watcher must give the walk's number every time, and move exactly when the walk's number moves.
TEST_F(Fingerprint, AWatcherGivesTheWalksNumberAfterEveryKindOfChange) {
    auto p = projects() / "p";
    write(p / "project.json", "{}");
    write(p / "tasks" / "a.json", "aaa");
    write(p / "tasks" / "b.json", "bbb");
    write(dir.path() / "outside" / "x", "1");
    write(dir.path() / "elsewhere" / "y", "22");
    Watcher watcher(dir.path());
    ASSERT_EQ(watcher.fingerprint(), fingerprint(dir.path()));
    // Needed for the rest to mean anything: a watcher that isn't watching walks on every call and
    // would agree with the walk in each step without using any event.
    ASSERT_TRUE(watcher.counts().watching);

    // `moves` says whether the number should differ from the one after the step before. It catches
    // a change missed by walk and watcher alike, which comparing the two would not show.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;
    };
    // The steps share one tree and build on each other: c.json is added, renamed to d.json, moved
    // up a folder and then removed. A step put in between or taken out changes what the later ones
    // find.
    const std::vector<Step> steps{
        {"a file written in place, same size, a later time",
         [&] {
             // Three bytes replace three bytes, so only the later time can move the number.
             write(p / "tasks" / "a.json", "AAA");
             set_time(p / "tasks" / "a.json", 1'800'000'000, 5);
         },
         true},
        {"only its time touched", [&] { set_time(p / "tasks" / "a.json", 1'800'000'000, 6); }, true},
        {"the same time again", [&] { set_time(p / "tasks" / "a.json", 1'800'000'000, 6); }, false},
        {"a file grown", [&] { std::ofstream(p / "tasks" / "b.json", std::ios::app) << "more"; }, true},
        {"a file renamed over another, as an atomic write does",
         [&] {
             // The dot file doesn't count while it is being written. The number moves through the
             // rename, which puts an entry of another size and time under the counted name.
             write(p / "tasks" / ".a.json.tmp", "{\"new\":1}");
             fs::rename(p / "tasks" / ".a.json.tmp", p / "tasks" / "a.json");
         },
         true},
        {"a file added", [&] { write(p / "tasks" / "c.json", "c"); }, true},
        {"a file renamed", [&] { fs::rename(p / "tasks" / "c.json", p / "tasks" / "d.json"); }, true},
        {"a file moved to another folder", [&] { fs::rename(p / "tasks" / "d.json", p / "d.json"); }, true},
        {"a file removed", [&] { fs::remove(p / "d.json"); }, true},
        {"a dot file written", [&] { write(p / "tasks" / ".hidden", "x"); }, false},
        {"an empty folder added", [&] { fs::create_directories(p / "leases" / "deeper"); }, false},
        {"a file in the new folder", [&] { write(p / "leases" / "deeper" / "l.json", "l"); }, true},
        {"that file changed", [&] { write(p / "leases" / "deeper" / "l.json", "ll"); }, true},
        {"a folder renamed", [&] { fs::rename(p / "leases", p / "held"); }, true},
        {"a file in the renamed folder changed", [&] { write(p / "held" / "deeper" / "l.json", "lll"); },
         true},
        {"a folder with its files removed", [&] { fs::remove_all(p / "held"); }, true},
        {"a skipped folder and its files", [&] { write(p / "transcripts" / "run.jsonl", "grows"); }, false},
        {"a skipped folder's file grown",
         [&] { std::ofstream(p / "transcripts" / "run.jsonl", std::ios::app) << "more"; }, false},
        {"a skipped folder renamed to a counted one", [&] { fs::rename(p / "transcripts", p / "kept"); },
         true},
        {"a folder named with a dot and a file in it", [&] { write(p / ".cache" / "f", "f"); }, true},
        {"a link added", [&] { fs::create_directory_symlink(dir.path() / "outside", p / "link"); }, true},
        {"a file added where the link points", [&] { write(dir.path() / "outside" / "z", "z"); }, false},
        {"the link pointed elsewhere",
         [&] {
             fs::remove(p / "link");
             fs::create_directory_symlink(dir.path() / "elsewhere-too", p / "link");
         },
         true},
        {"the link's own time touched", [&] { set_time(p / "link", 1'700'000'000, 9); }, true},
        {"a file replaced by a folder of the same name",
         [&] {
             // The file has to go first, because write() needs a folder of that name. The path
             // b.json then stops being an entry and b.json/inner becomes one.
             fs::remove(p / "tasks" / "b.json");
             write(p / "tasks" / "b.json" / "inner", "i");
         },
         true},
        {"the projects folder removed", [&] { fs::remove_all(projects()); }, true},
        {"the projects folder made again, empty", [&] { fs::create_directories(projects() / "q"); }, false},
        {"a file in it", [&] { write(projects() / "q" / "project.json", "{}"); }, true},
        {"the projects folder moved and a link to it put in its place: the same paths, sizes and times",
         [&] {
             // Unlike a link further down, one in the place of the projects folder is followed.
             // Renaming keeps the files' sizes and times, so the number stays the same, but the
             // watcher must now hear of changes in the folder the link points to, as the next step
             // checks.
             fs::rename(projects(), dir.path() / "moved");
             fs::create_directory_symlink(dir.path() / "moved", projects());
         },
         false},
        {"a file changed behind that link",
         [&] { write(dir.path() / "moved" / "q" / "project.json", "{ }"); }, true},
    };
    auto last = watcher.fingerprint();
    for (const auto& step : steps) {
        step.change();
        auto walked = fingerprint(dir.path());
        auto kept = watcher.fingerprint();
        EXPECT_EQ(kept, walked) << step.what;
        EXPECT_EQ(kept != last, step.moves) << step.what;
        // Asking again with nothing changed must give the same number, so the first call can't
        // have left its result half updated.
        EXPECT_EQ(watcher.fingerprint(), walked) << step.what << ", asked again";
        last = kept;
    }
    // Still watching after the projects folder was removed, made again and replaced by a link:
    // none of this turned the watcher into one that walks on every call.
    EXPECT_TRUE(watcher.counts().watching);
}

// Nothing changed, nothing is listed; a file changed lists its folder alone; a folder added walks again.
TEST_F(Fingerprint, AWatcherListsOnlyTheFoldersThatChanged) {
    for (const char* path : {"p/project.json", "p/tasks/a.json", "q/project.json", "q/tasks/b.json"})
        write(projects() / path, "{}");
    Watcher watcher(dir.path());
    // Building the watcher and asking it for the first time cost one walk together, so `start`
    // holds the counts before any change.
    watcher.fingerprint();
    auto start = watcher.counts();
    ASSERT_TRUE(start.watching);
    EXPECT_EQ(start.walks, 1u);
    EXPECT_EQ(start.folders_listed, 5u) << "projects, p, p/tasks, q, q/tasks";
    for (int i = 0; i < 3; ++i) watcher.fingerprint();
    EXPECT_EQ(watcher.counts().folders_listed, start.folders_listed) << "idle";

    // Three files change in the one folder q/tasks, and the folders listed rise from 5 to 6:
    // events are gathered per folder, and neither the added file nor the dot file causes a listing
    // of its own.
    write(projects() / "q" / "tasks" / "b.json", "{ }");
    write(projects() / "q" / "tasks" / "c.json", "{}");
    write(projects() / "q" / "tasks" / ".c.json.tmp", "{}");
    watcher.fingerprint();
    EXPECT_EQ(watcher.counts().folders_listed, start.folders_listed + 1);
    EXPECT_EQ(watcher.counts().walks, 1u);

    // The new folder is empty and leaves the number as it was, yet the walks go from 1 to 2,
    // because a folder added to the tree is answered with a full walk.
    fs::create_directories(projects() / "r");
    watcher.fingerprint();
    EXPECT_EQ(watcher.counts().walks, 2u);
    EXPECT_EQ(watcher.fingerprint(), fingerprint(dir.path()));
}

// More events than the kernel queues: it says so once, and the watcher walks everything again.
TEST_F(Fingerprint, AWatcherWalksAgainWhenTheQueueOverflowed) {
    write(projects() / "p" / "a.json", "{}");
    write(projects() / "p" / "b.json", "{}");
    Watcher watcher(dir.path());
    watcher.fingerprint();
    ASSERT_TRUE(watcher.counts().watching);
    // Used when the limit can't be read: the extraction from a stream that failed to open leaves
    // the variable alone. The loop makes two more touches than the limit, 16386 for 16384, and
    // uses its counter as the nanoseconds so that each touch sets a new time.
    long queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    // Touching two files by turns: the kernel merges only an event equal to the one before it.
    for (long i = 0; i <= queued + 1; ++i)
        set_time(projects() / "p" / (i % 2 ? "a.json" : "b.json"), 1'700'000'000, i);
    EXPECT_EQ(watcher.fingerprint(), fingerprint(dir.path()));
    // One walk at the start and one for the overflow, however many events were lost. Watching goes
    // on afterwards.
    EXPECT_EQ(watcher.counts().walks, 2u);
    EXPECT_TRUE(watcher.counts().watching);
}

// The number of changes stands still while nothing happens and moves with every change heard of, even
// one the fingerprint can't see (the same size at the same time).
TEST_F(Fingerprint, AWatchersChangesMoveWithEveryChangeHeardOf) {
    auto file = projects() / "p" / "tasks" / "t.json";
    write(file, "{}");
    set_time(file, 1'700'000'000);
    Watcher watcher(dir.path());
    auto first = watcher.changes();
    auto value = watcher.fingerprint();
    // Reading the fingerprint doesn't count as a change.
    EXPECT_EQ(watcher.changes(), first);
    write(file, "[]");
    set_time(file, 1'700'000'000);
    // Read before the fingerprint is asked for, so changes() has to take in waiting events by
    // itself. A moved count means only that something was heard of: the fingerprint below is still
    // the old one.
    auto after = watcher.changes();
    EXPECT_NE(after, first);
    EXPECT_EQ(watcher.fingerprint(), value) << "same size, same time";
    EXPECT_EQ(watcher.changes(), after);
    write(projects() / "p" / "tasks" / ".t.json.tmp", "{}");
    EXPECT_EQ(watcher.changes(), after) << "dot files never count";
}

// A file with two names, changed through a name outside the walk: only a walk can tell, so the watcher
// walks on every call while such a file is there.
TEST_F(Fingerprint, AWatcherWalksWhileAFileHasTwoNames) {
    write(projects() / "p" / "a.json", "{}");
    write(dir.path() / "outside" / "x", "x");
    Watcher watcher(dir.path());
    watcher.fingerprint();
    ASSERT_TRUE(watcher.counts().watching);
    // Gives the file outside a second name inside the tree. Both names lead to the same content,
    // so growing it through the outer one also changes the size the walk finds inside.
    fs::create_hard_link(dir.path() / "outside" / "x", projects() / "p" / "x");
    EXPECT_EQ(watcher.fingerprint(), fingerprint(dir.path()));
    std::ofstream(dir.path() / "outside" / "x", std::ios::app) << "grown";
    EXPECT_EQ(watcher.fingerprint(), fingerprint(dir.path()));
    // The state that makes the line above work: while such a file is in the tree the watcher
    // reports that it isn't watching and relies on walks.
    EXPECT_FALSE(watcher.counts().watching);
}

// A data directory that doesn't exist yet: each call walks (finding nothing) until it can be watched.
TEST_F(Fingerprint, AWatcherOverAMissingDataDirectoryStillCounts) {
    auto root = dir.path() / "not-yet";
    // Building a watcher over a missing directory must not fail. With nothing there to watch it
    // starts out unwatched, and its number equals that of a walk that finds nothing.
    Watcher watcher(root);
    EXPECT_EQ(watcher.fingerprint(), fingerprint(root));
    EXPECT_FALSE(watcher.counts().watching);
    // Creates the data directory and everything below it in one go. No earlier watch could have
    // reported this, so the next call has to find it by walking.
    write(root / "projects" / "p" / "project.json", "{}");
    EXPECT_EQ(watcher.fingerprint(), fingerprint(root)) << "unwatched, every call walks";
}

}  // namespace
