/*
 * Drives the board's editing forms the way a user would and checks the outcome in the board's
 * state, its notices and the engine's store. Forms are opened and committed inside with_board, and
 * text goes in through set_text. driver->settle() then lets work started by a commit finish before
 * results are read. What must hold while that work is still running is checked inside the
 * with_board callback, ahead of the settle. The Editor tests need no board: they set
 * TOLVANE_EDITOR and start a real child process.
 */
#include "editing/editing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "editing/editor.hpp"
#include "editing_fixture.hpp"

namespace board_test {
namespace {

namespace editing = tolvane_board::board::editing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Style = Board::InputStyle;

TEST_F(EditingFixture, ComposerNeedsAProjectAndShowsBacklogWhenTheFilterHidIt) {
    auto& b = ready();
    with_board([&](Board& b, auto& cx) { b.open_composer(window(), cx); });
    EXPECT_FALSE(b.editing.has_value()) << "no project, no composer";

    save_project("shop");
    ASSERT_TRUE(tick_until([&] { return b.selected_project.has_value(); }));
    // Two stages are hidden so the check below can tell taking Backlog off the list from clearing
    // the whole filter: Done has to stay hidden.
    b.filter.hidden_stages = {TaskStage::Backlog, TaskStage::Done};
    // Counted just before opening, so the difference of one is the reload caused by the changed
    // filter and not an earlier load.
    auto loads = b.loads_started();
    with_board([&](Board& b, auto& cx) { b.open_composer(window(), cx); });
    ASSERT_TRUE(b.editing && std::holds_alternative<editing::NewTask>(*b.editing));
    EXPECT_EQ(b.filter.hidden_stages, std::vector{TaskStage::Done});
    EXPECT_EQ(b.loads_started(), loads + 1);
    const auto& composer = std::get<editing::NewTask>(*b.editing);
    EXPECT_EQ(composer.title.read().placeholder, "What needs doing?");
    EXPECT_TRUE(composer.title.read().focus_handle.is_focused());
}

TEST_F(EditingFixture, ComposerAddsTasksAndStaysOpenEmptyForTheNext) {
    auto shop = save_project("shop");
    auto& b = ready();
    with_board([&](Board& b, auto& cx) { b.open_composer(window(), cx); });
    // This copies the form out of the variant, but its inputs are handles to shared text fields.
    // Text set through the copy is therefore what commit_editing reads from b.editing.
    auto composer = std::get<editing::NewTask>(*b.editing);
    set_text(composer.title, "Add a cart");
    set_text(composer.description, "  with a total  ");
    // Both commits happen in one callback, before anything settles, so the first is sure to be in
    // progress when the second arrives. busy is set by commit_editing itself, which is why it can
    // be checked right after the call.
    with_board([&](Board& b, auto& cx) {
        b.commit_editing(cx);
        EXPECT_EQ(b.busy, "Adding the task…");
        // A second submit while the first runs does nothing and keeps what was typed.
        composer.title.update(
            [](tolvane_board::input::TextInput& i, auto& icx) { i.set_text("Pay by card", icx); });
        b.commit_editing(cx);
    });
    driver->settle();
    EXPECT_FALSE(b.busy.has_value());
    auto tasks = engine->store().list_tasks(shop.id);
    // Two commits but one task: the second was dropped while busy was set, not queued behind the
    // first.
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ(tasks->front().title, "Add a cart");
    // The description was typed with two spaces on either side, and they are trimmed before it is
    // stored.
    EXPECT_EQ(tasks->front().description, "with a total");
    ASSERT_TRUE(b.editing && std::holds_alternative<editing::NewTask>(*b.editing));
    // The title typed during the first add survives its completion, so finishing an add must not
    // blindly clear the fields.
    EXPECT_EQ(text(std::get<editing::NewTask>(*b.editing).title), "Pay by card");
}

TEST_F(EditingFixture, ComposerWithABlankTitleStaysAsTypedWithoutAMessage) {
    auto shop = save_project("shop");
    auto& b = ready();
    with_board([&](Board& b, auto& cx) { b.open_composer(window(), cx); });
    auto composer = std::get<editing::NewTask>(*b.editing);
    set_text(composer.title, "   ");
    // The key goes through the driver to whatever has the focus, so this also relies on
    // open_composer having focused the title.
    ASSERT_TRUE(driver->key("enter"));
    driver->settle();
    EXPECT_TRUE(b.editing && std::holds_alternative<editing::NewTask>(*b.editing));
    EXPECT_EQ(text(composer.title), "   ");
    EXPECT_TRUE(told().empty());
    EXPECT_TRUE(engine->store().list_tasks(shop.id)->empty());
}

TEST_F(EditingFixture, RenamingToTheSameTitleSendsNothingAndABlankOneIsRefusedByTheEngine) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = ready();
    // A freshly made id matches no task in the snapshot.
    with_board([&](Board& b, auto& cx) { b.edit_title(TaskId::make(), true, window(), cx); });
    EXPECT_FALSE(b.editing.has_value()) << "a task the snapshot doesn't know opens nothing";

