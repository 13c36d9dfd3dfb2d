// The file store over projects, tasks, leases, attachments, screenshots and held secrets.

#include "persistence/file_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "models/login.hpp"
#include "models/task.hpp"
#include "support/temp_dir.hpp"
#include "write_whole.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::persistence::file_store;
using tolvane::models::DevLogin;
using tolvane::models::JobKind;
using tolvane::models::Lease;
using tolvane::models::Project;
using tolvane::models::ProjectId;
using tolvane::models::Secrets;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::models::Timestamp;
using tolvane::models::WorkerId;
using tolvane::persistence::store::StoreError;
using tolvane::testing::TempDir;

// The ids are chosen for their order: P2 starts with 0a, P1 with 3f and P3 with 7c, so P2 < P1 <
// P3, and T1 < T2. The tests of listing order rely on this.
const ProjectId P1 = *ProjectId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
const ProjectId P2 = *ProjectId::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const ProjectId P3 = *ProjectId::parse("7c7c7c7c-1111-4222-8333-444455556666");
const TaskId T1 = *TaskId::parse("11111111-2222-4333-8444-555555555555");
const TaskId T2 = *TaskId::parse("99999999-2222-4333-8444-555555555555");

// Dereferenced unchecked, so the text must be a valid timestamp.
Timestamp at(std::string_view text) {
    return *tolvane::models::parse_timestamp(text);
}

Project project(ProjectId id, std::string_view created = "2026-12-17T10:00:00Z") {
    return Project::make(id, "shop", "The web shop", "/home/me/shop", at(created),
                         DevLogin{"dev@example.com", "pw"});
}

Task task(ProjectId project, TaskId id, std::string_view created = "2026-12-17T11:00:00Z") {
    return Task::make(id, project, "Add the cart", "Customers keep a cart", tolvane::models::Priority::High,
                      {}, at(created));
}

// Builds the same value for the same arguments, so a test can compare a loaded lease with a
// freshly made one. The heartbeat starts out equal to the start time.
Lease lease(ProjectId project, TaskId task, std::string_view started) {
    Lease l;
    l.project_id = project;
    l.task_id = task;
    l.kind = JobKind::Build;
    l.worker = *WorkerId::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    l.started_at = at(started);
    l.heartbeat = at(started);
    return l;
}

// Gives an empty string for a file that can't be opened, so a comparison with real content also
// shows that the file exists.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes straight to the path, past the store: no lock, no temporary, and the parent folders are
// made as needed. The tests use it to lay out damage, strays and half-finished saves.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
    // Zeroed so that a path that can't be examined gives mode 0, which fails the comparison with
    // 0600.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Every path under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> paths;
    // The iterator does not enter folders that are links. Folders are listed as well as files, so
    // a test also notices an empty folder it did not expect.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(entry.path(), root).string());
    return paths;
}

// Each test gets a new temporary folder and a store over "data" inside it. The outer folder leaves
// room beside the store for files that must stay untouched.
class FileStoreTest : public ::testing::Test {
  protected:
    FileStoreTest() : store(*FileStore::open(dir / "data")) {}

    // Takes the store's lock. Used as a temporary, the writer is gone when the statement ends; a
    // test that keeps one in a variable must reset it before calling this again, because a second
    // writer on the same thread is refused and would throw here.
    std::unique_ptr<FileStoreWriter> writer() {
        auto taken = store.file_writer();
        // Throws because gtest's ASSERT macros need a function that returns void. The exception
        // fails the test that called.
        if (!taken) throw std::runtime_error(taken.error().text());
        return std::move(*taken);
    }
    // A failed ASSERT leaves just this helper, so the test is marked as failed but runs on after
    // the call.
    void save(const Project& p) { ASSERT_TRUE(writer()->save_project(p).has_value()); }
    fs::path project_file(const ProjectId& id) const { return store.project_dir(id) / "project.json"; }

    // Must stay above `store`: members are initialised in the order of declaration, and the
    // constructor opens the store in a folder under `dir`.
    TempDir dir;
    FileStore store;
};

// ---- Projects ----

TEST_F(FileStoreTest, AnEmptyDataDirectoryListsNoProjectsAndCreatesNothing) {
    auto projects = store.list_projects();
    ASSERT_TRUE(projects.has_value());
    EXPECT_TRUE(projects->empty());
    EXPECT_TRUE(fs::is_empty(dir / "data"));
}

