#include "ui/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <thread>

#include "gui_app.hpp"
#include "ui/fonts.hpp"
#include "ui/paint_grounds.hpp"
#include "ui/text_glyphs.hpp"
#include "ui/text_paragraph.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {
namespace {

class Text : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::gui_app();
        ASSERT_TRUE(load_fonts().has_value());
    }
    TextSystem system;
};

// The largest difference of a colour channel between two images of one size, and how many pixels differ.
struct ChannelDifference {
    int most = 0;
    int differ = 0;
};
ChannelDifference channel_difference(const QImage& one, const QImage& other) {
    ChannelDifference out;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y), b = other.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            out.most = std::max(out.most, d);
            out.differ += d > 0;
        }
    }
    return out;
}

// A text in runs of its own, wrapped at a width or on one line.
struct RunsCase {
    std::string name;
    std::string text;
    std::vector<TextRun> runs;
    std::optional<float> wrap;
};

// Each frame format, a row at a whole and at a fractional place, 1x and 2x, over a dark and a light ground.
void over_each_ground(const std::function<void(QImage::Format, Point, float, Color)>& check) {
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
        for (Point origin : {Point{12, 3}, Point{12.375f, 3.6f}})
            for (float ratio : {1.0f, 2.0f})
                for (Color ground : {Color::rgb(0x282c33), Color::rgb(0xf4f1e8)})
                    check(format, origin, ratio, ground);
}

// How a case drawn on a frame of `under` in `format`, at `ratio` from `origin`, is named in a failure.
std::string frame_case(const std::string& name, QImage::Format format, Point origin, float ratio,
                       Color under) {
    return name + " at " + std::to_string(origin.x) + ", " + std::to_string(origin.y) + " at " +
           std::to_string(ratio) + " over " + std::to_string(under.r) + " on format " +
           std::to_string(format);
}

// A frame of `under` in `format` at `ratio`, with room for `line` and at least 300 logical pixels wide,
// `line` painted on it from `origin` through `clip` where one is given, told `told` lies under it; and how
// many glyphs that handed to Qt.
std::pair<QImage, std::size_t> paragraph_over_colour(const WrappedLine& line, float line_height,
                                                     QImage::Format format, Point origin, float ratio,
                                                     Color under, const std::optional<QRectF>& clip,
                                                     std::optional<Color> told) {
    const int rows = static_cast<int>(line.row_count());
    const QSize size(static_cast<int>(std::ceil(std::max(line.width() + 24, 300.0f) * ratio)),
                     static_cast<int>(std::ceil((rows * line_height + 8) * ratio)));
    QImage image(size, format);
    image.fill(QColor::fromRgbF(under.r, under.g, under.b));
    QPainter painter(&image);
    painter.setTransform(QTransform::fromScale(ratio, ratio));
    painter.setRenderHint(QPainter::Antialiasing);
    if (clip) painter.setClipRect(*clip);
    const std::size_t glyphs = detail::glyphs_painted();
    detail::paint_paragraph(painter, line, origin, line_height, ratio, std::nullopt, TextAlign::Left, 0,
                            detail::RunBatching::Merged, told);
    painter.end();
    return {image, detail::glyphs_painted() - glyphs};
}

// An image of one ground's colour that its grounds know of, with a box of another colour painted over part
// of it where one is given, the grounds told of it; and a painter on it at `ratio`, antialiased, as a
// frame's.
struct GroundedImage {
    QImage image;
    detail::Grounds grounds;
    QPainter painter;
    GroundedImage(QSize size, QImage::Format format, Color ground, std::optional<std::pair<QRect, Color>> box,
                  float ratio)
        : image(size, format), grounds(size.height()) {
        image.fill(QColor::fromRgbF(ground.r, ground.g, ground.b));
        grounds.filled(QRect(QPoint(0, 0), size), ground);
        painter.begin(&image);
        if (box) {
            painter.fillRect(box->first, QColor::fromRgbF(box->second.r, box->second.g, box->second.b));
            grounds.painted(box->first);
        }
        painter.setTransform(QTransform::fromScale(ratio, ratio));
        painter.setRenderHint(QPainter::Antialiasing);
    }
};

TEST(Utf16, OffsetsMapBothWaysAndRoundIntoCharacters) {
    // "a", "é" (2 bytes, 1 unit), "😀" (4 bytes, 2 units), "b"
    const std::string text =
        "a\xC3\xA9\xF0\x9F\x98\x80"
        "b";
    struct Case {
        std::size_t byte;
        std::size_t unit;
    };
    const Case to_units[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 5}, {99, 5}};
    for (const Case& c : to_units) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(utf8_to_utf16(text, c.byte), c.unit);
    }
    const Case to_bytes[] = {{0, 0}, {1, 1}, {3, 2}, {7, 3}, {7, 4}, {8, 5}, {8, 99}};
    for (const Case& c : to_bytes) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(utf16_to_utf8(text, c.unit), c.byte);
    }
    EXPECT_EQ(utf16_length(text), 5u);
    EXPECT_EQ(utf16_length("\xFF"
                           "a"),
              2u)
        << "a bad byte counts as one replacement character";
}

TEST(Utf16, GraphemeBoundariesKeepClustersWhole) {
    // "e" + combining acute, a family emoji of four people joined, "x"
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91"
        "\xA6";
    const std::string text = "e\xCC\x81" + family + "x";
    EXPECT_THAT(grapheme_boundaries(text), ::testing::ElementsAre(0u, 3u, 3u + family.size(), text.size()));
    EXPECT_THAT(grapheme_boundaries(""), ::testing::ElementsAre(0u));
}

TEST_F(Text, OffsetsAfterAWideCharacterLieFurtherRight) {
    ShapedLine line = system.shape_line(
        "a\xF0\x9F\x98\x80"
        "b",
        16, {});
    EXPECT_GT(line.x_for_index(5), line.x_for_index(1));
    EXPECT_GT(line.x_for_index(1), line.x_for_index(0));
    EXPECT_FLOAT_EQ(line.x_for_index(3), line.x_for_index(5)) << "inside the emoji counts as after it";
    EXPECT_FLOAT_EQ(line.x_for_index(6), line.width());
    EXPECT_FLOAT_EQ(line.x_for_index(60), line.width());
}

TEST_F(Text, PointsBetweenGlyphsGoToTheNearerBoundary) {
    ShapedLine line = system.shape_line("mmm", 20, {});
    float left = line.x_for_index(1), right = line.x_for_index(2);
    ASSERT_LT(left, right);
    float quarter = (right - left) / 4;
    EXPECT_EQ(line.closest_index_for_x(left + quarter), 1u);
    EXPECT_EQ(line.closest_index_for_x(right - quarter), 2u);
    EXPECT_EQ(line.closest_index_for_x(-10), 0u);
    EXPECT_EQ(line.closest_index_for_x(line.width() + 10), 3u);

    EXPECT_EQ(line.index_for_x(right - quarter), 1u) << "the glyph under the point";
    EXPECT_EQ(line.index_for_x(-1), 0u);
    EXPECT_FALSE(line.index_for_x(line.width()).has_value());
}

TEST_F(Text, FontWeightsPickTheirFaces) {
    // The text system asks for weight 500 and 600 of the sans family and gets the Medium and SemiBold
    // files; the widths differ because the faces do.
    struct Case {
        int weight;
        const char* style;
    };
    const Case cases[] = {
        {WEIGHT_REGULAR, "Regular"}, {WEIGHT_MEDIUM, "Medium"}, {WEIGHT_SEMIBOLD, "SemiBold"}};
    std::vector<float> widths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        TextRun run{.len = 9, .font = Font{std::string(SANS_FAMILY), c.weight, false}};
        ShapedLine line = system.shape_line("Wednesday", 20, std::span(&run, 1));
        widths.push_back(line.width());
        QFont font(QString::fromUtf8(SANS_FAMILY.data()));
        font.setWeight(static_cast<QFont::Weight>(c.weight));
        EXPECT_EQ(QRawFont::fromFont(font).styleName(), c.style);
    }
    EXPECT_LT(widths[0], widths[1]);
    EXPECT_LT(widths[1], widths[2]);
}

TEST_F(Text, WrappedRowsStandAtMultiplesOfTheLineHeight) {
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    auto paragraphs = system.shape_text(text, 14, {}, 90.0f);
    ASSERT_EQ(paragraphs.size(), 1u);
    const WrappedLine& p = paragraphs[0];
    ASSERT_GE(p.row_count(), 3u);
    std::vector<std::size_t> starts = {0};
    for (std::size_t b : p.wrap_boundaries()) starts.push_back(b);
    for (float line_height : {18.0f, 25.0f}) {
        SCOPED_TRACE(line_height);
        for (std::size_t row = 0; row < starts.size(); ++row) {
            auto at = p.position_for_index(starts[row], line_height);
            ASSERT_TRUE(at.has_value());
            EXPECT_FLOAT_EQ(at->y, static_cast<float>(row) * line_height);
            EXPECT_FLOAT_EQ(at->x, 0);
        }
        EXPECT_EQ(p.size(line_height).height, static_cast<float>(p.row_count()) * line_height);
        EXPECT_LE(p.width(), 90.0f);
        // A point in a row's middle row finds an offset of that row.
        EXPECT_EQ(p.closest_index_for_position({0, 1.5f * line_height}, line_height), starts[1]);
        std::size_t end_of_first = p.closest_index_for_position({500, 0.5f * line_height}, line_height);
        EXPECT_LT(end_of_first, starts[1]) << "right of a wrapped row stays on that row";
        EXPECT_EQ(p.closest_index_for_position({500, 1000}, line_height), text.size());
        EXPECT_EQ(p.closest_index_for_position({-5, -5}, line_height), 0u);
    }
    EXPECT_FALSE(p.index_for_position({1, -1}, 18).has_value());
    EXPECT_FALSE(p.index_for_position({1, 18.0f * static_cast<float>(p.row_count())}, 18).has_value());
}

TEST_F(Text, TextLaidOutAtItsOwnWidthKeepsToOneRow) {
    // Measured unwrapped, then laid out at exactly that width, as a box sized to its text does: every
    // word stays on the row, even when the last glyph's ink reaches past its advance ("g", "y", an italic
    // "f").
    struct Case {
        const char* text;
        Font font;
        float size;
    };
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Case cases[] = {
        {"Backlog", sans, 12},
        {"Planning", sans, 12},
        {"Merging", {std::string(SANS_FAMILY), WEIGHT_MEDIUM, false}, 12},
        {"Task 0: make the board's list of tasks load faster when a project has many", sans, 13},
        {"a staff of", {std::string(TEXT_SERIF_FAMILY), WEIGHT_REGULAR, true}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextRun run{.len = std::string_view(c.text).size(), .font = c.font};
        float width = system.shape_line(c.text, c.size, std::span(&run, 1)).width();
        auto wrapped = system.shape_text(c.text, c.size, std::span(&run, 1), width);
        ASSERT_EQ(wrapped.size(), 1u);
        EXPECT_EQ(wrapped[0].row_count(), 1u);
        EXPECT_FLOAT_EQ(wrapped[0].width(), width);
    }
}

TEST_F(Text, RowsBreakBetweenWordsAndAWordWiderThanTheRowOverflowsAlone) {
    const std::string text = "Backlog Planning Building";
    auto width_of = [&](std::string_view piece) { return system.shape_line(piece, 13, {}).width(); };
    const float two_words = width_of("Backlog Planning");
    struct Case {
        float room;
        std::vector<std::size_t> starts;  // of the rows after the first
        const char* why;
    };
    const Case cases[] = {
        {two_words, {17}, "the spaces before a break hang outside the room"},
        {two_words - 0.5f, {8, 17}, "a word that does not fit moves down whole"},
        {width_of("Backlog") - 3, {8, 17}, "words wider than the room stand alone, never cut"},
        {1, {8, 17}, "however narrow"},
        {10000, {}, "room to spare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto wrapped = system.shape_text(text, 13, {}, c.room);
        ASSERT_EQ(wrapped.size(), 1u);
        EXPECT_EQ(wrapped[0].wrap_boundaries(), c.starts);
    }
    auto narrow = system.shape_text(text, 13, {}, 1.0f);
    EXPECT_FLOAT_EQ(narrow[0].row_width(0), width_of("Backlog")) << "the word overflows the room";
    EXPECT_FLOAT_EQ(narrow[0].row_width(2), width_of("Building"));
    // Each row hit-tests from its own left edge.
    auto third = narrow[0].position_for_index(17, 20);
    ASSERT_TRUE(third.has_value());
    EXPECT_FLOAT_EQ(third->x, 0);
    EXPECT_FLOAT_EQ(third->y, 40);
    EXPECT_EQ(narrow[0].closest_index_for_position({-4, 45}, 20), 17u);
    EXPECT_EQ(narrow[0].index_for_position({1, 45}, 20), 17u);
    EXPECT_EQ(narrow[0].closest_index_for_position({1000, 45}, 20), text.size());
}

// Long enough that Qt is handed it in several stretches, with a bold run across some of them.
TEST_F(Text, ALongParagraphWrapsGreedilyAndEachRowIsAsWideAsItsWordsAlone) {
    std::string text;
    const char* words[] = {"rebase", "the", "worktree", "onto", "main,", "then", "run", "every", "check"};
    for (int i = 0; i < 240; ++i) text += std::string(i ? " " : "") + words[(i * 7 + i / 5) % 9];
    ASSERT_GT(text.size(), 1000u);
    const std::vector<TextRun> runs = {TextRun{.len = 300},
                                       TextRun{.len = 400, .font = {.weight = WEIGHT_BOLD}},
                                       TextRun{.len = text.size() - 700}};
    auto slice = [&](std::size_t from, std::size_t to) {
        std::vector<TextRun> out;
        std::size_t at = 0;
        for (const TextRun& r : runs) {
            std::size_t a = std::max(at, from), b = std::min(at + r.len, to);
            if (a < b) out.push_back(TextRun{.len = b - a, .font = r.font});
            at += r.len;
        }
        return out;
    };
    auto alone = [&](TextSystem& fresh, std::size_t from, std::size_t to) {
        while (to > from && text[to - 1] == ' ') --to;
        return fresh.shape_line(std::string_view(text).substr(from, to - from), 13, slice(from, to)).width();
    };
    for (float room : {90.0f, 333.0f, 560.0f}) {
        SCOPED_TRACE(room);
        TextSystem fresh;  // nothing cached: the rows are cut from this paragraph alone
        auto wrapped = fresh.shape_text(text, 13, runs, room);
        ASSERT_EQ(wrapped.size(), 1u);
        std::vector<std::size_t> starts = wrapped[0].wrap_boundaries();
        starts.insert(starts.begin(), 0);
        starts.push_back(text.size());
        ASSERT_GT(starts.size(), 3u);
        TextSystem other;
        for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
            const std::size_t from = starts[r], to = starts[r + 1];
            ASSERT_TRUE(from == 0 || text[from - 1] == ' ') << "row " << r << " starts inside a word";
            EXPECT_NEAR(wrapped[0].row_width(r), alone(other, from, to), 0.02f) << "row " << r;
            EXPECT_LE(wrapped[0].row_width(r), room + 0.01f) << "row " << r;
            if (to == text.size()) continue;
            // The next word would not have fitted on this row.
            std::size_t next_end = text.find(' ', to);
            if (next_end == std::string::npos) next_end = text.size();
            EXPECT_GT(alone(other, from, next_end), room) << "row " << r << " could have held another word";
        }
        // Asked without a room first, the same text gives the same rows.
        TextSystem unwrapped_first;
        (void)unwrapped_first.shape_text(text, 13, runs, std::nullopt);
        EXPECT_EQ(unwrapped_first.shape_text(text, 13, runs, room)[0].wrap_boundaries(),
                  wrapped[0].wrap_boundaries());
    }
}

// Runs of `lengths` bytes in turn (the last stretched to the end, none inside a character), in the fonts and
// colours given in turn.
std::vector<TextRun> runs_in_turn(const std::string& text, const std::vector<std::size_t>& lengths,
                                  const std::vector<Font>& fonts, std::span<const Color> colours) {
    std::vector<TextRun> runs;
    for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
        std::size_t len = std::min(lengths[k % lengths.size()], text.size() - at);
        while (at + len < text.size() && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80) ++len;
        runs.push_back({.len = len, .font = fonts[k % fonts.size()], .color = colours[k % colours.size()]});
        at += len;
    }
    return runs;
}

// Everything a paragraph answers but its pixels: its rows and sizes, the caret position of every offset, and
// the offsets found at points `step` apart along each row, its rows asked about first to last or last to
// first.
struct LineAnswers {
    std::vector<std::size_t> boundaries;
    std::vector<float> sizes;  // width, min-content width, ascent, descent, then each row's width
    std::vector<Point> positions;
    std::vector<std::string> hits;  // "row x: closest / under"
};

LineAnswers answers_of(const WrappedLine& line, float line_height, float step, bool last_row_first = false) {
    LineAnswers out;
    out.boundaries = line.wrap_boundaries();
    out.sizes = {line.width(), line.min_content_width(), line.ascent(), line.descent()};
    const std::size_t rows = line.row_count();
    for (std::size_t r = 0; r < rows; ++r) out.sizes.push_back(line.row_width(r));
    std::vector<std::vector<std::string>> by_row(rows);
    for (std::size_t k = 0; k < rows; ++k) {
        const std::size_t r = last_row_first ? rows - 1 - k : k;
        const float y = (static_cast<float>(r) + 0.5f) * line_height;
        for (float x = -3; x < line.row_width(r) + 3; x += step) {
            auto under = line.index_for_position({x, y}, line_height);
            by_row[r].push_back("row " + std::to_string(r) + " x " + std::to_string(x) + ": " +
                                std::to_string(line.closest_index_for_position({x, y}, line_height)) + " / " +
                                (under ? std::to_string(*under) : "none"));
        }
    }
    for (auto& row : by_row) out.hits.insert(out.hits.end(), row.begin(), row.end());
    for (std::size_t at = 0; at <= line.len(); ++at)
        out.positions.push_back(line.position_for_index(at, line_height).value_or(Point{-1, -1}));
    return out;
}

void expect_same_answers(const LineAnswers& got, const LineAnswers& want) {
    EXPECT_EQ(got.boundaries, want.boundaries);
    EXPECT_EQ(got.sizes, want.sizes);
    ASSERT_EQ(got.positions.size(), want.positions.size());
    for (std::size_t at = 0; at < got.positions.size(); ++at) {
        ASSERT_EQ(got.positions[at].x, want.positions[at].x) << "offset " << at;
        ASSERT_EQ(got.positions[at].y, want.positions[at].y) << "offset " << at;
    }
    ASSERT_EQ(got.hits.size(), want.hits.size());
    for (std::size_t i = 0; i < got.hits.size(); ++i) ASSERT_EQ(got.hits[i], want.hits[i]);
}