    with_board([&](Board& b, auto& cx) { b.edit_title(task.id, true, window(), cx); });
    auto rename = std::get<editing::Title>(*b.editing);
    EXPECT_TRUE(rename.in_tree);
    EXPECT_EQ(text(rename.input), "Add a cart");
    // The title differs from the stored one only in outer spaces, so it counts as unchanged once
    // trimmed.
    set_text(rename.input, "  Add a cart ");
    with_board([&](Board& b, auto& cx) {
        // Checked before any settle: busy staying empty shows that no request was started, while
        // the form still closes.
        b.commit_editing(cx);
        EXPECT_FALSE(b.busy.has_value());
    });
    EXPECT_FALSE(b.editing.has_value());

    with_board([&](Board& b, auto& cx) { b.edit_title(task.id, false, window(), cx); });
    // Unlike in the composer, a blank title here is sent on. The form closes, the engine refuses,
    // and its message arrives as a notice while the stored title stays as it was.
    set_text(std::get<editing::Title>(*b.editing).input, " ");
    with_board([&](Board& b, auto& cx) { b.commit_editing(cx); });
    driver->settle();
    EXPECT_FALSE(b.editing.has_value()) << "a refused rename is not reopened";
    EXPECT_THAT(told(), ElementsAre("the title can't be blank"));
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->title, "Add a cart");

    with_board([&](Board& b, auto& cx) { b.edit_title(task.id, false, window(), cx); });
    set_text(std::get<editing::Title>(*b.editing).input, "Add a basket");
    with_board([&](Board& b, auto& cx) { b.commit_editing(cx); });
    driver->settle();
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->title, "Add a basket");
}

TEST_F(EditingFixture, OpeningAFormDropsTheOneOpenAndAPendingConfirmation) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = ready();
    with_board([&](Board& b, auto& cx) { b.open_composer(window(), cx); });
    set_text(std::get<editing::NewTask>(*b.editing).title, "half typed");
    // Set directly, without going through a menu, to have a question pending when the next form
    // opens.
    b.confirming = std::pair{
        task.id, tolvane_board::snapshot::Action::of(tolvane_board::snapshot::Action::Kind::Cancel)};
    with_board([&](Board& b, auto& cx) { b.start_server_form(std::nullopt, window(), cx); });
    ASSERT_TRUE(b.editing && std::holds_alternative<editing::Server>(*b.editing));
    EXPECT_FALSE(b.confirming.has_value());
    const auto& server = std::get<editing::Server>(*b.editing);
    // With no server passed in, the form starts with the readiness kind that requests a path, and
    // the placeholder follows that kind.
    EXPECT_EQ(server.ready_text.read().placeholder, "Path to request, such as /health (default: /)");
    EXPECT_TRUE(server.name.read().focus_handle.is_focused());

    // An existing service whose readiness is a command, so both the text and the placeholder of
    // the same field must differ from those of the empty form above.
    tolvane_board::snapshot::ServerSetting db{
        .name = "db",
        .summary = {},
        .command = "postgres",
        .ready_kind = tolvane_board::snapshot::ServerSetting::ReadyKind::Command,
        .ready = "pg_isready",
        .ports = {},
        .service = true};
    with_board([&](Board& b, auto& cx) { b.start_server_form(db, window(), cx); });
    // Fetched again because the call above put a new form into b.editing; the earlier reference
    // belongs to the form it replaced.
    const auto& edited = std::get<editing::Server>(*b.editing);
    EXPECT_EQ(text(edited.ready_text), "pg_isready");
    EXPECT_EQ(edited.ready_text.read().placeholder, "docker compose exec -T postgres pg_isready");
    // The name the server had on opening is kept beside the editable name field.
    EXPECT_EQ(edited.existing, "db");
    EXPECT_TRUE(edited.service);
}