TEST_F(FileStoreTest, ANewProjectIsStoredWithItsSecretsApart) {
    Project p = project(P1);
    // Given out of order on purpose; the file checked below has the keys sorted.
    p.secrets.values = {{"Z_TOKEN", "zzz"}, {"API_KEY", "s3cr3t"}, {"B", "b"}};
    save(p);

    std::string stored = read_all(project_file(P1));
    // The record is indented by two spaces and ends at its closing brace without a newline.
    EXPECT_TRUE(stored.starts_with("{\n  \"")) << stored;
    EXPECT_TRUE(stored.ends_with("}")) << stored;
    // The secret's value must not appear in the project file; it belongs in secrets.json, which is
    // readable by its owner alone.
    EXPECT_EQ(stored.find("s3cr3t"), std::string::npos);

    fs::path secrets = store.project_dir(P1) / "secrets.json";
    EXPECT_EQ(read_all(secrets), "{\n  \"API_KEY\": \"s3cr3t\",\n  \"B\": \"b\",\n  \"Z_TOKEN\": \"zzz\"\n}");
    EXPECT_EQ(mode_of(secrets), 0600u);

    auto loaded = store.load_project(P1);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    // Loading joins the two files again, so the whole project compares equal, secrets included.
    EXPECT_EQ(*loaded, p);
    // The full list also shows that no temporary and no note of the save stays behind. The lock
    // file comes from taking the writer.
    EXPECT_EQ(tree(dir / "data"),
              (std::set<std::string>{"projects", "projects/" + P1.stored(),
                                     "projects/" + P1.stored() + "/project.json",
                                     "projects/" + P1.stored() + "/secrets.json", "tolvane.lock"}));
}

TEST_F(FileStoreTest, SecretsFileGoesWhenNoSecretIsLeft) {
    Project p = project(P1);
    p.secrets.values = {{"API_KEY", "s3cr3t"}};
    save(p);
    p.secrets.values.clear();
    save(p);
    // The file is removed rather than left as an empty map.
    EXPECT_FALSE(fs::exists(store.project_dir(P1) / "secrets.json"));
    // Saving once more without secrets must work although there is no file left to remove.
    save(p);
    auto loaded = store.load_project(P1);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->secrets.empty());
}

TEST_F(FileStoreTest, SecretsComeFromTheFileWhateverTheProjectHeld) {
    Project p = project(P1);
    p.secrets.values = {{"OLD", "old"}};
    save(p);
    // Changed behind the store's back. The load takes the file as it stands and merges nothing:
    // OLD is gone and NEW is there.
    write_file(store.project_dir(P1) / "secrets.json", "{\"NEW\": \"new\"}");
    auto loaded = store.load_project(P1);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->secrets.values, (std::map<std::string, std::string>{{"NEW", "new"}}));
}

// A project save is two files; a crash between their renames must not tear the pair. The states such a
// crash leaves are laid out by hand: the note naming the temporaries, with none, one or both renamed.
TEST_F(FileStoreTest, ASaveCutShortBetweenItsTwoFilesReadsAsTheNewPairAndIsFinished) {
    Project old_state = project(P1);
    old_state.secrets.values = {{"TOKEN", "old"}};
    save(old_state);
    Project new_state = old_state;
    new_state.name = "renamed";
    new_state.secrets.values = {{"TOKEN", "new"}};
    fs::path folder = store.project_dir(P1);

    enum class Renamed { None, ProjectOnly };
    for (Renamed renamed : {Renamed::None, Renamed::ProjectOnly}) {
        SCOPED_TRACE(renamed == Renamed::None ? "nothing renamed" : "project renamed");
        // Puts the old pair back, since the previous round has left the new one in place.
        save(old_state);
        // The text the store would write for the new project, so the files laid out by hand hold
        // what a real save would have put there.
        std::string project_text = *stored_text(folder / "project.json", new_state);
        // With nothing renamed, the new project still sits in its temporary. With the project
        // renamed, it already stands under its real name and the temporary that the note mentions
        // is gone, so a reader has to cope with both.
        write_file(folder / (renamed == Renamed::None ? ".project.json.tmp" : "project.json"), project_text);
        // In both rounds the secrets are still in their temporary, so secrets.json holds the old
        // token until the save is finished.
        write_file(folder / ".secrets.json.tmp", "{\n  \"TOKEN\": \"new\"\n}");
        // The note is what makes the save count. While it is there, the temporaries it names are
        // the truth, and the older files next to them are out of date.
        write_file(folder / ".project-pair.json",
                   R"({"project": ".project.json.tmp", "secrets": ".secrets.json.tmp"})");

        // Loading takes no writer, so a reader must see the new pair from the files as they lie,
        // before any later save has tidied them.
        auto loaded = store.load_project(P1);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
        EXPECT_EQ(loaded->name, "renamed");
        EXPECT_EQ(loaded->secrets.values.at("TOKEN"), "new");

        // The next change starts from what was read and keeps both halves of the cut-short one.
        Project next = *loaded;
        // A change of name alone: the secrets are carried over from what was loaded, and the token
        // must not fall back to "old".
        next.name = "again";
        save(next);
        // The next save has finished the pair, so the note must go. Left behind, it would go on
        // pointing readers at temporaries.
        EXPECT_FALSE(fs::exists(folder / ".project-pair.json"));
        auto reread = store.load_project(P1);
        ASSERT_TRUE(reread.has_value());
        EXPECT_EQ(reread->name, "again");
        EXPECT_EQ(reread->secrets.values.at("TOKEN"), "new");
        // Read from the file itself, to show that the new secrets now stand under their real name.
        EXPECT_EQ(read_all(folder / "secrets.json"), "{\n  \"TOKEN\": \"new\"\n}");
    }
    // Temporaries without a note are a save that never reached its point of no return: the old pair
    // stands, and the next save clears them.
    save(old_state);
    write_file(folder / ".project.json.tmp", *stored_text(folder / "project.json", new_state));
    write_file(folder / ".secrets.json.tmp", "{\"TOKEN\": \"new\"}");
    auto loaded = store.load_project(P1);
    ASSERT_TRUE(loaded.has_value());
    // The temporaries hold "renamed" and the new token, but without the note a reader has to pass
    // them over.
    EXPECT_EQ(*loaded, old_state);
    save(old_state);
    EXPECT_EQ(tree(folder), (std::set<std::string>{"project.json", "secrets.json"}));
}