// Pieces measured on the lines they were laid out on must give what laying each out again in a room that
// holds it gives: the same rows, widths, heights, caret positions, hit-tests and pixels. The cases cover
// what decides between the two (plain text, mixed runs and fonts, fallback fonts, tabs, other white
// space, soft hyphens, right-to-left text, runs of spaces alone) at several rooms.
TEST_F(Text, PiecesMeasuredWhereTheyLieMatchPiecesMeasuredInARoom) {
    std::string long_text;
    const char* words[] = {"rebase", "the", "worktree", "onto", "main,", "then", "run", "every", "check"};
    for (int i = 0; i < 400; ++i) long_text += std::string(i ? " " : "") + words[(i * 7 + i / 5) % 9];
    const Font sans{};
    const Font semibold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font serif{std::string(TEXT_SERIF_FAMILY), WEIGHT_REGULAR, true};
    const Font display{std::string(DISPLAY_SERIF_FAMILY), WEIGHT_REGULAR, false};
    // Words in `words`, every space a run of its own in `spaces`.
    auto spaces_in = [](std::string_view text, const Font& words, const Font& spaces) {
        std::vector<TextRun> runs;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && text[i] != ' ' && text[i - 1] != ' ') {
                runs.back().len += 1;
            } else {
                runs.push_back(TextRun{.len = 1, .font = text[i] == ' ' ? spaces : words});
            }
        }
        return runs;
    };
    // Runs of `len` bytes, one each in turn in `a` and `b`, up to `total`.
    auto alternating = [](std::size_t total, std::size_t len, const Font& a, const Font& b) {
        std::vector<TextRun> runs;
        for (std::size_t at = 0; at < total; at += len)
            runs.push_back(TextRun{.len = std::min(len, total - at), .font = runs.size() % 2 ? b : a});
        return runs;
    };
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;  // empty: the default run
        float size;
    };
    const std::vector<Case> cases = {
        {"long, with a bold run across stretches",
         long_text,
         {TextRun{.len = 300}, TextRun{.len = 900, .font = semibold},
          TextRun{.len = long_text.size() - 1200}},
         13},
        {"the board's row titles",
         "Task 0: make the board's list of tasks load faster when a project has many",
         {},
         13},
        {"a word wider than the box",
         "an extraordinarilylongwordwithoutanyplacetobreak here and there",
         {},
         12},
        {"hyphens and runs of spaces", "one-two-three  go   now    then-again a  b", {}, 14},
        {"spaces at both ends", "   leading and trailing   ", {}, 13},
        {"mono inside sans",
         "call run_checks() before merge_worktree(main) and then rebase",
         {TextRun{.len = 5}, TextRun{.len = 13, .font = mono}, TextRun{.len = 8},
          TextRun{.len = 20, .font = mono}, TextRun{.len = 100}},
         13},
        {"a run of spaces alone between styled runs",
         "bold words then plain words",
         {TextRun{.len = 10, .font = semibold}, TextRun{.len = 1}, TextRun{.len = 4, .font = mono},
          TextRun{.len = 1}, TextRun{.len = 100}},
         13},
        {"a serif run among sans",
         "the agent wrote a staff of notes and fled",
         {TextRun{.len = 10}, TextRun{.len = 12, .font = serif}, TextRun{.len = 100}},
         15},
        {"accents, ligatures and combining marks",
         "caf\xC3\xA9 na\xC3\xAFve re\xCC\x81sume\xCC\x81 office affluent fjord waffle \xC3\xBC\x62\x65r",
         {},
         13},
        {"CJK",
         "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xE4\xBA\xA4\xE3\x81\x98\xE3\x82\x8A\xE6\x96\x87"
         "\xE3\x81\xAE\xE6\x8A\x98\xE3\x82\x8A\xE8\xBF\x94\xE3\x81\x97 and Latin \xE3\x80\x82\xE6\x97\xA5"
         "\xE6\x9C\xAC\xE8\xAA\x9E",
         {},
         13},
        {"emoji",
         "ship it \xF0\x9F\x98\x80 now \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD done \xF0\x9F\x91\xA8\xE2\x80\x8D"
         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 family",
         {},
         13},
        {"tabs", "name\tvalue\tnote and\tmore words after\ttabs", {}, 13},
        {"no-break, em and zero-width spaces",
         "10\xC2\xA0km then\xE2\x80\x83wide gap and zero\xE2\x80\x8Bwidth breaks",
         {},
         13},
        {"a soft hyphen",
         "extra\xC2\xADordinary com\xC2\xADpli\xC2\xAD"
         "cated words",
         {},
         13},
        {"right-to-left",
         "merge \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D then "
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 done",
         {},
         13},
        // Short words that fit beside the one before, so a line widened to measure it takes them in.
        {"right-to-left, starting so, in short words",
         "\xD7\x90 \xD7\x91 \xD7\x92 \xD7\x93 \xD7\x94 \xD7\x95 and \xD7\x96 \xD7\x97",
         {},
         13},
        {"short words in a taller font", "a i a i a l a j a i", alternating(19, 2, sans, display), 13},
        {"spaces alone in a taller font", "word i word i word i word i",
         spaces_in("word i word i word i word i", display, sans), 13},
    };
    const float line_height = 20;
    // What a paragraph answers, asked at points 0.375 px apart, and its pixels.
    struct Answers {
        LineAnswers text;
        QImage pixels;
    };
    auto paint = [&](const WrappedLine& line, float room) {
        QImage image(static_cast<int>(std::ceil(std::max(line.width(), room))) + 8,
                     static_cast<int>(line.row_count()) * static_cast<int>(line_height) + 4,
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        detail::paint_paragraph(painter, line, {2, 2}, line_height, 1);
        return image;
    };
    auto answers = [&](const WrappedLine& line, float room, bool paint_first, bool last_row_first) {
        Answers out;
        if (paint_first) out.pixels = paint(line, room);
        out.text = answers_of(line, line_height, 0.375f, last_row_first);
        if (!paint_first) out.pixels = paint(line, room);
        return out;
    };
    auto expect_same = [](const Answers& got, const Answers& want) {
        expect_same_answers(got.text, want.text);
        EXPECT_TRUE(got.pixels == want.pixels) << "the rows paint differently";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each system asked the same questions in the same order, so each finds the same layouts cached.
        const float whole = TextSystem().shape_line(c.text, c.size, c.runs).width();
        TextSystem in_a_room(detail::PieceMeasure::InARoom), where_laid, painted_first;
        for (float room : {1.0f, 47.0f, 90.0f, 133.0f, 333.0f, 560.0f, whole}) {
            SCOPED_TRACE(room);
            auto sure = in_a_room.shape_text(c.text, c.size, c.runs, room);
            auto fast = where_laid.shape_text(c.text, c.size, c.runs, room);
            auto shown = painted_first.shape_text(c.text, c.size, c.runs, room);
            ASSERT_EQ(sure.size(), 1u);
            ASSERT_EQ(fast.size(), 1u);
            ASSERT_EQ(shown.size(), 1u);
            const Answers want = answers(sure[0], room, false, false);
            {
                SCOPED_TRACE("measured where laid, last row asked first");
                expect_same(answers(fast[0], room, false, true), want);
            }
            {
                SCOPED_TRACE("measured where laid, painted first");
                expect_same(answers(shown[0], room, true, false), want);
            }
        }
    }
}

// A paragraph that wraps is cut into its pieces once; its rows at any other room are set from those pieces
// rather than by shaping it again. Set so, at every room, it must answer and paint as the paragraph shaped
// at that room by a system that never saw it; another text or style is shaped anew.
TEST_F(Text, RowsSetFromKeptPiecesMatchAParagraphShapedAtTheirRoom) {
    std::string long_text;
    const char* words[] = {"keep", "the", "cart", "beside", "the", "list,", "while", "shoppers", "look"};
    for (int i = 0; i < 120; ++i) long_text += std::string(i ? " " : "") + words[(i * 5 + i / 3) % 9];
    const Font semibold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font serif{std::string(TEXT_SERIF_FAMILY), WEIGHT_REGULAR, false};
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
    };
    const std::vector<Case> cases = {
        {"long, in runs of fonts and colours",
         long_text,
         {TextRun{.len = 200, .font = serif},
          TextRun{.len = 120, .font = semibold, .color = Color{1, 0, 0, 1}}, TextRun{.len = 40, .font = mono},
          TextRun{.len = long_text.size() - 360}}},
        {"a word wider than most rooms",
         "an extraordinarilylongwordwithoutanyplacetobreak here and there",
         {}},
        {"spaces at both ends and in runs", "   leading  and   trailing words here   ", {}},
        {"accents and ligatures",
         "caf\xC3\xA9 na\xC3\xAFve re\xCC\x81sume\xCC\x81 office affluent fjord",
         {}},
        // Measured in a room of their own: the pieces' lines are widened to be read.
        {"tabs", "name\tvalue\tnote and\tmore words after\ttabs", {}},
        {"right-to-left",
         "merge \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D then "
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 done",
         {}},
    };
    const float line_height = 20;
    struct Answers {
        std::vector<std::size_t> boundaries;
        std::vector<float> sizes;  // width, min-content width, ascent, descent, then each row's width
        std::vector<Point> positions;
        std::vector<std::size_t> hits;
        QImage pixels;
    };
    auto answers = [&](const WrappedLine& line, float room) {
        Answers out;
        out.boundaries = line.wrap_boundaries();
        out.sizes = {line.width(), line.min_content_width(), line.ascent(), line.descent()};
        for (std::size_t r = 0; r < line.row_count(); ++r) {
            out.sizes.push_back(line.row_width(r));
            const float y = (static_cast<float>(r) + 0.5f) * line_height;
            for (float x = -2; x < line.row_width(r) + 2; x += 0.75f) {
                out.hits.push_back(line.closest_index_for_position({x, y}, line_height));
                out.hits.push_back(line.index_for_position({x, y}, line_height).value_or(9999));
            }
        }
        for (std::size_t at = 0; at <= line.len(); ++at)
            out.positions.push_back(line.position_for_index(at, line_height).value_or(Point{-1, -1}));
        out.pixels = QImage(static_cast<int>(std::ceil(std::max(line.width(), room))) + 8,
                            static_cast<int>(line.row_count()) * static_cast<int>(line_height) + 4,
                            QImage::Format_ARGB32_Premultiplied);
        out.pixels.fill(Qt::white);
        QPainter painter(&out.pixels);
        detail::paint_paragraph(painter, line, {2, 2}, line_height, 1);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float whole = TextSystem().shape_line(c.text, 13, c.runs).width();
        for (detail::PieceMeasure measure :
             {detail::PieceMeasure::WhereLaid, detail::PieceMeasure::InARoom}) {
            SCOPED_TRACE(measure == detail::PieceMeasure::InARoom ? "in a room" : "where laid");
            // As a text element asks: unwrapped, its narrowest, then the rooms it is laid out in.
            TextSystem kept(measure);
            kept.shape_text(c.text, 13, c.runs, std::nullopt);
            const auto none = kept.shape_text(c.text, 13, c.runs, 0.0f);
            ASSERT_EQ(none.size(), 1u);
            for (float room : {whole / 2, 1.0f, 90.0f, whole / 3, 333.0f, whole - 1, whole / 2}) {
                SCOPED_TRACE(room);
                const auto got = kept.shape_text(c.text, 13, c.runs, room);
                // Unwrapped first, as a text element asks: a line whose tabs make its pieces wider than
                // itself keeps to its one row where that fits.
                TextSystem fresh(measure);
                fresh.shape_text(c.text, 13, c.runs, std::nullopt);
                const auto want = fresh.shape_text(c.text, 13, c.runs, room);
                ASSERT_EQ(got.size(), 1u);
                ASSERT_EQ(want.size(), 1u);
                if (got[0].row_count() > 1) {
                    EXPECT_EQ(got[0].paragraph().layout, none[0].paragraph().layout)
                        << "set from the pieces, not shaped again";
                }
                const Answers a = answers(got[0], room), b = answers(want[0], room);
                EXPECT_EQ(a.boundaries, b.boundaries);
                EXPECT_EQ(a.sizes, b.sizes);
                EXPECT_EQ(a.positions.size(), b.positions.size());
                for (std::size_t at = 0; at < std::min(a.positions.size(), b.positions.size()); ++at)
                    ASSERT_TRUE(a.positions[at].x == b.positions[at].x &&
                                a.positions[at].y == b.positions[at].y)
                        << "offset " << at;
                EXPECT_EQ(a.hits, b.hits);
                EXPECT_TRUE(a.pixels == b.pixels) << "the rows paint differently";
            }
        }
    }
    // A paragraph shaped at its room first keeps its pieces too, for its narrowest and every other room.
    TextSystem texts;
    const auto first = texts.shape_text(long_text, 13, {}, 300.0f);
    ASSERT_GT(first[0].row_count(), 1u);
    const auto narrowest = texts.shape_text(long_text, 13, {}, 0.0f);
    EXPECT_EQ(narrowest[0].paragraph().layout, first[0].paragraph().layout);
    EXPECT_EQ(narrowest[0].min_content_width(),
              TextSystem().shape_text(long_text, 13, {}, 0.0f)[0].min_content_width());
    EXPECT_EQ(texts.shape_text(long_text, 13, {}, 200.0f)[0].paragraph().layout, first[0].paragraph().layout);
    // Another text, size or style is shaped anew, and answers as its own.
    const std::string other = long_text.substr(0, long_text.size() - 1) + "!";
    const TextRun bold{.len = long_text.size(), .font = semibold};
    for (const auto& [name, lines, want] :
         {std::tuple{"another text", texts.shape_text(other, 13, {}, 300.0f),
                     TextSystem().shape_text(other, 13, {}, 300.0f)},
          std::tuple{"another size", texts.shape_text(long_text, 14, {}, 300.0f),
                     TextSystem().shape_text(long_text, 14, {}, 300.0f)},
          std::tuple{"another font", texts.shape_text(long_text, 13, std::span(&bold, 1), 300.0f),
                     TextSystem().shape_text(long_text, 13, std::span(&bold, 1), 300.0f)}}) {
        SCOPED_TRACE(name);
        EXPECT_NE(lines[0].paragraph().cut, first[0].paragraph().cut);
        EXPECT_EQ(lines[0].wrap_boundaries(), want[0].wrap_boundaries());
        EXPECT_EQ(lines[0].width(), want[0].width());
    }
}

// Lines of a server's log: one mono run, mostly ASCII. Laid out from the face's advance, on one row or
// wrapped into rows at the places Qt breaks them, they must answer and paint exactly as Qt's layout of them
// does; what that way cannot lay out must be left to Qt.
TEST_F(Text, MonospacedLinesLaidOutFromTheFaceMatchQtsLayout) {
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font mono_bold{std::string(MONO_FAMILY), WEIGHT_SEMIBOLD, false};
    std::string every_character;
    for (char c = 0x20; c <= 0x7E; ++c) every_character += c;
    std::string long_line;
    while (long_line.size() < 400) long_line += "[vite] hmr update /src/App.tsx?t=1712 (x3) ";
    // How a case is laid out: from the face in any room, from the face only where it fits on one row (Qt
    // puts the carets inside the spaces that start a wrapped line at its start), or through Qt.
    enum class Way { Face, FaceOnOneRow, Qt };
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
        float size;
        Way way;
    };
    const std::vector<Case> cases = {
        {"a request line",
         "GET /api/tasks?limit=20 200 in 12ms",
         {TextRun{.len = 99, .font = mono}},
         11,
         Way::Face},
        // Other letters and digits in the same places: cut where the line before was, without asking Qt.
        {"another request line alike",
         "put /XYZ/abcde?Order=97 404 IN 88ms",
         {TextRun{.len = 99, .font = mono}},
         11,
         Way::Face},
        {"a server's line",
         "GET /assets/app.js 200 1.2ms request 12345 from 127.0.0.1 user-agent test",
         {TextRun{.len = 99, .font = mono}},
         11,
         Way::Face},
        {"punctuation between words",
         "a  (b) [c] {d} \"e\" 'f' g-h i/j k,l m.n o:p q;r s!t u?v 5% $6 #w x&y z*1 2+3 4=5 6<7 8>9 0|a "
         "b\\c d^e f_g h`i j~k @l",
         {TextRun{.len = 999, .font = mono}},
         11,
         Way::Face},
        {"a time and numbers",
         "2024-01-02T03:04:05.678Z [info] 12.5% done, 3/4 files (75%) $1,234.56 -7 +8",
         {TextRun{.len = 999, .font = mono}},
         11,
         Way::Face},
        {"one long word",
         "https://example.com/a/very/long/path/without/spaces?and=a&query=string#frag",
         {TextRun{.len = 999, .font = mono}},
         11,
         Way::Face},
        {"every printable character",
         every_character,
         {TextRun{.len = 999, .font = mono}},
         11,
         Way::FaceOnOneRow},
        {"every printable character, the space last",
         every_character.substr(1) + " ",
         {TextRun{.len = 999, .font = mono}},
         11,
         Way::Face},
        {"spaces at both ends",
         "   > next dev   ",
         {TextRun{.len = 99, .font = mono}},
         11,
         Way::FaceOnOneRow},
        {"one space", " ", {TextRun{.len = 1, .font = mono}}, 11, Way::Face},
        {"a long line", long_line, {TextRun{.len = 9999, .font = mono}}, 11, Way::Face},
        {"another size and weight",
         "error: cannot find module 'x'",
         {TextRun{.len = 99, .font = mono_bold}},
         13.5f,
         Way::Face},
        {"tabs", "\tat Object.<anonymous> (index.js:3:9)\t", {TextRun{.len = 99, .font = mono}}, 11, Way::Qt},
        {"non-ASCII",
         "\xE2\x9C\x93 compiled caf\xC3\xA9 in 1.2s",
         {TextRun{.len = 99, .font = mono}},
         11,
         Way::Qt},
        {"an escape sequence", "\x1b[32mready\x1b[0m", {TextRun{.len = 99, .font = mono}}, 11, Way::Qt},
        {"a proportional face", "GET /api/tasks 200", {}, 11, Way::Qt},
        {"two runs",
         "selected part",
         {TextRun{.len = 4, .font = mono}, TextRun{.len = 9, .font = mono_bold}},
         11,
         Way::Qt},
    };
    const float line_height = 16;
    struct Answers {
        std::size_t rows = 0;
        std::vector<float> sizes;  // width, min-content width, ascent, descent, each row's width
        std::vector<std::size_t> boundaries;
        std::vector<Point> positions;
        std::vector<std::string> hits;
        QImage pixels, doubled;
    };
    auto paint = [&](const WrappedLine& line, float room, qreal ratio) {
        const int width = static_cast<int>(std::ceil(std::max(line.width(), room))) + 8;
        const int height = static_cast<int>(line.row_count()) * static_cast<int>(line_height) + 4;
        QImage image(static_cast<int>(width * ratio), static_cast<int>(height * ratio),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        QPainter painter(&image);
        detail::paint_paragraph(painter, line, {2.25f, 2}, line_height, static_cast<float>(ratio));
        return image;
    };
    auto answers = [&](const WrappedLine& line, float room) {
        Answers out;
        out.rows = line.row_count();
        out.sizes = {line.width(), line.min_content_width(), line.ascent(), line.descent()};
        for (std::size_t r = 0; r < line.row_count(); ++r) out.sizes.push_back(line.row_width(r));
        out.boundaries = line.wrap_boundaries();
        for (std::size_t at = 0; at <= line.len() + 1; ++at)
            out.positions.push_back(line.position_for_index(at, line_height).value_or(Point{-1, -1}));
        for (std::size_t r = 0; r < line.row_count(); ++r) {
            const float y = (static_cast<float>(r) + 0.5f) * line_height;
            for (float x = -3; x < line.row_width(r) + 3; x += 0.3f) {
                auto under = line.index_for_position({x, y}, line_height);
                out.hits.push_back(std::to_string(r) + " " + std::to_string(x) + ": " +
                                   std::to_string(line.closest_index_for_position({x, y}, line_height)) +
                                   " / " + (under ? std::to_string(*under) : "none"));
            }
        }
        out.pixels = paint(line, room, 1);
        out.doubled = paint(line, room, 2);
        return out;
    };
    const bool was = detail::mono_lines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::set_mono_lines(false);
        TextSystem slow;
        const ShapedLine unwrapped = slow.shape_line(c.text, c.size, c.runs);
        const float whole = unwrapped.width();
        // What a room must hold to keep the line on one row: the spaces at its end hang outside it.
        const float needed = unwrapped.position_for_index(c.text.find_last_not_of(' ') + 1, 1)->x;
        const float narrowest = unwrapped.min_content_width();
        detail::set_mono_lines(true);
        TextSystem quick;
        // Unwrapped, in a room it fits exactly, a wide room; rooms it overflows, wrapped into rows: half and
        // a third of it, just short of it, its widest word's, and one narrower than any word.
        for (std::optional<float> room :
             {std::optional<float>(), std::optional(whole), std::optional(900.0f), std::optional(whole / 2),
              std::optional(whole / 3), std::optional(needed - 0.5f), std::optional(narrowest),
              std::optional(1.0f)}) {
            SCOPED_TRACE(room ? std::to_string(*room) : "unwrapped");
            detail::set_mono_lines(false);
            const auto want_lines = slow.shape_text(c.text, c.size, c.runs, room);
            const Answers want = answers(want_lines.at(0), room.value_or(0));
            detail::set_mono_lines(true);
            const auto got_lines = quick.shape_text(c.text, c.size, c.runs, room);
            ASSERT_EQ(got_lines.size(), 1u);
            const bool fits = !room || *room >= needed;
            EXPECT_EQ(detail::laid_out_mono(got_lines[0]),
                      c.way == Way::Face || (c.way == Way::FaceOnOneRow && fits));
            const Answers got = answers(got_lines[0], room.value_or(0));
            EXPECT_EQ(got.rows, want.rows);
            EXPECT_EQ(got.sizes, want.sizes);
            EXPECT_EQ(got.boundaries, want.boundaries);
            ASSERT_EQ(got.positions.size(), want.positions.size());
            for (std::size_t at = 0; at < got.positions.size(); ++at) {
                ASSERT_EQ(got.positions[at].x, want.positions[at].x) << "offset " << at;
                ASSERT_EQ(got.positions[at].y, want.positions[at].y) << "offset " << at;
            }
            ASSERT_EQ(got.hits.size(), want.hits.size());
            for (std::size_t i = 0; i < got.hits.size(); ++i) ASSERT_EQ(got.hits[i], want.hits[i]);
            EXPECT_TRUE(got.pixels == want.pixels) << "painted differently at scale 1";
            EXPECT_TRUE(got.doubled == want.doubled) << "painted differently at scale 2";
        }
        // Through a text element's layout, truncated to a room narrower than the line as well.
        for (bool truncate : {false, true}) {
            const TextLayoutOptions options{.font_size = c.size,
                                            .line_height = line_height,
                                            .wrap_width = whole * 0.6f,
                                            .truncate = truncate};
            detail::set_mono_lines(false);
            auto want = slow.layout(c.text, c.runs, options);
            detail::set_mono_lines(true);
            auto got = quick.layout(c.text, c.runs, options);
            EXPECT_EQ(got->text(), want->text());
            EXPECT_EQ(got->size().width, want->size().width);
            EXPECT_EQ(got->size().height, want->size().height);
            for (std::size_t at = 0; at <= got->text().size(); ++at)
                ASSERT_EQ(got->position_for_index(at)->x, want->position_for_index(at)->x) << at;
        }
    }
    detail::set_mono_lines(was);
}

