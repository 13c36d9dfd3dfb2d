// The project settings pane, driven through the test driver over a real engine and a project on a real git
// checkout: every section edited and saved and read back from the store, refused values kept as typed with
// the engine's sentence, the removal of a project with its checkout, and the texts the sections work out.

#include "settings/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "board/key_actions.hpp"
#include "editing/editing_fixture.hpp"
#include "preview/servers_support.hpp"
#include "sandbox/mounts.hpp"
#include "ui/fonts.hpp"
#include "ui/platform.hpp"
#include "ui/text.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace settings = tolvane_board::settings;
namespace parts = tolvane_board::settings_parts;
namespace snapshot = tolvane_board::snapshot;
using tolvane::models::AgentKind;
using tolvane::models::CheckDefinition;
using tolvane::models::CheckKind;
using tolvane::models::Effort;
using tolvane::models::Refusal;
using tolvane::models::RefusalKind;
using tolvane_board::board::editing::SettingField;
using tolvane_board::settings::Section;
using Cx = tolvane_board::ui::Context<Board>;

class SettingsPane : public EditingFixture {
  protected:
    tolvane::testing::GitRepo repo;
    Project project;

    void SetUp() override {
        EditingFixture::SetUp();
        tolvane_board::board::bind_keys();
        repo.write("README.md", "shop\n");
        repo.commit("Add the shop");
        auto added = engine->add_project(repo.root(), "shop", std::nullopt, now_utc());
        ASSERT_TRUE(added) << added.error().text();
        project = *added;
    }

    // The board loaded, with the settings pane open on a section.
    Board& opened(Section section = Section::Overview) {
        auto& b = open();
        // Tall enough for the longest section to show whole, so every control can be pressed.
        driver->window().resize({1280, 1800});
        EXPECT_TRUE(tick_until([&] { return b.snapshot && b.snapshot->settings; }));
        with_board([&](Board& b, Cx& cx) {
            b.open_settings(cx);
            b.settings_pane.section = static_cast<std::size_t>(section);
        });
        driver->settle();
        EXPECT_TRUE(driver->window().find("settings-pane"));
        return b;
    }

    // The background work done and the snapshot it changed loaded.
    void settled() {
        ASSERT_TRUE(until([&] { return !state().busy; }));
        auto loads = state().loads_applied;
        ASSERT_TRUE(until([&] { return state().loads_applied > loads; }));
    }

    const SettingField* field() {
        auto& b = state();
        return b.editing ? std::get_if<SettingField>(&*b.editing) : nullptr;
    }
    // Presses the field, types the text in place of what it held, and submits it.
    void edit(std::string_view id, std::string text, std::string_view submit = "enter") {
        ASSERT_TRUE(driver->press(id)) << id;
        ASSERT_TRUE(field()) << id << " opened no input";
        set_text(field()->input, std::move(text));
        ASSERT_TRUE(driver->key(submit));
    }
    void press(std::string_view id) { ASSERT_TRUE(driver->press(id)) << id; }

    Project stored() {
        auto p = engine->store().load_project(project.id);
        EXPECT_TRUE(p.has_value());
        return p.value_or(project);
    }
    bool was_told(std::string_view part) {
        for (const auto& t : told())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    // Whether the open field says, under its input, a text that begins with `sentence`. The board's own
    // texts behind the pane may be painted within the same box.
    bool field_says(std::string_view sentence) {
        auto texts = driver->texts("field-refused");
        return texts && std::any_of(texts->begin(), texts->end(),
                                    [&](const std::string& t) { return t.starts_with(sentence); });
    }
};

// ---- The frame ----

TEST_F(SettingsPane, TheNavigationSwitchesSectionsAndEscCancelsAnEditBeforeItCloses) {
    auto& b = opened();
    for (auto id : {"settings-overview", "settings-repository", "settings-setup", "settings-checks",
                    "settings-preview", "settings-agents", "settings-variables"})
        EXPECT_TRUE(driver->node(id)) << id;
    EXPECT_EQ(driver->node("settings-checks")->label, "Checks");
    EXPECT_EQ(driver->node("close-settings")->label, "Close");

    press("settings-repository");
    EXPECT_EQ(b.settings_pane.section, static_cast<std::size_t>(Section::Repository));
    EXPECT_TRUE(driver->node("edit-name"));
    EXPECT_FALSE(driver->node("overview-checks")) << "only the chosen section is built";

    // A section press ends the removal confirmation.
    press("remove-project");
    ASSERT_TRUE(b.removal.has_value());
    EXPECT_FALSE(*b.removal);
    press("settings-setup");
    EXPECT_FALSE(b.removal.has_value());

    // The first Esc cancels the field's edit and keeps the pane; the second closes it.
    press("edit-setup");
    ASSERT_TRUE(field());
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.editing);
    EXPECT_TRUE(b.settings_open);
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.settings_open);

    // Opening again shows the Overview, whatever was shown before.
    with_board([](Board& b, Cx& cx) { b.open_settings(cx); });
    driver->settle();
    EXPECT_EQ(b.settings_pane.section, static_cast<std::size_t>(Section::Overview));
    EXPECT_TRUE(driver->node("overview-checks"));
}