TEST_F(FileStoreTest, ProjectsAreListedByCreationThenId) {
    // P2's id sorts before P1's, P3 after both; the creation times decide first.
    save(project(P3, "2026-12-17T09:00:00Z"));
    save(project(P1, "2026-12-17T10:00:00Z"));
    save(project(P2, "2026-12-17T10:00:00Z"));
    auto projects = store.list_projects();
    ASSERT_TRUE(projects.has_value());
    std::vector<ProjectId> ids;
    for (const Project& p : *projects) ids.push_back(p.id);
    // P3 has the largest id but was created an hour earlier, so it comes first. P1 and P2 share
    // 10:00, so the id decides: 0a comes before 3f.
    EXPECT_EQ(ids, (std::vector<ProjectId>{P3, P2, P1}));
}

TEST_F(FileStoreTest, EntriesWithoutAProjectFileAreLeftOut) {
    save(project(P1));
    // A folder alone does not make a project; without its project.json it counts as missing, for
    // listing, loading and leases alike.
    fs::create_directories(store.project_dir(P2) / "tasks");
    // Here the path under which the project's folder would be is a file. That must read as "not
    // found" as well, and not as an access error.
    write_file(store.project_dir(P3), "a plain file where a folder would be");
    write_file(store.projects_dir() / ".DS_Store", "\xff\xfe");

    auto projects = store.list_projects();
    ASSERT_TRUE(projects.has_value()) << projects.error().text();
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ(projects->front().id, P1);

    for (const ProjectId& id : {P2, P3}) {
        SCOPED_TRACE(id.stored());
        auto loaded = store.load_project(id);
        ASSERT_FALSE(loaded.has_value());
        // The sentence names the project by its short form, for P1 "3f2a9c10", the part before the
        // first hyphen.
        EXPECT_EQ(loaded.error().text(), "project " + id.short_form() + " not found");
        auto leases = store.list_leases(id);
        ASSERT_FALSE(leases.has_value());
        EXPECT_EQ(leases.error().text(), "project " + id.short_form() + " not found");
    }
}

TEST_F(FileStoreTest, ADamagedProjectFailsTheListingNamingTheFile) {
    save(project(P1));
    struct Case {
        const char* what;
        const char* file;
        const char* content;
        // Left empty for the cases that fail in parsing. It also picks the start of the expected
        // sentence: "cannot parse" when empty, "cannot access" otherwise.
        std::string sentence;  // after the file's path
    } cases[] = {
        {"project file not JSON", "project.json", "{\"id\": ", ""},
        {"secrets not a map", "secrets.json", "[\"not\", \"a map\"]", ""},
        {"project file not UTF-8", "project.json", "{\"name\": \"\xff\"}",
         ": stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A store of its own for each case, so that the damage from one can't cause the failure
        // expected in the next.
        TempDir other;
        auto fresh = *FileStore::open(other.path());
        ASSERT_TRUE((*fresh.file_writer())->save_project(project(P1)).has_value());
        ASSERT_TRUE((*fresh.file_writer())->save_project(project(P2)).has_value());
        fs::path damaged = fresh.project_dir(P2) / c.file;
        write_file(damaged, c.content);
        std::string prefix =
            std::string(c.sentence.empty() ? "cannot parse " : "cannot access ") + damaged.string();

        auto listed = fresh.list_projects();
        // One damaged project fails the whole listing. Tasks are treated differently: a damaged
        // task is left out and named apart.
        ASSERT_FALSE(listed.has_value());
        EXPECT_TRUE(listed.error().text().starts_with(prefix + c.sentence)) << listed.error().text();
        auto loaded = fresh.load_project(P2);
        ASSERT_FALSE(loaded.has_value());
        // Loading the damaged project gives the very sentence that the listing gave, so both point
        // to the same file.
        EXPECT_EQ(loaded.error().text(), listed.error().text());
        // The damage stays with its own project, and the one beside it still loads.
        EXPECT_TRUE(fresh.load_project(P1).has_value());
    }
}

TEST_F(FileStoreTest, ACopiedFolderIsListedWithTheIdsInsideIt) {
    save(project(P1));
    // The copy lies in the folder named after P2, but the project file inside still says P1.
    fs::copy(store.project_dir(P1), store.project_dir(P2), fs::copy_options::recursive);
    auto projects = store.list_projects();
    ASSERT_TRUE(projects.has_value());
    ASSERT_EQ(projects->size(), 2u);
    EXPECT_EQ((*projects)[0].id, P1);
    EXPECT_EQ((*projects)[1].id, P1);
    // Asked for P2, the store finds that folder and gives the id stored in it. A caller can't
    // assume that the id it gets back is the one it asked for.
    EXPECT_EQ(store.load_project(P2)->id, P1);
}

TEST_F(FileStoreTest, DeletingAProjectRemovesItsWholeFolderButNothingOutside) {
    Project p = project(P1);
    p.secrets.values = {{"K", "v"}};
    save(p);
    write_file(dir / "outside" / "keep.txt", "keep");
    write_file(store.project_dir(P1) / "transcripts" / "t.jsonl", "{}");
    // A link inside the project that leads out of it. Deleting the project has to remove the link
    // and leave keep.txt alone.
    fs::create_directory_symlink(dir / "outside", store.project_dir(P1) / "link");
    save(project(P2));

    ASSERT_TRUE(writer()->delete_project(P1).has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(store.project_dir(P1))));
    EXPECT_EQ(read_all(dir / "outside" / "keep.txt"), "keep");
    EXPECT_TRUE(store.load_project(P2).has_value());

    // Unlike removing a lease or an attachment, deleting a project that is gone is an error.
    auto again = writer()->delete_project(P1);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "project 3f2a9c10 not found");

    // A plain file in the place of a project's folder is no project, so the delete is refused and
    // the file stays.
    write_file(store.project_dir(P3), "plain file");
    auto plain = writer()->delete_project(P3);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().text(), "project 7c7c7c7c not found");
    EXPECT_TRUE(fs::exists(store.project_dir(P3)));
}

