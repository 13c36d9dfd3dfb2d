// The review walk's model over hand-built task details: what a draft note covers, what needs the user in
// plan and build review, the order and names things are shown in, what overlaps, and the JSON forms.

#include "walk/walk.hpp"

#include <gtest/gtest.h>

#include "models/time.hpp"

namespace {

namespace m = tolvane::models;
namespace snapshot = tolvane_board::snapshot;
using tolvane::engine::jobs::NewNote;
using tolvane_board::feedback_draft::DraftNote;
using tolvane_board::walk::Round;
using tolvane_board::walk::Said;
using tolvane_board::walk::Thing;
using tolvane_board::walk::Verdict;
using Verdicts = std::unordered_map<Thing, Verdict>;

// Things as their JSON forms, so a failure reads.
std::string shown(const std::vector<Thing>& things) {
    std::string out;
    for (const auto& t : things) out += m::write_compact(tolvane_board::walk::to_json(t)) + " ";
    return out;
}

const m::Timestamp RUN = *m::parse_timestamp("2026-03-02T09:00:00Z");

m::FindingRef finding(std::string check, std::uint64_t number) {
    return {std::move(check), RUN, number};
}

m::DecisionOption option(std::string label, std::optional<std::uint64_t> design = std::nullopt) {
    auto o = m::DecisionOption::make(std::move(label), "");
    o.design = design;
    return o;
}

snapshot::DesignView design(std::string title, bool changed) {
    snapshot::DesignView d;
    d.title = std::move(title);
    d.changed = changed;
    return d;
}

// A plan under review: D1 a plain decision, D2 a choice between designs 2 and 3, designs 1 (new) to 4
// (4 unchanged); three entries; demonstrations "Cart shows" and "Totals add up".
snapshot::TaskDetail planning() {
    snapshot::TaskDetail d;
    d.stage = m::TaskStage::Planning;
    snapshot::PlanView plan;
    plan.summary = "Add a cart";
    plan.demonstrations = {"Cart shows", "Totals add up"};
    plan.entries = {snapshot::HeadingEntry{"Cart"}, snapshot::StepEntry{1, "Make the cart", ""},
                    snapshot::ParagraphEntry{"Then totals"}};
    m::Decision d1{"Which store?", {option("Local"), option("Server")}, 1};
    m::Decision d2{"Which look?", {option("Plain"), option("Cards", 2), option("List", 3)}, 2};
    plan.decisions = {d1, d2};
    plan.designs = {design("Header", true), design("Cards", true), design("List", true),
                    design("Footer", false)};
    d.plan = plan;
    return d;
}

// A build round 2: screenshots of demonstrations 1 (round 1), 2 (round 2) and none (round 2); a text of
// demonstration 2 (round 2) and of 1 (round 2); a check with an open, a fixed and a dismissed finding.
snapshot::TaskDetail building() {
    snapshot::TaskDetail d;
    d.stage = m::TaskStage::Building;
    d.plan = planning().plan;
    d.plan->approved = "yesterday";
    auto shot = [](std::string file, std::optional<std::uint64_t> n, std::vector<std::string> files) {
        return m::PresentedScreenshot{.screenshot = m::Screenshot{std::move(file), "/cart"},
                                      .caption = "",
                                      .demonstration = n,
                                      .files = std::move(files),
                                      .at = {}};
    };
    d.presented = {shot("a.png", 1, {"src/cart.rs"}), shot("b.png", 2, {}), shot("c.png", std::nullopt, {})};
    d.presented_text = {m::PresentedText{"42", "", 2, {}}, m::PresentedText{"7", "", 1, {}}};
    d.build_rounds.shots = {1, 2, 2};
    d.build_rounds.texts = {2, 2};
    d.build_rounds.current = 2;
    snapshot::CheckView check;
    check.name = "review";
    auto view = [](m::FindingRef ref, std::string summary, snapshot::FindingState state) {
        snapshot::FindingView f;
        f.finding = std::move(ref);
        f.summary = std::move(summary);
        f.state = state;
        return f;
    };
    check.findings = {view(finding("review", 1), "Off by one", snapshot::FindingState::Open),
                      view(finding("review", 2), "Typo", snapshot::FindingState::Fixed),
                      view(finding("review", 3), "Style", snapshot::FindingState::Dismissed)};
    d.checks = {check};
    return d;
}

struct Held {
    snapshot::TaskDetail detail;
    std::vector<DraftNote> notes = {};
    std::vector<std::string> files = {};
    std::vector<std::string> read = {};
    Verdicts verdicts = {};
    std::uint64_t shown = 2;

