// Offsets in text: UTF-8 and UTF-16, grapheme boundaries.
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "lasting.hpp"
#include "ui/text_paragraph.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

using namespace detail;

// ---- UTF-8 and UTF-16 ----

namespace {

// Decodes UTF-8 with one replacement character per byte that does not start a valid sequence, reporting
// each character's byte length and UTF-16 length to `visit`.
template <typename Visit>
void decode_utf8(std::string_view text, Visit&& visit) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        char32_t code = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
        if (c < 0x80) {
            code = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            code = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
            char32_t v = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                code = v;
                len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            char32_t v =
                ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                code = v;
                len = 4;
            }
        }
        visit(i, len, code);
        i += len;
    }
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

namespace detail {

QString decode(std::string_view text, OffsetMap& map) {
    map.bytes = text.size();
    if (is_ascii(text)) {
        map.identity = true;
        map.units = text.size();
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    map.identity = false;
    map.unit_of_byte.assign(text.size() + 1, 0);
    map.byte_of_unit.clear();
    map.byte_of_unit.reserve(text.size() + 1);
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    decode_utf8(text, [&](std::size_t at, std::size_t len, char32_t code) {
        auto unit = static_cast<std::uint32_t>(out.size());
        std::uint32_t units = code >= 0x10000 ? 2 : 1;
        map.unit_of_byte[at] = unit;
        for (std::size_t k = 1; k < len; ++k) map.unit_of_byte[at + k] = unit + units;
        map.byte_of_unit.push_back(static_cast<std::uint32_t>(at));
        if (units == 2) map.byte_of_unit.push_back(static_cast<std::uint32_t>(at + len));
        if (code >= 0x10000) {
            out.append(QChar(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10))));
            out.append(QChar(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))));
        } else {
            out.append(QChar(static_cast<char16_t>(code)));
        }
    });
    map.units = static_cast<std::size_t>(out.size());
    map.unit_of_byte[text.size()] = static_cast<std::uint32_t>(map.units);
    map.byte_of_unit.push_back(static_cast<std::uint32_t>(text.size()));
    return out;
}

}  // namespace detail

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    decode_utf8(text, [&](std::size_t, std::size_t, char32_t code) { units += code >= 0x10000 ? 2 : 1; });
    return units;
}

std::size_t utf8_to_utf16(std::string_view text, std::size_t byte_offset) {
    std::size_t units = 0;
    std::optional<std::size_t> found;
    decode_utf8(text, [&](std::size_t at, std::size_t len, char32_t code) {
        if (found) return;
        if (byte_offset <= at) {
            found = units;
            return;
        }
        units += code >= 0x10000 ? 2 : 1;
        if (byte_offset < at + len) found = units;
    });
    return found.value_or(units);
}

std::size_t utf16_to_utf8(std::string_view text, std::size_t utf16_offset) {
    std::size_t units = 0;
    std::optional<std::size_t> found;
    decode_utf8(text, [&](std::size_t at, std::size_t len, char32_t code) {
        if (found) return;
        if (utf16_offset <= units) {
            found = at;
            return;
        }
        units += code >= 0x10000 ? 2 : 1;
        if (utf16_offset < units) found = at + len;
    });
    return found.value_or(text.size());
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    OffsetMap map;
    QString q = decode(text, map);
    std::vector<std::size_t> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        out.push_back(map.to_utf8(static_cast<std::size_t>(at)));
        if (static_cast<std::size_t>(at) >= map.units) break;
    }
    if (out.empty() || out.back() != text.size()) out.push_back(text.size());
    return out;
}

TextRun TextRun::from_style(const TextStyle& style, std::size_t len) {
    return TextRun{len,
                   Font{style.font_family, style.font_weight, style.italic},
                   style.color,
                   style.background,
                   style.underline,
                   style.strikethrough};
}

}  // namespace tolvane_board::ui