// ---- Tasks ----

TEST_F(FileStoreTest, TasksAreStoredAndReadBack) {
    save(project(P1));
    Task t = task(P1, T1);
    ASSERT_TRUE(writer()->save_task(t).has_value());
    std::string stored = read_all(store.task_file(P1, T1));
    EXPECT_TRUE(stored.starts_with("{\n  \"")) << stored;
    EXPECT_TRUE(stored.ends_with("}")) << stored;
    auto loaded = store.load_task(P1, T1);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(*loaded, t);

    // Loading one task does not look at its project's file.
    fs::remove(project_file(P1));
    EXPECT_TRUE(store.load_task(P1, T1).has_value());
    // The project file is gone by now, yet the error speaks of the task, because loading one task
    // does not ask for the project.
    auto missing = store.load_task(P1, T2);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "task 99999999 not found");
}

// A record the readers could not take back whole is never written: what was stored before stays, and
// the refusal names the bound. One at the bound is written and read back.
TEST_F(FileStoreTest, ARecordLargerThanAReadCanTakeIsRefusedAndTheStoredOneKept) {
    save(project(P1));
    Task kept = task(P1, T1);
    ASSERT_TRUE(writer()->save_task(kept).has_value());
    const std::string before = read_all(store.task_file(P1, T1));

    Task huge = kept;
    // The description alone fills the bound, so the rest of the record takes the file past it.
    huge.description = std::string(tolvane::persistence::store::MAX_RECORD_BYTES, 'x');
    auto saved = writer()->save_task(huge);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), "cannot access " + store.task_file(P1, T1).string() +
                                        ": the file is larger than a stored record can be (64 MiB)");
    EXPECT_EQ(read_all(store.task_file(P1, T1)), before);
    // A refused save leaves no temporary behind.
    EXPECT_FALSE(fs::exists(tolvane::temporary_path(store.task_file(P1, T1))));
    ASSERT_TRUE(store.list_tasks(P1).has_value());

    // The project and its secrets are held to the same bound, and neither file changes.
    Project big = project(P1);
    // The project file itself would be small; it is the secrets file that goes past the bound. The
    // save as a whole must be refused, not just that half.
    big.secrets.values["TOKEN"] = std::string(tolvane::persistence::store::MAX_RECORD_BYTES, 's');
    auto refused = writer()->save_project(big);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().ends_with("the file is larger than a stored record can be (64 MiB)"))
        << refused.error().text();
    EXPECT_TRUE(store.load_project(P1).has_value());
    // The stored project had no secrets, so finding none shows that nothing of the refused pair
    // was written.
    EXPECT_TRUE(store.load_project(P1)->secrets.empty());

    // Exactly at the bound is still a record the store reads back.
    Task fits = kept;
    // The bytes the record needs besides its description. The stored description has 21
    // characters, so a file of 500 bytes would give 479, and a description of the bound less 479
    // then fills the file exactly. This works because "y" takes one byte in JSON and needs no
    // escape.
    const std::size_t rest = read_all(store.task_file(P1, T1)).size() - kept.description.size();
    fits.description = std::string(tolvane::persistence::store::MAX_RECORD_BYTES - rest, 'y');
    ASSERT_TRUE(writer()->save_task(fits).has_value());
    EXPECT_EQ(fs::file_size(store.task_file(P1, T1)), tolvane::persistence::store::MAX_RECORD_BYTES);
    auto loaded = store.load_task(P1, T1);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->description, fits.description);
}