TEST_F(EditingFixture, AReviewCheckOpensWithItsTypeAndAnEmptyCommandWithoutPlaceholder) {
    namespace m = tolvane::models;
    save_project("shop");
    auto& b = ready();
    m::CheckDefinition review{
        .name = "security",
        .kind = m::CheckKind(m::ReviewCheck{
            m::ReviewType::Security, "injections", {"db/schema.rb", "vendor/**"}, m::Blocks::High})};
    with_board([&](Board& b, auto& cx) { b.start_check_form(review, true, window(), cx); });
    const auto& form = std::get<editing::Check>(*b.editing);
    EXPECT_EQ(form.kind,
              (editing::CheckFormKind{editing::CheckFormKind::Kind::Review, m::ReviewType::Security}));
    // A review check has no command to run, so the field is empty and offers no example either.
    EXPECT_EQ(text(form.command), "");
    EXPECT_EQ(form.command.read().placeholder, "");
    EXPECT_EQ(text(form.review.look_for), "injections");
    // The list of paths is edited as one line, joined with a comma and a space.
    EXPECT_EQ(text(form.review.leave_alone), "db/schema.rb, vendor/**");
    EXPECT_EQ(form.blocks, m::Blocks::High);
}

TEST_F(EditingFixture, LatestProjectsFolderIsTheNewestProjectsParentWrittenFromHome) {
    EXPECT_EQ(editing::latest_projects_folder(*store, "/home/me"), std::nullopt) << "no projects";
    // The result is dereferenced unchecked, so only well-formed timestamps may be passed.
    auto at = [](const char* t) { return *tolvane::models::parse_timestamp(t); };
    // Saves straight to the store with a chosen creation time. The lambda returns nothing because
    // ASSERT_TRUE needs a void function, and a failure there leaves only the lambda, not the test.
    auto put = [&](std::filesystem::path root, Timestamp when) {
        auto p = Project::make(ProjectId::make(), "p", "", std::move(root), when, DevLogin::generate());
        auto writer = store->writer();
        ASSERT_TRUE((*writer)->save_project(p).has_value());
    };
    // Each project is dated a month after the one before, so the latest put decides the answer
    // every time.
    put("/srv/old/shop", at("2026-01-01T00:00:00Z"));
    EXPECT_EQ(editing::latest_projects_folder(*store, "/home/me"), "/srv/old");
    put("/home/me/shop", at("2026-02-01T00:00:00Z"));
    // The parent of /home/me/shop is the home folder itself, which becomes a bare ~ with no slash
    // after it.
    EXPECT_EQ(editing::latest_projects_folder(*store, "/home/me"), "~");
    // Without a known home there is nothing to shorten against, so the path stays absolute.
    EXPECT_EQ(editing::latest_projects_folder(*store, std::nullopt), "/home/me");
    put("/home/me/dev/work/shop", at("2026-03-01T00:00:00Z"));
    EXPECT_EQ(editing::latest_projects_folder(*store, "/home/me"), "~/dev/work");
    // A home that does not contain the folder leaves the path absolute as well.
    EXPECT_EQ(editing::latest_projects_folder(*store, "/home/meadow"), "/home/me/dev/work");
}

TEST_F(EditingFixture, SwitchingTheSourceProposesTheFolderButKeepsATypedOne) {
    // Saved before the dialog opens, since its parent, /srv/dev, is what the dialog will propose.
    auto p = Project::make(ProjectId::make(), "p", "", "/srv/dev/shop", now_utc(), DevLogin::generate());
    ASSERT_TRUE((*store->writer())->save_project(p).has_value());
    auto& b = ready();
    with_board([&](Board& b, auto& cx) { b.open_new_project(editing::SourceKind::Clone, window(), cx); });
    driver->settle();
    auto dialog = std::get<editing::NewProject>(*b.editing);
    EXPECT_EQ(text(dialog.folder), "/srv/dev");
    EXPECT_EQ(dialog.folder.read().placeholder, "Folder to clone it into, such as ~/dev");
    EXPECT_TRUE(dialog.url.read().focus_handle.is_focused());
    with_board([&](Board& b, auto& cx) { b.set_project_source(editing::SourceKind::Folder, cx); });
    driver->settle();
    // The proposed text was never typed by the user, so switching to import may remove it.
    EXPECT_EQ(text(dialog.folder), "") << "import proposes no folder";
    EXPECT_EQ(dialog.name.read().placeholder, "Name (default: the folder's name)");
    EXPECT_TRUE(dialog.folder.read().focus_handle.is_focused());
    with_board([&](Board& b, auto& cx) { b.set_project_source(editing::SourceKind::Scratch, cx); });
    // Read without a settle: switching back fills in the proposal within the call itself.
    EXPECT_EQ(text(dialog.folder), "/srv/dev");
    // From here on the folder counts as typed. It has to survive both Folder, which proposes
    // nothing, and Clone, which would propose /srv/dev.
    set_text(dialog.folder, "/mine");
    with_board([&](Board& b, auto& cx) { b.set_project_source(editing::SourceKind::Folder, cx); });
    with_board([&](Board& b, auto& cx) { b.set_project_source(editing::SourceKind::Clone, cx); });
    EXPECT_EQ(text(dialog.folder), "/mine");
    // source is a plain value, unlike the inputs, so the copy in dialog does not follow the
    // switches and the live form is read instead.
    EXPECT_EQ(std::get<editing::NewProject>(*b.editing).source, editing::SourceKind::Clone);
}

