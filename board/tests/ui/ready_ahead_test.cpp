#include "ui/ready_ahead.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/readied_glyphs.hpp"
#include "ui/fonts.hpp"
#include "ui/paint.hpp"
#include "ui/text_paths.hpp"
#include "window_fixture.hpp"

namespace tolvane_board::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* CHECK = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
  <path d="M2 8 L6 12 L14 3" stroke="black" stroke-width="2" fill="none"/></svg>)";

class ReadyAheadTest : public testing::WindowTest {
  protected:
    static void SetUpTestSuite() {
        tolvane_board::testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
    ReadyAheadTest() { window.set_measuring_clock(&measuring); }

    // Steps that note their turn and take `each` of the measuring clock.
    std::vector<ReadyAhead::Step> steps(int count, Duration each) {
        std::vector<ReadyAhead::Step> out;
        for (int i = 0; i < count; ++i)
            out.push_back([this, i, each] {
                ran.push_back(i);
                measuring.advance(each);
                return true;
            });
        return out;
    }
    // One idle turn after another, until the work is done or `turns` have passed; the steps each turn ran.
    std::vector<std::size_t> idle_turns(const ReadyAhead& ahead, int turns) {
        std::vector<std::size_t> per_turn;
        for (int i = 0; i < turns && !ahead.done(); ++i) {
            const std::size_t before = ran.size();
            clock.advance(ReadyAhead::GAP);
            app.settle();
            per_turn.push_back(ran.size() - before);
        }
        return per_turn;
    }
    void show_something() {
        show([](Window&) { return div().size(px(40)).child(text("Ready")); });
    }

    FakeClock measuring;
    std::vector<int> ran;
};

TEST_F(ReadyAheadTest, EachSliceKeepsWithinItsShareAndTheWorkStopsOnceDone) {
    struct Case {
        const char* what;
        int steps;
        Duration each;
        std::vector<std::size_t> per_turn;
    };
    const Case cases[] = {
        {"steps that take no time: a slice's count bounds it", 20, 0ms, {8, 8, 4}},
        {"steps of two thirds of a slice: two make one", 5, ReadyAhead::SLICE * 2 / 3, {2, 2, 1}},
        {"a step longer than the slice runs alone", 3, ReadyAhead::SLICE * 5 / 3, {1, 1, 1}},
        {"one step", 1, ReadyAhead::SLICE / 3, {1}},
    };
    show_something();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ran.clear();
        ReadyAhead ahead(window, steps(c.steps, c.each));
        EXPECT_EQ(idle_turns(ahead, 50), c.per_turn);
        ASSERT_TRUE(ahead.done());
        // Every step ran once, in order.
        std::vector<int> order;
        for (int i = 0; i < c.steps; ++i) order.push_back(i);
        EXPECT_EQ(ran, order);
        EXPECT_EQ(ahead.slices(), c.per_turn.size());
        // Nothing is left to wake for.
        EXPECT_FALSE(app.foreground().next_deadline().has_value());
        clock.advance(10 * ReadyAhead::GAP);
        app.settle();
        EXPECT_EQ(ran.size(), static_cast<std::size_t>(c.steps));
    }
}

