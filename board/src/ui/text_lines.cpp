// Laid-out lines and layouts: their sizes, rows and where an offset or a point falls.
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

// ---- WrappedLine and ShapedLine ----

std::size_t WrappedLine::len() const {
    // Counted in UTF-8 bytes, the unit of the offsets that the methods below take and return.
    return paragraph_->text.size();
}
std::string_view WrappedLine::text() const {
    return paragraph_->text;
}
float WrappedLine::font_size() const {
    return paragraph_->font_size;
}
std::size_t WrappedLine::row_count() const {
    return paragraph_->rows.size();
}
float WrappedLine::width() const {
    return paragraph_->width;
}
float WrappedLine::min_content_width() const {
    const detail::Paragraph& p = *paragraph_;
    // The first call fills this in the paragraph itself, although the method is const; later calls
    // return the kept value without shaping again.
    if (!p.min_content) {
        // Cut into pieces once, as the narrowest room would.
        if (p.mono)
            p.min_content = mono_min_content(p);
        else
            p.min_content = p.text.empty()
                                ? 0
                                : shape_paragraph(p.text, p.font_size, p.runs, 0.0f, p.measure)->min_content;
    }
    return p.min_content.value_or(0);
}
float WrappedLine::row_width(std::size_t row) const {
    // A row past the last one has width 0 rather than being an error.
    return row < paragraph_->rows.size() ? paragraph_->rows[row].width : 0;
}
float WrappedLine::ascent() const {
    return paragraph_->ascent;
}
float WrappedLine::descent() const {
    return paragraph_->descent;
}

std::vector<std::size_t> WrappedLine::wrap_boundaries() const {
    std::vector<std::size_t> out;
    // Row 0 starts the text and is no wrap, so three rows give two offsets and a single row gives
    // none.
    for (std::size_t r = 1; r < paragraph_->rows.size(); ++r) {
        out.push_back(paragraph_->map.to_utf8(static_cast<std::size_t>(paragraph_->rows[r].start16)));
    }
    return out;
}

std::optional<Point> WrappedLine::position_for_index(std::size_t offset, float line_height) const {
    const detail::Paragraph& p = *paragraph_;
    // An offset equal to the size is let through: it is the place after the last character.
    if (offset > p.text.size()) return std::nullopt;
    // Rows and Qt's layout count UTF-16 units, so a two-byte character such as "é" moves the
    // offset by 2 but the unit by 1.
    int unit = static_cast<int>(p.map.to_utf16(offset));
    std::size_t row = p.row_of_unit(unit);
    if (!p.shaped()) return Point{0, 0};
    float x = p.x_in_row(row, unit);
    return Point{x, static_cast<float>(row) * line_height};
}

std::size_t WrappedLine::closest_index_for_position(Point point, float line_height) const {
    const detail::Paragraph& p = *paragraph_;
    if (!p.shaped()) return 0;
    std::size_t rows = p.rows.size();
    std::size_t row = 0;
    // A point above the text, or a line height that can't be divided by, stays on row 0. Below the
    // text the last row is taken: with three rows of height 20, y 65 gives 3, held to 2.
    if (point.y > 0 && line_height > 0) {
        row = std::min(rows - 1, static_cast<std::size_t>(std::floor(point.y / line_height)));
    }
    int unit = p.unit_in_row(row, point.x, QTextLine::CursorBetweenCharacters);
    // The last row is left out, as its end is the end of the text and a valid answer. Stepping
    // back by a cursor position rather than by one unit keeps a surrogate pair whole: from a row
    // end of 10 it goes to 8 where the row ends in such a pair.
    if (row + 1 < rows && static_cast<std::size_t>(unit) >= p.row_end16(row)) {
        // The end of a wrapped row is the next row's start; stay on this row.
        unit = p.laid().layout->previousCursorPosition(static_cast<int>(p.row_end16(row)));
    }
    return p.map.to_utf8(static_cast<std::size_t>(std::max(0, unit)));
}

std::optional<std::size_t> WrappedLine::index_for_position(Point point, float line_height) const {
    const detail::Paragraph& p = *paragraph_;
    if (!p.shaped() || point.y < 0 || line_height <= 0) return std::nullopt;
    auto row = static_cast<std::size_t>(std::floor(point.y / line_height));
    if (row >= p.rows.size() || point.x < 0 || point.x >= p.rows[row].width) return std::nullopt;
    // Finds the character under the point, so its right half still gives its own start, where the
    // closest index would give the next one.
    int unit = p.unit_in_row(row, point.x, QTextLine::CursorOnCharacter);
    return p.map.to_utf8(static_cast<std::size_t>(std::max(0, unit)));
}

float ShapedLine::x_for_index(std::size_t offset) const {
    // Also keeps the dereference below valid, since a position is none only for offsets past the
    // end.
    if (offset >= len()) return row_width(0);
    return position_for_index(offset, 1)->x;
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
    return closest_index_for_position({x, 0}, 1);
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const {
    if (x >= width()) return std::nullopt;
    // Left of the line counts as its first character, though index_for_position gives none there.
    if (x < 0) return 0;
    return index_for_position({x, 0}, 1);
}

// ---- Layouts ----

std::optional<Point> TextLayout::position_for_index(std::size_t offset) const {
    if (offset > text_.size()) return std::nullopt;
    float top = 0;
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
        std::size_t end = starts_[i] + paragraphs_[i].len();
        // A paragraph's end belongs to it, not to the next: with starts 0 and 6 and a first length
        // of 5, offset 5 is on the first and 6 on the second.
        if (offset <= end || i + 1 == paragraphs_.size()) {
            auto at =
                paragraphs_[i].position_for_index(std::min(offset, end) - starts_[i], options_.line_height);
            if (!at) return std::nullopt;
            return Point{at->x, at->y + top};
        }
        top += static_cast<float>(shown_rows_[i]) * options_.line_height;
    }
    return std::nullopt;
}

std::size_t TextLayout::closest_index_for_position(Point point) const {
    float top = 0;
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
        float height = static_cast<float>(shown_rows_[i]) * options_.line_height;
        if (point.y < top + height || i + 1 == paragraphs_.size()) {
            // Holds y to the middle of the last shown row, so a point below never reaches a row
            // that isn't shown: two shown rows of height 20 hold y to 30, which is row 1.
            Point local{point.x, std::min(point.y - top, height - options_.line_height / 2)};
            return starts_[i] + paragraphs_[i].closest_index_for_position(local, options_.line_height);
        }
        top += height;
    }
    return 0;
}

std::optional<std::size_t> TextLayout::index_for_position(Point point) const {
    float top = 0;
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
        float height = static_cast<float>(shown_rows_[i]) * options_.line_height;
        // The bottom edge is left out, so a point on the border of two paragraphs falls in the
        // lower one.
        if (point.y >= top && point.y < top + height) {
            auto at = paragraphs_[i].index_for_position({point.x, point.y - top}, options_.line_height);
            if (!at) return std::nullopt;
            return starts_[i] + *at;
        }
        top += height;
    }
    return std::nullopt;
}

}  // namespace tolvane_board::ui
