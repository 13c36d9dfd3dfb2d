// The conversation viewer over a real board and store: a run's transcript written as the agent host
// writes it, the viewer opened on it, and its texts drawn as markdown whose task mentions open the task.

#include "conversation/conversation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <fstream>

#include "agent/transcript.hpp"
#include "board/board_fixture.hpp"
#include "build_chapter/results.hpp"
#include "markdown/cache.hpp"
#include "markdown/render.hpp"
#include "support/readied_glyphs.hpp"
#include "ui/fonts.hpp"
#include "ui/gui_app.hpp"
#include "ui/interactive_text.hpp"
#include "ui/paint.hpp"
#include "ui/ready_ahead.hpp"
#include "ui/render.hpp"
#include "ui/text.hpp"
#include "ui/text_paths.hpp"
#include "widgets/theme.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace ui = tolvane_board::ui;
namespace transcript = tolvane::agent::transcript;
namespace markdown = tolvane_board::markdown;

// A small PNG, wider than the box is tall.
std::string png() {
    QImage image(640, 200, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(0x3030d0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class Conversation : public BoardFixture {
  protected:
    Project project;
    Task task, other;

    void SetUp() override {
        BoardFixture::SetUp();
        project = save_project("shop");
        task = save_task(project, "Add a cart");
        other = save_task(project, "Price rules");
    }

    template <class F>
    void with(F f) {
        board->update([&](Board& b, ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }

    // Opens the viewer on the task's one run, whose transcript holds `lines`, and waits for its entries.
    void open_run(const std::vector<std::pair<std::string, tolvane::models::Json>>& lines) {
        auto folder = transcript::transcript_dir(dir.path(), project.id, task.id);
        fs::create_directories(folder);
        auto started = now_utc() - std::chrono::hours(1);
        {
            std::ofstream out(folder / transcript::file_name(started, "plan"));
            for (const auto& [key, value] : lines)
                out << transcript::line(started, key, value).dump() << "\n";
        }
        auto& b = open();
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(task.id, cx); });
        ASSERT_TRUE(
            tick_until([&] { return b.snapshot->detail && b.activity && !b.activity->second.empty(); }));
        auto run = b.activity->second.front();
        with([&](Board& b, auto& cx) { b.open_conversation(run, cx); });
        ASSERT_TRUE(tick_until([&] { return b.conversation && b.conversation->entries; }));
        driver->settle();
    }

    // The run's conversation closed and opened again with nothing kept and nothing taken from the pool: every
    // word shaped and every paragraph laid out where it is drawn. The pool is left off: the caller turns it
    // on.
    void reopened_with_nothing_ahead() {
        namespace detail = tolvane_board::ui::detail;
        with([](Board& b, auto& cx) {
            b.conversation.reset();
            cx.notify();
        });
        detail::set_words_ahead(false);
        detail::forget_kept_words();
        detail::forget_words_ahead();
        tolvane_board::ui::text_system().clear_cache();
        auto run = state().activity->second.front();
        with([&](Board& b, auto& cx) { b.open_conversation(run, cx); });
        ASSERT_TRUE(tick_until([&] { return state().conversation && state().conversation->entries; }));
        driver->settle();
    }
    // The conversation's frame scrolled to entry `item`.
    ui::RenderedFrame shown_at(std::size_t item) {
        state().conversation->list.scroll_to_item(item);
        driver->window().refresh();
        return driver->render();
    }
    // How many pixels of two frames of one size differ.
    static int pixels_differing(const ui::RenderedFrame& a, const ui::RenderedFrame& b) {
        int differ = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) differ += a.pixel(x, y) != b.pixel(x, y);
        return differ;
    }

    // The drawn text of a paragraph with mentions, found by the id its text gives it.
    ui::InteractiveText* mentions(std::string_view joined) {
        auto id = ui::ElementId("mentions", markdown::mentions_hash(joined)).text();
        return dynamic_cast<ui::InteractiveText*>(driver->window().find(id));
    }
    bool painted(const std::string& text) {
        driver->render();
        for (const auto& t : driver->window().painted_texts())
            if (t.text == text) return true;
        return false;
    }
    // The window point on the middle of the character at `offset`.
    ui::Point at(ui::InteractiveText& text, std::size_t offset) {
        const auto& layout = *text.text_layout();
        auto p = *layout.position_for_index(offset);
        return text.bounds().origin + ui::Point{p.x + 2, p.y + layout.options().line_height / 2};
    }
};

TEST_F(Conversation, AMentionedTaskOpensWhenItsMentionIsPressedAndNamesItselfWhenHovered) {
    open_run({{"prompt", "Build on " + other.id.short_form() + " and " + task.id.short_form() + " first"}});
    auto& b = state();
    ASSERT_EQ(b.selected_task, task.id);

    // As drawn: each short id is its stage icon, a space and its title.
    auto* text = [&]() -> ui::InteractiveText* {
        for (const auto& block :
             markdown::parse(std::get<transcript::Prompt>((*b.conversation->entries)[0].value).text))
            if (const auto* p = std::get_if<markdown::Paragraph>(&block.value))
                return mentions(markdown::plain(p->spans));
        return nullptr;
    }();
    ASSERT_NE(text, nullptr) << "the prompt's paragraph is interactive text under its mentions id";
    const std::string shown = text->text().content();
    auto title = shown.find("Price rules");
    ASSERT_NE(title, std::string::npos) << shown;
    auto own = shown.find("Add a cart");
    ASSERT_NE(own, std::string::npos) << shown;
    // Each frame draws the text anew: a point is taken on the element of the frame now shown.
    auto point = [&](std::size_t offset) {
        auto* now = mentions(shown);
        EXPECT_NE(now, nullptr);
        return now ? at(*now, offset) : ui::Point{};
    };

    // Hovering the title names the task and its stage; plain words show no tooltip.
    const std::string tip = "Task " + other.id.short_form() + " \u00B7 Backlog";
    driver->move_mouse(point(title + 2));
    driver->advance(ui::Window::TOOLTIP_DELAY * 2);
    EXPECT_TRUE(painted(tip));
    driver->move_mouse(point(2));
    driver->advance(ui::Window::TOOLTIP_DELAY * 2);
    EXPECT_FALSE(painted(tip));

    // A press on one mention released on the other opens neither, nor does a press on plain words; a
    // press on the icon opens the task as one on the title does.
    auto from = point(title + 1), to = point(own + 1);
    driver->window().mouse_down(from, ui::MouseButton::Left);
    driver->window().mouse_up(to, ui::MouseButton::Left);
    driver->settle();
    EXPECT_EQ(b.selected_task, task.id);
    driver->click(point(1));
    EXPECT_EQ(b.selected_task, task.id) << "a press on plain words opens nothing";
    // With the board's own focus, as after a press on a server log, the action still finds the board.
    driver->window().focus(b.focus_handle);
    driver->settle();
    driver->click(point(title - 2));
    EXPECT_EQ(b.selected_task, other.id) << shown;
}

// A row is built when its entry first shows and kept from frame to frame while the entry and the table of
// mentions stay as they were: a growing message is built again, and so is every row once a mentioned task
// is renamed.
TEST_F(Conversation, ARowIsKeptWhileItsEntryAndTheMentionsStayAsTheyWere) {
    using tolvane::models::Json;
    auto chunk = [](std::string text) {
        return Json({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", std::move(text)}}}});
    };
    open_run(
        {{"prompt", "Build on " + other.id.short_form() + " first"},
         {"update", Json({{"sessionUpdate", "tool_call"}, {"toolCallId", "1"}, {"title", "Read cart.js"}})},
         {"update", chunk("Reading the cart")}});
    auto& view = *state().conversation;
    // The prompt's paragraph as drawn, found by the id its text gives it.
    auto prompt = [&]() -> ui::InteractiveText* {
        for (const auto& block :
             markdown::parse(std::get<transcript::Prompt>(view.entries->front().value).text))
            if (const auto* p = std::get_if<markdown::Paragraph>(&block.value))
                return mentions(markdown::plain(p->spans));
        return nullptr;
    };
    auto shows = [&](std::string_view part) {
        driver->render();
        for (const auto& t : driver->window().painted_texts())
            if (t.text.find(part) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(shows("Price rules"));
    auto* first = prompt();
    ASSERT_NE(first, nullptr);
    driver->window().refresh();
    driver->settle();
    EXPECT_EQ(view.list.rows_built(), 0u) << "a frame with nothing new builds no row";
    EXPECT_EQ(prompt(), first);

    // The message grows: its row shows what it says now, the prompt's is the one built before.
    {
        std::ofstream out(view.run.path, std::ios::app);
        out << transcript::line(now_utc(), "update", chunk(" and its tests")).dump() << "\n";
    }
    ASSERT_TRUE(tick_until([&] { return shows("Reading the cart and its tests"); }));
    EXPECT_EQ(prompt(), first);
    EXPECT_TRUE(shows("Read cart.js"));

    // The task the prompt names is renamed: the prompt is drawn again with the new title.
    other.title = "Price tiers";
    save(other);
    ASSERT_TRUE(until([&] { return shows("Price tiers"); }));
    EXPECT_FALSE(shows("Price rules"));
    EXPECT_TRUE(shows("Reading the cart and its tests"));
}

TEST_F(Conversation, APreviewStepShowsItsStoredScreenshotInItsFixedBox) {
    std::expected<std::string, tolvane::persistence::store::StoreError> name;
    {
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        name = (*writer)->save_screenshot(project.id, task.id, png());
    }
    ASSERT_TRUE(name.has_value());
    open_run({{"preview", tolvane::models::Json{{"action", "Opened the cart"}, {"screenshot", *name}}},
              {"preview", tolvane::models::Json{{"action", "Clicked Pay"}, {"screenshot", "no-such.png"}}}});
    // The picture keeps its box whatever the screenshot's size, inside a 1 px border; an unknown name
    // shows the step's line alone.
    auto box = driver->window().bounds_of("conversation-picture");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size, (ui::Size{482, 302}));
    EXPECT_TRUE(painted("Opened the cart"));
    EXPECT_TRUE(painted("Clicked Pay"));
}

TEST_F(Conversation, EachEntryShowsItsLineAndAllowedRequestsAreLeftOut) {
    using tolvane::models::Json;
    open_run({
        {"prompt", "Plan the cart"},
        {"update",
         Json({{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"text", "  Reading first  "}}}})},
        {"update", Json({{"sessionUpdate", "tool_call"},
                         {"toolCallId", "1"},
                         {"title", "Read cart.js"},
                         {"status", "pending"}})},
        {"update",
         Json({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "1"}, {"status", "completed"}})},
        {"update", Json({{"sessionUpdate", "tool_call"},
                         {"toolCallId", "2"},
                         {"title", "Run the tests"},
                         {"status", "failed"}})},
        {"permission", Json{{"tool", "Bash"}, {"allowed", true}}},
        {"permission", Json{{"tool", "WebFetch"}, {"allowed", false}, {"reason", "not an allowed host"}}},
        {"permission", Json{{"tool", "Edit"}, {"allowed", false}}},
        {"update",
         Json({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "\n The plan is ready. "}}}})},
        {"outcome", "plan proposed"},
    });
    auto shown = driver->texts("conversation-entries");
    ASSERT_TRUE(shown);
    std::string all;
    for (const auto& t : *shown) all += t + "\n";
    for (const char* line : {"TOLVANE", "Plan the cart", "Reading first", "Read cart.js", "Run the tests",
                             "Tolvane refused WebFetch: not an allowed host", "Tolvane refused Edit",
                             "CLAUDE", "The plan is ready.", "Run ended: plan proposed"})
        EXPECT_NE(all.find(line), std::string::npos) << line << " in\n" << all;
    EXPECT_EQ(all.find("Bash"), std::string::npos) << "an allowed request is never shown";
    EXPECT_FALSE(painted("Nothing yet"));
    // Messages and thoughts are shown trimmed; the order is the transcript's.
    EXPECT_TRUE(painted("The plan is ready."));
    EXPECT_TRUE(painted("Reading first"));
    EXPECT_LT(all.find("Plan the cart"), all.find("Reading first"));
    EXPECT_LT(all.find("Tolvane refused Edit"), all.find("The plan is ready."));
}