TEST_F(SettingsPane, TheOverviewsActionsOpenTheirSectionsWithTheEditStarted) {
    auto& b = opened();
    // The agents are off here: starting the project says so and keeps the pane.
    press("overview-start");
    driver->settle();
    EXPECT_TRUE(b.settings_open);
    EXPECT_TRUE(was_told("agents are off, so nothing would start it yet"));

    press("overview-add-review");
    EXPECT_EQ(b.settings_pane.section, static_cast<std::size_t>(Section::Checks));
    auto* form = b.editing ? std::get_if<tolvane_board::board::editing::Check>(&*b.editing) : nullptr;
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->for_project);
    EXPECT_EQ(form->kind, tolvane_board::board::editing::CheckFormKind::of_review(
                              tolvane::models::ReviewType::Comprehensive));
    EXPECT_TRUE(driver->node("review-focus-3"));

    press("settings-overview");
    press("overview-set-setup");
    EXPECT_EQ(b.settings_pane.section, static_cast<std::size_t>(Section::Setup));
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->field.kind, tolvane_board::board::editing::Setting::Kind::Setup);
    EXPECT_EQ(text(field()->input), "");

    press("settings-overview");
    press("overview-preview");
    EXPECT_EQ(b.settings_pane.section, static_cast<std::size_t>(Section::Preview));
}

TEST_F(SettingsPane, ClosingDropsThePanesEditButKeepsATaskCheckForm) {
    auto task = save_task(project, "A task");
    auto& b = opened(Section::Preview);
    press("add-server");
    ASSERT_TRUE(b.editing);
    press("close-settings");
    EXPECT_FALSE(b.settings_open);
    EXPECT_FALSE(b.editing) << "the server form belongs to the pane";

    with_board([&](Board& b, Cx& cx) {
        b.open_settings(cx);
        b.start_check_form(std::nullopt, false, driver->window(), cx);
    });
    driver->settle();
    EXPECT_FALSE(driver->node("check-command")) << "a task's check form never shows in the pane";
    press("close-settings");
    ASSERT_TRUE(b.editing);
    EXPECT_TRUE(std::holds_alternative<tolvane_board::board::editing::Check>(*b.editing));
    (void)task;
}

// ---- Each section, edited and saved ----

TEST_F(SettingsPane, TheRepositorySectionSavesNameDescriptionAndMergeStyle) {
    auto& b = opened(Section::Repository);
    edit("edit-name", "Corner shop");
    settled();
    EXPECT_EQ(stored().name, "Corner shop");

    // The description takes several lines: Enter starts a new one, cmd-Enter saves.
    edit("edit-description", "A shop for the corner.", "cmd-enter");
    settled();
    EXPECT_EQ(stored().description, "A shop for the corner.");

    press("merge-keep-commits");
    EXPECT_EQ(driver->node("merge-keep-commits")->role, "Choice");
    settled();
    EXPECT_EQ(stored().merge, tolvane::models::MergeStyle::KeepCommits);
    EXPECT_FALSE(b.editing);
}

TEST_F(SettingsPane, ARefusedMainBranchShowsTheEnginesSentenceAndKeepsWhatWasTyped) {
    auto& b = opened(Section::Repository);
    edit("edit-mainbranch", "no-such-branch");
    ASSERT_TRUE(until([&] { return !b.busy && b.editing.has_value(); }));
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->field.kind, tolvane_board::board::editing::Setting::Kind::MainBranch);
    EXPECT_EQ(text(field()->input), "no-such-branch");
    driver->settle();
    EXPECT_TRUE(was_told("no-such-branch")) << ::testing::PrintToString(told());
    EXPECT_EQ(stored().main_branch, project.main_branch);

    // The sentence is the engine's own.
    tolvane::engine::OptionChanges changes;
    changes.main_branch = "no-such-branch";
    auto refused = engine->set_options(project.id, changes, now_utc());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(was_told(refused.error().text()));
    // Said in the field as well, where it stays while the notice goes.
    EXPECT_TRUE(field_says(refused.error().text())) << driver->text("field-refused").value_or("(none)");
}

TEST_F(SettingsPane, RefusedHostsProgramsVariablesAndTimeLimitsStayAsTyped) {
    auto& b = opened(Section::Agents);
    struct Case {
        std::string_view open;
        std::string typed;
        std::string sentence;
    } cases[] = {
        {"allow-host", "not a host!", "not a host! isn't a host's name; give one such as"},
        {"allow-command", "git", "agents never run git"},
        {"allow-command", "bin/rake", "bin/rake isn't a program's name; give just the name, such as cargo"},
        {"edit-checktimeout", "0", "the check timeout is a number of minutes"},
        {"edit-checktimeout", "1.5", "the check timeout is a number of minutes"},
        {"edit-maxfilesize", "0", "the largest file is a whole number of MiB"},
        {"edit-maxfilesize", "1.5", "the largest file is a whole number of MiB"},
        {"edit-maxfilesize", "17592186044416",
         "the largest file is too large: give at most 17592186044415 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        with_board([](Board& b, Cx& cx) {
            b.editing.reset();
            cx.notify();
        });
        driver->settle();
        edit(c.open, c.typed);
        driver->settle();
        ASSERT_TRUE(field());
        EXPECT_EQ(text(field()->input), c.typed);
        EXPECT_TRUE(was_told(c.sentence)) << ::testing::PrintToString(told());
        // Said in the field too, where it stays while the notice goes.
        EXPECT_TRUE(field_says(c.sentence)) << driver->text("field-refused").value_or("(none)");
    }
    b.settings_pane.section = static_cast<std::size_t>(Section::Variables);
    with_board([](Board& b, Cx& cx) {
        b.editing.reset();
        cx.notify();
    });
    driver->settle();
    edit("add-variable", "TOLVANE_LOGIN_PASSWORD=x");
    driver->settle();
    ASSERT_TRUE(field());
    EXPECT_EQ(text(field()->input), "TOLVANE_LOGIN_PASSWORD=x");
    EXPECT_TRUE(was_told("Tolvane sets TOLVANE_LOGIN_PASSWORD itself"));
    EXPECT_TRUE(stored().env.empty());
}