TEST_F(ReadyAheadTest, AStepInPiecesGoesOnInTheNextSliceFromWhereTheLastStopped) {
    struct Case {
        const char* what;
        std::vector<int> pieces;  // of each step
        Duration each;            // every piece takes
    };
    // Pieces of these lengths, in thirds and tenths of a slice, end slices at every place in a step: its
    // first piece, one inside, its last.
    const Case cases[] = {
        {"pieces of no time: a slice's count of steps bounds it", {3, 1, 4, 2, 5, 1, 1, 3, 2, 2}, 0ms},
        {"pieces of 7/30 of a slice", {5, 1, 3, 7}, ReadyAhead::SLICE * 7 / 30},
        {"pieces of a third", {4, 2, 5, 1, 3}, ReadyAhead::SLICE / 3},
        {"pieces of 13/30", {6, 2, 2, 4}, ReadyAhead::SLICE * 13 / 30},
        {"pieces of two thirds", {3, 3, 1, 2}, ReadyAhead::SLICE * 2 / 3},
        {"pieces longer than the slice: one a slice", {2, 1, 3}, ReadyAhead::SLICE * 4 / 3},
    };
    show_something();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each piece notes its step and its place in it, and takes `each`.
        std::vector<std::pair<int, int>> log;
        std::vector<TimePoint> at;
        std::vector<ReadyAhead::Step> work;
        for (int s = 0; s < static_cast<int>(c.pieces.size()); ++s)
            work.push_back([&, s, piece = 0, count = c.pieces[s]]() mutable {
                log.emplace_back(s, piece);
                at.push_back(measuring.now());
                measuring.advance(c.each);
                return ++piece == count;
            });
        ReadyAhead ahead(window, std::move(work));
        std::vector<std::size_t> per_turn;
        for (int turn = 0; turn < 200 && !ahead.done(); ++turn) {
            const std::size_t before = log.size();
            clock.advance(ReadyAhead::GAP);
            app.settle();
            per_turn.push_back(log.size() - before);
        }
        ASSERT_TRUE(ahead.done());
        // Every piece of every step ran once, in order, however the slices cut them.
        std::vector<std::pair<int, int>> all;
        for (int s = 0; s < static_cast<int>(c.pieces.size()); ++s)
            for (int piece = 0; piece < c.pieces[s]; ++piece) all.emplace_back(s, piece);
        EXPECT_EQ(log, all);
        // A slice began no piece once its share had passed, and stopped before it only for its count of
        // steps or the end of the work.
        std::size_t first = 0;
        for (std::size_t t = 0; t < per_turn.size(); ++t) {
            ASSERT_GT(per_turn[t], 0u);
            const std::size_t end = first + per_turn[t];
            std::set<int> steps;
            for (std::size_t i = first; i < end; ++i) {
                steps.insert(log[i].first);
                if (i > first) {
                    EXPECT_LT(at[i] - at[first], ReadyAhead::SLICE);
                }
            }
            EXPECT_LE(steps.size(), ReadyAhead::MOST_STEPS);
            const bool last = t + 1 == per_turn.size();
            if (!last && steps.size() < ReadyAhead::MOST_STEPS) {
                EXPECT_GE(at[end - 1] + c.each - at[first], ReadyAhead::SLICE);
            }
            first = end;
        }
        EXPECT_EQ(ahead.slices(), per_turn.size());
        EXPECT_FALSE(app.foreground().next_deadline().has_value());
    }
}

TEST_F(ReadyAheadTest, WaitsForTheFirstFrameForWhatItWaitsOnAndForEveryFrameAskedFor) {
    bool begun = false;
    ReadyAhead ahead(window, steps(3, 0ms), [&] { return begun; });
    // No frame drawn yet: the first window comes first.
    EXPECT_TRUE(idle_turns(ahead, 5) == std::vector<std::size_t>(5, 0));
    show_something();
    EXPECT_TRUE(idle_turns(ahead, 5) == std::vector<std::size_t>(5, 0));
    begun = true;
    // A frame asked for and not drawn yet: its turn first.
    window.set_frame_requester([] {});
    window.refresh();
    clock.advance(ReadyAhead::GAP);
    app.foreground().run_ready();
    EXPECT_TRUE(ran.empty());
    window.draw_if_needed();
    EXPECT_EQ(idle_turns(ahead, 5), std::vector<std::size_t>{3});
    EXPECT_TRUE(ahead.done());
}

TEST_F(ReadyAheadTest, AWorkGoneBeforeItsTurnRunsNothing) {
    show_something();
    { ReadyAhead ahead(window, steps(3, 0ms)); }
    clock.advance(10 * ReadyAhead::GAP);
    app.settle();
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(app.foreground().next_deadline().has_value());
}

TEST_F(ReadyAheadTest, AnIconMadeReadyIsDrawnByTheFrameFromItsRasterAtEveryScale) {
    auto drawing = SvgDocument::parse(CHECK);
    ASSERT_TRUE(drawing.has_value());
    const Color tint = Color::rgb(0xa1c181);
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        paint_cache().clear();
        ReadyAhead::Step step = ready_icon(*drawing, 12, tint, scale);
        step();
        const std::size_t made = paint_cache().svgs_drawn();
        // Where a frame puts it: on the half pixel too, its raster is the same size.
        for (float x : {0.0f, 10.5f}) {
            auto frame = render_to_image({40, 40}, scale, [&](Painter& p) {
                p.paint_svg({{x, 3}, {12, 12}}, *drawing, tint);
            });
            (void)frame;
        }
        EXPECT_EQ(paint_cache().svgs_drawn(), made);
        // Another tint is a raster of its own.
        (void)render_to_image({40, 40}, scale, [&](Painter& p) {
            p.paint_svg({{0, 0}, {12, 12}}, *drawing, WHITE);
        });
        EXPECT_GT(paint_cache().svgs_drawn(), made);
    }
}