// A paragraph of Latin text in the board's faces is laid out from words kept once laid out, rather than
// shaped whole through Qt. Laid out so, from words laid out for it or found kept, it must answer and paint
// as the paragraph shaped whole: the same rows, widths, carets, hit-tests and pixels, unwrapped and at every
// room, its rows' glyphs merged or drawn line by line. The cases hold every face, words in several runs and
// colours, paragraphs long enough to be cut into stretches, breaks inside words, common characters alone;
// and the texts that must be shaped whole (combining marks, right-to-left, CJK, emoji, tabs, other
// spaces, leading spaces, a family of the system's), which must take that way.
TEST_F(Text, ParagraphsLaidOutFromKeptWordsMatchParagraphsShapedWhole) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font serif{std::string(TEXT_SERIF_FAMILY), WEIGHT_REGULAR, true};
    const std::array<Color, 3> colours = {Color::rgb(0xe06c75), Color::rgb(0x61afef), Color::rgb(0x98c379)};
    const std::string prose =
        "Turn 12, part 3: looking at the code in the worktree (see below), then changing it where the "
        "step asks \xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D 1,024 \xC3\x97 3 \xE2\x80\xA2 "
        "done\xE2\x80\xA6 "
        "42% x/y well-known caf\xC3\xA9 na\xC3\xAFve AVA Today, Yoyo WAVE. The first office's "
        "official affix, fluffy.";
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;  // empty: the default run
        // Whether it is laid out from kept words: always, never, or on one row only (its fonts of other
        // heights, a paragraph of several rows shaped whole measures each piece widened over others).
        enum { Never, OnOneRow, Always } from_words;
    };
    auto runs_of = [&](const std::string& text, std::vector<std::size_t> lengths, std::vector<Font> fonts) {
        return runs_in_turn(text, lengths, fonts, colours);
    };
    std::vector<Case> cases;
    for (const BoardFont& face : board_fonts()) {
        if (face.family == ICON_FAMILY) continue;
        cases.push_back(
            {std::string(face.family) + " " + std::string(face.style), prose,
             runs_of(prose, {prose.size()}, {Font{std::string(face.family), face.weight, face.italic}}),
             Case::Always});
    }
    std::string long_text;
    for (int i = 0; i < 12; ++i)
        long_text += "the well-known re-run of build/test steps, then a check-in; and/or more words ";
    // Long, with no break opportunity inside a word: the stretches it is shaped in end between words.
    std::string long_plain;
    for (int i = 0; i < 6; ++i)
        long_plain += "Turn 12, part " + std::to_string(i) +
                      ": looking at the code (in the worktree), then changing it; 99 lines at $5 each. ";
    const std::string marked = "looking at the code in the worktree, then changing it";
    cases.insert(
        cases.end(),
        {
            {"a bold word and the plain space after it", marked,
             runs_of(marked, {15, 4, 34}, {sans, bold, sans}), Case::Always},
            {"colours cutting words", marked, runs_of(marked, {3, 5, 2}, {sans}), Case::Always},
            {"weights cutting words", marked, runs_of(marked, {4, 7, 3}, {sans, bold}), Case::Always},
            {"faces of other heights cutting words", marked,
             runs_of(marked, {4, 7, 3}, {sans, mono, serif, bold}), Case::OnOneRow},
            {"long, cut into stretches, with breaks inside words", long_text,
             runs_of(long_text, {300, 200, 2000}, {sans, bold}), Case::Always},
            {"long, cut into stretches between words", long_plain,
             runs_of(long_plain, {131, 7, 2000}, {sans, bold}), Case::Always},
            {"digits and common characters alone",
             "1 2 3 10,000 42.5 (7) [8] 2024-01-01 \xE2\x86\x92 #9",
             {},
             Case::Always},
            {"common characters first",
             "1. (Fix) \xE2\x80\x9Cthe\xE2\x80\x9D build: then ship it",
             {},
             Case::Always},
            {"symbols",
             "\xE2\x86\x92 \xE2\x88\x91 \xE2\x89\xA0 \xE2\x82\xAC \xC2\xA3 \xC2\xA9 \xC2\xB0 \xC2\xB1 "
             "\xC3\x97 \xE2\x80\xA2 \xE2\x80\x98x\xE2\x80\x99 \xE2\x80\x93 \xE2\x94\x80\xE2\x94\x82 "
             "\xE2\x96\xA0 "
             "\xE2\x96\xB2 ok",
             {},
             Case::Always},
            {"accented Latin",
             "\xC3\x86r\xC3\xB8 fa\xC3\xA7"
             "ade Z\xC3\xBCrich \xC5\x81\xC3\xB3"
             "d\xC5\xBA "
             "\xC5\x93uvre \xC3\x9F",
             {},
             Case::Always},
            {"one word", "worktree", {}, Case::Always},
            {"characters another font shows, of other heights",
             "3 \xE2\x89\xA5 2 \xE2\x86\x92 done",
             {TextRun{.len = 100, .font = serif}},
             Case::Never},
            {"spaces at the end", "trailing spaces   ", {}, Case::Always},
            {"combining marks", "re\xCC\x81sume\xCC\x81 and more", {}, Case::Never},
            {"right-to-left", "merge \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D then", {}, Case::Never},
            {"CJK", "\xE6\xBC\xA2\xE5\xAD\x97 and Latin", {}, Case::Never},
            {"emoji", "ship it \xF0\x9F\x98\x80 now", {}, Case::Never},
            {"tabs", "name\tvalue and more", {}, Case::Never},
            {"a no-break space", "10\xC2\xA0km away", {}, Case::Never},
            {"a soft hyphen", "extra\xC2\xADordinary words", {}, Case::Never},
            {"spaces first", "  indented words", {}, Case::Never},
            {"a family of the system's",
             "plain words here",
             {TextRun{.len = 100, .font = Font{"DejaVu Sans", WEIGHT_REGULAR, false}}},
             Case::Never},
        });
    const float line_height = 20;
    struct Answers {
        LineAnswers text;
        std::vector<QImage> pixels;  // merged at 1x and 2x, then line by line at 1x
    };
    auto paint = [&](const WrappedLine& line, float ratio, detail::RunBatching batching) {
        const QSize size(
            static_cast<int>(std::ceil((line.width() + 8) * ratio)),
            static_cast<int>(std::ceil((static_cast<float>(line.row_count()) * line_height + 6) * ratio)));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setTransform(QTransform::fromScale(ratio, ratio));
        detail::paint_paragraph(painter, line, {2.25f, 3.5f}, line_height, ratio, std::nullopt,
                                TextAlign::Left, 0, batching);
        return image;
    };
    auto answers = [&](const WrappedLine& line) {
        Answers out;
        out.text = answers_of(line, line_height, 0.625f);
        out.pixels = {paint(line, 1, detail::RunBatching::Merged),
                      paint(line, 2, detail::RunBatching::Merged),
                      paint(line, 1, detail::RunBatching::PerLine)};
        return out;
    };
    auto expect_same = [](const Answers& got, const Answers& want) {
        expect_same_answers(got.text, want.text);
        for (std::size_t i = 0; i < want.pixels.size(); ++i) {
            EXPECT_TRUE(got.pixels[i] == want.pixels[i]) << "the rows paint differently, picture " << i;
        }
    };
    const bool pictures_were = detail::row_pictures();
    detail::set_row_pictures(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float whole = TextSystem().shape_line(c.text, 13, c.runs).width();
        for (std::optional<float> room :
             {std::optional<float>{}, std::optional<float>{1.0f}, std::optional<float>{47.0f},
              std::optional<float>{133.0f}, std::optional<float>{333.0f}, std::optional<float>{whole},
              std::optional<float>{whole - 0.5f}}) {
            SCOPED_TRACE(room ? std::to_string(*room) : "unwrapped");
            detail::set_kept_words(false);
            const WrappedLine want = TextSystem().shape_text(c.text, 13, c.runs, room).at(0);
            detail::set_kept_words(true);
            detail::forget_kept_words();
            const std::size_t laid_before = detail::words_laid_out();
            const WrappedLine laid_now = TextSystem().shape_text(c.text, 13, c.runs, room).at(0);
            const std::size_t laid = detail::words_laid_out() - laid_before;
            const WrappedLine found_kept = TextSystem().shape_text(c.text, 13, c.runs, room).at(0);
            const bool from_words =
                c.from_words == Case::Always || (c.from_words == Case::OnOneRow && want.row_count() == 1);
            ASSERT_FALSE(detail::laid_out_from_words(want));
            EXPECT_EQ(detail::laid_out_from_words(laid_now), from_words);
            EXPECT_EQ(detail::laid_out_from_words(found_kept), from_words);
            if (from_words) {
                EXPECT_GT(laid, 0u);
                EXPECT_EQ(detail::words_laid_out() - laid_before, laid) << "the second found every word kept";
            }
            const Answers wanted = answers(want);
            {
                SCOPED_TRACE("words laid out now");
                expect_same(answers(laid_now), wanted);
            }
            {
                SCOPED_TRACE("words found kept");
                expect_same(answers(found_kept), wanted);
            }
        }
    }
    detail::set_row_pictures(pictures_were);
}

// Prose laid out ahead on a pool thread, from its words shaped there, is taken by the UI thread when it is
// about to lay out the same paragraph: it must then answer and paint as the paragraph laid out where it is
// asked, with nothing ahead, in the colours asked (not those it was laid out with), at every room, unwrapped
// and wrapped; a room other than the width it was laid out for takes it all the same, and a size other than
// its own takes nothing.
TEST_F(Text, ParagraphsLaidOutAheadOnThePoolMatchParagraphsLaidOutWhereAsked) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font italic{std::string(SANS_FAMILY), WEIGHT_REGULAR, true};
    const std::array<Color, 3> laid_in = {Color::rgb(0xe06c75), Color::rgb(0x61afef), Color::rgb(0x98c379)};
    const std::array<Color, 3> asked_in = {Color::rgb(0xdcdfe4), Color::rgb(0xe5c07b), Color::rgb(0xc678dd)};
    std::string long_line;
    for (int i = 0; i < 5; ++i)
        long_line += "Turn 7, part " + std::to_string(i) +
                     ": looking at the code in the worktree, then changing it where the step asks. ";
    const std::string marked = "looking at the code in the worktree, then changing it \xE2\x80\x94 done";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::size_t> lengths;
        std::vector<Font> fonts;
    };
    const std::vector<Case> cases = {
        {"long, bold and code inside", long_line, {30, 4, 41, 6, 2000}, {sans, bold, sans, mono}},
        {"short, fitting", "Carry on with step 12.", {2000}, {sans}},
        {"in italics, of two lines", marked + "\nand one more line of it", {2000}, {italic}},
        {"colours cutting words", marked, {3, 5, 2}, {sans}},
        // A word Qt may break inside (after a hyphen or a slash) is one word of several pieces, and a word
        // may stand again right after itself.
        {"words of several pieces, repeated",
         "step-by-step step-by-step on on on, then board/src/ui/text board/src/ui/text and re-run re-run it",
         {2000},
         {sans}},
    };
    const float size = 13, line_height = 18;
    auto paint = [&](const WrappedLine& line) {
        QImage image(static_cast<int>(std::ceil(line.width() + 8)),
                     static_cast<int>(std::ceil(static_cast<float>(line.row_count()) * line_height + 6)),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        detail::paint_paragraph(painter, line, {2.25f, 3.5f}, line_height, 1);
        return image;
    };
    const bool pictures_were = detail::row_pictures();
    detail::set_row_pictures(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextRun> laid_runs = runs_in_turn(c.text, c.lengths, c.fonts, laid_in);
        const std::vector<TextRun> asked_runs = runs_in_turn(c.text, c.lengths, c.fonts, asked_in);
        // A text element asks first for a text unwrapped where it surely fits the list's width, and cut into
        // its pieces where it may not: that is what is taken laid out ahead.
        std::size_t longest = 0;
        for (std::size_t at = 0; at <= c.text.size();) {
            const std::size_t end = std::min(c.text.find('\n', at), c.text.size());
            longest = std::max(longest, end - at);
            at = end + 1;
        }
        const bool surely_fits = static_cast<float>(longest) * size * NARROWEST_PER_BYTE <= 400;
        // Laid out ahead for a list 400 px wide; asked in rooms around it, narrower and wider.
        for (float room : {0.0f, 150.0f, 395.0f, 640.0f, 5000.0f}) {
            SCOPED_TRACE(room);
            for (auto [asked_size, unwrapped_first] :
                 {std::pair{size, false}, std::pair{size, true}, std::pair{size + 1, false}}) {
                SCOPED_TRACE(std::to_string(asked_size) + (unwrapped_first ? ", unwrapped first" : ""));
                detail::forget_words_ahead();
                detail::forget_kept_words();
                detail::set_words_ahead(false);
                TextSystem here;
                const std::vector<WrappedLine> want = here.shape_text(c.text, asked_size, asked_runs, room);
                detail::set_words_ahead(true);
                detail::forget_kept_words();
                std::thread pool([&] {
                    shape_words_ahead(c.text, laid_runs, size);
                    lay_out_paragraphs_ahead(c.text, laid_runs, size, 400);
                });
                pool.join();
                ASSERT_GT(detail::paragraphs_ahead(), 0u);
                const std::size_t taken = detail::paragraphs_taken_ahead();
                const std::size_t laid = detail::words_laid_out();
                // As a text element measures: unwrapped or its pieces first, then its room.
                TextSystem ahead;
                const std::optional<float> first =
                    unwrapped_first ? std::nullopt : std::optional<float>{0.0f};
                (void)ahead.shape_text(c.text, asked_size, asked_runs, first);
                const std::vector<WrappedLine> got = ahead.shape_text(c.text, asked_size, asked_runs, room);
                if (asked_size == size && unwrapped_first == surely_fits) {
                    EXPECT_GT(detail::paragraphs_taken_ahead(), taken) << "nothing taken laid out ahead";
                    EXPECT_EQ(detail::words_laid_out(), laid) << "a word laid out where asked";
                } else if (asked_size == size) {
                    EXPECT_EQ(detail::words_laid_out(), laid) << "a word laid out where asked";
                } else {
                    EXPECT_EQ(detail::paragraphs_taken_ahead(), taken) << "taken at another size";
                }
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i) {
                    SCOPED_TRACE(i);
                    expect_same_answers(answers_of(got[i], line_height, 0.625f),
                                        answers_of(want[i], line_height, 0.625f));
                    const auto difference = channel_difference(paint(got[i]), paint(want[i]));
                    EXPECT_EQ(difference.differ, 0) << "pixels differ, by up to " << difference.most;
                }
            }
        }
    }
    detail::set_row_pictures(pictures_were);
    detail::forget_words_ahead();
}

// Where the kept words take two characters to hold together, Qt never ends a line between them, whatever
// character stands before them and whatever follows: every pair of printable ASCII characters, each after
// every other one, followed by a letter and by a digit.
TEST_F(Text, QtNeverBreaksBetweenCharactersTakenToHoldTogether) {
    for (char16_t x = u'!'; x <= u'~'; ++x) {
        // Segments "c x y d " side by side: a line may always end after the space.
        QString text;
        std::vector<std::pair<qsizetype, char16_t>> held;  // where y stands, and y
        for (char16_t c = u'!'; c <= u'~'; ++c) {
            for (char16_t y = u'!'; y <= u'~'; ++y) {
                if (detail::may_break_between(x, y)) continue;
                for (char16_t d : {u'a', u'1'}) {
                    held.emplace_back(text.size() + 2, y);
                    for (char16_t u : {c, x, y, d, u' '}) text.append(QChar(u));
                }
            }
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (const auto& [at, y] : held) {
            finder.setPosition(at);
            ASSERT_FALSE(finder.isAtBoundary())
                << "a line may end between '" << static_cast<char>(x) << "' and '" << static_cast<char>(y)
                << "' after '" << text.at(at - 2).toLatin1() << "'";
        }
    }
    // Some pairs Qt does break.
    for (auto [x, y] : {std::pair{u'-', u'a'}, {u'/', u'b'}, {u',', u'1'}, {u')', u'('}, {u'a', u'\u00e9'}})
        EXPECT_TRUE(detail::may_break_between(x, y)) << static_cast<char>(x);
}

// A paragraph whose words were each kept from other paragraphs is cut where Qt cuts it shaped whole: Qt
// ends a line after any run of plain spaces, whatever stands on either side (an opening bracket before
// them, a closing one or punctuation that never starts a line after them), as a word kept apart ends.
TEST_F(Text, WordsKeptApartAreCutWhereTheParagraphIsCut) {
    struct Case {
        std::vector<std::string> before;  // laid out first, keeping their words
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"x ( "}, "x ( y"},
        {{"x [ ", "more { "}, "x [ more { y z"},
        {{"!2", "1 "}, "1 !2"},
        {{"; 3", "1 "}, "1 ; 3"},
        {{"2 ) ", "1 "}, "1 2 ) 4"},
        {{"\xE2\x80\x9D ", "( "}, "a \xE2\x80\x9D ( b"},
        {{"\xE2\x80\x94 "}, "a \xE2\x80\x94 \xE2\x80\x94 b"},
        {{"word ", "then "}, "word then word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (float room : {1.0f, 30.0f}) {
            SCOPED_TRACE(room);
            detail::set_kept_words(false);
            const WrappedLine whole = TextSystem().shape_text(c.text, 13, {}, room).at(0);
            detail::set_kept_words(true);
            detail::forget_kept_words();
            for (const std::string& before : c.before) TextSystem().shape_text(before, 13, {}, room);
            const WrappedLine words = TextSystem().shape_text(c.text, 13, {}, room).at(0);
            EXPECT_EQ(words.wrap_boundaries(), whole.wrap_boundaries());
            EXPECT_EQ(words.min_content_width(), whole.min_content_width());
            EXPECT_EQ(words.width(), whole.width());
            for (std::size_t at = 0; at <= c.text.size(); ++at)
                ASSERT_EQ(words.position_for_index(at, 20), whole.position_for_index(at, 20))
                    << "offset " << at;
        }
    }
}

// Laying a paragraph out from its words rests on the board's faces shaping nothing across a space: in
// each face, every character a word may hold, after a space and before one, shows and measures the same in
// a paragraph shaped whole as in its words laid out apart.
TEST_F(Text, TheBoardsFacesShapeNothingAcrossASpace) {
    std::vector<std::string> characters;
    for (char c = '!'; c <= '~'; ++c) characters.emplace_back(1, c);
    for (const char* c : {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98", "\xE2\x80\x99", "\xC2\xAB",
                          "\xC2\xBB",     "\xE2\x80\x94", "\xE2\x80\x93", "\xE2\x80\xA6", "\xE2\x80\xA2",
                          "\xE2\x82\xAC", "\xC2\xA3",     "\xE2\x86\x92", "\xE2\x89\xA5", "\xC3\x97",
                          "\xC2\xB0",     "\xC2\xA9",     "\xC3\xA9",     "\xC3\x85",     "\xC3\x9F",
                          "\xC3\xB8",     "\xC5\x81",     "\xC5\x93",     "\xC2\xBF",     "\xC2\xA1"})
        characters.emplace_back(c);
    const bool pictures_were = detail::row_pictures();
    detail::set_row_pictures(false);
    // A line of printable ASCII alone in the monospaced face is laid out from the face, neither way here.
    const bool mono_was = detail::mono_lines();
    detail::set_mono_lines(false);
    for (const BoardFont& face : board_fonts()) {
        if (face.family == ICON_FAMILY) continue;
        SCOPED_TRACE(std::string(face.family) + " " + std::string(face.style));
        const TextRun run{.len = 100000, .font = Font{std::string(face.family), face.weight, face.italic}};
        // The characters the face shows at its own height: a paragraph holding another is shaped whole.
        std::vector<std::string> held;
        for (const std::string& c : characters) {
            if (detail::laid_out_from_words(TextSystem().shape_line(c + " " + c, 13, std::span(&run, 1))))
                held.push_back(c);
        }
        EXPECT_GE(held.size(), std::size_t{'~' - '!' + 1})
            << "the face holds every printable ASCII character";
        for (const std::string& before : held) {
            SCOPED_TRACE(before);
            // Each character after `before` and a space, and before a space.
            std::string text;
            for (const std::string& after : held) text += before + " " + after + " ";
            auto shown = [&](bool from_words) {
                detail::set_kept_words(from_words);
                const WrappedLine line = TextSystem().shape_line(text, 13, std::span(&run, 1));
                EXPECT_EQ(detail::laid_out_from_words(line), from_words);
                std::vector<float> xs;
                for (std::size_t at = 0; at <= text.size(); ++at)
                    xs.push_back(line.position_for_index(at, 1)->x);
                QImage image(static_cast<int>(std::ceil(line.width())) + 8, 24,
                             QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::white);
                QPainter painter(&image);
                detail::paint_paragraph(painter, line, {2, 2}, 20, 1);
                return std::pair{xs, image};
            };
            const auto whole = shown(false);
            const auto words = shown(true);
            ASSERT_EQ(words.first, whole.first);
            ASSERT_TRUE(words.second == whole.second);
        }
    }
    detail::set_kept_words(true);
    detail::set_mono_lines(mono_was);
    detail::set_row_pictures(pictures_were);
}