// A bad variable is explained in the form where it was typed, for as long as the text stands.
TEST_F(SettingsPane, ARefusedVariableIsExplainedInTheFormUntilItIsChanged) {
    opened(Section::Variables);
    struct Case {
        std::string typed;
        std::string sentence;
    } cases[] = {
        {"--split-string=x",
         "--split-string isn't an environment variable; give one as NAME=value, the name letters, digits "
         "and _"},
        {"_tolvane_n=0", "Tolvane sets _tolvane_n itself"},
        {"GIT_CONFIG_PARAMETERS=x", "Tolvane sets GIT_CONFIG_PARAMETERS itself"},
        {"BIG=" + std::string(40 * 1024, 'x'),
         "the value of BIG is 40960 bytes; a value may hold at most 32 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        with_board([](Board& b, Cx& cx) {
            b.editing.reset();
            cx.notify();
        });
        driver->settle();
        edit("add-variable", c.typed);
        driver->settle();
        ASSERT_TRUE(field());
        EXPECT_EQ(driver->text("field-refused"), c.sentence);
    }
    EXPECT_TRUE(stored().env.empty());
    // The bound is told before anything is typed.
    bool hinted = false;
    for (const auto& painted : driver->window().painted_texts())
        hinted |= painted.text == "NAME=value, the value up to 32 KB; one already set takes the new value";
    EXPECT_TRUE(hinted);
    set_text(field()->input, "BIG=1");
    driver->settle();
    EXPECT_FALSE(driver->texts("field-refused")) << "the text it refused is gone";
}

// A project file kept from before names were checked still loads; what no run takes is shown with why,
// and can be removed.
TEST_F(SettingsPane, VariablesNoRunIsGivenAreShownWithWhyAndCanBeRemoved) {
    {
        auto writer = engine->store().writer();
        ASSERT_TRUE(writer);
        auto kept = stored();
        kept.env = {{"API_URL", "http://x"}};
        kept.refused_env = {{"X=Y", "1"}, {"_tolvane_n", "0"}};
        ASSERT_TRUE((*writer)->save_project(kept));
    }
    ASSERT_EQ(stored().refused_env.size(), 2u) << "read back apart";
    auto& b = opened(Section::Variables);
    ASSERT_EQ(settings::variables(*b.snapshot->settings).size(), 1u);
    EXPECT_EQ(driver->text("not-given-0"),
              "X=Y isn't an environment variable; give one as NAME=value, the name letters, digits and _");
    EXPECT_EQ(driver->text("not-given-1"), "Tolvane sets _tolvane_n itself");
    EXPECT_EQ(driver->node("remove-not-given-1")->label, "Remove _tolvane_n");
    press("remove-not-given-1");
    settled();
    EXPECT_EQ(stored().refused_env, (std::map<std::string, std::string>{{"X=Y", "1"}}));
    EXPECT_EQ(stored().env.at("API_URL"), "http://x");
}

TEST_F(SettingsPane, TheSetupSectionSavesTheCommandAndRunsItOnTheCheckoutOneAtATime) {
    auto& b = opened(Section::Setup);
    EXPECT_FALSE(driver->node("setup-run-first")) << "no command, no last run";
    edit("edit-setup", "sh -c 'echo fetching; echo no network; exit 3'");
    settled();
    ASSERT_TRUE(stored().setup);
    EXPECT_EQ(stored().setup->command, "sh");
    ASSERT_TRUE(driver->node("setup-run-first"));

    // While other work runs, running the setup starts nothing.
    with_board([](Board& b, Cx&) { b.busy = "Saving the settings…"; });
    press("setup-run-first");
    std::this_thread::sleep_for(100ms);
    tick();
    EXPECT_FALSE(stored().main_setup) << "the board was busy";
    with_board([](Board& b, Cx& cx) {
        b.busy.reset();
        cx.notify();
    });
    driver->settle();

    press("setup-run-first");
    ASSERT_TRUE(until([&] {
        return !b.busy && b.snapshot->settings->main_setup &&
               b.snapshot->settings->main_setup->state == snapshot::MainSetupView::State::Failed;
    }));
    driver->settle();
    EXPECT_EQ(settings::setup_state_line(*b.snapshot->settings->main_setup),
              b.snapshot->settings->main_setup->when + " · failed");
    for (auto id : {"setup-edit", "setup-run", "setup-fix", "setup-run-again"})
        EXPECT_TRUE(driver->node(id)) << id;

    press("setup-fix");
    ASSERT_TRUE(until([&] {
        auto tasks = engine->store().list_tasks(project.id);
        return tasks && tasks->size() == 1 && tasks->front().title == "Fix: setup fails on main";
    }));
}