    Round round() const {
        return Round{
            detail,   notes,
            files,    [this](const std::string& p) { return std::ranges::find(read, p) != read.end(); },
            verdicts, shown};
    }
};

TEST(WalkSaid, EachKindOfDraftNoteCoversItsThings) {
    auto redraw3 = NewNote::Redraw{3, "List"};
    auto design3 = NewNote::Design{3, "List", "default", 1, "", "", "too dark"};
    struct Case {
        const char* what;
        NewNote note;
        std::vector<Thing> covered;
        std::vector<Thing> not_covered;
    } cases[] = {
        {"presented screenshot",
         NewNote::Presented{m::Screenshot{"a.png", "/cart"}, "x"},
         {Thing::result(1)},
         {Thing::result(2)}},
        {"same file, another page",
         NewNote::Presented{m::Screenshot{"a.png", "/other"}, "x"},
         {},
         {Thing::result(1)}},
        {"finding",
         NewNote::Finding{m::FindingNoted{finding("review", 1), {}}, "x"},
         {Thing::finding(finding("review", 1))},
         {Thing::finding(finding("review", 2))}},
        {"code line",
         NewNote::Code{"src/a.rs", 3, false, "x", "y"},
         {Thing::file("src/a.rs")},
         {Thing::file("src/b.rs")}},
        {"file", NewNote::File{"src/a.rs", "y"}, {Thing::file("src/a.rs")}, {}},
        {"decision",
         NewNote::Decision{2, m::ChoiceOption{1}},
         {Thing::decision(2), Thing::choice(2)},
         {Thing::decision(1)}},
        {"summary text", NewNote::Text{m::Place{m::Place::Kind::Summary}, "q", "t"}, {Thing::summary()}, {}},
        {"demonstration text",
         NewNote::Text{m::Place{m::Place::Kind::Demonstration, 1}, "q", "t"},
         {},
         {Thing::summary()}},
        {"plan entry", NewNote::Plan{2, 1, "q", "t"}, {Thing::entry(2)}, {Thing::entry(1)}},
        {"redraw of an offered design",
         redraw3,
         {Thing::design(3), Thing::choice(2)},
         {Thing::choice(1), Thing::design(2)}},
        {"design note", design3, {Thing::design(3)}, {Thing::choice(2)}},
        {"approval", NewNote::Approved{m::FileAnchor{"src/a.rs"}}, {}, {Thing::file("src/a.rs")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held held{building(), {DraftNote{c.note}}};
        auto round = held.round();
        for (const auto& t : c.covered) EXPECT_TRUE(round.said(t)) << t.kind_name();
        for (const auto& t : c.not_covered) EXPECT_FALSE(round.said(t)) << t.kind_name();
    }
}

TEST(WalkSaid, AVerdictOfEitherKindCounts) {
    Held held{building()};
    held.verdicts = {{Thing::file("a"), Verdict::Skipped}, {Thing::result(1), Verdict::LooksRight}};
    EXPECT_TRUE(held.round().said(Thing::file("a")));
    EXPECT_TRUE(held.round().said(Thing::result(1)));
    EXPECT_FALSE(held.round().said(Thing::result(2)));
}

TEST(WalkNeeding, PlanReview) {
    auto revised = [] {
        auto d = planning();
        snapshot::RoundView revision;
        revision.earlier_summary = "Old summary";
        revision.changes = {m::EntryKept{}, m::EntryAdded{}, m::EntryRevised{}};
        d.plan->revision = revision;
        return d;
    };
    struct Case {
        const char* what;
        snapshot::TaskDetail detail;
        std::vector<Thing> needing;
    } cases[] = {
        // A first plan: decisions, the choice at its first design, designs not offered; no summary or entry.
        {"first plan", planning(), {Thing::decision(1), Thing::design(1), Thing::choice(2)}},
        {"with a revision",
         revised(),
         {Thing::decision(1), Thing::design(1), Thing::choice(2), Thing::summary(), Thing::entry(1),
          Thing::entry(2)}},
        {"a revision under way",
         [] {
             auto d = planning();
             d.revising = true;
             return d;
         }(),
         {}},
        {"decided",
         [] {
             auto d = planning();
             d.plan->decisions[0].choice = m::ChoiceOption{1};
             d.plan->decisions[1].choice = m::ChoiceOption{2};
             return d;
         }(),
         {Thing::design(1)}},
        {"choice at design 3 when the decision offers 3 then 2",
         [] {
             auto d = planning();
             std::swap(d.plan->decisions[1].options[1], d.plan->decisions[1].options[2]);
             return d;
         }(),
         {Thing::decision(1), Thing::design(1), Thing::choice(2)}},
        {"choice at design 2 when design 1 is offered too",
         [] {
             auto d = planning();
             d.plan->decisions[1].options[1].design = 1;
             return d;
         }(),
         {Thing::decision(1), Thing::choice(2), Thing::design(2)}},
        {"approved in Planning is reviewed as a build",
         [] {
             auto d = planning();
             d.plan->approved = "now";
             return d;
         }(),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held held{c.detail};
        EXPECT_EQ(shown(held.round().needing()), shown(c.needing));
    }
}

TEST(WalkNeeding, PlanReviewLeavesOutWhatIsSaid) {
    Held held{planning()};
    held.notes = {DraftNote{NewNote::Redraw{2, "Cards"}}};
    held.verdicts = {{Thing::design(1), Verdict::LooksRight}};
    EXPECT_EQ(held.round().needing(), std::vector{Thing::decision(1)});
}

TEST(WalkNeeding, BuildReview) {
    struct Case {
        const char* what;
        std::uint64_t shown;
        std::vector<std::string> read;
        std::vector<Thing> needing;
    } cases[] = {
        // Demonstration 2 by a screenshot and a text comes once; the fixed and dismissed findings never.
        {"latest round",
         2,
         {},
         {Thing::result(1), Thing::result(2), Thing::finding(finding("review", 1)), Thing::file("src/a.rs"),
          Thing::file("src/b.rs")}},
        {"round 1 shown",
         1,
         {"src/a.rs"},
         {Thing::result(1), Thing::finding(finding("review", 1)), Thing::file("src/b.rs")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held held{building(), {}, {"src/a.rs", "src/b.rs"}, c.read};
        held.shown = c.shown;
        EXPECT_EQ(shown(held.round().needing()), shown(c.needing));
    }
}

TEST(WalkNeeding, RoundListsShorterThanTheirEntriesCountNoMore) {
    Held held{building()};
    held.detail.build_rounds.shots = {1};
    held.detail.build_rounds.texts = {};
    held.shown = 1;
    EXPECT_EQ(held.round().needing(), (std::vector{Thing::result(1), Thing::finding(finding("review", 1))}));
}

TEST(WalkSaidAs, SortsByRankNumberThenTextBytes) {
    Held held{building()};
    for (auto t : {Thing::design(1), Thing::file("src/ab"), Thing::choice(3), Thing::finding(finding("z", 1)),
                   Thing::result(2), Thing::file("src/a"), Thing::entry(0), Thing::summary(),
                   Thing::finding(finding("a", 2)), Thing::finding(finding("b", 1))})
        held.verdicts[t] = Verdict::LooksRight;
    held.verdicts[Thing::result(1)] = Verdict::Skipped;
    EXPECT_EQ(held.round().said_as(Verdict::LooksRight),
              (std::vector{Thing::result(2), Thing::finding(finding("b", 1)), Thing::finding(finding("z", 1)),
                           Thing::finding(finding("a", 2)), Thing::file("src/a"), Thing::file("src/ab"),
                           Thing::choice(3), Thing::design(1), Thing::summary(), Thing::entry(0)}));
    EXPECT_EQ(held.round().said_as(Verdict::Skipped), std::vector{Thing::result(1)});
}

TEST(WalkOverlapping, LooksRightFilesAndResultsThatShowANotedFile) {
    Held held{building()};
    held.notes = {DraftNote{NewNote::Code{"src/cart.rs", 1, false, "x", "y"}}};
    held.verdicts = {{Thing::file("src/cart.rs"), Verdict::LooksRight},
                     {Thing::result(1), Verdict::LooksRight},
                     {Thing::result(2), Verdict::LooksRight},
                     {Thing::file("src/other.rs"), Verdict::LooksRight}};
    auto found = held.round().overlapping();
    std::ranges::sort(found, {}, [](const Thing& t) { return t.rank(); });
    EXPECT_EQ(found, (std::vector{Thing::result(1), Thing::file("src/cart.rs")}));
    held.verdicts[Thing::file("src/cart.rs")] = Verdict::Skipped;
    EXPECT_EQ(held.round().overlapping(), std::vector{Thing::result(1)});
}

TEST(WalkName, NamesAndTheirFallbacks) {
    auto with = building();
    snapshot::TaskDetail without;
    struct Case {
        const snapshot::TaskDetail* detail;
        Thing thing;
        std::string name;
    } cases[] = {
        {&with, Thing::result(2), "2 · Totals add up"},
        {&with, Thing::result(7), "Result 7"},
        {&with, Thing::result(0), "Result 0"},
        {&with, Thing::finding(finding("review", 1)), "Off by one"},
        {&with, Thing::finding(finding("lint", 4)), "Finding 4"},
        {&with, Thing::file("src/a.rs"), "src/a.rs"},
        {&with, Thing::decision(1), "D1 · Which store?"},
        {&with, Thing::choice(2), "D2 · Which look?"},
        {&without, Thing::decision(2), "D2"},
        {&with, Thing::design(4), "4 · Footer"},
        {&without, Thing::design(4), "Design 4"},
        {&with, Thing::summary(), "The summary"},
        {&with, Thing::entry(1), "Make the cart"},
        {&with, Thing::entry(2), "Then totals"},
        {&with, Thing::entry(5), "A step"},
    };
    for (const auto& c : cases) EXPECT_EQ(tolvane_board::walk::name(*c.detail, c.thing), c.name);
}

TEST(WalkJson, ThingsAndPairsBothWays) {
    struct Case {
        Said said;
        std::string json;
    } cases[] = {
        {{Thing::result(3), Verdict::LooksRight}, R"([{"Result":3},"LooksRight"])"},
        {{Thing::summary(), Verdict::Skipped}, R"(["Summary","Skipped"])"},
        {{Thing::entry(0), Verdict::Skipped}, R"([{"Entry":0},"Skipped"])"},
        {{Thing::file("src/a b.rs"), Verdict::LooksRight}, R"([{"File":"src/a b.rs"},"LooksRight"])"},
        {{Thing::choice(2), Verdict::LooksRight}, R"([{"Choice":2},"LooksRight"])"},
        {{Thing::design(4), Verdict::LooksRight}, R"([{"Design":4},"LooksRight"])"},
        {{Thing::decision(1), Verdict::LooksRight}, R"([{"Decision":1},"LooksRight"])"},
        {{Thing::finding(finding("review", 2)), Verdict::Skipped},
         R"([{"Finding":{"check":"review","run":"2026-03-02T09:00:00Z","number":2}},"Skipped"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(m::write_compact(tolvane_board::walk::to_json(c.said)), c.json);
        auto read = m::read_text<Said>(c.json);
        ASSERT_TRUE(read.has_value()) << read.error().text();
        EXPECT_EQ(*read, c.said);
    }
    auto spaced = m::read_text<Said>(" [ { \"Result\" : 3 } ,\n \"Skipped\" ] ");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*spaced, (Said{Thing::result(3), Verdict::Skipped}));
}

TEST(WalkJson, MalformedFormsAreRefused) {
    for (const char* text :
         {R"([{"Entry":0}])", R"([{"Entry":0},"Skipped","x"])", R"([{"Step":1},"Skipped"])",
          R"([{"Result":"3"},"Skipped"])", R"([{"Entry":0},"Maybe"])", R"(["Result","Skipped"])",
          R"([{"File":1},"Skipped"])", R"({"Entry":0})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(m::read_text<Said>(text).has_value());
    }
    auto short_pair = m::read_text<Said>(R"([{"Entry":0}])");
    EXPECT_NE(short_pair.error().text().find("a tuple of size 2"), std::string::npos)
        << short_pair.error().text();
}

}  // namespace