// A long row shown in part, as a scroll view's clip shows one: where it shows, its pixels are those of the
// row painted whole, and only the glyphs that can reach into the clip are handed to Qt.
TEST_F(Text, ALongRowClippedPaintsWhatShowsFromTheGlyphsThatShow) {
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, true};
    std::string minified;
    while (minified.size() < 6000) minified += "function(e,t){return e.map(n=>t[n]||null)};var a=";
    std::string words;
    while (words.size() < 6000) words += "ﬁne office — 👍 שלום עולם mixed words, wavy and struck; ";
    const TextDecoration line{.thickness = 1, .color = std::nullopt, .wavy = false};
    const TextDecoration wavy{.thickness = 1, .color = Color{0.8f, 0.1f, 0.1f, 1}, .wavy = true};
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
    };
    std::vector<TextRun> mixed;
    for (std::size_t at = 0; at < words.size(); at += 97) {
        mixed.push_back({.len = 40, .font = sans, .color = Color{0.1f, 0.3f, 0.7f, 1}});
        mixed.push_back({.len = 30, .font = bold, .background = Color{1, 0.9f, 0.6f, 1}, .underline = line});
        mixed.push_back({.len = 27, .font = mono, .underline = wavy, .strikethrough = line});
    }
    const std::vector<Case> cases = {
        {"a minified line", minified, {TextRun{.len = minified.size(), .font = mono}}},
        {"runs of fonts, colours and scripts", words, mixed},
    };
    const float line_height = 20;
    const QRect shown(37, 0, 251, 24);
    for (const Case& c : cases) {
        const auto lines = system.shape_text(c.text, 13, c.runs, std::nullopt);
        ASSERT_EQ(lines.at(0).row_count(), 1u);
        ASSERT_GT(lines[0].width(), 20000);
        // Scrolled to its start, into its middle at a fractional place, and to its end; at 1x and 2x.
        for (float scroll : {0.0f, 9000.375f, lines[0].width() - 200}) {
            for (qreal ratio : {1.0, 2.0}) {
                SCOPED_TRACE(c.name + " scrolled " + std::to_string(scroll) + " at " + std::to_string(ratio));
                auto paint = [&](bool clipped) {
                    QImage image(static_cast<int>(330 * ratio), static_cast<int>(24 * ratio),
                                 QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    image.fill(Qt::white);
                    QPainter painter(&image);
                    if (clipped) painter.setClipRect(shown);
                    const std::size_t before = detail::glyphs_painted();
                    detail::paint_paragraph(painter, lines[0], {20 - scroll, 2}, line_height,
                                            static_cast<float>(ratio));
                    return std::pair{image.copy(QRect(shown.topLeft() * ratio, shown.size() * ratio)),
                                     detail::glyphs_painted() - before};
                };
                const auto [whole, all_glyphs] = paint(false);
                const auto [part, shown_glyphs] = paint(true);
                EXPECT_TRUE(part == whole) << "the clipped row's pixels differ from the row painted whole";
                EXPECT_GT(shown_glyphs, 0u);
                EXPECT_LT(shown_glyphs * 20, all_glyphs)
                    << shown_glyphs << " of " << all_glyphs << " glyphs handed to Qt for 251 px of the row";
            }
        }
    }
}

// A long wrapped paragraph of many runs, some empty, some a character, some over several rows: each row's
// glyphs take the colours of the runs they belong to and its grounds are those of the runs it meets, down to
// its last row, whether its words were kept or laid out through Qt, at 1x and 2x, painted afresh and again
// (rows then copied whole). Each character's cell is looked at: a run's ground fills it, and the ink of a
// run without one is in that run's colour.
TEST_F(Text, RowsDeepInAParagraphOfManyRunsTakeTheirOwnRunsColoursAndGrounds) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    // Words of wide letters, each run a word's first letter, the rest of a word, no characters at all, or
    // a few words together: a row starts with a run of one character, or inside a run of another row.
    const std::array<std::string_view, 5> words{"woman ", "mown ", "moan ", "wane ", "mean "};
    const std::array<Color, 3> inks{Color{1, 0, 0, 1}, Color{0, 1, 0, 1}, Color{0, 0, 1, 1}};
    const std::array<Color, 2> grounds_of{Color{1, 1, 0.6f, 1}, Color{0.6f, 1, 1, 1}};
    std::string text;
    std::vector<std::size_t> lengths;
    for (std::size_t w = 0; text.size() < 3000; ++w) {
        const std::string_view word = words[w % words.size()];
        if (w % 7 == 6) {
            lengths.push_back(0);
            lengths.back() += word.size();
            for (std::size_t more = 1; more <= 3; ++more) lengths.back() += words[(w + more) % 5].size();
            for (std::size_t more = 0; more <= 3; ++more) text += words[(w + more) % 5];
            w += 3;
            continue;
        }
        text += word;
        lengths.push_back(1);
        if (w % 3 == 1) lengths.push_back(0);
        lengths.push_back(word.size() - 1);
    }
    std::vector<TextRun> runs;
    std::vector<std::size_t> run_of;  // each byte's run
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        TextRun run{.len = lengths[i], .font = sans};
        if (i % 4 == 3)
            run.background = grounds_of[(i / 4) % 2];
        else
            run.color = inks[i % 4];
        runs.push_back(run);
        run_of.insert(run_of.end(), lengths[i], i);
    }
    const float line_height = 20;
    const Point origin{6, 4};
    const Color white{1, 1, 1, 1};
    for (const bool kept : {true, false}) {
        detail::set_kept_words(kept);
        const WrappedLine line = TextSystem().shape_text(text, 13, runs, 300.0f).at(0);
        ASSERT_GT(line.row_count(), 40u);
        for (const float ratio : {1.0f, 2.0f}) {
            const QSize size(static_cast<int>(std::ceil((line.width() + 20) * ratio)),
                             static_cast<int>(std::ceil((line.row_count() * line_height + 10) * ratio)));
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(std::string(kept ? "kept words" : "laid out through Qt") + " at " +
                             std::to_string(ratio) + (pass ? ", painted again" : ", painted afresh"));
                GroundedImage grounded(size, QImage::Format_RGB32, white, std::nullopt, ratio);
                detail::paint_paragraph(grounded.painter, line, origin, line_height, ratio, std::nullopt,
                                        TextAlign::Left, 0, detail::RunBatching::Merged, std::nullopt,
                                        &grounded.grounds, true);
                grounded.painter.end();
                const QImage& image = grounded.image;
                int grounds_seen = 0, inks_seen = 0;
                for (std::size_t o = 0; o + 1 < text.size(); ++o) {
                    if (text[o] == ' ') continue;
                    const auto from = line.position_for_index(o, line_height);
                    const auto to = line.position_for_index(o + 1, line_height);
                    ASSERT_TRUE(from && to);
                    if (from->y != to->y || to->x - from->x < 3) continue;
                    const TextRun& run = runs[run_of[o]];
                    SCOPED_TRACE("the character at " + std::to_string(o) + ", of run " +
                                 std::to_string(run_of[o]));
                    const float left = (origin.x + from->x) * ratio, right = (origin.x + to->x) * ratio;
                    const float top = (origin.y + from->y) * ratio;
                    if (run.background) {
                        const QRgb want =
                            QColor::fromRgbF(run.background->r, run.background->g, run.background->b).rgb();
                        const QRgb got =
                            image.pixel(static_cast<int>((left + right) / 2), static_cast<int>(top + ratio));
                        ASSERT_EQ(QColor(got).name().toStdString(), QColor(want).name().toStdString());
                        ++grounds_seen;
                        continue;
                    }
                    // What ink took of each channel over the white ground, across the cell's inside.
                    std::array<long, 3> taken{};
                    for (int y = static_cast<int>(top); y < static_cast<int>(top + line_height * ratio);
                         ++y) {
                        for (int x = static_cast<int>(std::ceil(left + ratio));
                             x < static_cast<int>(std::floor(right - ratio)); ++x) {
                            const QRgb px = image.pixel(x, y);
                            taken[0] += 255 - qRed(px);
                            taken[1] += 255 - qGreen(px);
                            taken[2] += 255 - qBlue(px);
                        }
                    }
                    // Every letter of the words leaves ink inside its cell.
                    ASSERT_GE(std::max({taken[0], taken[1], taken[2]}), 255) << "no ink";
                    const std::size_t channel = static_cast<std::size_t>(run_of[o] % 4);
                    const auto least = static_cast<std::size_t>(std::min_element(taken.begin(), taken.end()) -
                                                                taken.begin());
                    ASSERT_EQ(least, channel)
                        << "ink taken: " << taken[0] << ", " << taken[1] << ", " << taken[2];
                    ++inks_seen;
                }
                EXPECT_GT(grounds_seen, 200);
                EXPECT_GT(inks_seen, 600);
            }
        }
    }
    detail::set_kept_words(true);
}

// Rows drawn again are painted into pictures of their own and blended from them after. Over a striped
// ground, at 1x and 2x, at whole and fractional places, rows of mixed fonts, colours, backgrounds, lines,
// emoji and Hebrew, and a monospaced one, must show as their glyphs drawn straight onto the frame do,
// within a step of a channel; painted once more, they come from the pictures kept, drawing no glyph.
TEST_F(Text, RowsDrawnFromTheirPicturesShowAsTheirGlyphs) {
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, true};
    const TextDecoration line{.thickness = 1, .color = std::nullopt, .wavy = false};
    const std::string words = "ﬁne office — 👍 שלום עולם mixed, Ågy ÉÇ wavy and struck; ";
    std::string text;
    std::vector<TextRun> mixed;
    for (int i = 0; i < 4; ++i) {
        text += words;
        mixed.push_back({.len = 20, .font = sans, .color = Color{0.1f, 0.3f, 0.7f, 1}});
        mixed.push_back({.len = 25, .font = bold, .background = Color{1, 0.9f, 0.6f, 1}, .underline = line});
        mixed.push_back({.len = words.size() - 45, .font = mono, .color = Color{0.8f, 0.1f, 0.1f, 0.6f}});
    }
    const std::string code = "  for (auto& item : cart.items()) total += item.price() * item.count();";
    const std::vector<RunsCase> cases = {
        {"runs of fonts, colours and scripts, wrapped", text, mixed, 260.0f},
        {"a monospaced line", code, {TextRun{.len = code.size(), .font = mono}}, std::nullopt},
    };
    const float line_height = 20;
    const bool was = detail::row_pictures();
    for (const RunsCase& c : cases) {
        const auto lines = system.shape_text(c.text, 13, c.runs, c.wrap);
        ASSERT_EQ(lines.size(), 1u);
        const int rows = static_cast<int>(lines[0].row_count());
        for (Point origin : {Point{20, 2}, Point{20.375f, 3.6f}}) {
            for (float ratio : {1.0f, 2.0f}) {
                SCOPED_TRACE(c.name + " at " + std::to_string(origin.x) + ", " + std::to_string(origin.y) +
                             " at " + std::to_string(ratio));
                // As a frame is painted: the painter scales to device pixels itself.
                auto paint = [&](bool pictures) {
                    detail::set_row_pictures(pictures);
                    const QSize size(static_cast<int>(std::ceil(std::max(lines[0].width(), 400.0f) * ratio)),
                                     static_cast<int>(std::ceil((rows * line_height + 8) * ratio)));
                    QImage image(size, QImage::Format_ARGB32_Premultiplied);
                    for (int y = 0; y < size.height(); ++y) {
                        const QRgb stripe = (y / 3) % 2 ? qRgb(250, 248, 240) : qRgb(40, 44, 52);
                        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), size.width(), stripe);
                    }
                    QPainter painter(&image);
                    painter.setTransform(QTransform::fromScale(ratio, ratio));
                    painter.setRenderHint(QPainter::Antialiasing);
                    const std::size_t glyphs = detail::glyphs_painted();
                    detail::paint_paragraph(painter, lines[0], origin, line_height, ratio);
                    return std::pair{image, detail::glyphs_painted() - glyphs};
                };
                const auto [glyphs, _] = paint(false);
                const std::size_t made = detail::row_pictures_made();
                const auto [first, handed_first] = paint(true);
                EXPECT_EQ(detail::row_pictures_made(), made) << "a row drawn once is drawn as glyphs";
                EXPECT_TRUE(first == glyphs);
                const auto [pictured, handed] = paint(true);
                EXPECT_EQ(detail::row_pictures_made() - made, static_cast<std::size_t>(rows));
                EXPECT_EQ(handed, handed_first) << "each row's glyphs are drawn into its picture";
                const auto [most, differ] = channel_difference(glyphs, pictured);
                EXPECT_LE(most, 1) << differ << " pixels differ";
                const auto [again, handed_again] = paint(true);
                EXPECT_EQ(handed_again, 0u) << "painted again, the rows come from their pictures";
                EXPECT_EQ(detail::row_pictures_made() - made, static_cast<std::size_t>(rows));
                EXPECT_TRUE(again == pictured);
            }
        }
    }
    detail::set_row_pictures(was);
}

// Prose in two faces, a translucent colour among its runs: `times` the same words, which wrap over two
// lines at twice.
struct TwoFaces {
    std::string text;
    std::vector<TextRun> runs;
};
TwoFaces prose_in_two_faces(int times = 2) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, true};
    const std::string words = "ﬁne office — Ågy ÉÇ wrapped words in two faces, then more of them; ";
    TwoFaces prose;
    for (int i = 0; i < times; ++i) {
        prose.text += words;
        prose.runs.push_back({.len = 20, .font = sans, .color = Color{0.1f, 0.3f, 0.7f, 1}});
        prose.runs.push_back(
            {.len = words.size() - 20, .font = bold, .color = Color{0.9f, 0.9f, 0.2f, 0.7f}});
    }
    return prose;
}

// A row drawn from its picture over the opaque colour the painter is told lies under it is copied from its
// picture blended over that colour beforehand. Over the colours a diff's rows stand on, on frames of both
// formats a window paints, at 1x and 2x, at whole and fractional places, every pixel must be the one the
// picture blended into the frame leaves, antialiased edges and translucent colours included. Told another
// colour than the one under it, the row shows the colour told around its glyphs: what is told is copied.
// A run's background lies between the colour and the glyphs, so a row with one is blended as before. A row
// too wide for one picture, drawn as glyphs, is copied from tiles of its glyphs drawn over the colour where
// a clip shows part of it, and must show as its glyphs drawn onto the frame do, to the pixel.
TEST_F(Text, RowsCopiedOverTheColourUnderThemShowAsRowsBlendedOverIt) {
    // Rows drawn as glyphs hand them to Qt here, whose count tells them from rows drawn from pictures.
    detail::set_glyph_pictures(false);
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const std::string code = "    for (const auto& item : items) total += item.price * 0x1f; /* shown */";
    const std::vector<TextRun> coloured = {
        {.len = 8, .font = mono, .color = Color::rgb(0xc678dd)},
        {.len = 30, .font = mono, .color = Color::rgb(0xdce0e5)},
        {.len = 24, .font = mono, .color = Color::rgb(0xd19a66)},
        {.len = code.size() - 62, .font = mono, .color = Color{0.6f, 0.62f, 0.66f, 0.6f}},
    };
    const auto [text, mixed] = prose_in_two_faces(3);
    std::vector<TextRun> backed = mixed;
    backed[1].background = Color{0.5f, 0.2f, 0.2f, 1};
    std::string minified;
    while (minified.size() < 2000) minified += "function f(a,b){return a<b?\"x\"+a:b*7}";
    std::vector<TextRun> tokens;
    for (std::size_t at = 0; at < minified.size(); at += 9)
        tokens.push_back({.len = std::min<std::size_t>(9, minified.size() - at),
                          .font = mono,
                          .color = at % 2 ? Color::rgb(0xc678dd) : Color{0.86f, 0.88f, 0.9f, 0.8f}});
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
        std::optional<float> wrap;
        bool copied;
        bool pictured;               // drawn from its pictures when no colour is told
        std::optional<QRectF> clip;  // in logical pixels
    };
    const std::vector<Case> cases = {
        {"a coloured monospaced line", code, coloured, std::nullopt, true, true, std::nullopt},
        {"wrapped runs of two faces", text, mixed, 240.0f, true, true, std::nullopt},
        {"a run with a background", text, backed, 240.0f, false, true, std::nullopt},
        {"a line too wide for one picture, in part", minified, tokens, std::nullopt, true, false,
         QRectF(3000, 0, 1700, 40)},
    };
    const Color unders[] = {Color::rgb(0x282c33), Color::rgb(0x2d3a33), Color::rgb(0xf4f1e8)};
    const Color other = Color::rgb(0x102030);
    const float line_height = 18;
    for (const Case& c : cases) {
        const auto lines = system.shape_text(c.text, 11, c.runs, c.wrap);
        ASSERT_EQ(lines.size(), 1u);
        for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            for (Point origin : {Point{12, 3}, Point{12.375f, 3.6f}}) {
                for (float ratio : {1.0f, 2.0f}) {
                    for (Color under : unders) {
                        SCOPED_TRACE(frame_case(c.name, format, origin, ratio, under));
                        // A frame of the colour, the paragraph painted on it told `told` lies under it.
                        auto paint = [&](std::optional<Color> told) {
                            return paragraph_over_colour(lines[0], line_height, format, origin, ratio, under,
                                                         c.clip, told);
                        };
                        // The second time a row is drawn, its picture is made; the third, drawn from it.
                        auto third = [&](Color told) {
                            for (int i = 0; i < 2; ++i) (void)paint(told);
                            return paint(told);
                        };
                        detail::set_pictures_over_colours(false);
                        const auto [blended, handed_blended] = third(under);
                        EXPECT_EQ(handed_blended == 0, c.pictured) << "drawn from the rows' pictures";
                        detail::set_pictures_over_colours(true);
                        const auto [copied, handed] = third(under);
                        EXPECT_EQ(handed, 0u) << "drawn from the rows' pictures";
                        EXPECT_TRUE(copied == blended);
                        const auto [told_other, _] = third(other);
                        EXPECT_EQ(told_other != blended, c.copied);
                    }
                }
            }
        }
    }
    detail::set_glyph_pictures(true);
}

// Rows drawn from their pictures over the colour under them, written straight into the frame where the
// clip covers their pixels wholly, show as Qt's copies of those pictures do, to the pixel: on frames of both
// formats, at 1x, 1.25x and 2x, at whole and fractional places, with no clip, a clip of whole pixels, and
// one whose edges cut pixels and rows, the rows it cuts left to Qt; a row too wide for one picture too.
TEST_F(Text, RowPicturesWrittenIntoTheFrameShowAsQtCopiesThem) {
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const auto [text, mixed] = prose_in_two_faces(3);
    std::string minified;
    while (minified.size() < 1200) minified += "function f(a,b){return a<b?\"x\"+a:b*7}";
    const std::vector<TextRun> tokens = {
        {.len = minified.size(), .font = mono, .color = Color::rgb(0xc678dd)}};
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
        std::optional<float> wrap;
        std::optional<QRectF> clip;  // in logical pixels
    };
    const std::vector<Case> cases = {
        {"wrapped rows, no clip", text, mixed, 240.0f, std::nullopt},
        {"wrapped rows, a clip of whole pixels", text, mixed, 240.0f, QRectF(8, 0, 236, 60)},
        {"wrapped rows, a clip cutting pixels and rows", text, mixed, 240.0f, QRectF(4.4, 12.3, 300.7, 40.6)},
        {"a line too wide for one picture", minified, tokens, std::nullopt, QRectF(900.5, 0, 2400, 30.5)},
    };
    const float line_height = 18;
    for (const Case& c : cases) {
        const auto lines = system.shape_text(c.text, 11, c.runs, c.wrap);
        ASSERT_EQ(lines.size(), 1u);
        for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
            for (Point origin : {Point{12, 3}, Point{12.375f, 3.6f}})
                for (float ratio : {1.0f, 1.25f, 2.0f})
                    for (Color under : {Color::rgb(0x282c33), Color::rgb(0xf4f1e8)}) {
                        SCOPED_TRACE(frame_case(c.name, format, origin, ratio, under));
                        auto paint = [&] {
                            return paragraph_over_colour(lines[0], line_height, format, origin, ratio, under,
                                                         c.clip, under)
                                .first;
                        };
                        // The row pictured the second time it is drawn, and drawn from its picture the third.
                        auto drawn = [&](bool written) {
                            detail::set_pictures_written(written);
                            detail::forget_row_pictures();
                            detail::forget_row_sights();
                            std::vector<QImage> frames;
                            for (int i = 0; i < 3; ++i) frames.push_back(paint());
                            return frames;
                        };
                        const std::vector<QImage> copied = drawn(false);
                        const std::size_t written_before = detail::row_pictures_written();
                        const std::vector<QImage> written = drawn(true);
                        EXPECT_GT(detail::row_pictures_written(), written_before) << "rows written straight";
                        for (std::size_t i = 0; i < copied.size(); ++i)
                            EXPECT_TRUE(written[i] == copied[i])
                                << "frame " << i << ": " << channel_difference(written[i], copied[i]).differ
                                << " pixels differ";
                    }
    }
    detail::set_pictures_written(true);
}

