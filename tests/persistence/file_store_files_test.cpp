// The file store's machinery: the lock, reading, listing, removing and names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "persistence/file_store.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::persistence::file_store;
using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::persistence::store::StoreErrc;
using tolvane::testing::exited_with;
using tolvane::testing::in_child;
using tolvane::testing::Spawned;
using tolvane::testing::TempDir;

// A file that can't be opened gives an empty string, since the failed stream has nothing to copy.
// A missing file therefore looks like an empty one here, and comparing with real content such as
// "keep" also proves that the file is still there.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends and the next line of a test already sees the bytes. The parent folder has to
// exist.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The parse result is dereferenced unchecked, so the text must be a valid id. The same holds for
// task_id below.
ProjectId project_id(std::string_view text) {
    return *ProjectId::parse(text);
}
TaskId task_id(std::string_view text) {
    return *TaskId::parse(text);
}

// Waits until the thread or process `id` sits in flock(2), so a test knows a writer is waiting on the
// lock rather than merely about to ask for it. Where the system does not show it, goes on at once.
void wait_until_waiting_for_lock(pid_t process, pid_t thread) {
    // The kernel keeps one such file per thread. For a blocked thread it starts with the number of
    // the system call the thread is in; for a running one it holds a word instead, so reading a
    // number fails and the loop looks again.
    fs::path file = fs::path("/proc") / std::to_string(process) / "task" / std::to_string(thread) / "syscall";
    // The limit turns a writer that never blocks into a failed test instead of a hung one.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened anew on each round, because the text describes the thread at the moment it is
        // read.
        std::ifstream in(file);
        // The file is also gone once the thread has ended. A writer that got the lock too early
        // may leave through here without a failure, and got_it_after_release then reports it.
        if (!in) return;
        long number = -1;
        if (in >> number && number == SYS_flock) return;
        std::this_thread::yield();
    }
    ADD_FAILURE() << "the writer never waited for the lock";
}

// The kernel's own thread id, which is what the folders under /proc are named by. std::thread::id
// can't be used for that.
pid_t this_thread_id() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Takes a writer on a thread of its own and records whether `released` was already true when it got it.
class WaitingWriter {
  public:
    // Returns once the new thread is seen waiting for the lock, so a caller that sets `released`
    // and then lets the lock go has fixed the order of the two. The thread uses the caller's store
    // and flag by reference, so both must outlive it.
    WaitingWriter(const FileStore& store, const std::atomic<bool>& released) {
        // Started in the body rather than the initialiser list: thread_ is declared first, and a
        // thread started there could store its id before thread_id_ is initialised and have it
        // overwritten with 0.
        thread_ = std::thread([&, this] {
            thread_id_ = this_thread_id();
            // The writer is a local of the thread, so the lock is given back before the join
            // returns.
            auto writer = store.writer();
            ok_ = writer.has_value();
            // Read after the writer was obtained. It is true just when the flag was set before
            // this thread got the lock, which is what the tests are about.
            after_release_ = released.load();
        });
        while (thread_id_.load() == 0) std::this_thread::yield();
        wait_until_waiting_for_lock(::getpid(), thread_id_.load());
    }
    // Joins the thread; true when it got the writer, and only after the release.
    bool got_it_after_release() {
        // The join also makes the plain bools readable here, as the other thread wrote them before
        // it ended. Call this once per object: a second join throws, and destroying a thread that
        // was not joined ends the program.
        thread_.join();
        return ok_ && after_release_;
    }

  private:
    std::thread thread_;
    // 0 stands for "not started yet", as no running thread has that id. It is atomic because the
    // constructor polls it while the thread sets it.
    std::atomic<pid_t> thread_id_{0};
    bool ok_ = false;
    bool after_release_ = false;
};

// ---- The lock ----

TEST(StoreLock, ASecondThreadWaitsForTheFirstWriter) {
    TempDir dir;
    auto store = FileStore::open(dir.path());
    ASSERT_TRUE(store.has_value());
    auto taken = store->writer();
    ASSERT_TRUE(taken.has_value()) << taken.error().text();
    // Moved into a pointer of its own so that the test can choose the moment at which the writer
    // is destroyed.
    std::unique_ptr<tolvane::persistence::store::StoreWriter> first = std::move(*taken);
    std::atomic<bool> released{false};
    WaitingWriter second(*store, released);
    // The flag has to be set before the writer goes. The other way round, the second thread could
    // take the lock and read false although it had waited properly.
    released = true;
    first.reset();
    EXPECT_TRUE(second.got_it_after_release());
}

