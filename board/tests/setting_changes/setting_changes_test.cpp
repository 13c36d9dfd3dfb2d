// A plan's proposed setting changes as the user reviews them, on a board over a real engine and a
// temporary data directory: the settings lens's groups with their cautions, counts and group answers, the
// rows' answers, edits and secret fields, a secret's value given without ever being drawn, logged or
// written outside the held-secrets file, and the build panel's and the merge list's summaries; the
// caution note, the count text and the rows' status texts as tables of cases.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "board/board_fixture.hpp"
#include "board/program_log.hpp"
#include "input/text_input.hpp"
#include "models/check.hpp"
#include "setting_changes/lens.hpp"
#include "setting_changes/rows.hpp"
#include "setting_changes/summaries.hpp"
#include "ui/text.hpp"
#include "widgets/widgets.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace m = tolvane::models;
namespace snapshot = tolvane_board::snapshot;
namespace lens = tolvane_board::task_panel::setting_changes;
using tolvane_board::board::Lens;
using tolvane_board::ui::Context;

// ---- Pure parts ----

snapshot::SettingView view_of(std::uint64_t number, m::SettingKind kind,
                              std::optional<std::string> caution = {}) {
    snapshot::SettingView v;
    v.number = number;
    v.line.kind = kind;
    v.line.label = fmt::format("Change {}", number);
    v.caution = std::move(caution);
    return v;
}

TEST(CautionNote, NamesEachWideningOnceThenTheWeakenedCheck) {
    using K = m::SettingKind;
    auto widens = [](std::string what) { return std::string(m::WIDENS_PREFIX) + what; };
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> cautions;
        std::optional<std::string> note;
    } cases[] = {
        {"none", {std::nullopt, std::nullopt}, std::nullopt},
        {"one widening",
         {widens("agents may then run cargo")},
         "Widens the sandbox: agents may then run cargo"},
        {"the same twice, then a weakening",
         {widens("sandboxed runs may then reach a.io"), widens("sandboxed runs may then reach a.io"),
          std::string(m::WEAKENS_CAUTION)},
         "Widens the sandbox: sandboxed runs may then reach a.io. Weakens a check: once applied, it judges "
         "this "
         "task in place of the project's"},
        {"two widenings in their order",
         {widens("b"), std::nullopt, widens("a"), widens("b")},
         "Widens the sandbox: b; a"},
        {"weakening only, said once",
         {std::string("anything else"), std::string(m::WEAKENS_CAUTION)},
         "Weakens a check: once applied, it judges this task in place of the project's"},
        {"the prefix must lead",
         {std::string("it widens the sandbox: x")},
         "Weakens a check: once applied, it judges this task in place of the project's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<snapshot::SettingView> views;
        for (std::size_t i = 0; i < c.cautions.size(); ++i)
            views.push_back(view_of(i + 1, K::Host, c.cautions[i]));
        std::vector<const snapshot::SettingView*> of;
        for (const auto& v : views) of.push_back(&v);
        EXPECT_EQ(lens::caution_note(of), c.note);
    }
}

TEST(CountText, SaysWhatIsLeftToDecideElseWhatWasDecided) {
    struct Case {
        std::vector<std::pair<bool, bool>> marked_undecided;
        const char* text;
        bool amber;
    } cases[] = {
        {{}, "0 to apply, 0 left out", false},
        {{{false, true}, {true, false}, {false, false}}, "1 to decide", true},
        {{{true, false}, {true, false}, {false, false}}, "2 to apply, 1 left out", false},
    };
    for (const auto& c : cases) {
        std::vector<snapshot::SettingView> views;
        for (auto [marked, undecided] : c.marked_undecided) {
            auto v = view_of(views.size() + 1, m::SettingKind::Variable);
            v.marked = marked;
            v.undecided = undecided;
            views.push_back(v);
        }
        auto [text, colour] = lens::count_text(views);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(colour == tolvane_board::panel_blocks::colour::AMBER, c.amber) << c.text;
    }
}