// A row told from its first drawing the opaque colour under it is pictured by drawing its glyphs straight
// onto that colour, with no picture over transparency made first: drawn from that picture, it shows as its
// glyphs drawn onto the frame do, to the pixel, on frames of both formats, at 1x and 2x, at whole and
// fractional places, translucent colours included.
TEST_F(Text, RowsPicturedOverTheColourUnderThemShowAsTheirGlyphsDrawnOntoIt) {
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const std::string code = "    for (const auto& item : items) total += item.price * 0x1f; /* shown */";
    const std::vector<TextRun> coloured = {
        {.len = 8, .font = mono, .color = Color::rgb(0xc678dd)},
        {.len = 30, .font = mono, .color = Color::rgb(0xdce0e5)},
        {.len = code.size() - 38, .font = mono, .color = Color{0.6f, 0.62f, 0.66f, 0.6f}},
    };
    const TwoFaces prose = prose_in_two_faces();
    const std::string& text = prose.text;
    const std::vector<TextRun>& mixed = prose.runs;
    const std::vector<RunsCase> cases = {
        {"a coloured monospaced line", code, coloured, std::nullopt},
        {"wrapped runs of two faces", text, mixed, 240.0f},
    };
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    for (const RunsCase& c : cases) {
        for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            for (Point origin : {Point{12, 3}, Point{12.375f, 3.6f}}) {
                for (float ratio : {1.0f, 2.0f}) {
                    for (Color under : {Color::rgb(0x282c33), Color::rgb(0xf4f1e8)}) {
                        SCOPED_TRACE(frame_case(c.name, format, origin, ratio, under));
                        // Paragraphs of their own, never pictured before.
                        TextSystem texts;
                        const auto lines = texts.shape_text(c.text, 11, c.runs, c.wrap);
                        ASSERT_EQ(lines.size(), 1u);
                        auto paint = [&](bool pictures) {
                            detail::set_row_pictures(pictures);
                            return paragraph_over_colour(lines[0], line_height, format, origin, ratio, under,
                                                         std::nullopt, under);
                        };
                        const auto [glyphs, handed_glyphs] = paint(false);
                        const std::size_t made = detail::row_pictures_made();
                        const auto [first, handed_first] = paint(true);
                        EXPECT_EQ(detail::row_pictures_made(), made) << "a row drawn once is drawn as glyphs";
                        const auto [second, handed_second] = paint(true);
                        EXPECT_EQ(detail::row_pictures_made() - made, lines[0].row_count())
                            << "one picture a row";
                        const auto [third, handed_third] = paint(true);
                        EXPECT_EQ(handed_third, 0u) << "drawn from the rows' pictures";
                        EXPECT_EQ(detail::row_pictures_made() - made, lines[0].row_count());
                        EXPECT_TRUE(first == glyphs);
                        EXPECT_TRUE(second == glyphs);
                        EXPECT_TRUE(third == glyphs);
                    }
                }
            }
        }
    }
    detail::set_row_pictures(pictures_were);
}

// A row drawn by a painter that knows the ground under it is pictured the first time it is drawn while rows
// stay in view: that first frame draws it from its picture, its glyphs handed to Qt once, into the picture,
// and every frame shows its glyphs drawn onto the ground, to the pixel, told the colour under it or not; on
// frames of both formats, at 1x and 2x, at whole and fractional places, translucent colours included. Where
// most rows drawn of late showed once (a log streaming past), or were pictured so over no ground the painter
// knew, a row's first frame draws its glyphs onto the frame and its second pictures it, until rows stay
// again.
TEST_F(Text, RowsThatStayArePicturedTheFirstTimeTheyAreDrawn) {
    const TwoFaces prose = prose_in_two_faces();
    const std::string& text = prose.text;
    const std::vector<TextRun>& mixed = prose.runs;
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    // A frame of the ground the painter knows it filled, the paragraph painted on it, told the colour under
    // it or not: the frame and the glyphs handed to Qt for it.
    auto paint = [&](const WrappedLine& line, QImage::Format format, Point origin, float ratio, Color ground,
                     bool told, bool known = true) {
        const QSize size(
            static_cast<int>(std::ceil(std::max(line.width() + 24, 300.0f) * ratio)),
            static_cast<int>(std::ceil((static_cast<float>(line.row_count()) * line_height + 8) * ratio)));
        QImage image(size, format);
        image.fill(QColor::fromRgbF(ground.r, ground.g, ground.b));
        detail::Grounds grounds(size.height());
        if (known) grounds.filled(QRect(QPoint(0, 0), size), ground);
        QPainter painter(&image);
        painter.setTransform(QTransform::fromScale(ratio, ratio));
        painter.setRenderHint(QPainter::Antialiasing);
        const std::size_t glyphs = detail::glyphs_painted();
        detail::paint_paragraph(painter, line, origin, line_height, ratio, std::nullopt, TextAlign::Left, 0,
                                detail::RunBatching::Merged, told ? std::optional(ground) : std::nullopt,
                                &grounds, true);
        painter.end();
        return std::pair{image, detail::glyphs_painted() - glyphs};
    };
    over_each_ground([&](QImage::Format format, Point origin, float ratio, Color ground) {
        for (bool told : {false, true}) {
            SCOPED_TRACE(std::string(told ? "told" : "not told") + " at " + std::to_string(origin.x) + ", " +
                         std::to_string(origin.y) + " at " + std::to_string(ratio) + " over " +
                         std::to_string(ground.r) + " on format " + std::to_string(format));
            auto frame = [&](const WrappedLine& line, bool pictures = true) {
                detail::set_row_pictures(pictures);
                return paint(line, format, origin, ratio, ground, told);
            };
            // As its glyphs show: told the colour under it or knowing the ground there, the row
            // is painted straight onto that colour.
            TextSystem before;
            const WrappedLine old = before.shape_text(text, 11, mixed, 240.0f).at(0);
            const auto [glyphs, handed_glyphs] = frame(old, false);
            const QImage& shown_before = glyphs;

            detail::forget_row_sights();
            TextSystem texts;
            const WrappedLine line = texts.shape_text(text, 11, mixed, 240.0f).at(0);
            const std::size_t made = detail::row_pictures_made();
            const auto [first, handed_first] = frame(line);
            EXPECT_EQ(detail::row_pictures_made() - made, line.row_count()) << "one picture a row";
            EXPECT_EQ(handed_first, handed_glyphs) << "the glyphs drawn once, into the pictures";
            const auto [second, handed_second] = frame(line);
            EXPECT_EQ(handed_second, 0u) << "drawn from the rows' pictures";
            EXPECT_EQ(detail::row_pictures_made() - made, line.row_count());
            EXPECT_TRUE(first == shown_before);
            EXPECT_TRUE(second == shown_before);
        }
    });

    // Rows that show once each: the next row is drawn as glyphs first, to the pixel, and pictured when
    // it shows again; once rows are seen again, a row is pictured the first time again.
    detail::forget_row_sights();
    const Color ground = Color::rgb(0xf4f1e8);
    TextSystem log;
    for (int i = 0; i < 300; ++i) {
        const std::string entry = "GET /cart/" + std::to_string(i) + " 200 in 3 ms";
        (void)paint(log.shape_text(entry, 11, {}, std::nullopt).at(0), QImage::Format_RGB32, {12, 3}, 1,
                    ground, false);
    }
    auto first_frame_made = [&](const std::string& entry) {
        const WrappedLine line = log.shape_text(entry, 11, mixed, 240.0f).at(0);
        detail::set_row_pictures(false);
        const QImage glyphs = paint(line, QImage::Format_RGB32, {12, 3}, 1, ground, false).first;
        detail::set_row_pictures(true);
        const std::size_t made = detail::row_pictures_made();
        const QImage first = paint(line, QImage::Format_RGB32, {12, 3}, 1, ground, false).first;
        const bool pictured = detail::row_pictures_made() > made;
        if (!pictured) {
            EXPECT_TRUE(first == glyphs);
        }
        (void)paint(line, QImage::Format_RGB32, {12, 3}, 1, ground, false);
        EXPECT_EQ(detail::row_pictures_made() - made, line.row_count()) << "pictured by its second frame";
        return pictured;
    };
    EXPECT_FALSE(first_frame_made(text)) << "after rows that showed once";
    for (int i = 0; i < 300; ++i) {
        const WrappedLine line =
            log.shape_text("GET /items/" + std::to_string(i), 11, {}, std::nullopt).at(0);
        for (int k = 0; k < 2; ++k) (void)paint(line, QImage::Format_RGB32, {12, 3}, 1, ground, false);
    }
    EXPECT_TRUE(first_frame_made(text.substr(text.size() / 2) + text)) << "after rows seen again";
    // Rows that stay but over no ground the painter knows: pictured first, they would be blended as glyphs
    // are, so the next is pictured when it shows again.
    for (int i = 0; i < 120; ++i) {
        const WrappedLine line =
            log.shape_text("PUT /lists/" + std::to_string(i), 11, {}, std::nullopt).at(0);
        for (int k = 0; k < 2; ++k) (void)paint(line, QImage::Format_RGB32, {12, 3}, 1, ground, false, false);
    }
    EXPECT_FALSE(first_frame_made("Rows over no ground: " + text)) << "after rows pictured over no ground";
    detail::set_row_pictures(pictures_were);
}

// A row shows alike drawn the first time and from its picture a frame later, as its glyphs drawn there
// do: inside a rounded clip cutting through its ink, and a letter under a stack of combining marks whose
// ink reaches far above the line.
TEST_F(Text, RowsShowAsTheirGlyphsInRoundedClipsAndUnderStackedMarks) {
    const TwoFaces prose = prose_in_two_faces();
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    auto stacked = [](int marks) {
        std::string text = "Zalgo a";
        for (int i = 0; i < marks; ++i) text += "\u0301";
        return text + " end";
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<TextRun> runs;
        bool rounded;
    };
    const std::vector<Case> cases = {
        {"a rounded clip", prose.text, prose.runs, true},
        {"6 stacked marks", stacked(6), {}, false},
        {"24 stacked marks", stacked(24), {}, false},
    };
    const Color ground = Color::rgb(0xf4f1e8);
    for (const Case& c : cases) {
        for (float ratio : {1.0f, 2.0f}) {
            for (bool told : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ratio) +
                             (told ? ", told the colour under it" : ", over a ground it knows"));
                TextSystem texts;
                const WrappedLine line = texts.shape_text(c.text, 11, c.runs, 240.0f).at(0);
                // Room above for marks stacked far over the line.
                const Point origin{12.375f, c.rounded ? 3.6f : 120.6f};
                const QSize size(
                    static_cast<int>(std::ceil((line.width() + 24) * ratio)),
                    static_cast<int>(std::ceil(
                        (origin.y + static_cast<float>(line.row_count()) * line_height + 8) * ratio)));
                auto paint = [&] {
                    QImage image(size, QImage::Format_ARGB32_Premultiplied);
                    image.fill(QColor::fromRgbF(ground.r, ground.g, ground.b));
                    detail::Grounds grounds(size.height());
                    grounds.filled(QRect(QPoint(0, 0), size), ground);
                    QPainter painter(&image);
                    painter.setTransform(QTransform::fromScale(ratio, ratio));
                    painter.setRenderHint(QPainter::Antialiasing);
                    if (c.rounded) {
                        // Its corners cut through the first and last rows' ink.
                        QPainterPath path;
                        path.addRoundedRect(QRectF(14, 5, line.width() - 8,
                                                   static_cast<float>(line.row_count()) * line_height - 4),
                                            12, 12);
                        painter.setClipPath(path);
                    }
                    // Copies allowed as the painter allows them: not through a rounded clip.
                    detail::paint_paragraph(painter, line, origin, line_height, ratio, std::nullopt,
                                            TextAlign::Left, 0, detail::RunBatching::Merged,
                                            told ? std::optional(ground) : std::nullopt, &grounds,
                                            !c.rounded);
                    painter.end();
                    return image;
                };
                detail::set_row_pictures(false);
                const QImage glyphs = paint();
                detail::set_row_pictures(true);
                detail::forget_row_pictures();
                detail::forget_row_sights();
                const QImage first = paint();
                const std::size_t copied = detail::row_pictures_copied();
                const QImage second = paint();
                // Under stacked marks the rows are drawn from their pictures; in the rounded clip as glyphs.
                EXPECT_EQ(detail::row_pictures_copied() - copied, c.rounded ? 0 : line.row_count());
                EXPECT_TRUE(first == glyphs) << channel_difference(first, glyphs).differ << " pixels differ";
                EXPECT_TRUE(second == glyphs)
                    << channel_difference(second, glyphs).differ << " pixels differ";
            }
        }
    }
    detail::set_row_pictures(pictures_were);
}

// A row the painter knows stands on a ground is pictured by painting its glyphs straight onto the ground's
// colour: drawn the first time and again from that picture, it shows as its glyphs drawn onto the frame
// do, to the pixel, and as a picture over transparency blended over the ground does, on frames of both
// formats, at 1x and 2x, at whole and fractional places, translucent colours included. Where the ground
// holds at a row's origin but not under all its ink (a box painted over part of it since), the row shows
// as its glyphs do there too, within one step of a channel where edges are blended.
TEST_F(Text, RowsPicturedOntoTheGroundUnderThemShowAsTheirGlyphsDrawnThere) {
    const TwoFaces prose = prose_in_two_faces();
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    const Color box = Color::rgb(0x3a6ea5);
    over_each_ground([&](QImage::Format format, Point origin, float ratio, Color ground) {
        for (bool boxed : {false, true}) {
            SCOPED_TRACE(std::string(boxed ? "a box over part of it" : "on its ground") + " at " +
                         std::to_string(origin.x) + ", " + std::to_string(origin.y) + " at " +
                         std::to_string(ratio) + " over " + std::to_string(ground.r) + " on format " +
                         std::to_string(format));
            TextSystem texts;
            const WrappedLine line = texts.shape_text(prose.text, 11, prose.runs, 240.0f).at(0);
            ASSERT_GT(line.row_count(), 1u);
            const QSize size(static_cast<int>(std::ceil((line.width() + 24) * ratio)),
                             static_cast<int>(std::ceil(
                                 (static_cast<float>(line.row_count()) * line_height + 8) * ratio)));
            // The box covers the right half of the first row's ink, not its origin.
            const QRect boxed_at(size.width() / 2, 0, size.width() / 2,
                                 static_cast<int>(line_height * ratio));
            auto paint = [&] {
                GroundedImage grounded(size, format, ground,
                                       boxed ? std::optional(std::pair{boxed_at, box}) : std::nullopt, ratio);
                QImage& image = grounded.image;
                detail::Grounds& grounds = grounded.grounds;
                QPainter& painter = grounded.painter;
                detail::paint_paragraph(painter, line, origin, line_height, ratio, std::nullopt,
                                        TextAlign::Left, 0, detail::RunBatching::Merged, std::nullopt,
                                        &grounds, true);
                painter.end();
                return image;
            };
            detail::set_row_pictures(false);
            const QImage glyphs = paint();
            detail::set_row_pictures(true);
            for (bool straight : {false, true}) {
                SCOPED_TRACE(straight ? "painted onto the ground" : "blended over it");
                detail::set_pictured_onto_grounds(straight);
                detail::forget_row_pictures();
                // Rows stay: each is pictured the first time it is drawn.
                detail::forget_row_sights();
                const std::size_t made = detail::row_pictures_made();
                const QImage first = paint();
                // The row under the box is pictured over transparency, after which rows are
                // pictured on their second frame.
                EXPECT_EQ(detail::row_pictures_made() - made, boxed ? 1 : line.row_count());
                const std::size_t copied = detail::row_pictures_copied() + detail::row_pictures_in_place();
                const QImage second = paint();
                EXPECT_EQ(detail::row_pictures_made() - made, line.row_count());
                // The first row, under the box, is blended from its picture over transparency; the others are
                // copied from their pictures over the ground, or pictured where they stand.
                EXPECT_EQ(detail::row_pictures_copied() + detail::row_pictures_in_place() - copied,
                          line.row_count() - (boxed ? 1 : 0))
                    << "copied from pictures over the ground";
                if (straight && !boxed) {
                    EXPECT_TRUE(first == glyphs);
                    EXPECT_TRUE(second == glyphs);
                } else {
                    for (const QImage& shown : {first, second}) {
                        const ChannelDifference d = channel_difference(shown, glyphs);
                        EXPECT_LE(d.most, 1);
                        EXPECT_LT(d.differ, shown.width() * shown.height() / 50);
                    }
                }
            }
            detail::set_pictured_onto_grounds(true);
        }
    });
    detail::set_row_pictures(pictures_were);
}

// A row the painter knows stands on a ground is painted straight onto the frame and pictured from what it
// left there: every frame shows its glyphs drawn there, to the pixel, as when it is pictured on a canvas of
// the ground, on frames of both formats, at 1x and 2x, at whole and fractional places. Where a box painted
// over part of a row's pixels, or a clip cutting through it, would leave its picture with the box or
// without what was cut, the row's first frame is pictured otherwise, and the frames after, without the box
// or the clip, show it whole. A row a clip's edge cuts, with a box past the edge over pixels its ink could
// reach, is pictured over the ground the clip shows, and shows whole, to the pixel, once the box is gone.
TEST_F(Text, RowsPicturedWhereTheyStandShowAsTheirGlyphsInEveryFrameAfter) {
    const TwoFaces prose = prose_in_two_faces();
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    const Color box = Color::rgb(0x3a6ea5);
    struct Case {
        std::string name;
        bool boxed;                  // the first frame, a box over the right half of the first row
        std::optional<QRectF> clip;  // the first frame's clip, in logical pixels
        bool exact = true;           // every frame shows the glyphs to the pixel
    };
    const std::vector<Case> cases = {
        {"on its ground", false, std::nullopt},
        {"a box over part of it first", true, std::nullopt, false},
        {"a clip through its first row first", false, QRectF(0, 0, 170.5, 300)},
        {"a clip through its rows' ink first", false, QRectF(0, 22.5, 400, 22)},
        // The clip's edge where the first row ends (16 px margin, 18 px rows): the box lies past it.
        {"a box past a clip's edge through the rows' ink first", true, QRectF(0, 34, 400, 300)},
        {"a box inside a clip through the rows' ink first", true, QRectF(0, 22.5, 400, 22), false},
    };
    over_each_ground([&](QImage::Format format, Point at, float ratio, Color ground) {
        TextSystem texts;
        const WrappedLine line = texts.shape_text(prose.text, 11, prose.runs, 240.0f).at(0);
        ASSERT_GT(line.row_count(), 1u);
        // Room around the rows for all their fonts can reach.
        const float margin = 16;
        const Point origin{at.x + margin, at.y + margin};
        const QSize size(static_cast<int>(std::ceil((line.width() + 24 + 2 * margin) * ratio)),
                         static_cast<int>(std::ceil(
                             (static_cast<float>(line.row_count()) * line_height + 8 + 2 * margin) * ratio)));
        const QRect boxed_at(size.width() / 2, static_cast<int>(margin * ratio), size.width() / 2,
                             static_cast<int>(line_height * ratio));
        auto paint = [&](bool boxed, const std::optional<QRectF>& clip) {
            GroundedImage grounded(size, format, ground,
                                   boxed ? std::optional(std::pair{boxed_at, box}) : std::nullopt, ratio);
            if (clip) grounded.painter.setClipRect(*clip);
            detail::paint_paragraph(grounded.painter, line, origin, line_height, ratio, std::nullopt,
                                    TextAlign::Left, 0, detail::RunBatching::Merged, std::nullopt,
                                    &grounded.grounds, true);
            grounded.painter.end();
            return grounded.image;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(frame_case(c.name, format, origin, ratio, ground));
            detail::set_row_pictures(false);
            const std::vector<QImage> glyphs = {paint(c.boxed, c.clip), paint(false, std::nullopt)};
            detail::set_row_pictures(true);
            for (bool in_place : {false, true}) {
                SCOPED_TRACE(in_place ? "pictured where it stands" : "pictured on a canvas");
                detail::set_pictures_in_place(in_place);
                detail::forget_row_pictures();
                // Rows stay: each is pictured the first time it is drawn.
                detail::forget_row_sights();
                const std::size_t before = detail::row_pictures_in_place();
                const QImage first = paint(c.boxed, c.clip);
                EXPECT_LE(channel_difference(first, glyphs[0]).most, 1);
                if (c.exact) {
                    EXPECT_TRUE(first == glyphs[0]);
                }
                for (int frame = 0; frame < 2; ++frame) {
                    const QImage after = paint(false, std::nullopt);
                    // The row under the box is pictured over transparency and blended, within one step of
                    // a channel where edges are blended.
                    const ChannelDifference d = channel_difference(after, glyphs[1]);
                    EXPECT_LE(d.most, c.exact ? 0 : 1)
                        << "frame " << frame + 1 << ": " << d.differ << " pixels differ";
                }
                EXPECT_EQ(detail::row_pictures_in_place() > before, in_place);
            }
            detail::set_pictures_in_place(true);
        }
    });
    detail::set_row_pictures(pictures_were);
}