TEST_F(FileStoreTest, TheTasksFolderReadsOnlyTaskFiles) {
    save(project(P1));
    // No task was saved yet, so the listing is empty; the project exists, and that is enough for
    // it to succeed.
    auto listed = store.list_tasks(P1);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());

    ASSERT_TRUE(writer()->save_task(task(P1, T1)).has_value());
    fs::path tasks = store.project_dir(P1) / "tasks";
    const std::string t = T2.stored();
    // Each name fails the test for a record in its own way: another ending, the leading dot of a
    // temporary, a leading dot before a proper name, and an ending in upper case.
    for (const std::string& name :
         {std::string("notes.txt"), "." + t + ".json.tmp", "._" + t + ".json", t + ".JSON"})
        write_file(tasks / name, "\xff not a task");
    // A folder among the tasks must not disturb the listing either.
    fs::create_directory(tasks / "folder");

    listed = store.list_tasks(P1);
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, T1);
}

// A task file that can't be read stops only its own task: the listing gives every other task, and names
// the damaged one apart with the error that loading it gives.
TEST_F(FileStoreTest, ADamagedTaskFileIsLeftOutOfTheListingAndNamedApart) {
    save(project(P1));
    ASSERT_TRUE(writer()->save_task(task(P1, T1)).has_value());
    struct Case {
        std::string content;
        std::string sentence;
    } cases[] = {
        {"{\"id\": \"not closed\"", "cannot parse " + store.task_file(P1, T2).string() + ": "},
        {"{\"title\": \"\xff\"}",
         "cannot access " + store.task_file(P1, T2).string() + ": stream did not contain valid UTF-8"},
        {std::string(tolvane::persistence::store::MAX_RECORD_BYTES + 1, ' '),
         "cannot access " + store.task_file(P1, T2).string() +
             ": the file is larger than a stored record can be (64 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        write_file(store.task_file(P1, T2), c.content);
        auto listed = store.list_tasks(P1);
        ASSERT_TRUE(listed.has_value()) << listed.error().text();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().id, T1);
        // The checked listing gives the same tasks as the plain one, and beside them the files it
        // could not read.
        auto checked = store.list_tasks_checked(P1);
        ASSERT_TRUE(checked.has_value()) << checked.error().text();
        EXPECT_EQ(checked->tasks, *listed);
        ASSERT_EQ(checked->unreadable.size(), 1u);
        // The content can't be read, so the id can come from the file's name alone.
        EXPECT_EQ(checked->unreadable.front().id, T2);
        EXPECT_TRUE(checked->unreadable.front().error.text().starts_with(c.sentence))
            << checked->unreadable.front().error.text();
        auto loaded = store.load_task(P1, T2);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().text(), checked->unreadable.front().error.text());
        EXPECT_TRUE(store.load_task(P1, T1).has_value());
    }
    // Mended, the task is listed again and nothing is named apart.
    ASSERT_TRUE(writer()->save_task(task(P1, T2)).has_value());
    // Saving the task anew has replaced the damaged file, so nothing needs to be told to the store
    // for it to recover.
    auto mended = store.list_tasks_checked(P1);
    ASSERT_TRUE(mended.has_value());
    EXPECT_EQ(mended->tasks.size(), 2u);
    EXPECT_TRUE(mended->unreadable.empty());
}

TEST_F(FileStoreTest, TasksCreatedAtOneInstantComeInIdOrder) {
    save(project(P1));
    std::vector<TaskId> ids;
    // One writer is held for all the saves. Calling writer() inside the loop would be refused, as
    // this thread already has one.
    auto w = writer();
    for (int i = 0; i < 12; ++i) {
        Task t = task(P1, TaskId::make(), "2026-12-17T11:00:00Z");
        ids.push_back(t.id);
        ASSERT_TRUE(w->save_task(t).has_value());
    }
    // A millisecond earlier than the others and saved last, so neither the order of saving nor
    // whole seconds can explain why it must come first.
    Task earlier = task(P1, TaskId::make(), "2026-12-17T10:59:59.999Z");
    ASSERT_TRUE(w->save_task(earlier).has_value());
    w.reset();
    // All twelve share one creation time, so the expected order is that of their ids, with the
    // earlier task put in front.
    std::sort(ids.begin(), ids.end());
    ids.insert(ids.begin(), earlier.id);

    auto listed = store.list_tasks(P1);
    ASSERT_TRUE(listed.has_value());
    std::vector<TaskId> order;
    for (const Task& t : *listed) order.push_back(t.id);
    EXPECT_EQ(order, ids);
}

// A long folder is read on several threads: every task comes back as saved and in creation order, a
// damaged file among them is named apart, and a file changed since the last listing is read anew.
TEST_F(FileStoreTest, ALongTaskFolderListsAsAShortOneDoes) {
    save(project(P1));
    std::vector<Task> saved;
    {
        auto w = writer();
        for (int i = 0; i < 1200; ++i) {
            // The times run backwards: i = 0 gives 1199 seconds, 11:19:59, and i = 1199 gives
            // 11:00:00. Each task has a second of its own, and the order of creation is the
            // reverse of the order of saving.
            Task t = task(P1, TaskId::make(),
                          fmt::format("2026-12-17T11:{:02}:{:02}Z", (1199 - i) / 60, (1199 - i) % 60));
            t.title = fmt::format("Task {}", i);
            saved.push_back(t);
            ASSERT_TRUE(w->save_task(t).has_value());
        }
    }
    // Turns the order of saving into the order of creation, which is what the listing gives.
    std::reverse(saved.begin(), saved.end());
    const TaskId damaged = TaskId::make();
    write_file(store.task_file(P1, damaged), "{\"id\": ");
    // The second pass meets unchanged files and must give the same answer, the damaged file
    // included.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "parsed" : "from what was kept");
        auto listed = store.list_tasks_checked(P1);
        ASSERT_TRUE(listed.has_value()) << listed.error().text();
        EXPECT_EQ(listed->tasks, saved);
        ASSERT_EQ(listed->unreadable.size(), 1u);
        EXPECT_EQ(listed->unreadable.front().id, damaged);
    }
    // After the reversal, index 700 is the task made with i = 499. Its creation time stays the
    // same, so the task keeps its place and just the title differs.
    saved[700].title = "Renamed";
    ASSERT_TRUE(writer()->save_task(saved[700]).has_value());
    auto again = store.list_tasks(P1);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, saved);
}

