/*
 * Checks that each font in board_fonts() can be found in Qt's font database by family and style,
 * and that a request by weight and slant resolves to that face. The tests that load fonts call
 * gui_app() first, since Qt's font database needs a GUI application.
 */
#include "ui/fonts.hpp"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

#include "gui_app.hpp"

namespace tolvane_board::ui {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TEST(Fonts, EveryFaceRegistersUnderItsFamilyAndStyle) {
    testing::gui_app();
    ASSERT_TRUE(load_fonts().has_value());
    ASSERT_TRUE(load_fonts().has_value()) << "a second call is harmless";
    for (const BoardFont& font : board_fonts()) {
        SCOPED_TRACE(std::string(font.file));
        EXPECT_TRUE(QFontDatabase::families().contains(qt(font.family)));
        EXPECT_TRUE(QFontDatabase::styles(qt(font.family)).contains(qt(font.style)));
    }
}

TEST(Fonts, WeightAndSlantPickTheirOwnFile) {
    testing::gui_app();
    ASSERT_TRUE(load_fonts().has_value());
    for (const BoardFont& font : board_fonts()) {
        SCOPED_TRACE(std::string(font.file));
        QFont wanted(qt(font.family));
        wanted.setPixelSize(20);
        wanted.setWeight(static_cast<QFont::Weight>(font.weight));
        wanted.setItalic(font.italic);
        // QFont only holds the request, while QRawFont holds the physical font Qt matched to it,
        // so a substituted face shows up in the names and weight below.
        QRawFont raw = QRawFont::fromFont(wanted);
        EXPECT_EQ(raw.familyName(), qt(font.family));
        EXPECT_EQ(raw.styleName(), qt(font.style));
        EXPECT_EQ(raw.weight(), font.weight);
    }
}

// A Missing error leaves the third field empty, as its text names just the file; WrongFamily also
// quotes the family found there.
TEST(Fonts, ErrorsNameTheFile) {
    EXPECT_EQ((FontError{FontError::Kind::Missing, "IBMPlexSans-Medium.ttf", {}}.text()),
              "the font IBMPlexSans-Medium.ttf is missing from the program");
    EXPECT_EQ(
        (FontError{FontError::Kind::WrongFamily, "IBMPlexSans-Medium.ttf", "IBM Plex Sans Medm"}.text()),
        "the font IBMPlexSans-Medium.ttf declares the family \"IBM Plex Sans Medm\"");
}

}  // namespace
}  // namespace tolvane_board::ui