TEST_F(ReadyAheadTest, AFaceMadeReadyLeavesItsSampleShapedAndWhatTheWindowShowsAsItWas) {
    show_something();
    const auto before = frame();
    const std::size_t cached = text_system().cached();
    std::vector<std::string> heard;
    text_system().watch([&](std::string_view t) { heard.emplace_back(t); });
    ReadyAhead::Step step = ready_text({.family = MONO_FAMILY}, 11, 14, 1);
    for (int pieces = 0; pieces < 100 && !step(); ++pieces) {
    }
    text_system().watch({});
    // The sample, its printable ASCII alone, and the glyph the face is probed with.
    const std::set<std::string> laid_out(heard.begin(), heard.end());
    EXPECT_EQ(laid_out, (std::set<std::string>{std::string(READY_SAMPLE), std::string(READY_ASCII), "e"}));
    EXPECT_GT(text_system().cached(), cached);
    // It painted nowhere the window paints.
    window.refresh();
    const auto after = frame();
    EXPECT_TRUE(after.qimage() == before.qimage());
}

TEST_F(ReadyAheadTest, AFaceMadeReadyInPiecesPicturesEachRowOnceWithFramesBetweenAnyOfThem) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        // The window shows the sample in another face, and is painted again between every two pieces.
        show([](Window&) { return div().size(px(200)).child(text(std::string(READY_SAMPLE))); });
        const auto before = frame();
        detail::forget_row_pictures();
        detail::forget_row_sights();
        std::set<std::size_t> shaping;  // the pieces that asked for the sample to be laid out
        std::size_t pictured = 0;
        const Font face{.family = TEXT_SERIF_FAMILY, .italic = true};
        ReadyAhead::Step step = ready_text(face, 17, 24, scale);
        std::size_t pieces = 0;
        for (bool through = false; !through && pieces < 100; ++pieces) {
            const std::size_t made = detail::row_pictures_made();
            // Only the step's own shaping and pictures are counted, not the frames'.
            text_system().watch([&](std::string_view t) {
                if (t == READY_SAMPLE) shaping.insert(pieces);
            });
            through = step();
            text_system().watch({});
            pictured += detail::row_pictures_made() - made;
            window.refresh();
            EXPECT_TRUE(frame().qimage() == before.qimage());
        }
        // The sample's rows as the step laid them out.
        TextRun run;
        run.len = READY_SAMPLE.size();
        run.font = face;
        run.color = WHITE;
        const auto layout =
            text_system().layout(READY_SAMPLE, std::span(&run, 1),
                                 {.font_size = 17, .line_height = 24, .wrap_width = 256 / scale});
        ASSERT_GT(layout->row_count(), 1u);
        // Laid out by the first piece alone, the face probed by the second; then each row painted twice, a
        // piece each, and pictured once: no row left out, none made again.
        EXPECT_EQ(shaping, std::set<std::size_t>{0});
        EXPECT_EQ(pieces, 2 + 2 * layout->row_count());
        EXPECT_EQ(pictured, layout->row_count());
        // What the window shows afterwards is what it showed.
        window.refresh();
        EXPECT_TRUE(frame().qimage() == before.qimage());
    }
}

// A face made ready leaves the first frame that paints a line of it over a panel nothing of the face's to
// find out: neither the places within a pixel its glyphs are alike at, probed, nor its printable ASCII's
// advances, read (each a few milliseconds of that frame).
TEST_F(ReadyAheadTest, AFaceMadeReadyLeavesTheFirstFrameThatPaintsItNothingToProbeOrRead) {
    const Font face{.family = TEXT_SERIF_FAMILY, .italic = true};
    // Sizes no other test lays out or paints.
    for (auto [size, readied] : {std::pair{21.5f, false}, std::pair{22.5f, true}}) {
        SCOPED_TRACE(readied);
        if (readied) {
            ReadyAhead::Step step = ready_text(face, size, 28, 1);
            for (int pieces = 0; pieces < 200 && !step(); ++pieces) {
            }
        }
        const std::size_t probed = detail::faces_probed();
        const std::size_t read = detail::mono_faces_read();
        detail::glyph_pictures_frame_begins();
        render_to_image({300, 40}, 1, [&](Painter& p) {
            p.fill({{0, 0}, {300, 40}}, Color::rgb(0x282c33));
            TextRun run;
            run.len = 11;
            run.font = face;
            run.color = Color::rgb(0xdcdad3);
            const auto layout = text_system().layout(
                "Plain words", std::span(&run, 1), {.font_size = size, .line_height = 28, .wrap_width = 280});
            p.paint_text(*layout, {4, 4}, 280);
        });
        detail::glyph_pictures_frame_ends();
        EXPECT_EQ(detail::faces_probed() - probed, readied ? 0u : 1u);
        EXPECT_EQ(detail::mono_faces_read() - read, readied ? 0u : 1u);
    }
}