// Glyphs copied from their pictures over the ground under them show as Qt draws them there, to the pixel:
// rows of the bundled faces, proportional, italic, serif and monospaced, in coloured and translucent runs,
// with lines under and through them, ligatures, glyphs whose ink reaches past their advance ('f', 'j', '_',
// italics) and rows clipped in part; drawn straight onto the frame and onto a fresh row's canvas, on frames
// of both formats, at 1x, 1.25x and 2x, at whole and fractional places. Where a box was painted over part
// of a row's ground since, the row shows as its glyphs do there too.
TEST_F(Text, GlyphsCopiedFromTheirPicturesShowAsQtDrawsThem) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font italic{std::string(SANS_FAMILY), WEIGHT_REGULAR, true};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Font serif{std::string(TEXT_SERIF_FAMILY), WEIGHT_REGULAR, true};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Color ink = Color::rgb(0xc678dd), pale = Color{0.86f, 0.88f, 0.9f, 0.8f},
                warm = Color::rgb(0xd19a66);
    auto runs_of = [](const std::string& text, const std::vector<TextRun>& pattern) {
        std::vector<TextRun> runs;
        for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
            TextRun run = pattern[k % pattern.size()];
            run.len = std::min(run.len, text.size() - at);
            at += run.len;
            runs.push_back(run);
        }
        return runs;
    };
    const std::string prose = "office ﬁne fjord_jig f_j (jiffy) AVAToday — Ågy; fluffier jabs_ ";
    const std::string code = "int f_j(jx) { return _j->ffi + fj[0]; } // fj_ ~ jj";
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
        std::optional<float> wrap;
        std::optional<QRectF> clip;
        // Whether glyphs are copied over what the painter painted: rows with lines under or through them
        // are drawn whole (told the colour under them, or where rows' pictures are kept, which tells which
        // pixels hold their ground, their glyphs are copied).
        bool copies;
    };
    const std::vector<Case> cases = {
        {"proportional faces in colours", prose + prose,
         runs_of(prose + prose, {{.len = 7, .font = sans, .color = ink},
                                 {.len = 5, .font = italic, .color = pale},
                                 {.len = 9, .font = bold, .color = warm},
                                 {.len = 6, .font = serif, .color = ink}}),
         200.0f, std::nullopt, true},
        {"monospaced", code,
         runs_of(code, {{.len = 4, .font = mono, .color = pale}, {.len = 3, .font = mono, .color = warm}}),
         std::nullopt, std::nullopt, true},
        {"lines under and through", prose,
         runs_of(
             prose,
             {{.len = 6, .font = sans, .color = ink, .underline = {.thickness = 1, .color = std::nullopt}},
              {.len = 8, .font = italic, .color = warm},
              {.len = 5,
               .font = sans,
               .color = pale,
               .strikethrough = {.thickness = 1, .color = std::nullopt}}}),
         std::nullopt, std::nullopt, false},
        {"clipped in part", prose + prose,
         runs_of(prose + prose,
                 {{.len = 11, .font = italic, .color = warm}, {.len = 7, .font = mono, .color = ink}}),
         220.0f, QRectF(40.3, 9.6, 130.45, 41.7), true},
        // Edges on whole pixels at 1x and 2x, through glyphs' ink: what shows of a glyph the edge cuts is
        // copied, what does not is left as it was.
        {"clipped through its glyphs", prose + prose,
         runs_of(prose + prose,
                 {{.len = 11, .font = italic, .color = warm}, {.len = 7, .font = mono, .color = ink}}),
         220.0f, QRectF(37, 7, 121, 33), true},
    };
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    const Color box = Color::rgb(0x3a6ea5);
    const std::size_t blended = detail::glyphs_blended();
    for (const Case& c : cases) {
        for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
            // Also from the last step of a pixel across and down, at 1x and at 2x: Qt draws a glyph
            // there as at the next pixel's first step.
            for (Point origin : {Point{12, 3}, Point{12.375f, 3.6f}, Point{12.984375f, 3.984375f},
                                 Point{12.4921875f, 3.4921875f}})
                for (float ratio : {1.0f, 1.25f, 2.0f})
                    for (Color ground : {Color::rgb(0x282c33), Color::rgb(0xf4f1e8)})
                        for (bool canvas : {false, true})
                            for (bool told : {false, true})
                                for (bool boxed : {false, true}) {
                                    // Told the colour under it, a row is drawn over it whatever was painted
                                    // there.
                                    if (told && boxed) continue;
                                    SCOPED_TRACE(c.name + (canvas ? " on a canvas" : " on the frame") +
                                                 (told ? " told the colour under it" : "") +
                                                 (boxed ? " under a box" : "") + " at " +
                                                 std::to_string(origin.x) + ", " + std::to_string(origin.y) +
                                                 " at " + std::to_string(ratio) + " over " +
                                                 std::to_string(ground.r) + " on format " +
                                                 std::to_string(format));
                                    TextSystem texts;
                                    const WrappedLine line =
                                        texts.shape_text(c.text, 11, c.runs, c.wrap).at(0);
                                    const QSize size(
                                        static_cast<int>(std::ceil((line.width() + 24) * ratio)),
                                        static_cast<int>(std::ceil(
                                            (static_cast<float>(line.row_count()) * line_height + 8) *
                                            ratio)));
                                    // Over the right half of the first row, its origin left on the ground.
                                    const QRect boxed_at(size.width() / 2, 0, size.width() / 4,
                                                         static_cast<int>(line_height * ratio));
                                    auto paint = [&](bool copies) {
                                        detail::set_glyph_pictures(copies);
                                        detail::set_row_pictures(canvas);
                                        detail::forget_row_pictures();
                                        detail::forget_row_sights();
                                        GroundedImage grounded(
                                            size, format, ground,
                                            boxed ? std::optional(std::pair{boxed_at, box}) : std::nullopt,
                                            ratio);
                                        QImage& image = grounded.image;
                                        detail::Grounds& grounds = grounded.grounds;
                                        QPainter& painter = grounded.painter;
                                        if (c.clip) painter.setClipRect(*c.clip);
                                        const std::size_t copied = detail::glyphs_copied();
                                        detail::paint_paragraph(painter, line, origin, line_height, ratio,
                                                                std::nullopt, TextAlign::Left, 0,
                                                                detail::RunBatching::Merged,
                                                                told ? std::optional(ground) : std::nullopt,
                                                                told ? nullptr : &grounds, true);
                                        painter.end();
                                        return std::pair{image, detail::glyphs_copied() - copied};
                                    };
                                    const auto [drawn, none] = paint(false);
                                    EXPECT_EQ(none, 0u);
                                    const auto [shown, copied] = paint(true);
                                    if (!boxed) {
                                        EXPECT_EQ(copied > 0, c.copies || told || canvas)
                                            << "glyphs copied from their pictures";
                                    }
                                    EXPECT_TRUE(shown == drawn)
                                        << channel_difference(shown, drawn).differ << " pixels differ";
                                }
    }
    // Glyphs whose ink meets an earlier one's (italics, 'f', 'j') were blended from their coverage.
    EXPECT_GT(detail::glyphs_blended(), blended);
    detail::set_glyph_pictures(true);
    detail::set_row_pictures(pictures_were);
}

// Glyphs placed within a window's frame, where only a few dozen pictures may be made and the rest of a row's
// new glyphs are left to Qt, show as Qt draws them: one row mixing faces and colours, pictured at one place,
// then painted again and again in a frame at each eighth of a pixel across and quarter down, at 1x,
// 1.25x and 2x, so a run's glyphs are found among the pictures of late, made now, or left to Qt once the
// frame has made its share, in any mix, and those wholly outside the clip left out before others drawn.
TEST_F(Text, GlyphsFoundMadeOrLeftToQtWithinAFrameShowAsQtDrawsThem) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font italic{std::string(SANS_FAMILY), WEIGHT_REGULAR, true};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const std::string text = "Quartz glyphs vex fjord nymphs; BUCKLED jib 0123456789 {wavy} @home ~ZX";
    std::vector<TextRun> runs;
    const std::array<TextRun, 4> pattern = {TextRun{.len = 9, .font = sans, .color = Color::rgb(0xabb2bf)},
                                            TextRun{.len = 7, .font = italic, .color = Color::rgb(0xd19a66)},
                                            TextRun{.len = 11, .font = bold, .color = Color::rgb(0x98c379)},
                                            TextRun{.len = 6, .font = mono, .color = Color::rgb(0xc678dd)}};
    for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
        TextRun run = pattern[k % pattern.size()];
        run.len = std::min(run.len, text.size() - at);
        at += run.len;
        runs.push_back(run);
    }
    const bool pictures_were = detail::row_pictures();
    const Color ground = Color::rgb(0x282c33);
    const float line_height = 18;
    std::size_t copied = 0, left_to_qt = 0;
    for (float ratio : {1.0f, 1.25f, 2.0f}) {
        SCOPED_TRACE(ratio);
        TextSystem texts;
        const WrappedLine line = texts.shape_text(text, 11, runs, std::nullopt).at(0);
        const QSize size(static_cast<int>(std::ceil((line.width() + 24) * ratio)),
                         static_cast<int>(std::ceil((line_height + 8) * ratio)));
        // Each step's frame as Qt draws it, then with glyph pictures, all in one frame of the window.
        std::vector<std::pair<QImage, QImage>> frames;
        auto paint = [&](int step, bool copies) {
            detail::set_glyph_pictures(copies);
            detail::set_row_pictures(false);
            GroundedImage grounded(size, QImage::Format_ARGB32_Premultiplied, ground, std::nullopt, ratio);
            // The clip leaves out the row's first glyphs and its last, and cuts through those at its edges.
            grounded.painter.setClipRect(QRectF(31.5, 0, line.width() - 60, line_height + 8));
            const std::size_t handed = detail::glyphs_painted(), copies_before = detail::glyphs_copied();
            detail::paint_paragraph(
                grounded.painter, line,
                Point{6 + static_cast<float>(step % 8) / 8, 2 + static_cast<float>(step / 8) / 4},
                line_height, ratio, std::nullopt, TextAlign::Left, 0, detail::RunBatching::Merged,
                std::nullopt, &grounded.grounds, true);
            grounded.painter.end();
            if (copies) {
                copied += detail::glyphs_copied() - copies_before;
                left_to_qt += detail::glyphs_painted() - handed;
            }
            return grounded.image;
        };
        // Outside a frame, every face is probed and the first step's glyphs pictured; within it, the other
        // steps' glyphs are found or made until the frame's share runs out.
        detail::forget_glyph_pictures();
        frames.emplace_back(paint(0, false), paint(0, true));
        detail::glyph_pictures_frame_begins();
        for (int step = 1; step < 32; ++step) frames.emplace_back(paint(step, false), paint(step, true));
        detail::glyph_pictures_frame_ends();
        for (std::size_t step = 0; step < frames.size(); ++step) {
            SCOPED_TRACE(step);
            EXPECT_TRUE(frames[step].second == frames[step].first)
                << channel_difference(frames[step].second, frames[step].first).differ << " pixels differ";
        }
    }
    // Both ways were met: glyphs copied, and glyphs left to Qt past the frame's share of pictures.
    EXPECT_GT(copied, 0u);
    EXPECT_GT(left_to_qt, 0u);
    detail::set_glyph_pictures(true);
    detail::set_row_pictures(pictures_were);
}

// Glyph pictures are made on a scratch image kept with its painter from one picture to the next: pictures
// made one after another for painters of other hints, formats and scales, each made afresh, show as Qt draws
// the glyphs under each painter, whatever the pictures made before them were drawn with.
TEST_F(Text, GlyphPicturesMadeForPaintersOfOtherHintsShowAsQtDrawsThemUnderEach) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font italic{std::string(SANS_FAMILY), WEIGHT_REGULAR, true};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_SEMIBOLD, false};
    // Dashes and blocks side by side meet their neighbours' edges: blended over them, rows of pixels each
    // covered wholly.
    const std::string solid = "\u2014\u2014\u2014 \u2588\u2588\u2584\u2584";
    const std::string text = "Wavy office jigs; AVA fjord (0.375) " + solid;
    const std::vector<TextRun> runs = {{.len = 12, .font = sans, .color = Color::rgb(0xabb2bf)},
                                       {.len = 24, .font = italic, .color = Color::rgb(0xe5c07b)},
                                       {.len = solid.size(), .font = mono, .color = Color::rgb(0x98c379)}};
    using Hints = QPainter::RenderHints;
    struct Case {
        const char* name;
        Hints hints;
        QImage::Format format;
        float ratio;
    };
    // In this order: each picture is made on the scratch the one before it left, its painter's hints and
    // size with it.
    const Case cases[] = {
        {"every hint", QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform,
         QImage::Format_RGB32, 2.0f},
        {"no hint", Hints(), QImage::Format_RGB32, 1.0f},
        {"antialiasing alone", QPainter::Antialiasing, QImage::Format_ARGB32_Premultiplied, 1.25f},
        {"placed within a pixel down", QPainter::TextAntialiasing | QPainter::VerticalSubpixelPositioning,
         QImage::Format_RGB32, 1.25f},
        {"placed on whole pixels down after it", Hints(QPainter::Antialiasing), QImage::Format_RGB32, 1.25f},
        {"text antialiasing off after it", Hints(QPainter::Antialiasing), QImage::Format_RGB32, 2.0f},
        {"text antialiasing alone", QPainter::TextAntialiasing, QImage::Format_RGB32, 1.0f},
        {"no hint again", Hints(), QImage::Format_ARGB32_Premultiplied, 1.0f},
    };
    const bool pictures_were = detail::row_pictures();
    detail::set_row_pictures(false);
    detail::forget_glyph_pictures();
    const Color ground = Color::rgb(0x282c33);
    const std::size_t blended = detail::glyphs_blended();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextSystem texts;
        const WrappedLine line = texts.shape_text(text, 13, runs, std::nullopt).at(0);
        const QSize size(static_cast<int>(std::ceil((line.width() + 24) * c.ratio)),
                         static_cast<int>(std::ceil(28 * c.ratio)));
        auto paint = [&](bool copies) {
            detail::set_glyph_pictures(copies);
            GroundedImage grounded(size, c.format, ground, std::nullopt, c.ratio);
            QPainter& painter = grounded.painter;
            painter.setRenderHints(painter.renderHints(), false);
            painter.setRenderHints(c.hints);
            const std::size_t copied = detail::glyphs_copied();
            detail::paint_paragraph(painter, line, Point{6.4f, 4.3f}, 20, c.ratio, std::nullopt,
                                    TextAlign::Left, 0, detail::RunBatching::Merged, std::nullopt,
                                    &grounded.grounds, true);
            painter.end();
            return std::pair{grounded.image, detail::glyphs_copied() - copied};
        };
        const auto [drawn, none] = paint(false);
        EXPECT_EQ(none, 0u);
        const auto [shown, copied] = paint(true);
        EXPECT_GT(copied, 0u) << "glyphs copied from their pictures";
        EXPECT_TRUE(shown == drawn) << channel_difference(shown, drawn).differ << " pixels differ";
    }
    EXPECT_GT(detail::glyphs_blended(), blended);
    detail::set_glyph_pictures(true);
    detail::set_row_pictures(pictures_were);
}

// Glyphs blended from their coverage take a line's last few pixels eight at a time, leaving those past the
// glyph as they were, unless the eight would run past the image's end: overlapping italic glyphs cut by the
// image's right and bottom edges, so their reach ends on its last column and line, at 1x and 2x in both of a
// frame's formats, with the row's origin on and off whole pixels, show as Qt draws them.
TEST_F(Text, GlyphsBlendedToTheImagesLastPixelsShowAsQtDrawsThem) {
    const Font italic{std::string(SANS_FAMILY), WEIGHT_REGULAR, true};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const std::string text = "ffjffy fjfy jjffgg fjfjyy";
    const std::vector<TextRun> runs = {
        {.len = 12, .font = italic, .color = Color::rgb(0xe5c07b)},
        {.len = 2, .font = mono, .color = Color{0.86f, 0.88f, 0.9f, 0.8f}},
        {.len = text.size() - 14, .font = italic, .color = Color::rgb(0xc678dd)}};
    const bool pictures_were = detail::row_pictures();
    detail::set_row_pictures(false);
    const Color ground = Color::rgb(0x282c33);
    const std::size_t blended = detail::glyphs_blended();
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
        for (float ratio : {1.0f, 2.0f})
            for (Point origin : {Point{2, 1}, Point{2.375f, 1.6f}}) {
                SCOPED_TRACE(std::to_string(ratio) + " at " + std::to_string(origin.x) + " on format " +
                             std::to_string(format));
                TextSystem texts;
                const WrappedLine line = texts.shape_text(text, 13, runs, std::nullopt).at(0);
                // The last glyphs and the descenders lie past the image's right and bottom edges.
                const QSize size(static_cast<int>((line.width() - 3) * ratio), static_cast<int>(14 * ratio));
                auto paint = [&](bool copies) {
                    detail::set_glyph_pictures(copies);
                    GroundedImage grounded(size, format, ground, std::nullopt, ratio);
                    detail::paint_paragraph(grounded.painter, line, origin, 18, ratio, std::nullopt,
                                            TextAlign::Left, 0, detail::RunBatching::Merged, std::nullopt,
                                            &grounded.grounds, true);
                    grounded.painter.end();
                    return grounded.image;
                };
                const QImage drawn = paint(false);
                // Once with the glyphs' pictures made, then from them.
                paint(true);
                const QImage shown = paint(true);
                EXPECT_TRUE(shown == drawn) << channel_difference(shown, drawn).differ << " pixels differ";
            }
    EXPECT_GT(detail::glyphs_blended(), blended);
    detail::set_glyph_pictures(true);
    detail::set_row_pictures(pictures_were);
}

// A face's places within a pixel, probed by drawing only the steps that tell where its glyphs change, are
// those found by drawing every step: the bundled faces, upright, italic and bold, at a few sizes, at 1x,
// 1.25x, 1.5x and 2x, with and without antialiasing. Some of them place glyphs at more than one step of a
// pixel across. So are they where the probe first tries a guess: the places the face before it found (right
// for some faces, wrong for others), one class for every step, and the face's own places with the class
// across at the middle step split there (each part drawing alike at its ends, but not from the next part).
TEST_F(Text, FacesProbedAtTheStepsWhereTheyChangeFindThePlacesOfEveryStep) {
    const std::vector<Font> fonts = {{std::string(SANS_FAMILY), WEIGHT_REGULAR, false},
                                     {std::string(SANS_FAMILY), WEIGHT_REGULAR, true},
                                     {std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false},
                                     {std::string(TEXT_SERIF_FAMILY), WEIGHT_REGULAR, true},
                                     {std::string(MONO_FAMILY), WEIGHT_REGULAR, false}};
    bool parted = false;
    std::optional<std::array<std::uint8_t, 128>> before;
    for (const Font& font : fonts)
        for (float size : {11.0f, 14.5f})
            for (qreal scale : {1.0, 1.25, 1.5, 2.0})
                for (int hints : {int{QPainter::Antialiasing}, 0}) {
                    SCOPED_TRACE(std::string(font.family.name()) + " " + std::to_string(font.weight) +
                                 (font.italic ? " italic" : "") + " at " + std::to_string(size) + " px, " +
                                 std::to_string(scale) + "x, hints " + std::to_string(hints));
                    const QRawFont raw = QRawFont::fromFont(detail::qfont(font, size));
                    detail::set_quick_probes(false);
                    const auto every = detail::probed_places(raw, scale, hints);
                    detail::set_quick_probes(true);
                    const auto quick = detail::probed_places(raw, scale, hints);
                    ASSERT_TRUE(every.has_value());
                    EXPECT_EQ(quick, every);
                    // The places across with the class of the step halfway split from there on.
                    std::array<std::uint8_t, 128> split = *every, one{};
                    for (std::size_t step = 32; step < 64; ++step) ++split[step];
                    for (const auto& guess : {before, std::optional(one), std::optional(split)}) {
                        if (!guess) continue;
                        EXPECT_EQ(detail::probed_places(raw, scale, hints, guess), every);
                    }
                    before = every;
                    parted = parted || (*every)[63] > 0;
                }
    EXPECT_TRUE(parted) << "no face places glyphs at more than one step across";
}