TEST(StoreLock, AnotherProcessWaitsForTheWriter) {
    TempDir dir;
    // `held` carries one byte from the child once it has tried for the writer. `release` carries
    // no data: its closing is the signal that lets the child go.
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    // Forked before this process opens a store, so parent and child each open the lock file for
    // themselves and really compete for it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(held[0]);
        ::close(release[1]);
        auto store = FileStore::open(dir.path());
        auto writer = store->writer();
        // The child reports its outcome as a byte and leaves the judging to the parent, since a
        // failed assertion in the child would not reach the parent's test result.
        char byte = writer ? 'h' : 'x';
        (void)::write(held[1], &byte, 1);
        // Holds the writer until the test closes the pipe.
        while (::read(release[0], &byte, 1) > 0) {
        }
        // Skips destructors and exit handlers, so the child does not run the cleanup of `dir`,
        // which the parent still uses. The writer is not destroyed either; the lock falls free
        // when the process ends and its descriptors close.
        std::_Exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    char byte = 0;
    // Blocks until the child has reported. If the child dies first, its end of the pipe closes and
    // the read gives 0, which fails here instead of hanging; that is why the parent closed its own
    // copy of the writing end.
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'h');

    auto store = FileStore::open(dir.path());
    std::atomic<bool> released{false};
    WaitingWriter waiting(*store, released);
    // Set before the pipe is closed. The close gives the child's read an end of file, the child
    // exits, and from then on the waiting writer can get the lock.
    released = true;
    ::close(release[1]);
    EXPECT_TRUE(waiting.got_it_after_release());
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(exited_with(status, 0));
    ::close(held[0]);
}

TEST(StoreLock, TheFlockProgramHoldingTheLockFileKeepsTheWriterWaiting) {
    if (!tolvane::testing::on_path("flock")) GTEST_SKIP() << "the flock program is not installed";
    TempDir dir;
    auto store = FileStore::open(dir.path());
    // flock runs the command after it has the lock, so the echoed line is proof that the lock is
    // held. cat then keeps the shell, and with it the lock, alive until its input ends.
    Spawned holder({"flock", store->lock_file().string(), "sh", "-c", "echo held; cat >/dev/null"});
    ASSERT_EQ(holder.read_line(), "held");
    std::atomic<bool> released{false};
    WaitingWriter waiting(*store, released);
    // Set while the other program still holds the lock, so the waiting writer can't get it and
    // read the flag as false.
    released = true;
    int status = holder.wait();
    EXPECT_TRUE(waiting.got_it_after_release());
    EXPECT_TRUE(exited_with(status, 0)) << status;
}

TEST(StoreLock, OtherProgramsSeeTheLockHeldOnlyWhileTheWriterLives) {
    if (!tolvane::testing::on_path("flock")) GTEST_SKIP() << "the flock program is not installed";
    TempDir dir;
    auto store = FileStore::open(dir.path());
    // With -n, flock does not wait: it exits with 1 when the lock is taken, and with the status of
    // `true`, which is 0, when it got it.
    auto probe = [&] {
        Spawned flock({"flock", "-n", store->lock_file().string(), "true"});
        return flock.wait();
    };
    // Declared outside the block so that the program started inside it is still running when the
    // writer is gone and the lock is probed again.
    std::optional<Spawned> started_while_held;
    {
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        EXPECT_TRUE(exited_with(probe(), 1));
        // A program started now must not inherit the lock's descriptor and keep the store locked.
        started_while_held.emplace(std::vector<std::string>{"cat"});
    }
    // cat is still alive here. Had it inherited the descriptor, the lock would outlive the writer
    // and this probe would give 1.
    EXPECT_TRUE(exited_with(probe(), 0));
    started_while_held->wait();
}

TEST(StoreLock, ASecondWriterOnTheSameThreadIsRefusedInsteadOfWaitingForEver) {
    TempDir dir;
    fs::create_directory(dir / "real");
    // Both names lead to one folder, so the two stores have lock paths that differ as text but
    // mean the same file. The refusal must hold for both, so it can't rest on comparing path text.
    fs::create_directory_symlink(dir / "real", dir / "alias");
    auto store = FileStore::open(dir / "real");
    auto same_folder = FileStore::open(dir / "alias");
    auto other = FileStore::open(dir / "other");
    {
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        // Waiting could not end here, because the thread that would wait is the one holding the
        // lock. The error names the path of the store that was asked, so the second round expects
        // the one under "alias".
        for (const FileStore* again : {&*store, &*same_folder}) {
            auto second = again->writer();
            ASSERT_FALSE(second.has_value());
            EXPECT_EQ(second.error().text(), "cannot access " + again->lock_file().string() +
                                                 ": this thread already holds the store's writer");
            EXPECT_EQ(second.error().io, make_error_code(StoreErrc::writer_already_held));
        }
        // Another data directory has a lock of its own.
        EXPECT_TRUE(other->writer().has_value());
    }
    // The refusal lasts as long as the first writer: once the block has ended, the same thread may
    // take a new one.
    EXPECT_TRUE(store->writer().has_value());
}