TEST_F(SettingsPane, TheChecksSectionAddsEditsMovesAndRemovesProjectChecks) {
    auto& b = opened(Section::Checks);
    EXPECT_TRUE(driver->node("critique-designs"));
    press("add-command-check");
    ASSERT_TRUE(b.editing);
    auto* form = std::get_if<tolvane_board::board::editing::Check>(&*b.editing);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->for_project);
    EXPECT_FALSE(driver->node("add-command-check")) << "the add controls hide while the form is open";
    set_text(form->name, "lint");
    set_text(form->command, "sh -c 'exit 0'");
    ASSERT_TRUE(driver->key("enter"));
    settled();
    ASSERT_EQ(stored().default_checks.size(), 1u);
    EXPECT_EQ(stored().default_checks[0].name, "lint");

    // A review, through the review control: it opens on a comprehensive review.
    press("add-review-check");
    form = std::get_if<tolvane_board::board::editing::Check>(&*b.editing);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->kind, tolvane_board::board::editing::CheckFormKind::of_review(
                              tolvane::models::ReviewType::Comprehensive));
    press("review-focus-0");
    press("check-blocks-high");
    set_text(form->name, "safety");
    set_text(form->review.leave_alone, "vendor/**");
    ASSERT_TRUE(driver->key("enter"));
    settled();
    ASSERT_EQ(stored().default_checks.size(), 2u);
    const auto& checks = b.snapshot->settings->checks;
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(settings::check_detail(checks[1]), "Security · blocks on high findings · 1 path left alone");
    EXPECT_EQ(settings::checkout_state(checks[1], b.snapshot->settings->main_checks).note, "not run in Run");
    EXPECT_EQ(settings::checkout_state(checks[0], b.snapshot->settings->main_checks).note,
              "not run on your checkout yet");

    // The first row can't move up; the second moves up.
    EXPECT_EQ(driver->node("move-check-up-true-0"), std::nullopt);
    ASSERT_TRUE(driver->node("move-check-down-true-0"));
    press("move-check-up-true-1");
    settled();
    EXPECT_EQ(stored().default_checks[0].name, "safety");

    // Editing the second opens the form under it alone; saving renames it.
    press("edit-check-true-1");
    form = std::get_if<tolvane_board::board::editing::Check>(&*b.editing);
    ASSERT_TRUE(form && form->existing);
    EXPECT_EQ(form->existing->name, "lint");
    set_text(form->name, "tidy");
    ASSERT_TRUE(driver->key("enter"));
    settled();
    EXPECT_EQ(stored().default_checks[1].name, "tidy");

    press("remove-check-true-0");
    settled();
    ASSERT_EQ(stored().default_checks.size(), 1u);
    EXPECT_EQ(stored().default_checks[0].name, "tidy");

    bool critique = stored().critique_designs;
    press("critique-designs");
    settled();
    EXPECT_EQ(stored().critique_designs, !critique);
}

// A form whose check or server has gone (removed, or renamed meanwhile) shows nowhere, no add control
// stands in for it, and Esc still closes it.
TEST_F(SettingsPane, AFormWhoseCheckOrServerIsGoneShowsNowhereAndEscClosesIt) {
    auto server = tolvane::testing::servers::sh_server("web", "echo up; exec sleep 30");
    ASSERT_TRUE(engine->add_server(project.id, server, now_utc()));
    auto check = CheckDefinition::make("lint", CheckKind(CheckKind::Command{"true", {}}));
    ASSERT_TRUE(engine->add_project_check(project.id, check, now_utc()));
    struct Case {
        const char* name;
        Section section;
        std::function<void(Board&, Cx&)> start;
        const char* form_control;
        const char* add_control;
    } cases[] = {
        {"a check", Section::Checks,
         [&](Board& b, Cx& cx) {
             b.start_check_form(CheckDefinition::make("gone", CheckKind(CheckKind::Command{"true", {}})),
                                true, window(), cx);
         },
         "check-optional", "add-command-check"},
        {"a server", Section::Preview,
         [&](Board& b, Cx& cx) {
             snapshot::ServerSetting gone;
             gone.name = "gone";
             gone.command = "npm run dev";
             b.start_server_form(gone, window(), cx);
         },
         "runs-service", "add-server"},
    };
    auto& b = opened();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with_board([&](Board& b, Cx& cx) {
            b.settings_pane.section = static_cast<std::size_t>(c.section);
            cx.notify();
        });
        driver->settle();
        ASSERT_TRUE(driver->node(c.add_control));
        with_board([&](Board& b, Cx& cx) { c.start(b, cx); });
        driver->settle();
        ASSERT_TRUE(b.editing);
        EXPECT_FALSE(window().find(c.form_control));
        EXPECT_FALSE(driver->node(c.add_control));
        ASSERT_TRUE(driver->key("escape"));
        EXPECT_FALSE(b.editing);
        EXPECT_TRUE(b.settings_open);
        EXPECT_TRUE(driver->node(c.add_control));
    }
}

