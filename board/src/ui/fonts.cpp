/*
 * Registers the compiled-in fonts with Qt and turns family names into handles that compare by
 * address. A name is looked up first among the board's own constant entries, then under a lock in
 * a growing table, so equal names always yield the same pointer. load_fonts goes through the font
 * list in order, stops at the first failure, and on success discards words laid out earlier.
 */
#include "ui/fonts.hpp"

#include <QFile>
#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <mutex>
#include <ostream>
#include <unordered_map>

#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

namespace {

// The family given here must be among those the file declares, or load_fonts fails. Style, weight
// and italic are not checked against the file.
constexpr std::array<BoardFont, 12> FONTS{{
    {"IBMPlexSans-Regular.ttf", SANS_FAMILY, "Regular", 400, false},
    {"IBMPlexSans-Medium.ttf", SANS_FAMILY, "Medium", 500, false},
    {"IBMPlexSans-SemiBold.ttf", SANS_FAMILY, "SemiBold", 600, false},
    {"IBMPlexMono-Regular.ttf", MONO_FAMILY, "Regular", 400, false},
    {"IBMPlexMono-Medium.ttf", MONO_FAMILY, "Medium", 500, false},
    {"NewsreaderText-Regular.ttf", TEXT_SERIF_FAMILY, "Regular", 400, false},
    {"NewsreaderText-Italic.ttf", TEXT_SERIF_FAMILY, "Italic", 400, true},
    {"NewsreaderText-Medium.ttf", TEXT_SERIF_FAMILY, "Medium", 500, false},
    {"NewsreaderDisplay-Medium.ttf", DISPLAY_SERIF_FAMILY, "Medium", 500, false},
    {"NewsreaderSmall-Regular.ttf", SMALL_SERIF_FAMILY, "Regular", 400, false},
    {"NewsreaderSmall-Italic.ttf", SMALL_SERIF_FAMILY, "Italic", 400, true},
    {"TolvaneIcons-Regular.ttf", ICON_FAMILY, "Regular", 400, false},
}};

// The length is passed because a string_view need not end in a null character.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool loaded = false;

// The families the board itself uses, found without taking the table's lock.
constexpr detail::FamilyName MONO_NAME{MONO_FAMILY}, TEXT_SERIF_NAME{TEXT_SERIF_FAMILY},
    DISPLAY_SERIF_NAME{DISPLAY_SERIF_FAMILY}, SMALL_SERIF_NAME{SMALL_SERIF_FAMILY}, ICON_NAME{ICON_FAMILY};
// The sans entry must be the very object a default-constructed FontFamily points to, or the
// default and one made from the same name would compare unequal.
constexpr std::array<const detail::FamilyName*, 6> KNOWN_FAMILIES{
    &detail::SANS_NAME, &MONO_NAME, &TEXT_SERIF_NAME, &DISPLAY_SERIF_NAME, &SMALL_SERIF_NAME, &ICON_NAME};

// Every other family named, never freed: a handle stays good for the life of the program.
struct FamilyTable {
    std::mutex mutex;
    // Deques, because appending to one does not move its elements. The entries and the map's keys
    // are views into these strings, and handles point at the entries; a vector that grew would
    // leave them dangling.
    std::deque<std::string> names;
    std::deque<detail::FamilyName> entries;
    std::unordered_map<std::string_view, const detail::FamilyName*> by_name;
};

// The table is allocated once and left in place, so handles used by destructors at program exit
// still work. Initialising the local static is itself thread-safe.
FamilyTable& family_table() {
    static FamilyTable* table = new FamilyTable;
    return *table;
}

}  // namespace

FontFamily::FontFamily(std::string_view name) {
    for (const detail::FamilyName* known : KNOWN_FAMILIES) {
        if (known->name == name) {
            entry_ = known;
            return;
        }
    }
    FamilyTable& table = family_table();
    std::lock_guard lock(table.mutex);
    if (auto found = table.by_name.find(name); found != table.by_name.end()) {
        entry_ = found->second;
        return;
    }
    // The name is copied before anything views it, since the caller's text may be a temporary. The
    // entry and the map key both refer to this copy.
    const std::string& kept = table.names.emplace_back(name);
    entry_ = &table.entries.emplace_back(detail::FamilyName{kept});
    table.by_name.emplace(entry_->name, entry_);
}

std::ostream& operator<<(std::ostream& out, FontFamily family) {
    return out << family.name();
}

std::span<const BoardFont> board_fonts() {
    return FONTS;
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
    // Reached only if kind holds a value outside the enumeration.
    return "the font " + file + " could not be registered";
}

std::expected<void, FontError> load_fonts() {
    if (loaded) return {};
    for (const BoardFont& font : FONTS) {
        std::string file(font.file);
        QFile resource(":/fonts/" + qt(font.file));
        if (!resource.open(QIODevice::ReadOnly))
            return std::unexpected(FontError{FontError::Kind::Missing, file, {}});
        int id = QFontDatabase::addApplicationFontFromData(resource.readAll());
        // Qt reports a font it cannot use with the id -1.
        if (id < 0) return std::unexpected(FontError{FontError::Kind::Refused, file, {}});
        QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.contains(qt(font.family))) {
            // A file may declare several families; the error names the first, or an empty one if
            // there are none.
            std::string declared = families.isEmpty() ? std::string() : families.front().toStdString();
            return std::unexpected(FontError{FontError::Kind::WrongFamily, file, declared});
        }
    }
    // Set only after the whole list has succeeded, so a call after a failure starts again from the
    // first font.
    loaded = true;
    // A word kept before the board's faces were there was laid out in whichever face stood in for them.
    detail::forget_kept_words();
    return {};
}

}  // namespace tolvane_board::ui