// The pictures of glyphs keep within their bound however many colours text comes in, all letting go at once
// past it, and rows drawn after show as Qt draws them.
TEST_F(Text, GlyphPicturesKeepWithinTheirBound) {
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const std::string text = "GET /assets/app.js 200 1.2ms request 12345 from 127.0.0.1 user-agent test";
    const bool pictures_were = detail::row_pictures();
    detail::set_row_pictures(false);
    detail::forget_glyph_pictures();
    const Color ground = Color::rgb(0x282c33);
    TextSystem texts;
    std::size_t most = 0;
    for (int k = 0; k < 400; ++k) {
        const Color colour{0.3f + static_cast<float>(k % 20) / 40, 0.4f + static_cast<float>(k / 20) / 40,
                           0.8f, 1};
        const std::vector<TextRun> runs = {{.len = text.size(), .font = mono, .color = colour}};
        const WrappedLine line = texts.shape_text(text, 11, runs, std::nullopt).at(0);
        auto paint = [&](bool copies) {
            detail::set_glyph_pictures(copies);
            QImage image(QSize(static_cast<int>(line.width()) + 24, 24), QImage::Format_RGB32);
            image.fill(QColor::fromRgbF(ground.r, ground.g, ground.b));
            detail::Grounds grounds(image.height());
            grounds.filled(image.rect(), ground);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            detail::paint_paragraph(painter, line, Point{4.3f + static_cast<float>(k % 7) / 7, 2}, 18, 1,
                                    std::nullopt, TextAlign::Left, 0, detail::RunBatching::Merged,
                                    std::nullopt, &grounds, true);
            painter.end();
            return image;
        };
        const QImage shown = paint(true);
        most = std::max(most, detail::glyph_pictures_kept());
        EXPECT_LE(detail::glyph_picture_bytes(), detail::GLYPH_PICTURE_BYTES);
        if (k % 40 == 39) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(shown == paint(false));
        }
    }
    // A row's new glyphs are kept past the bound until the next row.
    EXPECT_GT(most, detail::GLYPH_PICTURES / 2);
    EXPECT_LE(most, detail::GLYPH_PICTURES + text.size());
    detail::set_glyph_pictures(true);
    detail::set_row_pictures(pictures_were);
}

// A row's glyphs, asked of Qt once a line and dealt out among its colours, are those Qt gives each colour's
// characters asked apart, to the pixel: a minified line of many colours too wide for one picture, in view
// and scrolled sideways, drawn as glyphs and from its tiles, at 1x and 2x, and rows where a character is
// not one glyph of its own (ligatures, a character from another face, faces changing inside words). A row
// whose characters are each one glyph of its own, in ASCII or past it, asks Qt once for its one line, not
// once a colour.
TEST_F(Text, RowsOfManyColoursShowTheGlyphsQtGivesEachColour) {
    // Paragraphs shaped whole, whose rows ask Qt for their glyphs when first painted (a paragraph laid out
    // from kept words has them from its words).
    detail::set_kept_words(false);
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, true};
    const Color colours[] = {Color::rgb(0xc678dd), Color{0.86f, 0.88f, 0.9f, 0.8f}, Color::rgb(0xd19a66)};
    std::string minified;
    for (int i = 0; minified.size() < 2048; ++i)
        minified +=
            "function f" + std::to_string(i) + "(a,b){return a<b?\"x\"+a:b*" + std::to_string(i) + "}";
    minified.resize(2048);
    std::vector<TextRun> tokens;
    for (std::size_t at = 0, k = 0; at < minified.size(); ++k) {
        const std::size_t len = std::min<std::size_t>(1 + k % 4, minified.size() - at);
        tokens.push_back({.len = len, .font = mono, .color = colours[k % 3]});
        at += len;
    }
    const std::string words = "ﬁne office — Ågy ÉÇ AVAToday wrapped words in two faces, then more; ";
    std::vector<TextRun> mixed;
    for (std::size_t at = 0, k = 0; at < words.size(); ++k) {
        const std::size_t len = std::min<std::size_t>(3 + k % 5, words.size() - at);
        mixed.push_back({.len = len, .font = k % 4 == 3 ? bold : sans, .color = colours[k % 3]});
        at += len;
    }
    const std::string kerned = "AVAToday WAVE Type; Yoyo, VAT 7/11 (LTAY) To Wo Ye";
    std::vector<TextRun> inside;
    for (std::size_t at = 0, k = 0; at < kerned.size(); ++k) {
        const std::size_t len = std::min<std::size_t>(2 + k % 3, kerned.size() - at);
        inside.push_back({.len = len, .font = sans, .color = colours[k % 3]});
        at += len;
    }
    // Letters and signs past ASCII, each one glyph of its own, colours changing inside words.
    const std::string latin = "Grüße aus Köln — “naïve” café, Ærø; œuvre à la carte: ½ × 3 ≈ 1.5 € ‰ §2";
    std::vector<TextRun> past_ascii;
    for (std::size_t at = 0, k = 0; at < latin.size(); ++k) {
        std::size_t len = std::min<std::size_t>(2 + k % 3, latin.size() - at);
        while (at + len < latin.size() && (static_cast<unsigned char>(latin[at + len]) & 0xC0) == 0x80) ++len;
        past_ascii.push_back({.len = len, .font = k % 5 == 4 ? bold : sans, .color = colours[k % 3]});
        at += len;
    }
    // Colours changing between a letter and the marks set on it, of which it has no precomposed form.
    const std::string marked = "aq\xCC\x81 x\xCC\xA3y\xCC\x8C q\xCC\x81\xCC\xA3 ok";
    std::vector<TextRun> on_marks;
    for (std::size_t at = 0, k = 0; at < marked.size(); ++k) {
        std::size_t len = std::min<std::size_t>(1, marked.size() - at);
        while (at + len < marked.size() && (static_cast<unsigned char>(marked[at + len]) & 0xC0) == 0x80)
            ++len;
        on_marks.push_back({.len = len, .font = sans, .color = colours[k % 3]});
        at += len;
    }
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRun> runs;
        std::optional<float> wrap;
        std::vector<float> scrolled;  // how far left the row stands, a frame 1440 wide showing it
        bool one_ask;                 // each character one glyph of its own
    };
    const std::vector<Case> cases = {
        {"a minified line in many colours", minified, tokens, std::nullopt, {0, 6000.375f}, true},
        {"words with ligatures and characters from other faces", words + words, mixed, 260.0f, {0}, false},
        {"colours changing inside kerned words", kerned, inside, std::nullopt, {0}, true},
        {"colours changing inside words of letters past ASCII", latin, past_ascii, std::nullopt, {0}, true},
        {"colours changing between letters and their marks", marked, on_marks, std::nullopt, {0}, false},
    };
    const Color under = Color::rgb(0x282c33);
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    for (const Case& c : cases) {
        for (float left : c.scrolled) {
            for (float ratio : {1.0f, 2.0f}) {
                SCOPED_TRACE(c.name + " scrolled " + std::to_string(left) + " at " + std::to_string(ratio));
                // Paragraphs of their own, whose glyphs are asked for the first time.
                auto paint = [&](bool by_line, bool pictures) {
                    detail::set_glyphs_by_line(by_line);
                    detail::set_row_pictures(pictures);
                    TextSystem texts;
                    const auto lines = texts.shape_text(c.text, 11, c.runs, c.wrap);
                    const int rows = static_cast<int>(lines.at(0).row_count());
                    const QSize size(static_cast<int>(std::ceil(1440 * ratio)),
                                     static_cast<int>(std::ceil((rows * line_height + 8) * ratio)));
                    QImage image(size, QImage::Format_ARGB32_Premultiplied);
                    const std::size_t asked = detail::glyph_runs_asked();
                    // Three times: drawn as glyphs, its pictures made, then drawn from them.
                    for (int round = 0; round < (pictures ? 3 : 1); ++round) {
                        image.fill(QColor::fromRgbF(under.r, under.g, under.b));
                        QPainter painter(&image);
                        painter.setTransform(QTransform::fromScale(ratio, ratio));
                        painter.setRenderHint(QPainter::Antialiasing);
                        painter.setClipRect(QRectF(0, 0, 1440, rows * line_height + 8));
                        detail::paint_paragraph(painter, lines[0], {12.25f - left, 3.5f}, line_height, ratio,
                                                std::nullopt, TextAlign::Left, 0, detail::RunBatching::Merged,
                                                under);
                    }
                    return std::pair{image, detail::glyph_runs_asked() - asked};
                };
                const auto [apart, asked_apart] = paint(false, false);
                const auto [by_line, asked_by_line] = paint(true, false);
                const auto [tiled, asked_tiled] = paint(true, true);
                EXPECT_TRUE(by_line == apart);
                EXPECT_TRUE(tiled == apart);
                if (c.one_ask) {
                    EXPECT_EQ(asked_apart, c.runs.size());
                    EXPECT_EQ(asked_by_line, 1u) << "asked once for the row's line";
                    EXPECT_EQ(asked_tiled, 1u) << "the row's glyphs made once and kept";
                }
            }
        }
    }
    detail::set_glyphs_by_line(true);
    detail::set_row_pictures(pictures_were);
    detail::set_kept_words(true);
}

// Runs in the font most of a paragraph is in, taking it from the paragraph's layout, give the rows, carets
// and pixels of runs each given their font: one run, wrapped and not; a paragraph of one font in many
// colours, long enough for its stretches to be cut; a short first run in another face, whose font the layout
// had before; faces mixed within words, with ligatures, kerning and characters only other faces hold; a
// monospaced run among prose. Each is painted as glyphs and from pictures, at 1x and 2x, and shows every
// colour it was given.
TEST_F(Text, RunsTakingTheLayoutsFontShowAsRunsGivenTheirOwn) {
    const Font sans{std::string(SANS_FAMILY), WEIGHT_REGULAR, false};
    const Font bold{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false};
    const Font italic{std::string(TEXT_SERIF_FAMILY), WEIGHT_REGULAR, true};
    const Font mono{std::string(MONO_FAMILY), WEIGHT_REGULAR, false};
    const std::array<Color, 3> colours = {Color::rgb(0xe06c75), Color::rgb(0x61afef), Color::rgb(0x98c379)};
    auto runs_of = [&](const std::string& text, std::vector<std::size_t> lengths, std::vector<Font> fonts) {
        return runs_in_turn(text, lengths, fonts, colours);
    };
    std::string prose;
    for (int i = 0; i < 40; ++i) prose += "rebase the worktree onto main, then run every check again; ";
    const std::string step = "Step 12: rebase the worktree onto main, then note what the reviewer asked for";
    const std::string mixed =
        "ﬁne office — Ågy AVAToday 漢字 ∑ → ✓ wrapped in two faces, then more; Yoyo WAVE";
    const std::string code = "call run_checks(worktree, main) before the merge, and keep its log";
    const std::vector<RunsCase> cases = {
        {"one font in many colours, its stretches cut", prose, runs_of(prose, {7, 11, 5}, {sans}), 420.0f},
        {"one run", step, runs_of(step, {200}, {sans}), 260.0f},
        {"one run, unwrapped", step, runs_of(step, {200}, {sans}), std::nullopt},
        {"a short head in another face", step, runs_of(step, {8, 200}, {bold, sans}), 260.0f},
        {"a short head in another face, unwrapped", step, runs_of(step, {8, 200}, {bold, sans}),
         std::nullopt},
        {"faces mixed inside words", mixed, runs_of(mixed, {3, 5, 2, 4}, {sans, sans, bold, italic}), 180.0f},
        {"a monospaced run among prose", code, runs_of(code, {5, 26, 200}, {sans, mono, sans}), 200.0f},
    };
    const Color ground = Color::rgb(0xfafafa);
    const float line_height = 18;
    const bool pictures_were = detail::row_pictures();
    for (const RunsCase& c : cases) {
        for (float ratio : {1.0f, 2.0f}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(ratio));
            struct Shown {
                std::vector<std::size_t> breaks;
                std::vector<float> widths;
                std::vector<std::optional<Point>> carets;
                QImage glyphs, pictured;
            };
            auto show = [&](bool from_layout) {
                detail::set_fonts_from_layout(from_layout);
                TextSystem texts;
                const WrappedLine line = texts.shape_text(c.text, 13, c.runs, c.wrap).at(0);
                Shown shown;
                shown.breaks = line.wrap_boundaries();
                for (std::size_t r = 0; r < line.row_count(); ++r) shown.widths.push_back(line.row_width(r));
                for (std::size_t at = 0; at <= c.text.size(); ++at)
                    shown.carets.push_back(line.position_for_index(at, line_height));
                const auto rows = static_cast<float>(line.row_count());
                const QSize size(static_cast<int>(std::ceil((line.width() + 24) * ratio)),
                                 static_cast<int>(std::ceil((rows * line_height + 8) * ratio)));
                auto paint = [&](bool pictures) {
                    detail::set_row_pictures(pictures);
                    QImage image(size, QImage::Format_ARGB32_Premultiplied);
                    // Drawn, pictured, then drawn from the pictures.
                    for (int round = 0; round < (pictures ? 3 : 1); ++round) {
                        image.fill(QColor::fromRgbF(ground.r, ground.g, ground.b));
                        QPainter painter(&image);
                        painter.setTransform(QTransform::fromScale(ratio, ratio));
                        painter.setRenderHint(QPainter::Antialiasing);
                        detail::paint_paragraph(painter, line, {12.25f, 3.5f}, line_height, ratio,
                                                std::nullopt, TextAlign::Left, 0, detail::RunBatching::Merged,
                                                ground);
                    }
                    return image;
                };
                shown.glyphs = paint(false);
                shown.pictured = paint(true);
                return shown;
            };
            const Shown own = show(false);
            const Shown from_layout = show(true);
            EXPECT_EQ(from_layout.breaks, own.breaks);
            EXPECT_EQ(from_layout.widths, own.widths);
            EXPECT_TRUE(from_layout.carets == own.carets);
            EXPECT_TRUE(from_layout.glyphs == own.glyphs);
            EXPECT_TRUE(from_layout.pictured == own.glyphs);
            if (c.wrap) {
                EXPECT_GT(own.breaks.size(), 0u) << "wrapped into rows";
            }
            // Every run's colour shows: a pixel near it.
            std::vector<QRgb> wanted;
            for (const TextRun& run : c.runs) {
                const QRgb want = QColor::fromRgbF(run.color.r, run.color.g, run.color.b).rgb();
                if (std::find(wanted.begin(), wanted.end(), want) == wanted.end()) wanted.push_back(want);
            }
            for (const QRgb want : wanted) {
                int nearest = 255;
                for (int y = 0; y < from_layout.glyphs.height(); ++y) {
                    const auto* line = reinterpret_cast<const QRgb*>(from_layout.glyphs.constScanLine(y));
                    for (int x = 0; x < from_layout.glyphs.width(); ++x) {
                        const QRgb at = line[x];
                        nearest = std::min(nearest, std::max({std::abs(qRed(at) - qRed(want)),
                                                              std::abs(qGreen(at) - qGreen(want)),
                                                              std::abs(qBlue(at) - qBlue(want))}));
                    }
                }
                EXPECT_LE(nearest, 48) << "colour " << std::hex << want << " shows";
            }
        }
    }
    detail::set_fonts_from_layout(true);
    detail::set_row_pictures(pictures_were);
}

// The pictures kept stay within their budget: those drawn least lately go first, never the one just made.
TEST_F(Text, RowPicturesKeepWithinTheirBudget) {
    QImage image(2400, 60, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setTransform(QTransform::fromScale(2, 2));
    std::vector<WrappedLine> kept;
    // Pictures made by painting the row twice: a row is pictured the second time it is drawn.
    auto paint = [&](const WrappedLine& line) {
        const std::size_t made = detail::row_pictures_made();
        detail::paint_paragraph(painter, line, {4, 4}, 22, 2);
        detail::paint_paragraph(painter, line, {4, 4}, 22, 2);
        return detail::row_pictures_made() - made;
    };
    std::string wide(140, 'W');
    for (int i = 0; i < 300; ++i) {
        const std::string text = std::to_string(i) + " " + wide;
        kept.push_back(system.shape_text(text, 14, {}, std::nullopt).at(0));
        ASSERT_EQ(paint(kept.back()), 1u);
        ASSERT_LE(detail::row_picture_bytes(), detail::ROW_PICTURE_BYTES);
    }
    EXPECT_GT(detail::row_picture_bytes(), detail::ROW_PICTURE_BYTES / 2);
    EXPECT_EQ(paint(kept.back()), 0u) << "the last painted is kept";
    EXPECT_EQ(paint(kept.front()), 1u) << "the first painted went past the budget";
}

// Pictures are made in the storage of pictures let go before them. The rows of a paragraph pictured in light
// ink where the same rows had been pictured in dark ink a fraction of a pixel away and let go show as their
// glyphs do, within one step of each channel where edges are blended, each way a row is pictured (told the
// colour under it, over a ground the painter knows, over none), at 1x and 2x: a pixel of a picture left as
// the last one using its storage left it shows the dark ink, and two rows given one storage show each
// other.
TEST_F(Text, RowsPicturedInStorageOthersLetGoShowAsTheirGlyphs) {
    const TwoFaces prose = prose_in_two_faces();
    std::vector<TextRun> dark = prose.runs, light = prose.runs;
    for (TextRun& run : dark) run.color = Color::rgb(0x101418);
    for (std::size_t k = 0; k < light.size(); ++k)
        light[k].color = k % 2 ? Color{0.96f, 0.94f, 0.9f, 0.8f} : Color::rgb(0xf4f6fa);
    const Color ground = Color::rgb(0x6a7079);
    const float line_height = 18;
    enum class Under { Told, Known, Unknown };
    const bool pictures_were = detail::row_pictures();
    auto paint = [&](const WrappedLine& line, Under under, float ratio, float x = 12.375f) {
        const QSize size(
            static_cast<int>(std::ceil((line.width() + 24) * ratio)),
            static_cast<int>(std::ceil((static_cast<float>(line.row_count()) * line_height + 8) * ratio)));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromRgbF(ground.r, ground.g, ground.b));
        detail::Grounds grounds(size.height());
        grounds.filled(QRect(QPoint(0, 0), size), ground);
        QPainter painter(&image);
        painter.setTransform(QTransform::fromScale(ratio, ratio));
        painter.setRenderHint(QPainter::Antialiasing);
        detail::paint_paragraph(painter, line, {x, 3.6f}, line_height, ratio, std::nullopt, TextAlign::Left,
                                0, detail::RunBatching::Merged,
                                under == Under::Told ? std::optional(ground) : std::nullopt,
                                under == Under::Known ? &grounds : nullptr, true);
        painter.end();
        return image;
    };
    for (Under under : {Under::Told, Under::Known, Under::Unknown}) {
        for (float ratio : {1.0f, 2.0f}) {
            SCOPED_TRACE("way " + std::to_string(static_cast<int>(under)) + " at " + std::to_string(ratio));
            TextSystem texts;
            const WrappedLine before = texts.shape_text(prose.text, 11, dark, 240.0f).at(0);
            const WrappedLine after = texts.shape_text(prose.text, 11, light, 240.0f).at(0);
            ASSERT_GT(after.row_count(), 1u);
            detail::set_row_pictures(false);
            const QImage glyphs = paint(after, under, ratio);
            detail::set_row_pictures(true);
            detail::forget_row_sights();
            const std::size_t made = detail::row_pictures_made();
            for (int i = 0; i < 3; ++i) (void)paint(before, under, ratio, 12.7f);
            ASSERT_EQ(detail::row_pictures_made() - made, before.row_count());
            detail::forget_row_pictures();
            const std::size_t reused = detail::row_pictures_in_storage_let_go();
            QImage shown;
            for (int i = 0; i < 3; ++i) shown = paint(after, under, ratio);
            ASSERT_EQ(detail::row_pictures_made() - made, before.row_count() + after.row_count());
            EXPECT_GE(detail::row_pictures_in_storage_let_go() - reused, after.row_count() / 2)
                << "the storage let go serves again";
            const auto [most, differ] = channel_difference(glyphs, shown);
            EXPECT_LE(most, 1) << differ << " pixels differ";
        }
    }
    detail::set_row_pictures(pictures_were);
}