TEST_F(SettingsPane, ThePreviewSectionAddsAndEditsServersAndShowsTheLogin) {
    auto& b = opened(Section::Preview);
    press("add-server");
    auto* form = std::get_if<tolvane_board::board::editing::Server>(&*b.editing);
    ASSERT_TRUE(form);
    EXPECT_FALSE(driver->node("ready-command")) << "an app in the sandbox can't wait for a command";
    press("runs-service");
    press("ready-command");
    EXPECT_EQ(form->ready, tolvane_board::board::editing::ReadyKind::Command);
    press("runs-sandboxed");
    EXPECT_EQ(form->ready, tolvane_board::board::editing::ReadyKind::Output) << "it falls back to its output";
    EXPECT_FALSE(form->service);
    press("ready-http");
    set_text(form->name, "web");
    set_text(form->command, "npm run dev");
    ASSERT_TRUE(driver->key("enter"));
    settled();
    ASSERT_EQ(stored().servers.size(), 1u);
    EXPECT_EQ(stored().servers[0].name, "web");
    ASSERT_EQ(b.snapshot->settings->servers.size(), 1u);
    EXPECT_EQ(settings::readiness_text(b.snapshot->settings->servers[0]), "ready at /");

    press("edit-server-0");
    form = std::get_if<tolvane_board::board::editing::Server>(&*b.editing);
    ASSERT_TRUE(form && form->existing);
    press("ready-output");
    set_text(form->ready_text, "ready \"now\"");
    ASSERT_TRUE(driver->key("enter"));
    settled();
    EXPECT_EQ(settings::readiness_text(b.snapshot->settings->servers[0]),
              "ready when it prints \"ready \\\"now\\\"\"");

    // The login: masked, copied in the clear, shown, and hidden again when the pane reopens.
    ASSERT_TRUE(b.snapshot->settings->login);
    auto password = b.snapshot->settings->login->second;
    press("copy-login-password");
    EXPECT_EQ(tolvane_board::ui::platform().clipboard->read_text(), password);
    EXPECT_EQ(driver->node("show-login-password")->label, "Show the password");
    press("show-login-password");
    EXPECT_EQ(driver->node("show-login-password")->label, "Hide the password");
    press("close-settings");
    with_board([](Board& b, Cx& cx) { b.open_settings(cx); });
    press("settings-preview");
    EXPECT_EQ(driver->node("show-login-password")->label, "Show the password");

    press("remove-server-0");
    settled();
    EXPECT_TRUE(stored().servers.empty());
}

// The ready input stands beside the readiness choice and takes the rest of its row, for each choice: the
// field is as wide as the form's, not its padding alone. Where the rest can't show its placeholder whole
// (a service's three choices), the input takes a line of its own under them.
TEST_F(SettingsPane, TheServerFormsReadyInputTakesWhatTheChoiceLeavesOfItsRow) {
    opened(Section::Preview);
    press("add-server");
    struct Case {
        const char* runs;
        const char* choice;
        const char* placeholder;
        bool beside;
    } cases[] = {
        {"runs-sandboxed", "ready-http", "Path to request, such as /health (default: /)", true},
        {"runs-sandboxed", "ready-output", "Text its output says when it's ready", true},
        {"runs-service", "ready-http", "Path to request, such as /health (default: /)", false},
        {"runs-service", "ready-output", "Text its output says when it's ready", false},
        {"runs-service", "ready-command", "docker compose exec -T postgres pg_isready", false},
    };
    namespace ui = tolvane_board::ui;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runs) + " " + c.choice);
        press(c.runs);
        press(c.choice);
        driver->settle();
        auto input = window().bounds_of("server-ready");
        auto segment = window().bounds_of(c.choice);
        auto form = window().bounds_of("settings-pane");
        ASSERT_TRUE(input && segment && form);
        EXPECT_EQ(driver->text("server-ready"), c.placeholder);
        std::string placeholder = c.placeholder;
        ui::TextRun run{.len = placeholder.size(),
                        .font = ui::Font{std::string(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false}};
        float wanted =
            ui::text_system().shape_line(placeholder, 12, {&run, 1}).x_for_index(placeholder.size());
        EXPECT_GE(input->size.width - 18, wanted) << "the placeholder is cut";
        EXPECT_GT(input->size.width, 300);
        EXPECT_LE(input->origin.x + input->size.width, form->origin.x + form->size.width);
        if (c.beside) {
            EXPECT_GT(input->origin.x, segment->origin.x + segment->size.width);
        } else {
            EXPECT_GE(input->origin.y, segment->origin.y + segment->size.height) << "a line of its own";
        }
    }
}

TEST_F(SettingsPane, TheVariablesSectionSetsVariablesAndSecretsAndNeverShowsASecretAgain) {
    auto& b = opened(Section::Variables);
    edit("add-variable", "RAILS_ENV=development");
    settled();
    EXPECT_EQ(stored().env.at("RAILS_ENV"), "development");
    edit("add-secret", "STRIPE_KEY=sk_test_1");
    settled();
    EXPECT_EQ(stored().secrets.values.at("STRIPE_KEY"), "sk_test_1");

    auto rows = settings::variables(*b.snapshot->settings);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (settings::Variable{"RAILS_ENV", "development"}));
    EXPECT_EQ(rows[1], (settings::Variable{"STRIPE_KEY", std::nullopt}));

    // A secret's input starts with its name alone.
    press("edit-variable-1");
    ASSERT_TRUE(field());
    EXPECT_EQ(text(field()->input), "STRIPE_KEY=");
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(driver->node("secret-variable-1")) << "a secret can't be made plain again";
    ASSERT_TRUE(driver->node("secret-variable-0"));
    EXPECT_EQ(driver->node("secret-variable-0")->label, "Secret");

    // Making the plain one secret moves it among the secrets.
    press("secret-variable-0");
    settled();
    EXPECT_FALSE(stored().env.contains("RAILS_ENV"));
    EXPECT_EQ(stored().secrets.values.at("RAILS_ENV"), "development");

    EXPECT_EQ(driver->node("remove-variable-0")->label, "Stop giving RAILS_ENV");
    press("remove-variable-0");
    settled();
    EXPECT_FALSE(stored().secrets.values.contains("RAILS_ENV"));
    EXPECT_TRUE(stored().secrets.values.contains("STRIPE_KEY"));
}