TEST(Standing, TellsWhatBecameOfAChangeToApply) {
    using K = m::SettingKind;
    using State = snapshot::SettingViewState;
    snapshot::TaskDetail detail;
    auto check = [](std::string name, std::uint8_t origin, bool running, bool finished, bool passed) {
        snapshot::CheckView c;
        c.name = std::move(name);
        c.origin = origin;
        c.running = running;
        c.finished = finished;
        c.passed = passed;
        c.status = finished ? (passed ? "passed in 1.0s" : "failed in 2.0s (attempt 1)") : "running";
        return c;
    };
    detail.checks = {check("lint", snapshot::FROM_SETTINGS, false, true, false),
                     check("unit", snapshot::FROM_SETTINGS, false, true, true),
                     check("fresh", snapshot::FROM_SETTINGS, false, false, false),
                     check("own", snapshot::FROM_TASK, false, true, false)};
    struct Case {
        K kind;
        const char* label;
        const char* value;
        State state;
        const char* text;
        bool red;
    } cases[] = {
        {K::Setup, "Setup", "make", {State::Proposed{}}, "waits for its code", false},
        {K::Server, "Server web", "", {State::Proposed{}}, "to apply", false},
        {K::Host, "Allow a host", "a.io", {State::Proposed{}}, "to apply", false},
        {K::Variable,
         "Variable MODE",
         "x",
         {State::Skipped{"the project has it"}},
         "dropped: the project has it",
         false},
        {K::Variable, "Variable MODE", "x", {State::Applied{"10:02"}}, "applied 10:02", false},
        {K::Check,
         "Check lint",
         "npm run lint",
         {State::Applied{"10:02"}},
         "applied 10:02 · failed in 2.0s (attempt 1)",
         true},
        {K::Check,
         "Check unit",
         "cargo test",
         {State::Applied{"10:02"}},
         "applied 10:02 · passed in 1.0s",
         false},
        {K::Check, "Check fresh", "true", {State::Applied{"10:02"}}, "applied 10:02", false},
        {K::Check, "Check own", "true", {State::Applied{"10:02"}}, "applied 10:02", false},
    };
    for (const auto& c : cases) {
        auto v = view_of(1, c.kind);
        v.line.label = c.label;
        v.line.value = c.value;
        v.state = c.state;
        auto standing = lens::standing_of(v, detail);
        EXPECT_EQ(standing.text, c.text);
        EXPECT_EQ(standing.colour == tolvane_board::panel_blocks::colour::RED, c.red) << c.text;
    }
}

// ---- Over a real engine ----

class SettingChangeViews : public BoardFixture {
  protected:
    Project project;