struct AddCase {
    editing::SourceKind source;
    std::string name;
};

TEST_F(EditingFixture, AddingAProjectFromAFolderByCreatingOrByCloning) {
    tolvane::testing::GitRepo origin("origin");
    origin.write("README.md", "shop\n");
    origin.commit("first");
    // The bare repository is called shop.git while the project will be named Cloned. That
    // separates the two rules: the folder comes from the URL without .git, the project name from
    // the name field.
    auto bare = origin.beside("shop.git");
    origin.git({"clone", "--quiet", "--bare", origin.root().string(), bare.string()});

    auto& b = ready();
    // The first four fields are what goes into the dialog; project_name and root are what should
    // come out. The import leaves the name blank and so expects the folder's name, origin.
    struct Case {
        editing::SourceKind source;
        std::string url, folder, name;
        std::string project_name;
        std::filesystem::path root;
    } cases[] = {
        {editing::SourceKind::Folder, "", origin.root().string(), "", "origin", origin.root()},
        {editing::SourceKind::Scratch, "", folders.path().string(), "fresh", "fresh",
         folders.path() / "fresh"},
        {editing::SourceKind::Clone, bare.string(), folders.path().string(), "Cloned", "Cloned",
         folders.path() / "shop"},
    };
    // The cases share one engine and board, so projects add up and each is looked up by name
    // instead of by position.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project_name);
        with_board([&](Board& b, auto& cx) { b.open_new_project(c.source, window(), cx); });
        auto dialog = std::get<editing::NewProject>(*b.editing);
        set_text(dialog.url, c.url);
        set_text(dialog.folder, c.folder);
        set_text(dialog.name, c.name);
        set_text(dialog.brief, "a brief nobody starts while agents are off");
        with_board([&](Board& b, auto& cx) { b.commit_editing(cx); });
        driver->settle();
        // A dialog still open means the add failed. The last notice is printed to say why, with a
        // guard because back() on an empty list is undefined.
        ASSERT_FALSE(b.editing.has_value()) << (told().empty() ? "" : told().back());
        auto projects = engine->store().list_projects();
        auto it = std::find_if(projects->begin(), projects->end(),
                               [&](const Project& p) { return p.name == c.project_name; });
        ASSERT_NE(it, projects->end());
        // The stored root is compared with the resolved path, as a temporary folder may be reached
        // through a symbolic link. canonical also throws if the folder does not exist.
        EXPECT_EQ(it->root_path, std::filesystem::canonical(c.root));
        EXPECT_EQ(b.selected_project, it->id);
        EXPECT_EQ(told().back(), "Added project " + c.project_name);
        EXPECT_TRUE(engine->store().list_tasks(it->id)->empty()) << "agents are off: nothing started";
    }
    // The clone has a checked-out working tree, not just the git data.
    EXPECT_TRUE(std::filesystem::exists(folders.path() / "shop" / "README.md"));
}