// Each tool call shows what it answered under its line; one of the board's tools refusing is marked
// failed though the agent's side said it completed; what nothing answered shows as it repeats.
TEST_F(Conversation, ToolCallsShowTheirAnswersAndARefusalIsMarkedFailed) {
    using tolvane::models::Json;
    auto answered = [](std::string id, std::string text) {
        return Json({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", std::move(id)},
                     {"status", "completed"},
                     {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", text}}}}}}});
    };
    auto call = [](std::string id, std::string title) {
        return Json(
            {{"sessionUpdate", "tool_call"}, {"toolCallId", std::move(id)}, {"title", std::move(title)}});
    };
    open_run({
        {"update", call("1", "mcp__tolvane__complete_item")},
        {"update", answered("1", "\"Not done: git doesn't know who commits in /home/me/shop\"")},
        {"update", call("2", "mcp__tolvane__run_check")},
        {"update", answered("2", "\"greeting passed\"")},
        {"connection", Json{{"target", "localhost:4123"}, {"reason", "Connection refused"}}},
        {"connection", Json{{"target", "localhost:4123"}, {"reason", "Connection refused"}}},
    });
    const auto& entries = *state().conversation->entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(std::get<transcript::ToolCall>(entries[0].value).status, transcript::ToolStatus::Failed);
    EXPECT_EQ(std::get<transcript::ToolCall>(entries[1].value).status, transcript::ToolStatus::Done);
    EXPECT_TRUE(painted("Not done: git doesn't know who commits in /home/me/shop"));
    EXPECT_TRUE(painted("greeting passed"));
    EXPECT_TRUE(painted("Can't reach localhost:4123 (Connection refused) · tried again, 2 times in all"));
}

TEST(ConversationText, AToolsAnswerIsShownTrimmedToItsFirstLines) {
    namespace conversation = tolvane_board::conversation;
    EXPECT_EQ(conversation::shown_result("  done \n"), "done");
    EXPECT_EQ(conversation::shown_result("1\n2\n3\n4\n5\n6"), "1\n2\n3\n4\n5\n6");
    EXPECT_EQ(conversation::shown_result("1\n2\n3\n4\n5\n6\n7"), "1\n2\n3\n4\n5\n6 …");
    EXPECT_EQ(conversation::shown_result(""), "");
}

// The message glyphs' idle work, every step run through.
void ready_message_glyphs(float scale) {
    for (auto& step : tolvane_board::conversation::ready_message_glyphs(scale)) {
        bool done = false;
        for (int i = 0; i < 1000 && !done; ++i) done = step();
        EXPECT_TRUE(done);
    }
}

// Rows of a message written in the letters made ready, in each of the faces a message's prose is drawn in,
// painted over the window's ground in a window's frame after the idle work: at whole and fractional places
// across and down (among them the last step of a pixel at 1x and at 2x, which Qt draws as the next pixel's
// first), so each glyph falls at every place within a pixel a face tells apart. The frame finds every
// glyph's picture made, and shows what Qt draws.
TEST(ConversationGlyphs, AMessagesProseIsDrawnFromPicturesTheIdleTimeMade) {
    namespace conversation = tolvane_board::conversation;
    tolvane_board::testing::gui_app();
    ASSERT_TRUE(ui::load_fonts());
    const auto faces = conversation::message_glyphs();
    ASSERT_EQ(faces.size(), 4u);
    const ui::Font& plain = faces[0].font;
    const ui::Font& italic = faces[1].font;
    const ui::Font& strong = faces[2].font;
    const ui::Font& mono = faces[3].font;
    const std::vector<std::pair<std::string_view, ui::Font>> pieces = {
        {"Step 250 is done, (yes) | ", plain},
        {"tax rules", italic},
        {" and ", plain},
        {"cart 42", strong},
        {" ", plain},
        {"cart_total(7)", mono},
        {" Where: ~fix/*this*#? office", plain}};
    std::string text;
    std::vector<ui::TextRun> runs;
    for (const auto& [piece, font] : pieces) {
        text += piece;
        runs.push_back({.len = piece.size(), .font = font, .color = tolvane_board::theme::BRIGHT});
    }
    const ui::Size canvas{400, 120};
    const ui::Point places[] = {
        {3, 2},        {5.25f, 19.5f}, {7.984375f, 37.3f}, {9.4921875f, 55.984375f}, {11.7f, 73.4921875f},
        {2.6f, 91.75f}};
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        // Every readied row drawn as its glyphs, none found among the pictures an earlier test left.
        ui::detail::forget_glyph_pictures();
        ui::detail::set_row_pictures(false);
        ready_message_glyphs(scale);
        auto paint = [&] {
            return ui::render_to_image(canvas, scale, [&](ui::Painter& p) {
                p.fill({{0, 0}, canvas}, tolvane_board::theme::WINDOW_BG);
                for (const ui::Point at : places) {
                    const auto layout =
                        ui::text_system().layout(text, runs,
                                                 {.font_size = conversation::SHAPED_AT,
                                                  .line_height = conversation::SHAPED_AT * 1.25f,
                                                  .wrap_width = canvas.width});
                    p.paint_text(*layout, at, canvas.width);
                }
            });
        };
        board_test::expect_drawn_from_readied_glyphs(paint);
        ui::detail::set_row_pictures(true);
    }
    ui::detail::forget_glyph_pictures();
}

// What the message glyphs' idle work leaves fits the room kept for glyphs' pictures at scale 2 too, where
// each picture holds four times the pixels, made after what the results lens readies before it: as many
// pictures kept as when it is readied alone, none let go to make room or left unmade for want of it, and a
// small part of the room taken.
TEST(ConversationGlyphs, WhatTheIdleTimeReadiesFitsThePicturesRoomAtEveryScale) {
    namespace results = tolvane_board::task_panel::results;
    tolvane_board::testing::gui_app();
    ASSERT_TRUE(ui::load_fonts());
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        ui::detail::set_row_pictures(false);
        ui::detail::forget_glyph_pictures();
        ready_message_glyphs(scale);
        const std::size_t alone = ui::detail::glyph_pictures_kept();
        ui::detail::forget_glyph_pictures();
        for (const results::LensGlyphs& glyphs : results::lens_glyphs(scale))
            for (std::string_view piece : glyphs.pieces) {
                auto step =
                    ui::ready_glyphs_over(glyphs.face.font, glyphs.face.size, glyphs.face.line_height,
                                          std::string(piece), glyphs.inks, scale, glyphs.across, glyphs.down);
                for (int i = 0; i < 1000 && !step(); ++i) {
                }
            }
        const std::size_t lens = ui::detail::glyph_pictures_kept();
        ready_message_glyphs(scale);
        ui::detail::set_row_pictures(true);
        EXPECT_EQ(ui::detail::glyph_pictures_kept(), lens + alone) << "pictures were let go or left unmade";
        EXPECT_LT(alone, ui::detail::GLYPH_PICTURES / 4);
        ui::detail::forget_glyph_pictures();
    }
}

TEST_F(Conversation, ALongRunDrawsWhatShowsFollowsItsEndAndScrollsBackToItsStart) {
    std::vector<std::pair<std::string, tolvane::models::Json>> lines;
    for (int i = 1; i <= 600; ++i) lines.emplace_back("prompt", "Prompt number " + std::to_string(i));
    open_run(lines);
    auto& view = *state().conversation;
    ASSERT_EQ(view.entries->size(), 600u);
    // Opened at its end, building only the rows around what shows.
    EXPECT_TRUE(painted("Prompt number 600"));
    EXPECT_FALSE(painted("Prompt number 1"));
    auto [first, end] = view.list.rendered_range();
    EXPECT_EQ(end, 600u);
    EXPECT_LT(end - first, 100u) << "rows built: " << end - first;

    // Back up to its start by the wheel.
    for (int i = 0; i < 400 && view.list.logical_scroll_top().item > 0; ++i) {
        view.list.scroll_by(-2000);
        driver->window().refresh();
        driver->settle();
    }
    EXPECT_TRUE(painted("Prompt number 1"));
    EXPECT_FALSE(painted("Prompt number 600"));

    // While the reader is up there, a growing run doesn't pull the view away.
    {
        std::ofstream out(state().conversation->run.path, std::ios::app);
        out << transcript::line(now_utc(), "prompt", "Prompt number 601").dump() << "\n";
    }
    ASSERT_TRUE(tick_until([&] { return state().conversation->entries->size() == 601; }));
    EXPECT_TRUE(painted("Prompt number 1"));
    EXPECT_FALSE(painted("Prompt number 601"));
}

TEST_F(Conversation, AShortRunStandsAtThePanesTop) {
    open_run({{"prompt", "Plan the cart"}});
    auto pane = driver->window().bounds_of("conversation-entries");
    ASSERT_TRUE(pane);
    bool found = false;
    driver->render();
    for (const auto& t : driver->window().painted_texts()) {
        if (t.text != "Plan the cart") continue;
        found = true;
        EXPECT_LT(t.bounds.top() - pane->top(), 60) << "the entry stands at the top, not the bottom";
    }
    EXPECT_TRUE(found);
}

TEST_F(Conversation, AnEmptyTranscriptSaysNothingYet) {
    open_run({{"nothing", "a line of no known kind"}});
    EXPECT_TRUE(painted("Nothing yet"));
}

TEST(ConversationText, RunNamesAndPromptsAsShown) {
    namespace conversation = tolvane_board::conversation;
    struct Case {
        const char* role;
        const char* name;
    } names[] = {
        {"design-critique", "Design-critique"}, {"merge", "Merge"}, {"\u00DFtep", "SStep"}, {"", ""}};
    for (const auto& c : names) {
        transcript::Run run;
        run.kind = c.role;
        EXPECT_EQ(conversation::run_name(run), c.name) << c.role;
    }
    // Characters, not bytes: a prompt of 600 two-byte characters is shown whole, one more is cut to 600.
    std::string six_hundred;
    for (int i = 0; i < 600; ++i) six_hundred += "\u00E9";
    EXPECT_EQ(conversation::shown_prompt(six_hundred), six_hundred);
    EXPECT_EQ(conversation::shown_prompt(six_hundred + "x"), six_hundred + "\u2026");
    EXPECT_EQ(conversation::shown_prompt(""), "");
}

// The agent's message, a tool's answer and a list item holding words wider than the pane (an address, a
// name in code) wrap inside it: no text is laid out past the pane's right edge.
TEST_F(Conversation, LongWordsWrapInsideThePane) {
    using tolvane::models::Json;
    driver = std::make_unique<ui::TestDriver>(ui::Size{720, 900});
    const std::string message =
        "The plan is ready. See https://example.com/shop/cart/items/checkout/index.html and "
        "`cart_total_with_every_discount_and_the_shipping_applied_to_it` for the rest.\n\n"
        "- a list item with `another_long_identifier_in_code_that_goes_on_and_on_and_on`\n";
    open_run({
        {"update", Json({{"sessionUpdate", "tool_call"}, {"toolCallId", "1"}, {"title", "Read cart.js"}})},
        {"update", Json({{"sessionUpdate", "tool_call_update"},
                         {"toolCallId", "1"},
                         {"status", "completed"},
                         {"content",
                          {{{"type", "content"},
                            {"content",
                             {{"type", "text"},
                              {"text",
                               "\"a_tool_answer_word_without_any_spaces_in_it_that_goes_on_and_on_and_"
                               "on_for_ever\""}}}}}}})},
        {"update", Json({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", message}}}})},
    });
    auto pane = driver->window().bounds_of("conversation-entries");
    ASSERT_TRUE(pane);
    driver->render();
    int texts = 0;
    for (const auto& t : driver->window().painted_texts()) {
        if (t.bounds.left() < pane->left()) continue;
        ++texts;
        EXPECT_LE(t.bounds.right(), pane->right() + 0.5f) << t.text;
    }
    EXPECT_GE(texts, 4) << "the tool's line and answer, the message and the list item";
}

// Opened on a run, the view parses its entries' texts on the pool, from its end back, up to PARSED_AHEAD
// bytes: scrolled up, the rows it comes to find their parses kept (nothing is parsed where they are
// drawn), and entries past the bound are parsed only as they show.
TEST_F(Conversation, EntriesAreParsedAheadFromTheEndUpToABound) {
    using tolvane::models::Json;
    markdown::ParseCache::shared().clear();
    std::string words;
    while (words.size() < 2000) words += "changing the cart ";
    const int turns =
        static_cast<int>(3 * tolvane_board::conversation::PARSED_AHEAD / 2 / (words.size() + 40));
    // A prompt shows as it is; a message trimmed of the white space around it.
    auto prompt = [](int turn) { return "Step **" + std::to_string(turn) + "** of the plan"; };
    // Well above what shows, never drawn, and within the bound.
    const int above = turns - turns / 4;
    // A message too long to parse in a frame is parsed on the pool as it is first drawn, not ahead.
    const int long_one = above - 10;
    auto message = [&](int turn) {
        std::string said = "Reply **" + std::to_string(turn) + "**: " + words;
        while (turn == long_one && said.size() <= markdown::PARSED_IN_FRAME) said += words;
        return said + "done.";
    };
    std::vector<std::pair<std::string, Json>> lines;
    for (int turn = 1; turn <= turns; ++turn) {
        lines.emplace_back("prompt", prompt(turn));
        lines.emplace_back("update", Json({{"sessionUpdate", "agent_message_chunk"},
                                           {"content", {{"text", "\n  " + message(turn) + " \n"}}}}));
    }
    open_run(lines);
    auto& view = *state().conversation;
    ASSERT_EQ(view.entries->size(), static_cast<std::size_t>(2 * turns));
    auto& cache = markdown::ParseCache::shared();
    auto kept = [&](const std::string& text) { return cache.find(text).current; };
    ASSERT_GT(view.list.rendered_range().first, static_cast<std::size_t>(2 * above));
    EXPECT_TRUE(kept(message(above)));
    EXPECT_TRUE(kept(prompt(above)));
    EXPECT_FALSE(cache.find(message(long_one)).parsed) << "a long text parsed ahead";
    EXPECT_FALSE(cache.find(message(3)).parsed) << "parsed past the bound";
    EXPECT_FALSE(cache.find(prompt(3)).parsed) << "parsed past the bound";

    // The run grows at its end: its last message, then a new turn. Only the changed entry and the new ones
    // are looked at again, not the whole bound above them, and they are found parsed.
    auto looked = [&] {
        std::lock_guard lock(view.parsed_ahead->mutex);
        return view.parsed_ahead->looked;
    };
    const std::size_t before = looked();
    {
        std::ofstream out(view.run.path, std::ios::app);
        out << transcript::line(
                   now_utc(), "update",
                   Json({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "and on."}}}}))
                   .dump()
            << "\n";
        out << transcript::line(now_utc(), "prompt", prompt(turns + 1)).dump() << "\n";
        out << transcript::line(now_utc(), "update",
                                Json({{"sessionUpdate", "agent_message_chunk"},
                                      {"content", {{"text", message(turns + 1)}}}}))
                   .dump()
            << "\n";
    }
    ASSERT_TRUE(tick_until([&] { return view.entries->size() == static_cast<std::size_t>(2 * turns + 2); }));
    driver->settle();
    EXPECT_EQ(looked() - before, 3u) << "the last message changed, and a prompt and a message were added";
    EXPECT_TRUE(kept(message(above)));
    EXPECT_TRUE(kept(prompt(turns + 1)));
    EXPECT_TRUE(kept(message(turns + 1)));
    EXPECT_TRUE(kept(message(turns) + " \nand on.")) << "the grown message";

    const std::size_t parses = cache.size();
    view.list.scroll_to_item(static_cast<std::size_t>(2 * (above - 1)));
    driver->window().refresh();
    driver->settle();
    driver->render();
    const auto& painted = driver->window().painted_texts();
    EXPECT_TRUE(std::any_of(painted.begin(), painted.end(), [&](const auto& t) {
        return t.text.starts_with("Reply " + std::to_string(above) + ": ");
    }));
    EXPECT_EQ(cache.size(), parses) << "rows parsed where they are drawn";
}

// A word of its own for each turn, which no other test shapes.
std::string own_word(int turn) {
    std::string word = "zq";
    for (int n = turn; n > 0; n /= 26) word.push_back(static_cast<char>('a' + n % 26));
    return word;
}

// Turns of prose in words of their own: a prompt, a message with a heading, bold and code in it and list
// items, and a thought, in words of two fonts.
std::vector<std::pair<std::string, tolvane::models::Json>> turns_of_own_words(int turns) {
    using tolvane::models::Json;
    std::vector<std::pair<std::string, Json>> lines;
    for (int turn = 1; turn <= turns; ++turn) {
        const std::string w = own_word(turn);
        lines.emplace_back("prompt", "Carry on with step " + std::to_string(turn) + " of " + w + ".");
        lines.emplace_back(
            "update",
            Json({{"sessionUpdate", "agent_message_chunk"},
                  {"content",
                   {{"text", "## Turn " + std::to_string(turn) + ", " + w + "\n\nLooking at the **" + w +
                                 "** code in the worktree, then changing it where the **" + w +
                                 "**ish step asks for it, then `" + w + "`-ing it.\n\n- one " + w +
                                 "ed item\n- and ‘" + w + "’ quoted"}}}}));
        lines.emplace_back("update", Json({{"sessionUpdate", "agent_thought_chunk"},
                                           {"content", {{"text", "Thinking of " + w + " again."}}}}));
    }
    return lines;
}

// Opened on a run, the view shapes the words of its entries' prose on the pool, from its end back: scrolled
// up, the rows it comes to take their new words shaped there rather than shaping them, and show exactly as
// the same rows shaped where they are drawn, with nothing shaped ahead.
TEST_F(Conversation, RowsScrolledOntoTakeTheirWordsShapedAheadAndShowAsWhenShapedWhereDrawn) {
    namespace detail = tolvane_board::ui::detail;
    auto own = own_word;
    constexpr int TURNS = 60;
    const auto lines = turns_of_own_words(TURNS);
    detail::forget_kept_words();
    detail::forget_words_ahead();
    tolvane_board::ui::text_system().clear_cache();
    open_run(lines);
    // The words are shaped once the list has measured where it opened.
    driver->advance(std::chrono::milliseconds(200));
    ASSERT_GT(detail::words_ahead(), static_cast<std::size_t>(TURNS)) << "nothing shaped ahead";
    auto& list = state().conversation->list;
    const std::size_t entries = state().conversation->entries->size();
    ASSERT_GT(list.rendered_range().first, 3u * 20) << "the run is too short to scroll onto rows";

    // Scrolled well up: the rows there take their words shaped ahead, and lay out no word of their own.
    const auto row = static_cast<std::size_t>(3 * 10);
    const std::size_t laid = detail::words_laid_out();
    const std::size_t taken = detail::words_taken_ahead();
    const auto with_ahead = shown_at(row);
    EXPECT_GT(detail::words_taken_ahead(), taken);
    EXPECT_EQ(detail::words_laid_out(), laid) << "a row shaped words the pool had shaped";
    ASSERT_TRUE(painted("Thinking of " + own(11) + " again.") ||
                painted("Thinking of " + own(10) + " again."));

    // The same rows opened afresh with nothing kept and nothing taken from the pool: every word shaped
    // where it is drawn.
    reopened_with_nothing_ahead();
    ASSERT_EQ(state().conversation->entries->size(), entries);
    const std::size_t laid_here = detail::words_laid_out();
    const auto shaped_here = shown_at(row);
    detail::set_words_ahead(true);
    EXPECT_GT(detail::words_laid_out(), laid_here);
    ASSERT_EQ(with_ahead.qimage().size(), shaped_here.qimage().size());
    EXPECT_EQ(pixels_differing(with_ahead, shaped_here), 0)
        << "pixels differ between the rows shaped ahead and those shaped where drawn";
}

// The paragraphs of the prose near the end are laid out on the pool as well, at the list's width: after the
// window is made narrower, the rows scrolled onto take them laid out rather than laying them out, lay out no
// word of their own, and show exactly as the same rows laid out where they are drawn with nothing ahead.
TEST_F(Conversation, RowsScrolledOntoTakeTheirParagraphsLaidOutAheadAndShowAsWhenLaidOutWhereDrawn) {
    namespace detail = tolvane_board::ui::detail;
    constexpr int TURNS = 60;
    const auto lines = turns_of_own_words(TURNS);
    detail::forget_kept_words();
    detail::forget_words_ahead();
    tolvane_board::ui::text_system().clear_cache();
    open_run(lines);
    driver->advance(std::chrono::milliseconds(200));
    ASSERT_GT(detail::paragraphs_ahead(), static_cast<std::size_t>(TURNS)) << "nothing laid out ahead";
    // Narrower than the list the paragraphs were laid out for: each still wraps in its room there.
    const ui::Size narrow{driver->window().size().width - 260, driver->window().size().height};
    driver->window().resize(narrow);
    driver->settle();

    const auto row = static_cast<std::size_t>(3 * 12);
    const std::size_t laid = detail::words_laid_out();
    const std::size_t taken = detail::paragraphs_taken_ahead();
    const auto with_ahead = shown_at(row);
    EXPECT_GT(detail::paragraphs_taken_ahead(), taken);
    EXPECT_EQ(detail::words_laid_out(), laid) << "a row laid out words the pool had shaped";
    ASSERT_TRUE(painted("Thinking of " + own_word(13) + " again.") ||
                painted("Thinking of " + own_word(12) + " again."));

    reopened_with_nothing_ahead();
    const auto laid_here = shown_at(row);
    detail::set_words_ahead(true);
    ASSERT_EQ(with_ahead.qimage().size(), laid_here.qimage().size());
    EXPECT_EQ(pixels_differing(with_ahead, laid_here), 0)
        << "pixels differ between the rows laid out ahead and those laid out where drawn";
}

}  // namespace
}  // namespace board_test
