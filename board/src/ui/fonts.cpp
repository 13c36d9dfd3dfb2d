#include "ui/fonts.hpp"

#include <QFile>
#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <array>

namespace tolvane_board::ui {

namespace {

constexpr std::array<BoardFont, 12> kFonts{{
    {"IBMPlexSans-Regular.ttf", kSansFamily, "Regular", 400, false},
    {"IBMPlexSans-Medium.ttf", kSansFamily, "Medium", 500, false},
    {"IBMPlexSans-SemiBold.ttf", kSansFamily, "SemiBold", 600, false},
    {"IBMPlexMono-Regular.ttf", kMonoFamily, "Regular", 400, false},
    {"IBMPlexMono-Medium.ttf", kMonoFamily, "Medium", 500, false},
    {"NewsreaderText-Regular.ttf", kTextSerifFamily, "Regular", 400, false},
    {"NewsreaderText-Italic.ttf", kTextSerifFamily, "Italic", 400, true},
    {"NewsreaderText-Medium.ttf", kTextSerifFamily, "Medium", 500, false},
    {"NewsreaderDisplay-Medium.ttf", kDisplaySerifFamily, "Medium", 500, false},
    {"NewsreaderSmall-Regular.ttf", kSmallSerifFamily, "Regular", 400, false},
    {"NewsreaderSmall-Italic.ttf", kSmallSerifFamily, "Italic", 400, true},
    {"TolvaneIcons-Regular.ttf", kIconFamily, "Regular", 400, false},
}};

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool loaded = false;

}  // namespace

std::span<const BoardFont> board_fonts() {
    return kFonts;
}

std::string FontError::text() const {
    switch (kind) {
        case Kind::Missing:
            return "the font " + file + " is missing from the program";
        case Kind::Refused:
            return "the font " + file + " could not be registered";
        case Kind::WrongFamily:
            return "the font " + file + " declares the family \"" + family + "\"";
    }
    return "the font " + file + " could not be registered";
}

std::expected<void, FontError> load_fonts() {
    if (loaded) return {};
    for (const BoardFont& font : kFonts) {
        std::string file(font.file);
        QFile resource(":/fonts/" + qt(font.file));
        if (!resource.open(QIODevice::ReadOnly))
            return std::unexpected(FontError{FontError::Kind::Missing, file, {}});
        int id = QFontDatabase::addApplicationFontFromData(resource.readAll());
        if (id < 0) return std::unexpected(FontError{FontError::Kind::Refused, file, {}});
        QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.contains(qt(font.family))) {
            std::string declared = families.isEmpty() ? std::string() : families.front().toStdString();
            return std::unexpected(FontError{FontError::Kind::WrongFamily, file, declared});
        }
    }
    loaded = true;
    return {};
}

}  // namespace tolvane_board::ui