TEST_F(EditingFixture, AFailedAddKeepsTheDialogAsTypedAndAnUnreadablePlanStopsItFirst) {
    // An existing, readable folder that is no repository, so the refusal can only be about git.
    std::filesystem::create_directories(folders.path() / "plain");
    auto& b = ready();
    with_board([&](Board& b, auto& cx) { b.open_new_project(editing::SourceKind::Folder, window(), cx); });
    auto dialog = std::get<editing::NewProject>(*b.editing);
    set_text(dialog.folder, (folders.path() / "plain").string());
    with_board([&](Board& b, auto& cx) { b.commit_editing(cx); });
    driver->settle();
    ASSERT_TRUE(b.editing && std::holds_alternative<editing::NewProject>(*b.editing));
    EXPECT_EQ(text(dialog.folder), (folders.path() / "plain").string());
    // The refusal stands in the dialog, not in a notice that goes away.
    const auto& problem = std::get<editing::NewProject>(*b.editing).problem;
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, HasSubstr("not a git repository"));
    EXPECT_TRUE(told().empty());

    // The folder field still holds the refused path, so getting the plan's message instead shows
    // that the plan is read before the engine is asked.
    std::get<editing::NewProject>(*b.editing).plan = folders.path() / "missing.md";
    with_board([&](Board& b, auto& cx) {
        b.commit_editing(cx);
        // The plan is read within commit_editing, so a failure there never marks the board as
        // busy.
        EXPECT_FALSE(b.busy.has_value());
    });
    driver->settle();
    EXPECT_EQ(told().back(), "can't read the plan: No such file or directory");
    EXPECT_TRUE(engine->store().list_projects()->empty());

    // The plan still points at the missing file, yet the message is about the folder: an empty
    // folder is checked before the plan is read.
    set_text(dialog.folder, "");
    with_board([&](Board& b, auto& cx) { b.commit_editing(cx); });
    driver->settle();
    EXPECT_EQ(told().back(), "enter the path of the project's repository");
    with_board([&](Board& b, auto& cx) { b.close_new_project(cx); });
    EXPECT_FALSE(b.editing.has_value());
}

TEST(EditorCommand, SplitsTheVariableAtWhiteSpaceWithoutAShell) {
    // Null, empty and blank values fall back to open, and so do bytes that are not valid UTF-8.
    // Quotes and $ have no special meaning: "a b" in double quotes becomes two words, each keeping
    // its quote mark.
    struct Case {
        const char* variable;
        std::vector<std::string> words;
    } cases[] = {
        {nullptr, {"open"}},
        {"", {"open"}},
        {"   \t", {"open"}},
        {"code", {"code"}},
        {"  code  --new-window ", {"code", "--new-window"}},
        {"vim '$HOME' \"a b\"", {"vim", "'$HOME'", "\"a", "b\""}},
        {"\xff\xfe", {"open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        EXPECT_EQ(tolvane_board::board::editor_command(c.variable), c.words);
    }
}

// Puts TOLVANE_EDITOR back after each test. The environment belongs to the whole process, so a
// value left behind would reach later tests.
class Editor : public ::testing::Test {
  protected:
    tolvane::testing::TempDir temp;
    // Empty means the variable was not set, which is different from set to an empty string;
    // TearDown restores the two differently.
    std::optional<std::string> saved;
    void SetUp() override {
        // Copied into a string because the pointer from getenv may become invalid once the test
        // calls setenv.
        if (const char* v = std::getenv("TOLVANE_EDITOR")) saved = v;
    }
    void TearDown() override {
        if (saved) {
            setenv("TOLVANE_EDITOR", saved->c_str(), 1);
        } else {
            unsetenv("TOLVANE_EDITOR");
        }
    }
};

TEST_F(Editor, ThePathArrivesAsOneLastArgumentAfterTheCommandsOwn) {
    auto script = temp.path() / "editor.sh";
    auto record = temp.path() / "args";
    // The script writes one argument per line to args.part and then renames it to args, so the
    // record appears only when complete. The stream is a temporary and closes at the end of this
    // statement, before the script is run.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << record.string() << ".part\nmv " << record.string() << ".part " << record.string()
                          << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The two spaces also check that a run of white space yields no empty argument.
    setenv("TOLVANE_EDITOR", (script.string() + "  --wait").c_str(), 1);
    // A shell would split this name at the space, end the command at the semicolon and run the
    // part in $(...). Passed as a plain argument it arrives unchanged.
    auto folder = temp.path() / "a folder; $(touch pwned)";
    ASSERT_TRUE(tolvane_board::board::open_in_editor(folder));
    // The call does not wait for the editor to finish, so the test polls for the record and gives
    // up after 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(std::filesystem::exists(record));
    std::ifstream in(record);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exactly two lines: the command's own argument first, then the whole path as a single one.
    EXPECT_EQ(all, "--wait\n" + folder.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "pwned"));
}

TEST_F(Editor, AProgramThatCantStartIsNamedInTheMessage) {
    setenv("TOLVANE_EDITOR", "no-such-editor-anywhere --flag", 1);
    auto opened = tolvane_board::board::open_in_editor(temp.path());
    ASSERT_FALSE(opened);
    // Only the program is quoted, without its --flag, and the failed start is reported by the call
    // itself.
    EXPECT_EQ(opened.error(),
              "cannot run `no-such-editor-anywhere` to open the worktree: No such file or directory; set "
              "TOLVANE_EDITOR");
}

TEST_F(EditingFixture, AttachingStopsAtTheFirstUnreadableFileAndKeepsTheOnesBefore) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = ready();
    // The file does not exist either, so the silence shows that the shown task is checked before
    // any file is read.
    with_board([&](Board& b, auto& cx) { b.attach_files({folders.path() / "x"}, cx); });
    driver->settle();
    EXPECT_TRUE(told().empty()) << "no task shown: nothing happens";

    with_board([&](Board& b, auto& cx) { b.select_task(task.id, cx); });
    // Attaching needs the task's detail on the board, which arrives with a later snapshot than the
    // selection.
    ASSERT_TRUE(tick_until([&] { return b.snapshot->detail.has_value(); }));
    std::ofstream(folders.path() / "one.txt") << "1";
    std::ofstream(folders.path() / "three.txt") << "3";
    auto missing = folders.path() / "two.txt";
    with_board([&](Board& b, auto& cx) {
        // The missing file sits between two readable ones, so the result shows both halves of the
        // rule: one.txt is stored and three.txt is not tried.
        b.attach_files({folders.path() / "one.txt", missing, folders.path() / "three.txt"}, cx);
    });
    driver->settle();
    ASSERT_FALSE(told().empty());
    EXPECT_EQ(told().back(), "can't read " + missing.string() + ": No such file or directory");
    auto stored = engine->store().load_task(shop.id, task.id);
    ASSERT_EQ(stored->attachments.size(), 1u);
    EXPECT_EQ(stored->attachments.front().name, "one.txt");
}