    void SetUp() override {
        BoardFixture::SetUp();
        // Tall enough that every row of the inspector is drawn, none left out below the window.
        driver.reset();
        driver = std::make_unique<tolvane_board::ui::TestDriver>(
            tolvane_board::ui::Size{tolvane_board::ui::DEFAULT_WINDOW_SIZE.width, 2400});
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    template <class F>
    void with(F f) {
        board->update([&](Board& b, Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }

    Task shown(Task t) {
        save(t);
        if (!board) {
            open();
            EXPECT_TRUE(tick_until([&] { return state().snapshot.has_value(); }));
        }
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        EXPECT_TRUE(
            tick_until([&] { return state().snapshot->detail && state().snapshot->detail->id == t.id; }));
        return t;
    }

    template <class F>
    bool reload_until(F done) {
        return tick_until([&] {
            with([](Board& b, auto& cx) { b.reload(cx); });
            return state().snapshot->detail && done(*state().snapshot->detail);
        });
    }

    Task stored(const Task& t) {
        auto loaded = store->load_task(project.id, t.id);
        EXPECT_TRUE(loaded.has_value());
        return *loaded;
    }
    const snapshot::TaskDetail& detail() { return *state().snapshot->detail; }

    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    bool shows(std::string_view id) { return driver->window().bounds_of(id).has_value(); }

    // Every text the next frame draws.
    std::set<std::string> frame_texts() {
        std::set<std::string> texts;
        tolvane_board::ui::text_system().watch([&](std::string_view t) { texts.emplace(t); });
        with([](Board&, auto& cx) { cx.notify(); });
        tolvane_board::ui::text_system().watch({});
        return texts;
    }

    // The "apply-group" or "leave-out-group" button inside group card `group`.
    std::optional<tolvane_board::ui::DriverNode> group_button(std::string_view id, int group) {
        auto card = driver->window().bounds_of(fmt::format("setting-group-{}", group));
        if (!card) return std::nullopt;
        for (const auto& n : driver->nodes())
            if (n.id == id && card->contains(n.bounds.center())) return n;
        return std::nullopt;
    }

    static m::ProposedSetting proposed(m::SettingChange change, std::optional<std::string> caution = {}) {
        m::ProposedSetting p;
        p.change = std::move(change);
        p.reason = "the build needs it";
        p.caution = std::move(caution);
        p.undecided = true;
        return p;
    }

    // A variable as an agent's proposal makes it: with the caution that programs, services outside the
    // sandbox among them, may read it to choose their code. Without it, the engine's first look gives
    // the change that caution and takes the user's answer back.
    m::ProposedSetting proposed_variable(std::string name, std::string value) {
        m::SettingChange change{m::SettingChange::Variable{std::move(name), std::move(value)}};
        auto caution = change.caution(project, [](std::string_view) { return false; });
        EXPECT_TRUE(caution);
        return proposed(std::move(change), std::move(caution));
    }

    // Planning, a plan under review with: 1 a host and 2 a program (both widening), 3 a check, 4 a
    // variable (cautioned), 5 a secret, 6 a second secret.
    Task planning() {
        auto t = save_task(project, "Plan a cart");
        t.stage = TaskStage::Planning;
        t.plan = m::Plan::with_entries("A cart", {m::PlanEntry::detailed_step("Make it", "")});
        t.plan->proposed_at = now_utc();
        auto widens = [](std::string what) { return std::string(m::WIDENS_PREFIX) + what; };
        auto lint =
            m::CheckDefinition::make("lint", m::CheckKind(m::CheckKind::Command{"npm", {"run", "lint"}}));
        t.plan->setting_changes = {
            proposed({m::SettingChange::Host{"api.example.com", true}},
                     widens("sandboxed runs may then reach api.example.com")),
            proposed({m::SettingChange::Program{"cargo", true}}, widens("agents may then run cargo")),
            proposed({m::SettingChange::Check{"lint", lint}}),
            proposed_variable("MODE", "test"),
            proposed({m::SettingChange::Secret{"STRIPE_KEY"}}),
            proposed({m::SettingChange::Secret{"MAIL_KEY"}}),
        };
        return t;
    }

    Task on_lens(Task t) {
        t = shown(std::move(t));
        with([&](Board& b, auto& cx) { b.set_lens(t.id, Lens::Settings, cx); });
        return t;
    }
};

TEST_F(SettingChangeViews, TheLensGroupsTheChangesWithTheirCautionsAndCounts) {
    auto t = on_lens(planning());
    auto texts = frame_texts();
    EXPECT_TRUE(texts.contains("6 to decide"));
    EXPECT_TRUE(
        texts.contains("Widens the sandbox: sandboxed runs may then reach api.example.com; agents may "
                       "then run cargo"));
    EXPECT_TRUE(texts.contains("They judge this task in place of the project's once applied"))
        << "a group without cautions explains itself";
    EXPECT_TRUE(
        texts.contains("Widens the sandbox: programs may read MODE to choose what code they run, "
                       "services outside the sandbox among them"));
    EXPECT_TRUE(texts.contains("Apply all 2")) << "the sandbox group";
    EXPECT_TRUE(texts.contains("Apply all 3")) << "the running-it group";
    // The focus starts on the first undecided change in display order: the host; only its group's apply
    // button shows "Shift Y", only its row shows "y" and "n".
    EXPECT_TRUE(texts.contains(tolvane_board::widgets::platform_keys("Shift Y")));
    auto top = [&](std::string_view id) { return driver->window().bounds_of(id)->origin.y; };
    EXPECT_LT(top("setting-group-0"), top("setting-group-1"));
    EXPECT_LT(top("setting-group-1"), top("setting-group-2"));
    EXPECT_TRUE(group_button("apply-group", 0));
    EXPECT_FALSE(group_button("apply-group", 1)) << "a group of one change is answered by its row";

    // Edit only for what has fields: the command check and the variable.
    for (auto [number, editable] : {std::pair{1, false}, {2, false}, {3, true}, {4, true}, {5, false}})
        EXPECT_EQ(shows(fmt::format("edit-setting-{}", number)), editable) << number;
    // A secret without its value can't be applied; leaving it out works.
    EXPECT_FALSE(driver->node("apply-setting-5"));
    EXPECT_EQ(label_of("leave-out-setting-5"), "Leave out");
    EXPECT_EQ(label_of("secret-false-5"), "Give its value");

    // The running-it group's "Apply all" marks its cautioned variable, as the user asked for the whole
    // group, and passes over the secrets without values.
    auto apply_all = group_button("apply-group", 2);
    ASSERT_TRUE(apply_all);
    driver->click(apply_all->bounds.center());
    ASSERT_TRUE(tick_until([&] { return stored(t).plan->setting_changes[3].marked; }));
    auto after = stored(t).plan->setting_changes;
    EXPECT_TRUE(after[4].undecided);
    EXPECT_TRUE(after[5].undecided);

    ASSERT_TRUE(driver->press("leave-out-setting-1"));
    ASSERT_TRUE(tick_until([&] { return !stored(t).plan->setting_changes[0].undecided; }));
    EXPECT_FALSE(stored(t).plan->setting_changes[0].marked);
    ASSERT_TRUE(reload_until([](const auto& d) { return !d.plan->settings[0].undecided; }));
    ASSERT_TRUE(driver->press("apply-setting-2"));
    ASSERT_TRUE(tick_until([&] { return stored(t).plan->setting_changes[1].marked; }));
    ASSERT_TRUE(reload_until([](const auto& d) { return d.plan->settings[1].marked; }));
    EXPECT_TRUE(frame_texts().contains("3 to decide"));

    // While busy the answers are drawn but take no press.
    with([](Board& b, auto& cx) {
        b.busy = "Saving…";
        cx.notify();
    });
    EXPECT_FALSE(driver->node("apply-setting-3"));
    EXPECT_FALSE(driver->node("leave-out-setting-3"));
    EXPECT_FALSE(driver->node("edit-setting-3"));
    EXPECT_FALSE(driver->node("secret-false-5"));
    EXPECT_TRUE(shows("apply-setting-3"));
}

TEST_F(SettingChangeViews, EditingAChangeHidesItsValueAndEnterKeepsTheEditedVersion) {
    auto t = on_lens(planning());
    EXPECT_TRUE(shows("setting-detail-4"));
    ASSERT_TRUE(driver->press("edit-setting-4"));
    EXPECT_FALSE(shows("setting-detail-4"));
    EXPECT_FALSE(shows("edit-setting-4"));
    EXPECT_TRUE(shows("setting-edit-4"));
    EXPECT_TRUE(frame_texts().contains("Enter keeps your version, which is what's applied · Esc"));
    ASSERT_TRUE(driver->key("end"));
    ASSERT_TRUE(driver->type("-2"));
    ASSERT_TRUE(driver->key("enter"));
    auto value = [&] {
        auto change = stored(t).plan->setting_changes[3].change.value;
        const auto* v = std::get_if<m::SettingChange::Variable>(&change);
        return v ? v->value : std::nullopt;
    };
    ASSERT_TRUE(tick_until([&] { return value() == "test-2"; })) << value().value_or("(none)");
    ASSERT_TRUE(reload_until([](const auto& d) { return d.plan->settings[3].line.value == "test-2"; }));
    EXPECT_TRUE(shows("setting-detail-4"));
}

TEST_F(SettingChangeViews, ASecretsValueIsHeldButNeverDrawnLoggedOrWrittenElsewhere) {
    (void)log_folder();
    auto t = on_lens(planning());
    const std::string value = "s3cr3t-VALUE-42-zq";
    std::set<std::string> drawn;
    tolvane_board::ui::text_system().watch([&](std::string_view text) { drawn.emplace(text); });
    struct Unwatch {
        ~Unwatch() { tolvane_board::ui::text_system().watch({}); }
    } unwatch;

    ASSERT_TRUE(driver->press("secret-false-5"));
    EXPECT_TRUE(shows("secret-input-false-5"));
    EXPECT_FALSE(shows("secret-input-false-6")) << "only the field whose number the edit records";
    EXPECT_FALSE(shows("secret-input-true-5"));
    auto input = std::get<tolvane_board::board::editing::Secret>(*state().editing).input;
    // Enter with nothing typed is refused and the input stays.
    ASSERT_TRUE(driver->key("enter"));
    ASSERT_TRUE(state().editing.has_value());
    ASSERT_TRUE(driver->type(value));
    // Neither copied nor cut.
    ASSERT_TRUE(driver->key("cmd-a"));
    (void)driver->key("cmd-c");
    (void)driver->key("cmd-x");
    EXPECT_NE(driver->clipboard().read_text(), std::optional<std::string>(value));
    EXPECT_EQ(input.read().text(), value);
    ASSERT_TRUE(driver->key("enter"));
    EXPECT_EQ(input.read().text(), "") << "the input's text is gone when the edit ends";

    ASSERT_TRUE(tick_until([&] { return stored(t).plan->setting_changes[4].marked; }));
    ASSERT_TRUE(
        reload_until([](const auto& d) { return d.plan->settings[4].held == std::optional<bool>(true); }));
    EXPECT_EQ(label_of("secret-false-5"), "Change its value");
    EXPECT_EQ(label_of("apply-setting-5"), "Apply");
    drawn.merge(frame_texts());

    for (const auto& text : drawn) EXPECT_EQ(text.find(value), std::string::npos) << text;
    EXPECT_EQ(all_logs().find(value), std::string::npos);
    auto held = store->held_secrets_file(project.id, t.id);
    bool found_held = false;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        bool holds = bytes.find(value) != std::string::npos;
        if (entry.path() == held) {
            found_held = holds;
        } else {
            EXPECT_FALSE(holds) << entry.path();
        }
    }
    EXPECT_TRUE(found_held) << "the value is held for the task";
}

TEST_F(SettingChangeViews, TheBuildPanelAndTheMergeListSumUpTheChanges) {
    auto t = save_task(project, "Build a cart");
    t.stage = TaskStage::Planning;
    t.plan = m::Plan::with_entries("A cart", {m::PlanEntry::detailed_step("Make it", "")});
    t.plan->proposed_at = now_utc();
    t.plan->setting_changes = {proposed_variable("MODE", "test"),
                               proposed({m::SettingChange::Host{"api.example.com", true}}),
                               proposed({m::SettingChange::Program{"cargo", true}})};
    t = shown(t);
    // Nothing marked yet: the section stands, with every change left out.
    ASSERT_TRUE(lens::build_groups(detail()));
    ASSERT_FALSE(lens::merge_list(detail()));
    ASSERT_TRUE(engine->mark_setting_change(project.id, t.id, 1, true, now_utc()).has_value());
    ASSERT_TRUE(engine->mark_setting_change(project.id, t.id, 2, false, now_utc()).has_value());
    ASSERT_TRUE(reload_until([](const auto& d) { return d.plan->settings[0].marked; }));

    // Drawn in place of the whole window: the texts the section shows.
    auto d = detail();
    std::set<std::string> texts;
    tolvane_board::ui::text_system().watch([&](std::string_view text) { texts.emplace(text); });
    driver->show([d](tolvane_board::ui::Window&) -> tolvane_board::ui::AnyElement {
        auto column = tolvane_board::ui::div().flex_col();
        if (auto s = lens::build_groups(d)) std::move(column).child(std::move(*s));
        if (auto l = lens::merge_list(d)) std::move(column).child(std::move(*l));
        return column;
    });
    tolvane_board::ui::text_system().watch({});
    EXPECT_TRUE(texts.contains("to apply")) << "a variable needs no code";
    EXPECT_TRUE(texts.contains("2 left out by you: Allow a host, Allow a program"))
        << "the unanswered program counts as left out";
    EXPECT_TRUE(texts.contains("Running it"));
    EXPECT_FALSE(texts.contains("Sandbox")) << "a group with no change to apply has no heading";
    EXPECT_FALSE(texts.contains("Setting changes it applies to the project"))
        << "nothing applied, nothing dropped";
}

// ---- The concealed input ----

TEST_F(SettingChangeViews, AConcealedInputShowsMarksAndOverwritesItsTextWhenWiped) {
    namespace ui = tolvane_board::ui;
    using tolvane_board::input::TextInput;
    auto input =
        driver->app().make<TextInput>(TextInput::make("", "value", driver->window()).monospace().concealed());
    std::set<std::string> drawn;
    ui::text_system().watch([&](std::string_view text) { drawn.emplace(text); });
    driver->show(
        [input](ui::Window&) -> ui::AnyElement { return ui::div().width_full().child(ui::view(input)); });
    driver->window().focus(input.read().focus_handle);
    driver->settle();
    ASSERT_TRUE(driver->type("hunter2é"));
    driver->settle();
    ui::text_system().watch({});
    EXPECT_EQ(input.read().text(), "hunter2é");
    EXPECT_TRUE(drawn.contains("*********")) << "one mark a byte";
    for (const auto& text : drawn) EXPECT_EQ(text.find("hunter"), std::string::npos) << text;

    // Wiping overwrites the memory the text was in, which the emptied string still owns.
    const char* memory = input.read().text().data();
    auto capacity = input.read().text().capacity();
    input.update([](TextInput& t, ui::Context<TextInput>& cx) { t.wipe(cx); });
    ASSERT_EQ(input.read().text().data(), memory);
    EXPECT_EQ(input.read().text(), "");
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(memory[i], '\0') << i;
}

}  // namespace
}  // namespace board_test