TEST(StoreLock, TheLockFileIsCreatedOnceAndNeverWritten) {
    TempDir dir;
    auto store = FileStore::open(dir.path());
    // Opening a store does not create the lock file; taking the first writer does.
    EXPECT_FALSE(fs::exists(store->lock_file()));
    { ASSERT_TRUE(store->writer().has_value()); }
    EXPECT_TRUE(fs::is_regular_file(store->lock_file()));
    EXPECT_EQ(fs::file_size(store->lock_file()), 0u);
    // Content put there by others must survive the next writer, so the lock file may be opened but
    // not truncated or replaced.
    write_file(store->lock_file(), "left by hand");
    { ASSERT_TRUE(store->writer().has_value()); }
    EXPECT_EQ(read_all(store->lock_file()), "left by hand");
}

TEST(StoreLock, ALockFileThatCannotBeOpenedFailsTheWriter) {
    TempDir dir;
    auto store = FileStore::open(dir.path());
    // A folder in the lock file's place makes the open fail, and the system's own reason has to
    // reach the caller.
    fs::create_directory(store->lock_file());
    auto writer = store->writer();
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error().text(), "cannot access " + store->lock_file().string() + ": Is a directory");
}

// ---- Reading and listing ----

TEST(ReadFile, OnlyRegularFilesOfARecordsSizeAreRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The path is a link, so the check must look at what the link leads to, a device, and not at
    // the link itself.
    fs::create_symlink("/dev/zero", dir / "zero.json");
    { std::ofstream big(dir / "big.json"); }
    // One byte past the bound. Growing the file by resizing avoids writing all that content.
    fs::resize_file(dir / "big.json", tolvane::persistence::store::MAX_RECORD_BYTES + 1);
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"fifo.json", "not a regular file"},  // opening one for reading would wait for a writer for ever
        {"zero.json", "not a regular file"},  // would be read until memory runs out
        {"big.json", "the file is larger than a stored record can be (64 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_text_file(dir / c.name);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), "cannot access " + (dir / c.name).string() + ": " + c.reason);
    }
    // Reading raw bytes applies the same check as reading text, and the error carries a code that
    // callers can compare instead of the sentence.
    auto bytes = read_bytes(dir / "fifo.json");
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().io, tolvane::persistence::store::make_error_code(StoreErrc::not_regular_file));
}

TEST(ReadFile, MissingIsNoneAndBadBytesAreAnIoError) {
    TempDir dir;
    // The byte 0xff occurs nowhere in valid UTF-8, so the text is refused before it is a question
    // of JSON.
    write_file(dir / "bad.json", "{\"title\": \"\xff\"}");
    write_file(dir / "good.json", "{\"a\": \"b\"}");
    fs::create_directory(dir / "folder.json");

    auto missing = read_text_file(dir / "missing.json");
    // The result has two layers: the outer one tells whether reading failed, the inner one whether
    // there was a file. Missing is therefore a success without content.
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    auto bad = read_text_file(dir / "bad.json");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(),
              "cannot access " + (dir / "bad.json").string() + ": stream did not contain valid UTF-8");

    auto folder = read_text_file(dir / "folder.json");
    ASSERT_FALSE(folder.has_value());
    // A folder is refused with the system's own reason, unlike the pipe and the device above,
    // which get "not a regular file".
    EXPECT_EQ(folder.error().text(), "cannot access " + (dir / "folder.json").string() + ": Is a directory");

    auto good = read_json<std::map<std::string, std::string>>(dir / "good.json");
    ASSERT_TRUE(good.has_value());
    // The first star unwraps the result, the second the optional that is empty for a missing file.
    EXPECT_EQ(**good, (std::map<std::string, std::string>{{"a", "b"}}));
}