TEST_F(EditingFixture, SelectingKeepsOnlyTheComposerAndTheSameTaskReloadsNothing) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    auto& b = ready();
    with_board([&](Board& b, auto& cx) { b.open_composer(window(), cx); });
    with_board([&](Board& b, auto& cx) { b.select_task(task.id, cx); });
    EXPECT_TRUE(b.editing && std::holds_alternative<editing::NewTask>(*b.editing));
    driver->settle();
    with_board([&](Board& b, auto& cx) { b.edit_title(task.id, false, window(), cx); });
    b.menu_open = b.priority_menu_open = true;
    // Taken after the first selection has settled, so its load is already counted.
    auto loads = b.loads_started();
    // Selecting the task already selected still closes the title form and both menus, but starts
    // no load.
    with_board([&](Board& b, auto& cx) { b.select_task(task.id, cx); });
    EXPECT_FALSE(b.editing.has_value());
    EXPECT_FALSE(b.menu_open || b.priority_menu_open);
    EXPECT_EQ(b.loads_started(), loads);
    // Clearing the selection is a real change and costs one load.
    with_board([&](Board& b, auto& cx) { b.select_task(std::nullopt, cx); });
    EXPECT_EQ(b.loads_started(), loads + 1);
    EXPECT_FALSE(b.selected_task.has_value());
}

TEST_F(EditingFixture, ImplementingTasksAreThoseBuildingOrMerging) {
    auto shop = save_project("shop");
    auto planning = save_task(shop, "plan");
    auto building = save_task(shop, "build");
    auto merging = save_task(shop, "merge");
    planning.stage = TaskStage::Planning;
    building.stage = TaskStage::Building;
    merging.stage = TaskStage::Merging;
    // The stages were changed only on local copies, so they must be saved before the store can be
    // asked about them.
    for (const auto& t : {planning, building, merging}) save(t);
    auto ids = tolvane_board::board::implementing_tasks(*store);
    ASSERT_TRUE(ids);
    // Both lists are sorted because the order of the returned ids is not part of what is checked.
    std::sort(ids->begin(), ids->end());
    std::vector<TaskId> want{building.id, merging.id};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*ids, want);
}

}  // namespace
}  // namespace board_test