// Texts laid out at their places, in a face and size, as a view draws its short labels.
struct Placed {
    std::string text;
    float x, y;
};

// Readies `letters` in `face` over each ink's ground at eighths of a pixel across and quarters down, then
// paints `placed` over each ground at scales 1 and 2: the frame finds every glyph's picture made (none made
// now, some copied), and shows what Qt draws with no pictures at all.
void expect_readied_glyphs_copied_as_qt_draws(const Font& face, float size, float line_height,
                                              const std::string& letters,
                                              const std::vector<InkOnGround>& inks,
                                              const std::vector<Placed>& placed, Size canvas) {
    const float wrap = canvas.width - 16;
    auto paint = [&](float scale, const InkOnGround& ink) {
        return render_to_image(canvas, scale, [&](Painter& p) {
            p.fill({{0, 0}, canvas}, ink.ground);
            for (const Placed& c : placed) {
                TextRun run;
                run.len = c.text.size();
                run.font = face;
                run.color = ink.ink;
                const auto layout =
                    text_system().layout(c.text, std::span(&run, 1),
                                         {.font_size = size, .line_height = line_height, .wrap_width = wrap});
                p.paint_text(*layout, {c.x, c.y}, wrap);
            }
        });
    };
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        detail::forget_glyph_pictures();
        ReadyAhead::Step step = ready_glyphs_over(face, size, line_height, letters, inks, scale, 8, 4);
        std::size_t pieces = 1;
        while (!step() && pieces < 100) ++pieces;
        // A piece an ink at a place.
        EXPECT_EQ(pieces, inks.size() * 8 * 4);
        const std::size_t kept = detail::glyph_pictures_kept();
        ASSERT_GT(kept, 0u);
        for (const InkOnGround& ink : inks) {
            // Every glyph found made: none made now, each copied (Qt draws the second painting).
            const std::size_t copied = detail::glyphs_copied();
            board_test::expect_drawn_from_readied_glyphs([&] { return paint(scale, ink); });
            EXPECT_GT(detail::glyphs_copied(), copied);
        }
    }
}

TEST_F(ReadyAheadTest, DigitsMadeReadyOverTheirGroundsAreCopiedByLaterFramesAsQtDrawsThem) {
    const std::vector<InkOnGround> inks{{Color::rgb(0xa9a79f), Color::rgb(0x282c33)},
                                        {Color::rgb(0xdcdad3), Color::rgb(0x454a56)}};
    // Numbers as a column of tabs 42.75 px apart leaves them: at each quarter of a pixel down, and across at
    // the places their widths centre them at.
    expect_readied_glyphs_copied_as_qt_draws({.family = TEXT_SERIF_FAMILY}, 15, 19, "0123456789", inks,
                                             {{"7", 16.3f, 4},
                                              {"42", 12.6f, 46.75f},
                                              {"118", 9.85f, 89.5f},
                                              {"90", 12.6f, 132.25f},
                                              {"5", 16.3f, 175},
                                              {"103", 9.85f, 217.75f}},
                                             {60, 260});
}

TEST_F(ReadyAheadTest, CaptionLettersMadeReadyInPiecesAreCopiedByLaterFramesWhereverTheyFall) {
    // Words of the readied letters at places that are no fraction of a pixel the step drew at, across or
    // down, each letter falling where its word's advances put it.
    expect_readied_glyphs_copied_as_qt_draws({.family = TEXT_SERIF_FAMILY, .italic = true}, 14, 18,
                                             "etaoinsrh", {{Color::rgb(0xa9a79f), Color::rgb(0x282c33)}},
                                             {{"the iron stairs", 3.1f, 2.3f},
                                              {"heat rises", 11.45f, 27.9f},
                                              {"artisan", 6.7f, 51.55f},
                                              {"stone in a tin", 0.6f, 76.05f}},
                                             {160, 100});
}

}  // namespace
}  // namespace tolvane_board::ui