// A shared listing gives the tasks the store keeps, not copies: a listing of unchanged files shares the
// same objects, and a save gives the saved task a new one while a reader still holding the old one sees
// it as it was.
TEST_F(FileStoreTest, ASharedListingHoldsTheKeptTasksThatNoSaveChanges) {
    save(project(P1));
    {
        auto w = writer();
        for (int i = 0; i < 300; ++i) {
            // Here the times rise with i, so the index in the listing equals i, and index 7 below
            // is "Task 7".
            Task t = task(P1, TaskId::make(), fmt::format("2026-12-17T11:{:02}:{:02}Z", i / 60, i % 60));
            t.title = fmt::format("Task {}", i);
            ASSERT_TRUE(w->save_task(t).has_value());
        }
    }
    const TaskId damaged = TaskId::make();
    write_file(store.task_file(P1, damaged), "{\"id\": ");

    auto first = store.list_tasks_shared(P1);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    auto copied = store.list_tasks_checked(P1);
    ASSERT_TRUE(copied.has_value());
    ASSERT_EQ(first->tasks.size(), copied->tasks.size());
    // Compares the tasks by value: the shared listing and the copied one must agree on content and
    // order.
    for (std::size_t i = 0; i < copied->tasks.size(); ++i) EXPECT_EQ(*first->tasks[i], copied->tasks[i]);
    ASSERT_EQ(first->unreadable.size(), 1u);
    EXPECT_EQ(first->unreadable.front().id, damaged);

    auto second = store.list_tasks_shared(P1);
    ASSERT_TRUE(second.has_value());
    // The listing holds pointers, so this asks for the same objects and not just for equal ones.
    EXPECT_EQ(second->tasks, first->tasks);

    // A copy, so changing the title does not touch the task that the first listing still shares.
    Task renamed = *first->tasks[7];
    renamed.title = "Renamed";
    // A second store over the same folder does the save, so `store` can learn of it from the file
    // alone.
    FileStore other = *FileStore::open(dir / "data");
    ASSERT_TRUE((*other.file_writer())->save_task(renamed).has_value());
    auto third = store.list_tasks_shared(P1);
    ASSERT_TRUE(third.has_value());
    ASSERT_EQ(third->tasks.size(), first->tasks.size());
    // Again pointers: the changed file has a new object, while its neighbour at index 6 is still
    // the one from the first listing.
    EXPECT_NE(third->tasks[7], first->tasks[7]);
    EXPECT_EQ(third->tasks[7]->title, "Renamed");
    // A reader that holds the earlier listing goes on seeing the old title.
    EXPECT_EQ(first->tasks[7]->title, "Task 7");
    EXPECT_EQ(third->tasks[6], first->tasks[6]);
    EXPECT_EQ(store.load_task(P1, renamed.id)->title, "Renamed");
}

TEST_F(FileStoreTest, ACopiedTaskFileIsListedWithTheIdsInsideIt) {
    save(project(P1));
    ASSERT_TRUE(writer()->save_task(task(P1, T1)).has_value());
    // The file is named after T2 but says T1 inside. Both files are listed, each with the id it
    // contains, so an id can occur twice in one listing.
    fs::copy_file(store.task_file(P1, T1), store.task_file(P1, T2));
    auto listed = store.list_tasks(P1);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, T1);
    EXPECT_EQ((*listed)[1].id, T1);
}