TEST_F(SettingsPane, TheAgentsSectionSavesLimitsModelsEffortsAndAllowances) {
    auto& b = opened(Section::Agents);
    ASSERT_TRUE(stored().parallelism.limit);
    auto n = *stored().parallelism.limit;
    press("more-jobs");
    settled();
    EXPECT_EQ(stored().parallelism.limit, n + 1);
    press("no-job-limit");
    settled();
    EXPECT_FALSE(stored().parallelism.limit);
    press("job-limit");
    settled();
    EXPECT_EQ(stored().parallelism.limit, 2u) << "a limit saves 2";

    edit("edit-model", "opus");
    settled();
    EXPECT_EQ(stored().model, "opus");
    press("effort-default-high");
    settled();
    EXPECT_EQ(stored().effort, Effort::High);
    EXPECT_EQ(settings::default_text(*b.snapshot->settings), "uses the default (opus, high effort)");

    // Turning the Plan row's override on opens its model's input, started with the default model.
    press("own-model-plan");
    ASSERT_TRUE(field());
    EXPECT_EQ(text(field()->input), "opus");
    EXPECT_TRUE(settings::has_override(*b.snapshot->settings, AgentKind::Plan, b.editing));
    set_text(field()->input, "sonnet");
    ASSERT_TRUE(driver->key("enter"));
    settled();
    EXPECT_EQ(stored().job_models.at(AgentKind::Plan), "sonnet");
    ASSERT_TRUE(driver->node("edit-jobmodel(plan)"));
    press("effort-plan-low");
    settled();
    EXPECT_EQ(stored().job_efforts.at(AgentKind::Plan), Effort::Low);
    press("own-model-plan");
    settled();
    EXPECT_FALSE(stored().job_models.contains(AgentKind::Plan));
    EXPECT_FALSE(stored().job_efforts.contains(AgentKind::Plan));

    edit("edit-checktimeout", "+15");
    settled();
    ASSERT_TRUE(stored().check_timeout);
    EXPECT_EQ(stored().check_timeout->secs, 900u);
    EXPECT_EQ(settings::check_limit_text(*b.snapshot->settings), "15 minutes");

    // The largest file the checker commits, in MiB; empty gives the default back.
    EXPECT_EQ(settings::file_size_text(*b.snapshot->settings), "50 MiB (the default)");
    edit("edit-maxfilesize", "200");
    settled();
    EXPECT_EQ(stored().max_file_size, 200u << 20);
    EXPECT_EQ(settings::file_size_text(*b.snapshot->settings), "200 MiB");
    edit("edit-maxfilesize", "");
    settled();
    EXPECT_EQ(stored().max_file_size, tolvane::models::DEFAULT_MAX_FILE_SIZE);

    edit("allow-host", "api.example.com");
    settled();
    EXPECT_THAT(stored().allowed_hosts, ::testing::ElementsAre("api.example.com"));
    edit("allow-command", "npm");
    settled();
    EXPECT_THAT(stored().allowed_commands, ::testing::ElementsAre("npm"));
    EXPECT_EQ(driver->node("disallow-host-api.example.com")->label,
              "Sandboxed runs may no longer reach api.example.com");
    press("disallow-host-api.example.com");
    settled();
    EXPECT_TRUE(stored().allowed_hosts.empty());
    EXPECT_THAT(stored().allowed_commands, ::testing::ElementsAre("npm")) << "only the host went";
}

TEST_F(SettingsPane, ARefusalIsAllowedInOnePressAsTheKindItWasRefusedAs) {
    {
        auto p = store->load_project(project.id);
        ASSERT_TRUE(p);
        auto writer = store->writer();
        ASSERT_TRUE(writer);
        p->refusals.push_back(Refusal{RefusalKind::Program, "make", "make test", 3});
        p->refusals.push_back(
            Refusal{RefusalKind::Host, "pypi.example.org", "CONNECT pypi.example.org:443", 1});
        ASSERT_TRUE((*writer)->save_project(*p));
    }
    auto& b = opened(Section::Agents);
    ASSERT_EQ(b.snapshot->settings->refusals.size(), 2u);
    EXPECT_EQ(settings::refusal_text(b.snapshot->settings->refusals[0]), "make · 3 times · allow");
    EXPECT_EQ(settings::refusal_text(b.snapshot->settings->refusals[1]), "pypi.example.org · once · allow");
    auto health = settings::health(*b.snapshot->settings, {});
    EXPECT_TRUE(health.needs_a_look(Section::Agents));
    press("allow-refused-0");
    settled();
    EXPECT_THAT(stored().allowed_commands, ::testing::ElementsAre("make"));
    EXPECT_TRUE(stored().allowed_hosts.empty());
    ASSERT_EQ(stored().refusals.size(), 1u) << "the allowed one is no longer a refusal";
    press("allow-refused-0");
    settled();
    EXPECT_THAT(stored().allowed_hosts, ::testing::ElementsAre("pypi.example.org"));
    EXPECT_FALSE(driver->node("allow-refused-0"));
}

// ---- Removal ----