TEST(ReadFile, TextThatIsNotOneRecordIsAParseErrorNamingTheFile) {
    TempDir dir;
    struct Case {
        // In turn: text that breaks off, text after a complete record, JSON of the wrong shape,
        // and an empty file. The last one exists, so it is an error and not "none".
        const char* content;
    } cases[] = {{"{\"a\": "}, {"{\"a\": \"b\"} trailing"}, {"[1, 2]"}, {""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(dir / "t.json", c.content);
        auto read = read_json<std::map<std::string, std::string>>(dir / "t.json");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, tolvane::persistence::store::StoreError::Kind::Parse);
        EXPECT_TRUE(read.error().text().starts_with("cannot parse " + (dir / "t.json").string() + ": "))
            << read.error().text();
    }
}

TEST(ListEntries, GivesEveryEntryUnfiltered) {
    TempDir dir;
    fs::create_directory(dir / "tasks");
    for (const char* name : {"a.json", ".a.json.tmp", "notes.txt"}) write_file(dir / "tasks" / name, "");
    fs::create_directory(dir / "tasks" / "sub");

    auto entries = list_entries(dir / "tasks");
    ASSERT_TRUE(entries.has_value());
    std::vector<fs::path> sorted = *entries;
    // A folder gives its entries in no fixed order, so they are sorted before comparing. The dot
    // sorts before letters, which puts ".a.json.tmp" first.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<fs::path>{dir / "tasks" / ".a.json.tmp", dir / "tasks" / "a.json",
                                             dir / "tasks" / "notes.txt", dir / "tasks" / "sub"}));

    // A folder that does not exist lists as empty, while a path that is no folder is an error, as
    // the last check shows.
    auto missing = list_entries(dir / "missing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());

    auto file = list_entries(dir / "tasks" / "a.json");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text(),
              "cannot access " + (dir / "tasks" / "a.json").string() + ": Not a directory");
}

TEST(ListEntries, OnlyJsonFilesWithoutALeadingDotAreRecords) {
    struct Case {
        const char* name;
        bool record;
    } cases[] = {
        {"3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35.json", true},
        {"T.json", true},
        {"notes.txt", false},
        {".T.json.tmp", false},
        {"._T.json", false},
        {"T.JSON", false},
        {"T.json.tmp", false},
        {".json", false},
        {"json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is made up, as the answer depends on the name alone. "T.json" passes;
        // "._T.json" has the right ending but fails on its leading dot, and "T.JSON" fails on its
        // case.
        EXPECT_EQ(is_record_file(fs::path("/data/projects/P/tasks") / c.name), c.record);
    }
}

// ---- Removing ----

TEST(RemoveTree, RemovesEverythingInsideWithoutFollowingLinks) {
    TempDir dir;
    fs::path outside = dir / "outside";
    fs::create_directories(outside / "deep");
    write_file(outside / "deep" / "keep.txt", "keep");
    fs::path project = dir / "projects" / "p";
    fs::create_directories(project / "tasks" / "nested");
    write_file(project / "tasks" / "nested" / "t.json", "{}");
    // One link to a folder and one to a file, at different depths. Following either during the
    // removal would take keep.txt with it.
    fs::create_directory_symlink(outside, project / "link-to-folder");
    fs::create_symlink(outside / "deep" / "keep.txt", project / "tasks" / "link-to-file");

    auto removed = remove_tree(project);
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_TRUE(*removed);
    // symlink_status looks at the path itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(project)));
    EXPECT_EQ(read_all(outside / "deep" / "keep.txt"), "keep");

    // The value tells whether there was anything to remove: true the first time, false now, and
    // neither is an error.
    auto again = remove_tree(project);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
}

TEST(RemoveTree, AFolderThatIsALinkIsRemovedAsALink) {
    TempDir dir;
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "keep.txt", "keep");
    // Here the path to remove is itself a link, so the link has to go while the folder it leads to
    // keeps its content.
    fs::create_directory_symlink(dir / "elsewhere", dir / "p");
    auto removed = remove_tree(dir / "p");
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "p")));
    EXPECT_EQ(read_all(dir / "elsewhere" / "keep.txt"), "keep");
}

TEST(RemoveFile, AMissingFileIsSuccess) {
    TempDir dir;
    write_file(dir / "f", "x");
    EXPECT_TRUE(remove_file(dir / "f").has_value());
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_TRUE(remove_file(dir / "f").has_value());
    // The folder has an entry inside, so it can't be removed as if it were a file or an empty
    // folder. Just the start of the sentence is checked, as the reason comes from the system.
    fs::create_directories(dir / "d" / "x");
    auto folder = remove_file(dir / "d");
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().text().starts_with("cannot access " + (dir / "d").string() + ": "));
}

// ---- Names and paths ----