TEST_F(FileStoreTest, SavingATaskOfAMissingProjectCreatesNothing) {
    auto refused = writer()->save_task(task(P1, T1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "project 3f2a9c10 not found");
    // Taking the writer creates the lock file; the refused save itself adds nothing, not even the
    // "projects" folder.
    EXPECT_EQ(tree(dir / "data"), (std::set<std::string>{"tolvane.lock"}));

    // The folder alone is not enough: without a project.json the save is still refused and no
    // "tasks" folder is made.
    fs::create_directories(store.project_dir(P1));
    refused = writer()->save_task(task(P1, T1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(fs::exists(store.project_dir(P1) / "tasks"));
    auto listed = store.list_tasks(P1);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().text(), "project 3f2a9c10 not found");
}

// ---- Leases ----

TEST_F(FileStoreTest, LeasesAreStoredPerTaskAndListedOldestFirst) {
    save(project(P1));
    auto w = writer();
    // Saved before the lease for T1 and with the same start time, so T1 coming first in the
    // listing shows that the id settles a tie.
    ASSERT_TRUE(w->save_lease(lease(P1, T2, "2026-12-17T10:00:00Z")).has_value());
    ASSERT_TRUE(w->save_lease(lease(P1, T1, "2026-12-17T10:00:00Z")).has_value());
    w.reset();
    write_file(store.project_dir(P1) / "leases" / "notes.txt", "not a lease");
    // The temporary of a save that was cut short. Its content is broken JSON, so the listing would
    // trip over it if it were read as a lease.
    write_file(store.project_dir(P1) / "leases" / ("." + T1.stored() + ".json.tmp"), "{");

    auto leases = store.list_leases(P1);
    ASSERT_TRUE(leases.has_value()) << leases.error().text();
    ASSERT_EQ(leases->size(), 2u);
    EXPECT_EQ((*leases)[0].task_id, T1);
    EXPECT_EQ((*leases)[1].task_id, T2);

    auto loaded = store.load_lease(P1, T2);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, lease(P1, T2, "2026-12-17T10:00:00Z"));
    // Reads the file directly as well, to show that the lease lies under the path that lease_file
    // gives.
    EXPECT_EQ(read_json<Lease>(store.lease_file(P1, T2))->value(), **loaded);

    ASSERT_TRUE(writer()->delete_lease(P1, T2).has_value());
    // Loading a deleted lease succeeds with no value, and deleting it a second time is a success
    // too.
    EXPECT_FALSE(store.load_lease(P1, T2)->has_value());
    EXPECT_TRUE(writer()->delete_lease(P1, T2).has_value());
}

TEST_F(FileStoreTest, MissingLeasesAreNone) {
    // The project does not exist either, yet loading one lease still answers "none". Listing the
    // leases of a missing project is an error instead, and so is saving one.
    auto none = store.load_lease(P2, T1);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto refused = writer()->save_lease(lease(P2, T1, "2026-12-17T10:00:00Z"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "project 0a1b2c3d not found");
    EXPECT_FALSE(fs::exists(store.projects_dir()));
}

// ---- Attachments, screenshots, held secrets ----

TEST_F(FileStoreTest, AttachmentsAreReplacedAndRemovedByName) {
    save(project(P1));
    ASSERT_TRUE(writer()->save_attachment(P1, T1, "notes.md", "first").has_value());
    // The same name again replaces the content instead of adding a second file.
    ASSERT_TRUE(writer()->save_attachment(P1, T1, "notes.md", "second").has_value());
    EXPECT_EQ(*store.load_attachment(P1, T1, "notes.md"), "second");
    EXPECT_EQ(store.attachment_path(P1, T1, "notes.md"), store.attachments_dir(P1, T1) / "notes.md");

    ASSERT_TRUE(writer()->remove_attachment(P1, T1, "notes.md").has_value());
    EXPECT_TRUE(writer()->remove_attachment(P1, T1, "notes.md").has_value());
    auto gone = store.load_attachment(P1, T1, "notes.md");
    ASSERT_FALSE(gone.has_value());
    // A missing attachment is an error that names its path, while a missing lease or missing held
    // secrets are ordinary answers.
    EXPECT_EQ(gone.error().text(), "cannot access " + (store.attachments_dir(P1, T1) / "notes.md").string() +
                                       ": No such file or directory");
}

TEST_F(FileStoreTest, AttachmentNamesMustBePlainFileNames) {
    save(project(P1));
    // In turn: a step out of the folder, a hidden name, a path with a folder in it, and no name at
    // all.
    for (const char* name : {"../x", ".hidden", "a/b", ""}) {
        SCOPED_TRACE(name);
        auto load = store.load_attachment(P1, T1, name);
        ASSERT_FALSE(load.has_value());
        // Loading reports a bad name as an access error on the name as given, whereas saving and
        // removing say that it isn't a file name.
        EXPECT_EQ(load.error().text(), std::string("cannot access ") + name + ": invalid input parameter");
        auto save_bad = writer()->save_attachment(P1, T1, name, "x");
        ASSERT_FALSE(save_bad.has_value());
        EXPECT_EQ(save_bad.error().kind, StoreError::Kind::NotFileName);
    }
    auto remove = writer()->remove_attachment(P1, T1, "a/b");
    ASSERT_FALSE(remove.has_value());
    EXPECT_EQ(remove.error().text(), "\"a/b\" isn't a file name");
    // The project is required before the name is looked at.
    auto missing_project = writer()->save_attachment(P2, T1, "a/b", "x");
    ASSERT_FALSE(missing_project.has_value());
    EXPECT_EQ(missing_project.error().text(), "project 0a1b2c3d not found");
    // The refused saves have not even made the task's folder.
    EXPECT_FALSE(fs::exists(store.attachments_dir(P1, T1)));
}

TEST_F(FileStoreTest, ScreenshotsGetFreshNamesThatReadBack) {
    save(project(P1));
    // The bytes just begin like a PNG file; they are stored and given back as they are.
    auto first = writer()->save_screenshot(P1, T1, "\x89PNG one");
    auto second = writer()->save_screenshot(P1, T1, "\x89PNG two");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(*store.load_screenshot(P1, T1, *first), "\x89PNG one");
    EXPECT_EQ(*store.load_screenshot(P1, T1, *second), "\x89PNG two");

    std::string upper = *first;
    // Leaves out the last four characters, ".png", because the extension has to stay in lower case
    // while the id before it may be in either.
    std::transform(upper.begin(), upper.end() - 4, upper.begin(), [](char c) { return std::toupper(c); });
    EXPECT_EQ(*store.load_screenshot(P1, T1, upper), "\x89PNG one");

    std::string upper_extension = first->substr(0, first->size() - 4) + ".PNG";
    for (const std::string& name : {std::string("shot.png"), upper_extension}) {
        auto refused = store.load_screenshot(P1, T1, name);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), "\"" + name + "\" isn't a stored screenshot");
    }
    // The name is well formed but belongs to the other task. That is a missing file, reported with
    // its path, and not a bad name.
    auto missing = store.load_screenshot(P1, T2, *first);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, StoreError::Kind::Io);
    EXPECT_EQ(missing.error().path, *store.screenshot_path(P1, T2, *first));

    auto no_project = writer()->save_screenshot(P2, T1, "png");
    ASSERT_FALSE(no_project.has_value());
    EXPECT_EQ(no_project.error().text(), "project 0a1b2c3d not found");
}