TEST_F(SettingsPane, RemovingTheProjectWithItsCheckoutDeletesBoth) {
    auto root = repo.root();
    ASSERT_TRUE(fs::exists(root / ".git"));
    auto& b = opened(Section::Repository);

    // Cancelling leaves no trace; the next confirmation starts keeping the checkout.
    press("remove-project");
    press("remove-checkout-too");
    EXPECT_EQ(b.removal, true);
    press("remove-project-cancel");
    EXPECT_FALSE(b.removal);
    press("remove-project");
    EXPECT_EQ(b.removal, false);
    EXPECT_EQ(driver->node("remove-project-confirm")->label, "Remove the project");
    EXPECT_THAT(settings::removal_text(*b.snapshot->settings, false), ::testing::HasSubstr("stays as it is"));

    press("remove-checkout-too");
    press("remove-project-confirm");
    ASSERT_TRUE(until([&] { return !b.busy && !engine->store().load_project(project.id).has_value(); }));
    EXPECT_FALSE(engine->store().load_project(project.id).has_value());
    EXPECT_TRUE(until([&] { return !b.settings_open && !b.selected_project; }));
    EXPECT_FALSE(fs::exists(root)) << "the checkout went with it";
}

TEST_F(SettingsPane, RemovingTheProjectKeepsItsCheckoutUnlessAsked) {
    auto root = repo.root();
    auto& b = opened(Section::Repository);
    // While busy the removal can't start.
    with_board([](Board& b, Cx& cx) {
        b.busy = "Saving the settings…";
        cx.notify();
    });
    driver->settle();
    EXPECT_FALSE(driver->press("remove-project")) << "no press while busy";
    EXPECT_FALSE(b.removal);
    with_board([](Board& b, Cx& cx) {
        b.busy.reset();
        cx.notify();
    });
    driver->settle();
    press("remove-project");
    press("remove-project-confirm");
    ASSERT_TRUE(until([&] { return !b.busy; }));
    EXPECT_FALSE(engine->store().load_project(project.id).has_value());
    EXPECT_TRUE(fs::exists(root / "README.md"));
}

// An agent at work on one task: the confirmation says so and how to stop it, and a removal pressed all
// the same is refused naming the task by its title, with nothing changed: another task's servers run on
// and the pane stays where it was.
TEST_F(SettingsPane, RemovingWhileAnAgentWorksIsRefusedByTitleAndChangesNothing) {
    auto interview = save_task(project, "Set up shop");
    {
        auto writer = engine->store().writer();
        ASSERT_TRUE(writer);
        tolvane::models::Lease lease{.project_id = project.id,
                                     .task_id = interview.id,
                                     .kind = tolvane::models::JobKind::Triage,
                                     .worker = tolvane::models::WorkerId::make(),
                                     .started_at = now_utc(),
                                     .heartbeat = now_utc()};
        ASSERT_TRUE((*writer)->save_lease(lease));
    }
    auto cart = save_task(project, "Add a cart");
    cart.stage = TaskStage::Building;
    cart.worktree =
        tolvane::models::WorktreeInfo{.path = repo.beside("wt"), .branch = "tolvane/cart", .base_commit = ""};
    fs::create_directories(repo.beside("wt"));
    save(cart);
    auto with_server = stored();
    with_server.servers.push_back(tolvane::testing::servers::sh_server("web", "echo up; exec sleep 30"));
    ASSERT_TRUE(engine->servers()->start_one(with_server, cart, "web"));
    auto running = [&] { return !engine->servers()->statuses(tolvane::preview::Workspace(cart.id)).empty(); };
    ASSERT_TRUE(running());

    auto& b = opened(Section::Repository);
    ASSERT_TRUE(tick_until([&] { return b.snapshot->settings && !b.snapshot->settings->working.empty(); }));
    press("remove-project");
    ASSERT_TRUE(driver->window().find("remove-project-working"));
    EXPECT_EQ(driver->text("remove-project-working"),
              "An agent is working on \"Set up shop\" now, so the project can't be removed yet: cancel that "
              "task from its menu in the inspector to stop it, or wait for its run to end.");

    press("remove-project-confirm");
    ASSERT_TRUE(until([&] { return !b.busy; }));
    EXPECT_TRUE(until([&] {
        return was_told("an agent is working on task \"Set up shop\" now; stop it, or wait for it, first");
    }));
    EXPECT_TRUE(engine->store().load_project(project.id).has_value());
    EXPECT_TRUE(running()) << "the other task's server runs on";
    EXPECT_TRUE(b.settings_open);
    EXPECT_EQ(b.selected_project, project.id);
    engine->servers()->stop_all();
}

// ---- What the overview says ----

snapshot::CheckView check_view(std::string name, bool review = false) {
    snapshot::CheckView v;
    v.name = name;
    if (review)
        v.check = CheckDefinition::make(name, CheckKind(CheckKind::Review{}));
    else
        v.check = CheckDefinition::make(name, CheckKind(CheckKind::Command{"make", {}}));
    return v;
}

std::vector<std::string> titles(const std::vector<settings::Tile>& tiles) {
    std::vector<std::string> out;
    for (const auto& t : tiles) out.push_back(t.title);
    return out;
}