TEST(StoreNames, ScreenshotNamesAreUuidsWithALowerCasePngExtension) {
    // Each accepted spelling below, in upper case, without hyphens, in braces or with the urn
    // prefix, gives this one name. The stored name is thus built from the parsed id and not taken
    // over from the input.
    const std::string canonical = "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35.png";
    struct Case {
        const char* name;
        // No value means that the name is refused.
        std::optional<std::string> file;
    } cases[] = {
        {"3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35.png", canonical},
        {"3F2A9C10-5B7E-4D21-8C44-0E9B1A6D7F35.png", canonical},
        {"3f2a9c105b7e4d218c440e9b1a6d7f35.png", canonical},
        {"{3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35}.png", canonical},
        {"urn:uuid:3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35.png", canonical},
        {"3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35.PNG", std::nullopt},
        {"shot.png", std::nullopt},
        {".png", std::nullopt},
        {"png", std::nullopt},
        {"3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35", std::nullopt},
        {"../3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35.png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(screenshot_file_name(c.name), c.file);
    }
}

TEST(StoreLayout, PathsUnderTheDataDirectory) {
    TempDir dir;
    auto store = FileStore::open(dir / "data");
    ASSERT_TRUE(store.has_value());
    auto p = project_id("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
    auto t = task_id("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    fs::path project = dir / "data" / "projects" / "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35";
    const std::string task = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    EXPECT_EQ(store->project_dir(p), project);
    EXPECT_EQ(store->task_file(p, t), project / "tasks" / (task + ".json"));
    EXPECT_EQ(store->lease_file(p, t), project / "leases" / (task + ".json"));
    EXPECT_EQ(store->attachments_dir(p, t), project / "attachments" / task);
    EXPECT_EQ(store->attachment_path(p, t, "notes.md"), project / "attachments" / task / "notes.md");
    // A name that would leave the task's folder gives no path at all, so a caller can't reach
    // outside by joining it.
    EXPECT_EQ(store->attachment_path(p, t, "../x"), std::nullopt);
    // The upper-case spelling leads to the lower-case file.
    EXPECT_EQ(store->screenshot_path(p, t, "3F2A9C10-5B7E-4D21-8C44-0E9B1A6D7F35.png"),
              project / "screenshots" / task / "3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35.png");
    EXPECT_EQ(store->screenshot_path(p, t, "shot.png"), std::nullopt);
    EXPECT_EQ(store->held_secrets_file(p, t), project / "held-secrets" / (task + ".json"));
    EXPECT_EQ(store->designs_dir(p, t), project / "designs" / task);
    EXPECT_EQ(store->lock_file(), dir / "data" / "tolvane.lock");
    // Naming paths touches nothing.
    EXPECT_TRUE(fs::is_empty(dir / "data"));
}

TEST(StoreOpen, CreatesTheFolderAndNothingElse) {
    TempDir dir;
    auto store = FileStore::open(dir / "a" / "b" / "data");
    ASSERT_TRUE(store.has_value());
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "data"));
    EXPECT_TRUE(fs::is_empty(dir / "a" / "b" / "data"));

    write_file(dir / "plain", "x");
    // "plain" is a file, so no folder can be made beneath it. The error names the folder that was
    // asked for, not the file in the way.
    auto refused = FileStore::open(dir / "plain" / "data");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(
        refused.error().text().starts_with("cannot access " + (dir / "plain" / "data").string() + ": "))
        << refused.error().text();
}

TEST(StoreOpen, DefaultRootFollowsTheUserDataDirectory) {
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        // An XDG_DATA_HOME that is empty or relative counts as unset, so the last three cases all
        // fall back to the folder under HOME.
        std::optional<std::string> root;
    } cases[] = {
        {"/xdg/data", "/home/u", "/xdg/data/tolvane"},
        {nullptr, "/home/u", "/home/u/.local/share/tolvane"},
        {"relative/data", "/home/u", "/home/u/.local/share/tolvane"},
        {"", "/home/u", "/home/u/.local/share/tolvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        // Run in a child process because environment variables belong to the whole process and the
        // changes would leak into other tests. The outcome comes back as the exit status, 0 for a
        // match.
        int status = in_child([&] {
            if (c.xdg)
                ::setenv("XDG_DATA_HOME", c.xdg, 1);
            else
                ::unsetenv("XDG_DATA_HOME");
            ::setenv("HOME", c.home, 1);
            auto root = FileStore::default_root();
            return root == c.root ? 0 : 1;
        });
        EXPECT_TRUE(exited_with(status, 0));
    }
}

}  // namespace