TEST_F(FileStoreTest, HeldSecretsAreOwnerOnlyAndGoWhenEmpty) {
    save(project(P1));
    // Nothing was stored yet, and that reads as an empty set of secrets and not as an error.
    EXPECT_TRUE(store.load_held_secrets(P1, T1)->empty());
    Secrets held;
    held.values = {{"TOKEN", "t0k3n"}};
    ASSERT_TRUE(writer()->save_held_secrets(P1, T1, held).has_value());
    // As with a project's secrets, the file may be read and written by its owner alone.
    EXPECT_EQ(mode_of(store.held_secrets_file(P1, T1)), 0600u);
    EXPECT_EQ(*store.load_held_secrets(P1, T1), held);

    // Saving an empty set removes the file, and doing so again when it is already gone still
    // succeeds.
    ASSERT_TRUE(writer()->save_held_secrets(P1, T1, Secrets{}).has_value());
    EXPECT_FALSE(fs::exists(store.held_secrets_file(P1, T1)));
    EXPECT_TRUE(writer()->save_held_secrets(P1, T1, Secrets{}).has_value());

    auto no_project = writer()->save_held_secrets(P2, T1, held);
    ASSERT_FALSE(no_project.has_value());
    EXPECT_EQ(no_project.error().text(), "project 0a1b2c3d not found");
}

TEST_F(FileStoreTest, DesignsFolderIsNamedWithoutTouchingTheDisk) {
    // Compared with the path spelled out by hand. The check after it shows that asking for the
    // path has created nothing.
    EXPECT_EQ(store.designs_dir(P1, T1), dir / "data" / "projects" / P1.stored() / "designs" / T1.stored());
    EXPECT_TRUE(fs::is_empty(dir / "data"));
}

// Tasks read before are not parsed again, but what is given is always what the files hold now: a save
// by another store over the same folder (another process), a change that keeps the file's size, a file
// broken or removed behind the store's back.
TEST_F(FileStoreTest, ListedTasksAreAlwaysWhatTheFilesHold) {
    save(project(P1));
    Task first = task(P1, T1);
    ASSERT_TRUE(writer()->save_task(first).has_value());
    ASSERT_TRUE(writer()->save_task(task(P1, T2, "2026-12-17T12:00:00Z")).has_value());
    ASSERT_EQ(store.list_tasks(P1)->size(), 2u);

    // Stands for another process: this store saves, and the first one, which has listed the tasks
    // already, must notice.
    FileStore other = *FileStore::open(dir / "data");
    // "Add the cart" and "Add the CART" both have 12 letters and spaces, so the file's size can't
    // give the change away.
    first.title = "Add the CART";  // the same size
    ASSERT_TRUE((*other.file_writer())->save_task(first).has_value());
    EXPECT_EQ(store.list_tasks(P1)->at(0).title, "Add the CART");
    EXPECT_EQ(store.load_task(P1, T1)->title, "Add the CART");

    const fs::path file = store.task_file(P1, T1);
    std::string text;
    {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    // Cuts off the last newline and the closing brace, so the JSON breaks off and no longer
    // parses.
    std::ofstream(file, std::ios::trunc) << text.substr(0, text.size() - 2);
    // Damaged, the task is left out of the listing and can't be loaded.
    ASSERT_TRUE(store.list_tasks(P1).has_value());
    EXPECT_EQ(store.list_tasks(P1)->size(), 1u);
    EXPECT_FALSE(store.load_task(P1, T1).has_value());

    // With the file gone the task is simply absent: what was read from it earlier must not be
    // listed any more.
    fs::remove(file);
    auto left = store.list_tasks(P1);
    ASSERT_TRUE(left.has_value());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->at(0).id, T2);
    // Puts back the whole text from before the damage, and the task is listed again.
    std::ofstream(file) << text;
    EXPECT_EQ(store.list_tasks(P1)->size(), 2u);
}

}  // namespace