TEST(SettingsOverview, ANewProjectShowsSevenTilesWithWhatItLacksFirst) {
    snapshot::ProjectSettings s;
    s.name = "shop";
    s.root_path = "/src/shop";
    s.main_branch = "main";
    auto health = settings::health(s, {});
    EXPECT_EQ(health.count(), 0u);
    EXPECT_EQ(health.setup, settings::Dot::hollow());
    auto tiles = settings::tiles(s, health);
    EXPECT_THAT(titles(tiles), ::testing::ElementsAre("Start with an agent", "Add a check", "Add a server",
                                                      "Set up worktrees", "About it", "Agents", "Variables"));
    EXPECT_TRUE(tiles[0].missing && tiles[1].missing && tiles[2].missing && tiles[3].missing);
    EXPECT_FALSE(tiles[4].missing);
    EXPECT_EQ(tiles[6].detail, "None");
    EXPECT_EQ(tiles[5].detail, "at most 2 at once");
}

TEST(SettingsOverview, WhatFailsComesFirstThenWhatWantsAttention) {
    snapshot::ProjectSettings s;
    s.configured = true;
    s.description = "A shop.";
    s.setup = "make setup";
    s.main_setup = snapshot::MainSetupView{snapshot::MainSetupView::State::Failed, "09:00", {"boom"}};
    auto lint = check_view("lint");
    lint.finished = true;
    s.checks = {lint, check_view("review", true)};
    s.main_checks = {lint};
    s.servers.push_back(
        snapshot::ServerSetting{.name = "web", .summary = {}, .command = {}, .ready = {}, .ports = {}});
    s.login = std::pair{std::string("dev"), std::string("pw")};
    s.refusals.push_back(Refusal{RefusalKind::Host, "x.org", "", 1});
    s.variables = {"A=1", "B"};
    s.secrets = {"KEY"};
    tolvane::preview::servers::ServerStatus exited;
    exited.name = "web";
    exited.state = tolvane::preview::servers::ServerState::exited("gone");
    auto health = settings::health(s, {exited});
    EXPECT_EQ(health.count(), 4u);
    auto tiles = settings::tiles(s, health);
    EXPECT_THAT(titles(tiles),
                ::testing::ElementsAre("Checks", "Preview", "Setup", "Agents", "Repository", "Variables"));
    EXPECT_EQ(tiles[0].detail, "lint failing on your checkout");
    EXPECT_EQ(tiles[1].detail, "1 server · signs in as dev");
    EXPECT_EQ(tiles[2].detail, "Failed on your checkout 09:00");
    EXPECT_EQ(tiles[3].detail, "at most 2 at once · 1 refused lately to allow");
    EXPECT_EQ(tiles[5].detail, "A, B, KEY (secret)");

    // A run stopped at its limit is amber; passing checks are green and sort with the rest.
    s.main_setup->output = {"…", "[timed out after 1800s]"};
    s.main_checks[0].passed = true;
    health = settings::health(s, {});
    EXPECT_EQ(health.setup, settings::Dot::filled(parts::AMBER));
    EXPECT_EQ(health.checks, settings::Dot::filled(parts::GREEN));
    EXPECT_FALSE(health.needs_a_look(Section::Checks));
    tiles = settings::tiles(s, health);
    EXPECT_EQ(tiles[0].title, "Setup");
    EXPECT_EQ(tiles[0].detail, "Stopped at its time limit on your checkout: setup has to finish");
    EXPECT_EQ(tiles[2].detail, "1 command and 1 review");
}

TEST(SettingsTexts, TheSectionsSayWhatTheSettingsHold) {
    using State = snapshot::MainSetupView::State;
    EXPECT_EQ(settings::setup_state_line({State::Running, "09:00", {}}), "09:00 · running");
    EXPECT_EQ(settings::setup_state_line({State::Done, "09:00", {}}), "09:00 · finished");
    EXPECT_EQ(settings::setup_state_line({State::Failed, "09:00", {}}), "09:00 · failed");
    EXPECT_EQ(settings::setup_state_line({State::Failed, "09:00", {"[timed out after 1800s]"}}),
              "09:00 · stopped at its 30-minute limit");

    snapshot::ServerSetting server{.name = "db",
                                   .summary = {},
                                   .command = {},
                                   .ready_kind = snapshot::ServerSetting::ReadyKind::Command,
                                   .ready = "pg_isready",
                                   .ports = {}};
    EXPECT_EQ(settings::readiness_text(server), "ready when `pg_isready` succeeds");

    snapshot::ProjectSettings s;
    EXPECT_EQ(settings::default_text(s), "uses the default (Claude Code's default)");
    EXPECT_EQ(settings::check_limit_text(s), "10 minutes (the default)");
    s.variables = {"URL=a=b", "EMPTY"};
    EXPECT_THAT(settings::variables(s),
                ::testing::ElementsAre(settings::Variable{"URL", "a=b"}, settings::Variable{"EMPTY", ""}));

    auto review = check_view("r", true);
    review.check.kind.value = CheckKind::Review{
        tolvane::models::ReviewType::Quality, "", {"a", "b", "c"}, tolvane::models::Blocks::Any};
    EXPECT_EQ(settings::check_detail(review), "Quality · blocks on any finding · 3 paths left alone");

    // The groups of always-reachable hosts are the sandbox's table.
    std::size_t count = 0;
    for (const auto& g : settings::host_groups()) count += g.count;
    EXPECT_EQ(count, tolvane::sandbox::BUILT_IN_HOSTS.size());
    EXPECT_THAT(settings::given_hosts_text(), ::testing::StartsWith("*.anthropic.com, anthropic.com"));
}

}  // namespace
}  // namespace board_test