TEST_F(Text, MinContentWidthIsTheWidestPieceBetweenBreaks) {
    auto width_of = [&](std::string_view piece) { return system.shape_line(piece, 13, {}).width(); };
    struct Case {
        const char* text;
        const char* widest;
    };
    const Case cases[] = {
        {"Backlog", "Backlog"},
        {"an extraordinarily long word", "extraordinarily"},
        {"one-two-three go", "three"},  // a hyphen is a place to break
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = system.shape_text(c.text, 13, {}, std::nullopt);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_NEAR(p[0].min_content_width(), std::string_view(c.widest).empty() ? 0 : width_of(c.widest),
                    0.02f);
    }
}

TEST_F(Text, ParagraphsSplitAtLineBreaks) {
    auto paragraphs = system.shape_text("ab\n\ncd\n", 13, {}, std::nullopt);
    ASSERT_EQ(paragraphs.size(), 4u);
    EXPECT_EQ(paragraphs[0].text(), "ab");
    EXPECT_EQ(paragraphs[1].len(), 0u);
    EXPECT_EQ(paragraphs[2].text(), "cd");
    EXPECT_EQ(paragraphs[3].len(), 0u) << "a trailing line break ends with an empty paragraph";
    for (const WrappedLine& p : paragraphs) EXPECT_EQ(p.row_count(), 1u);
    EXPECT_FLOAT_EQ(paragraphs[1].position_for_index(0, 18)->x, 0);
}

TEST_F(Text, RunsAreLaidEndToEnd) {
    TextRun bold{.len = 2, .font = Font{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false}};
    TextRun plain{.len = 1};
    // Runs short of the text stretch their last; runs past it are cut.
    TextRun short_runs[] = {bold};
    TextRun long_runs[] = {bold, plain, plain, plain};
    EXPECT_FLOAT_EQ(system.shape_line("abab", 16, short_runs).width(),
                    system.shape_line("abab", 16, std::vector<TextRun>{{bold.len + 2, bold.font}}).width());
    EXPECT_GT(system.shape_line("ab", 16, long_runs).width(), 0);
}

TEST_F(Text, BadUtf8StillMapsOffsets) {
    ShapedLine line = system.shape_line(
        "a\xFF\xFE"
        "b",
        16, {});
    EXPECT_EQ(line.len(), 4u);
    EXPECT_LT(line.x_for_index(1), line.x_for_index(3));
    EXPECT_EQ(line.closest_index_for_x(line.width() + 1), 4u);
}

TEST_F(Text, TruncationEndsInAnEllipsisAndFits) {
    TextLayoutOptions options{.font_size = 13, .line_height = 18, .wrap_width = 80.0f, .truncate = true};
    auto cut = system.layout("a title much too long for its narrow column", {}, options);
    EXPECT_TRUE(cut->truncated());
    EXPECT_TRUE(cut->text().ends_with(ELLIPSIS));
    EXPECT_FALSE(cut->text().ends_with(" " + std::string(ELLIPSIS))) << "no space before the ellipsis";
    EXPECT_LE(cut->size().width, 80.0f);
    EXPECT_EQ(cut->row_count(), 1u);
    EXPECT_FLOAT_EQ(cut->size().height, 18);

    auto fits = system.layout("short", {}, options);
    EXPECT_FALSE(fits->truncated());
    EXPECT_EQ(fits->text(), "short");

    auto lines = system.layout("two\nlines", {},
                               {.font_size = 13, .line_height = 18, .wrap_width = 500.0f, .truncate = true});
    EXPECT_EQ(lines->row_count(), 1u) << "truncated text is one line";
    EXPECT_EQ(lines->text(), "two lines");

    auto tiny =
        system.layout("wide", {}, {.font_size = 13, .line_height = 18, .wrap_width = 1.0f, .truncate = true});
    EXPECT_EQ(tiny->text(), ELLIPSIS) << "with no room at all only the ellipsis is left";
}

TEST_F(Text, TruncationCutsAtGraphemeBoundaries) {
    const std::string flags = "\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA";  // one flag: two regional indicators
    std::string text;
    for (int i = 0; i < 12; ++i) text += flags;
    auto cut =
        system.layout(text, {}, {.font_size = 16, .line_height = 20, .wrap_width = 60.0f, .truncate = true});
    ASSERT_TRUE(cut->truncated());
    std::size_t kept = cut->text().size() - ELLIPSIS.size();
    EXPECT_EQ(kept % flags.size(), 0u) << "a flag is never split";
}

TEST_F(Text, LineClampKeepsRowsAndCutsTheLast) {
    const std::string text = "the plan has several steps that run over many rows of a narrow column of text";
    TextLayoutOptions options{.font_size = 13, .line_height = 18, .wrap_width = 120.0f, .line_clamp = 2};
    auto clamped = system.layout(text, {}, options);
    EXPECT_TRUE(clamped->truncated());
    EXPECT_EQ(clamped->row_count(), 2u);
    EXPECT_FLOAT_EQ(clamped->size().height, 36);
    EXPECT_TRUE(clamped->text().ends_with(ELLIPSIS));
    EXPECT_LE(clamped->size().width, 120.0f);

    options.line_clamp = 50;
    auto all = system.layout(text, {}, options);
    EXPECT_FALSE(all->truncated());
    EXPECT_EQ(all->text(), text);

    // Rows hidden in a later paragraph still show the ellipsis.
    options.line_clamp = 1;
    auto first = system.layout("short\nhidden below", {}, options);
    EXPECT_EQ(first->row_count(), 1u);
    EXPECT_EQ(first->text(), "short" + std::string(ELLIPSIS));
}

TEST_F(Text, LayoutsAnswerOverAllParagraphs) {
    auto layout = system.layout("ab\ncd", {}, {.font_size = 13, .line_height = 20});
    ASSERT_EQ(layout->row_count(), 2u);
    EXPECT_EQ(layout->position_for_index(3)->y, 20);
    EXPECT_EQ(layout->position_for_index(3)->x, 0);
    EXPECT_EQ(layout->closest_index_for_position({0, 30}), 3u);
    EXPECT_EQ(layout->closest_index_for_position({100, 100}), 5u);
    EXPECT_EQ(layout->index_for_position({1, 25}), 3u);
    EXPECT_FALSE(layout->index_for_position({1, 45}).has_value());
}

TEST_F(Text, LayoutsStayCachedForFramesThatDoNotAskForThem) {
    TextLayoutOptions options{.font_size = 13, .line_height = 18, .wrap_width = 200.0f};
    auto first = system.layout("cached text", {}, options);
    EXPECT_EQ(system.layout("cached text", {}, options), first);
    EXPECT_NE(system.layout("cached text", {}, {.font_size = 14, .line_height = 18, .wrap_width = 200.0f}),
              first);
    TextRun red{.len = 11, .color = Color::rgb(0xd07277)};
    EXPECT_NE(system.layout("cached text", std::span(&red, 1), options), first) << "runs are part of the key";
    const ShapedLine line = system.shape_line("a line of its own", 13, {});

    // A row scrolled out of view and back some frames later.
    for (int frame = 0; frame < 30; ++frame) system.finish_frame();
    EXPECT_EQ(system.layout("cached text", {}, options), first) << "unused for 30 frames: still kept";
    EXPECT_EQ(&system.shape_line("a line of its own", 13, {}).paragraph(), &line.paragraph());
    // A text that changed is another text, never the one it was.
    auto changed = system.layout("cached text!", {}, options);
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed->text(), "cached text!");

    system.clear_cache();
    EXPECT_EQ(system.cached(), 0u);
    EXPECT_NE(system.layout("cached text", {}, options), first) << "cleared: shaped again";
}

// Asked again, a text is found as it was kept, however it was made: wrapped, cut, clamped, or sharing the
// layout it has unwrapped because it fits its room; the cache holds no second copy of it.
TEST_F(Text, ATextAskedForAgainIsFoundAsItWasKept) {
    struct Case {
        const char* name;
        const char* text;
        TextLayoutOptions options;
    };
    const Case cases[] = {
        {"unwrapped", "a line of the log", {.font_size = 13, .line_height = 18}},
        {"fits its room", "a line of the log", {.font_size = 13, .line_height = 18, .wrap_width = 400.0f}},
        {"wraps", "a line of the log, longer than its room", {.font_size = 13, .wrap_width = 60.0f}},
        {"cut",
         "a line of the log, longer than its room",
         {.font_size = 13, .wrap_width = 60.0f, .truncate = true}},
        {"clamped",
         "a line of the log, longer than its room",
         {.font_size = 13, .wrap_width = 60.0f, .line_clamp = 2}},
        {"two paragraphs", "a line\nof the log", {.font_size = 13, .wrap_width = 400.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system.clear_cache();
        // The unwrapped layout first, as a text's widest measure asks for it before its room's.
        TextLayoutOptions unwrapped = c.options;
        unwrapped.wrap_width.reset();
        system.layout(c.text, {}, unwrapped);
        const auto first = system.layout(c.text, {}, c.options);
        const std::size_t kept = system.cached();
        system.finish_frame();
        EXPECT_EQ(system.layout(c.text, {}, c.options), first);
        EXPECT_EQ(system.cached(), kept);
    }
}

// A caller that works out a text's hash once and hands it to each ask finds what an ask without it kept,
// and the other way round, whatever runs it gives: they are hashed as the system lays them end to end.
TEST_F(Text, AHashHandedInFindsWhatAnAskWithoutOneKept) {
    const TextRun bold{.len = 2, .font = Font{std::string(SANS_FAMILY), WEIGHT_SEMIBOLD, false}};
    const TextRun plain{.len = 40};
    struct Case {
        const char* name;
        std::string text;
        std::vector<TextRun> runs;
    };
    const Case cases[] = {
        {"no runs", "a line of the log, longer than its room", {}},
        {"a run short of the text", "a line of the log, longer than its room", {bold}},
        {"runs past its end", "a line of the log", {bold, plain, plain}},
        {"runs end to end", "a line", {bold, TextRun{.len = 4}}},
        {"empty", "", {}},
        {"two paragraphs", "a line\nof the log, longer than its room", {bold}},
    };
    const TextLayoutOptions options{.font_size = 13, .wrap_width = 60.0f};
    for (const Case& c : cases) {
        for (const bool hashed_first : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hashed_first ? ", hashed first" : ", hashed after"));
            system.clear_cache();
            const std::size_t hash = TextSystem::hash_of(c.text, c.runs);
            auto ask = [&](bool hashed) {
                const std::optional<std::size_t> given = hashed ? std::optional(hash) : std::nullopt;
                auto layout = system.layout(c.text, c.runs, options, given);
                std::vector<const void*> paragraphs;
                for (const WrappedLine& p : system.shape_text(c.text, 13, c.runs, 0.0f, given))
                    paragraphs.push_back(&p.paragraph());
                return std::pair{layout, paragraphs};
            };
            const auto first = ask(hashed_first);
            const std::size_t kept = system.cached();
            EXPECT_EQ(ask(!hashed_first), first);
            EXPECT_EQ(system.cached(), kept);
        }
    }
}

// Far more texts than the cache keeps pass through it, as in a long transcript scrolled from end to end:
// what the last two frames asked for stays, whatever it costs; the rest is let go, least recently asked
// for first, down to the budget's 16,384 paragraphs and as many layouts.
TEST_F(Text, TheCacheKeepsWithinItsBoundAndLetsTheLeastRecentlyUsedGoFirst) {
    constexpr std::size_t KEPT = 2 * 16 * 1024;
    const TextLayoutOptions options{.font_size = 13, .line_height = 18};
    auto text = [](int i) { return "entry " + std::to_string(i); };
    const auto oldest = system.layout(text(0), {}, options);
    const auto read_often = system.layout("read every frame", {}, options);
    constexpr int FRAMES = 40, PER_FRAME = 500;
    std::shared_ptr<const TextLayout> last_frame;
    for (int frame = 0; frame < FRAMES; ++frame) {
        system.finish_frame();
        EXPECT_EQ(system.layout("read every frame", {}, options), read_often) << frame;
        for (int i = 1; i <= PER_FRAME; ++i) {
            last_frame = system.layout(text(frame * PER_FRAME + i), {}, options);
            if (frame == FRAMES - 1) continue;
            // A layout and its paragraph for each text this frame asked for, and the one read every frame.
            EXPECT_LE(system.cached(), KEPT + 2 * PER_FRAME + 2) << frame;
        }
    }
    system.finish_frame();
    EXPECT_LE(system.cached(), KEPT);
    EXPECT_GT(system.cached(), KEPT / 2) << "within the budget, texts are kept";
    EXPECT_NE(system.layout(text(0), {}, options), oldest) << "the least recently used is let go";
    EXPECT_EQ(system.layout(text(0), {}, options)->text(), text(0));
    EXPECT_EQ(system.layout(text(FRAMES * PER_FRAME), {}, options), last_frame);
    EXPECT_EQ(system.layout("read every frame", {}, options), read_often);

    // A frame that asks for more than the budget keeps all it asked for until two frames have passed.
    constexpr int MANY = 17000;
    for (int i = 0; i < MANY; ++i) system.layout(text(-i - 1), {}, options);
    system.finish_frame();
    EXPECT_GE(system.cached(), 2u * MANY);
    system.finish_frame();
    EXPECT_GE(system.cached(), 2u * MANY);
    system.finish_frame();
    EXPECT_LE(system.cached(), KEPT);
}

// The cache keeps what it laid out under the text it was asked with, not under the caller's buffer: a caller
// that writes another text over its buffer, or lets the buffer go, misleads no later lookup. Laid out as
// asked, cut to one line, clamped, in paragraphs, or sharing its unwrapped layout in a room it fits.
TEST_F(Text, TheCacheKeepsTheTextItWasAskedWithWhateverTheCallerDoesWithItsOwn) {
    const std::string line = "GET /assets/app.js 200 1.2ms";
    struct Case {
        std::string text;
        TextLayoutOptions options;
        bool in_fitting_room;  // asked first unwrapped, then in a room the text fits
    };
    const TextLayoutOptions plain{.font_size = 13, .line_height = 18};
    TextLayoutOptions cut = plain;
    cut.truncate = true;
    cut.wrap_width = 60;
    TextLayoutOptions clamped = plain;
    clamped.wrap_width = 60;
    clamped.line_clamp = 1;
    const Case cases[] = {
        {line, plain, false},
        {line + "\n" + line, plain, false},
        {line + "\nsecond", cut, false},
        {line + " and more words to wrap", clamped, false},
        {line, plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextSystem texts;
        std::string buffer = c.text;
        TextLayoutOptions options = c.options;
        if (c.in_fitting_room) {
            const auto unwrapped = texts.layout(buffer, {}, options);
            options.wrap_width = unwrapped->size().width + 10;
        }
        const auto first = texts.layout(buffer, {}, options);
        // Another text of the same length over the caller's buffer: laid out anew, not taken for the first.
        std::string other = c.text;
        other.front() = 'X';
        std::copy(other.begin(), other.end(), buffer.begin());
        const auto second = texts.layout(buffer, {}, options);
        EXPECT_NE(second, first);
        EXPECT_EQ(second->text().substr(0, 1), "X");
        // The buffer let go, the first text asked for again in the same frame, and in the next.
        buffer.clear();
        buffer.shrink_to_fit();
        std::string again = c.text;
        EXPECT_EQ(texts.layout(again, {}, options), first);
        texts.finish_frame();
        EXPECT_EQ(texts.layout(again, {}, options), first);
        EXPECT_EQ(texts.layout(other, {}, options), second);
        // What it holds is what a system that never saw the buffer lays out.
        TextSystem fresh;
        const auto expected = fresh.layout(c.text, {}, options);
        EXPECT_EQ(first->text(), expected->text());
        EXPECT_EQ(first->row_count(), expected->row_count());
        EXPECT_EQ(first->size(), expected->size());
        // Each paragraph's lookup is misled no more than the layouts': a line shaped from the caller's
        // buffer is found again by its own text.
        std::string words = "words " + c.text.substr(0, 8);
        const auto shaped = texts.shape_line(words, 13, {});
        const std::string kept = words;
        words.assign(words.size(), 'Z');
        EXPECT_NE(texts.shape_line(words, 13, {}).text(), kept);
        EXPECT_EQ(texts.shape_line(kept, 13, {}).text(), kept);
        EXPECT_EQ(&texts.shape_line(kept, 13, {}).paragraph(), &shaped.paragraph());
    }
}

// A layout asked for at a room its text fits is the layout the text has unwrapped, as long as that one is
// still kept; text that needs the room, or is cut or clamped in it, is laid out for it.
TEST_F(Text, TextThatFitsItsRoomSharesItsUnwrappedLayout) {
    const std::string line = "GET /assets/app.js 200 1.2ms";
    const std::string two = line + "\n" + line + " and a second paragraph that is longer";
    struct Case {
        std::string text;
        float room_past_width;  // the room, from the widest paragraph's one-line width
        bool truncate;
        std::optional<int> clamp;
        bool shared;
    };
    const Case cases[] = {
        {line, 0, false, std::nullopt, true},
        {line, 40, false, std::nullopt, true},
        {line, -8, false, std::nullopt, false},  // it wraps
        {two, 0, false, std::nullopt, true},
        {two, -8, false, std::nullopt, false},  // its second paragraph wraps, its first would not
        {line, 0, true, std::nullopt, false},
        {line, 0, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << " at " << c.room_past_width);
        TextSystem texts;
        TextLayoutOptions options{
            .font_size = 13, .line_height = 18, .truncate = c.truncate, .line_clamp = c.clamp};
        auto unwrapped = texts.layout(c.text, {}, options);
        options.wrap_width = unwrapped->size().width + c.room_past_width;
        auto in_room = texts.layout(c.text, {}, options);
        EXPECT_EQ(in_room == unwrapped, c.shared);
        // Shared or not, it is what a system that never saw the text unwrapped lays out.
        TextSystem fresh;
        auto alone = fresh.layout(c.text, {}, options);
        EXPECT_EQ(in_room->text(), alone->text());
        EXPECT_EQ(in_room->row_count(), alone->row_count());
        EXPECT_EQ(in_room->size(), alone->size());
        for (std::size_t i = 0; i <= c.text.size(); ++i)
            EXPECT_EQ(in_room->position_for_index(i), alone->position_for_index(i)) << i;
    }
}

// A picture is cut to its ink: every pixel whose bits under the mask differ from the blank one, found within
// the top left width × height of an image that may be wider, of lines of any width, a pixel of ink anywhere
// on them, alone or with another.
TEST_F(Text, TheInkOfAPictureIsFoundWhereverItLies) {
    struct Case {
        const char* name;
        QRgb blank;
        QRgb mask;
        QRgb ink;
        QRgb outside_mask;  // differs from the blank only in bits the mask leaves out
    };
    const std::array<Case, 2> cases{{
        {"over transparency, alpha alone", 0, 0xff000000u, 0x80402010u, 0x00ffffffu},
        {"over a ground, every bit", 0xfff0f0f0u, 0xffffffffu, 0xfff0f0f1u, 0xfff0f0f0u},
    }};
    const int height = 4;
    auto brute = [](const QImage& image, int width, QRgb blank, QRgb mask) {
        std::optional<QRect> found;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (((image.pixel(x, y) ^ blank) & mask) == 0) continue;
                found = found ? found->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
            }
        }
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int width : {1, 7, 8, 9, 16, 23, 41}) {
            SCOPED_TRACE(width);
            // Wider than what is asked of it: the pixels past `width` hold ink that must not count.
            QImage image(width + 5, height, QImage::Format_ARGB32_Premultiplied);
            auto blank_image = [&] {
                image.fill(c.blank);
                for (int y = 0; y < height; ++y) {
                    for (int x = width; x < image.width(); ++x) image.setPixel(x, y, c.ink);
                }
                image.setPixel(width / 2, height / 2, c.outside_mask);
            };
            blank_image();
            EXPECT_EQ(detail::ink_extent(image, width, height, c.blank, c.mask), std::nullopt);
            for (int a = 0; a < width * height; ++a) {
                for (const int b : {a, width * height - 1 - a, (a * 7 + 3) % (width * height)}) {
                    blank_image();
                    image.setPixel(a % width, a / width, c.ink);
                    image.setPixel(b % width, b / width, c.ink);
                    ASSERT_EQ(detail::ink_extent(image, width, height, c.blank, c.mask),
                              brute(image, width, c.blank, c.mask))
                        << "ink at " << a << " and " << b;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tolvane_board::ui
