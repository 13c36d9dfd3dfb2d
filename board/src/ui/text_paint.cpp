// Painting shaped text: glyph runs per row, decorations, selections.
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
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "lasting.hpp"
#include "ui/text_paragraph.hpp"
#include "ui/text_paths.hpp"

namespace tolvane_board::ui {

using namespace detail;

// ---- Painting ----

namespace detail {

namespace {

QColor qcolor(Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

float snap(float v, float scale) {
    return std::round(v * scale) / scale;
}

void fill_snapped(QPainter& painter, float x0, float x1, float y, float thickness, Color color, float scale) {
    float left = snap(x0, scale), right = snap(x1, scale);
    float top = snap(y, scale);
    float height = std::max(1.0f / scale, snap(thickness, scale));
    if (right <= left) return;
    painter.fillRect(QRectF(left, top, right - left, height), qcolor(color));
}

void wavy(QPainter& painter, float x0, float x1, float y, float thickness, Color color) {
    QPainterPath path;
    float amplitude = std::max(1.0f, thickness);
    float step = amplitude * 2;
    path.moveTo(x0, y);
    bool up = true;
    for (float x = x0; x < x1; x += step) {
        float next = std::min(x1, x + step);
        path.quadTo((x + next) / 2, y + (up ? -amplitude : amplitude), next, y);
        up = !up;
    }
    QPen pen(qcolor(color));
    pen.setWidthF(thickness);
    painter.strokePath(path, pen);
}

// A row's glyph runs, each Qt line's runs at its place in the row, on the row's baseline. Merged, the
// runs that follow one another in one font and colour (a row's words, each laid out on a Qt line of its
// own) become one run drawn in one call, in the same order. Every glyph lands where it did: its place is
// the same sum of float coordinates and whole 1/64 px steps either way, which doubles add exactly.
// A pen of one colour, made once: pens are shared, so the rows painted in a colour hold one between them.
const QPen& pen_for(Color color) {
    using Key = std::array<std::uint32_t, 4>;
    static tolvane::Lasting<std::map<Key, QPen>> kept;
    auto& pens = kept.get();
    const Key key{std::bit_cast<std::uint32_t>(color.r), std::bit_cast<std::uint32_t>(color.g),
                  std::bit_cast<std::uint32_t>(color.b), std::bit_cast<std::uint32_t>(color.a)};
    auto found = pens.find(key);
    if (found == pens.end()) {
        // A bound on what is kept: colours come from styles, which are few, but nothing stops more.
        if (pens.size() >= 1024) pens.clear();
        found = pens.emplace(key, QPen(qcolor(color))).first;
    }
    return found->second;
}

// How far a glyph of the font can leave ink to each side of its place, in pixels: the font's box of all
// its glyphs (from its "head" table) at the font's size, with room for what hinting, antialiasing and a
// made-up bold add. None when the font does not say.
struct InkReach {
    qreal left = 0;   // at most 0: ink starts no further left than place + left
    qreal right = 0;  // ink ends no further right than place + right
};

std::optional<InkReach> ink_reach(const QRawFont& font) {
    static tolvane::Lasting<std::vector<std::pair<QRawFont, std::optional<InkReach>>>> kept;
    auto& reaches = kept.get();
    for (const auto& [known, reach] : reaches) {
        if (known == font) return reach;
    }
    std::optional<InkReach> reach;
    const QByteArray head = font.fontTable("head");
    if (head.size() >= 54) {
        auto word = [&](int at) {
            return static_cast<std::int16_t>((static_cast<std::uint8_t>(head[at]) << 8) |
                                             static_cast<std::uint8_t>(head[at + 1]));
        };
        const auto units = static_cast<std::uint16_t>(word(18));
        if (units > 0) {
            const qreal scale = font.pixelSize() / units;
            const qreal pad = 2 + font.pixelSize() / 4;
            reach = InkReach{std::min<qreal>(0, word(36) * scale) - pad,
                             std::max<qreal>(0, word(40) * scale) + pad};
        }
    }
    // A bound on what is kept: faces and sizes in use are few, but nothing stops more.
    if (reaches.size() >= 64) reaches.clear();
    reaches.emplace_back(font, reach);
    return reach;
}

thread_local std::size_t glyphs_handed = 0;

// Draws the glyphs of a run that can leave ink between `visible`'s left and right edges, in their order:
// the others would change no pixel, and a long row shown in part costs only what shows of it. Runs that
// draw lines of their own along their glyphs, or stand for part of a ligature, are drawn whole.
void draw_shown(QPainter& painter, QPointF origin, const QGlyphRun& glyphs,
                const std::optional<QRectF>& visible) {
    const QGlyphRun::GlyphRunFlags whole{QGlyphRun::Overline, QGlyphRun::Underline, QGlyphRun::StrikeOut,
                                         QGlyphRun::SplitLigature};
    const QList<QPointF> positions = glyphs.positions();
    const std::optional<InkReach> reach =
        visible && !(glyphs.flags() & whole) ? ink_reach(glyphs.rawFont()) : std::nullopt;
    if (!reach) {
        glyphs_handed += static_cast<std::size_t>(positions.size());
        painter.drawGlyphRun(origin, glyphs);
        return;
    }
    const qreal after = visible->left() - origin.x() - reach->right;
    const qreal before = visible->right() - origin.x() - reach->left;
    auto shows = [&](const QPointF& at) { return at.x() > after && at.x() < before; };
    const auto shown = static_cast<qsizetype>(std::count_if(positions.begin(), positions.end(), shows));
    if (shown == 0) return;
    glyphs_handed += static_cast<std::size_t>(shown);
    if (shown == positions.size()) {
        painter.drawGlyphRun(origin, glyphs);
        return;
    }
    const QList<quint32> indexes = glyphs.glyphIndexes();
    QList<quint32> shown_indexes;
    QList<QPointF> shown_positions;
    shown_indexes.reserve(shown);
    shown_positions.reserve(shown);
    for (qsizetype k = 0; k < positions.size(); ++k) {
        if (!shows(positions[k])) continue;
        shown_indexes.append(indexes[k]);
        shown_positions.append(positions[k]);
    }
    QGlyphRun part = glyphs;
    part.setGlyphIndexes(shown_indexes);
    part.setPositions(shown_positions);
    painter.drawGlyphRun(origin, part);
}

Paragraph::PaintedRow row_glyph_runs(const Paragraph& p, std::size_t r, RunBatching batching) {
    const Paragraph::Row& row = p.rows[r];
    Paragraph::PaintedRow made;
    // The merged run being gathered, drawn from the row's origin, and the glyphs taken into it so far.
    QList<quint32> indexes;
    QList<QPointF> positions;
    auto close = [&] {
        if (made.empty() || indexes.isEmpty()) return;
        made.back().glyphs.setGlyphIndexes(indexes);
        made.back().glyphs.setPositions(positions);
        made.back().offset = QPointF();
        indexes.clear();
        positions.clear();
    };
    auto take = [&](const QGlyphRun& glyphs, QPointF offset) {
        indexes.append(glyphs.glyphIndexes());
        for (const QPointF& at : glyphs.positions()) positions.append(offset + at);
    };
    if (p.mono) {
        // One run, every character of the row its glyph, from the row's left edge at its baseline.
        const MonoFace& face = *p.mono;
        const auto from = static_cast<std::size_t>(row.start16), count = static_cast<std::size_t>(row.len16);
        indexes.reserve(static_cast<qsizetype>(count));
        positions.reserve(static_cast<qsizetype>(count));
        for (std::size_t k = 0; k < count; ++k) {
            indexes.append(face.glyphs[static_cast<std::size_t>(p.text[from + k] - 0x20)]);
            positions.append(QPointF(static_cast<qreal>(k) * face.advance, face.rise));
        }
        QGlyphRun glyphs;
        glyphs.setRawFont(face.font);
        glyphs.setFlags(face.flags);
        glyphs.setGlyphIndexes(indexes);
        glyphs.setPositions(positions);
        made.push_back({std::move(glyphs), pen_for(p.runs.front().color), QPointF()});
        return made;
    }
    for (int i = row.first_line; i < row.first_line + row.line_count; ++i) {
        QTextLine line = p.qline(i);
        QPointF offset(p.line_x[static_cast<std::size_t>(i)] - line.x(), -(line.y() + line.ascent()));
        int line_start = line.textStart(), line_end = line_start + line.textLength();
        for (std::size_t k = 0; k < p.runs.size(); ++k) {
            int start = std::max(line_start, p.run_units[k].first);
            int end = std::min(line_end, p.run_units[k].second);
            if (end <= start) continue;
            const QColor color = qcolor(p.runs[k].color);
            for (QGlyphRun& glyphs : line.glyphRuns(start, end - start)) {
                if (batching == RunBatching::Merged && !made.empty()) {
                    Paragraph::Painted& last = made.back();
                    if (last.pen.color() == color && last.glyphs.rawFont() == glyphs.rawFont() &&
                        last.glyphs.flags() == glyphs.flags()) {
                        if (indexes.isEmpty()) take(last.glyphs, last.offset);
                        take(glyphs, offset);
                        continue;
                    }
                    close();
                }
                made.push_back({std::move(glyphs), pen_for(p.runs[k].color), offset});
            }
        }
    }
    close();
    return made;
}

}  // namespace

void paint_paragraph(QPainter& painter, const WrappedLine& wrapped, Point origin, float line_height,
                     float scale, std::optional<std::size_t> first_rows, TextAlign align, float align_width,
                     RunBatching batching) {
    const Paragraph& p = wrapped.paragraph();
    if (!p.shaped()) return;
    std::size_t rows = std::min(p.rows.size(), first_rows.value_or(p.rows.size()));
    // Rows outside the clip are skipped, so a long paragraph scrolled mostly out of view paints little.
    std::optional<QRectF> visible;
    if (painter.hasClipping()) visible = painter.clipBoundingRect();
    QPen saved_pen = painter.pen();
    for (std::size_t r = 0; r < rows; ++r) {
        const Paragraph::Row& row = p.rows[r];
        float top = origin.y + static_cast<float>(r) * line_height;
        if (visible && (top >= visible->bottom() || top + line_height <= visible->top())) continue;
        float baseline = top + (line_height - (row.ascent + row.descent)) / 2 + row.ascent;
        float x = origin.x;
        if (align == TextAlign::Center) x += (align_width - row.width) / 2;
        if (align == TextAlign::Right) x += align_width - row.width;
        int row_start = row.start16, row_end = row.start16 + row.len16;

        auto run_span = [&](std::size_t i) -> std::optional<std::pair<float, float>> {
            int start = std::max(row_start, p.run_units[i].first);
            int end = std::min(row_end, p.run_units[i].second);
            if (end <= start) return std::nullopt;
            float a = p.x_in_row(r, start), b = p.x_in_row(r, end);
            if (b < a) std::swap(a, b);
            return std::pair{x + a, x + b};
        };

        for (std::size_t i = 0; i < p.runs.size(); ++i) {
            if (!p.runs[i].background) continue;
            if (auto span = run_span(i)) {
                painter.fillRect(QRectF(span->first, top, span->second - span->first, line_height),
                                 qcolor(*p.runs[i].background));
            }
        }

        p.settle(r);
        std::optional<Paragraph::PaintedRow> made_now;
        if (batching == RunBatching::PerLine) {
            made_now = row_glyph_runs(p, r, batching);
        } else if (!p.painted[r]) {
            p.painted[r] = row_glyph_runs(p, r, batching);
        }
        for (const Paragraph::Painted& glyphs : made_now ? *made_now : *p.painted[r]) {
            painter.setPen(glyphs.pen);
            draw_shown(painter, QPointF(x, baseline) + glyphs.offset, glyphs.glyphs, visible);
        }

        for (std::size_t i = 0; i < p.runs.size(); ++i) {
            const TextRun& run = p.runs[i];
            if (!run.underline.present() && !run.strikethrough.present()) continue;
            auto span = run_span(i);
            if (!span) continue;
            const QFontMetricsF& m = metrics(run.font, p.font_size);
            if (run.underline.present()) {
                Color color = run.underline.color.value_or(run.color);
                float y = baseline + std::max(1.0f, static_cast<float>(m.underlinePos()));
                if (run.underline.wavy) {
                    wavy(painter, span->first, span->second, y + run.underline.thickness,
                         run.underline.thickness, color);
                } else {
                    fill_snapped(painter, span->first, span->second, y, run.underline.thickness, color,
                                 scale);
                }
            }
            if (run.strikethrough.present()) {
                Color color = run.strikethrough.color.value_or(run.color);
                float y = baseline - static_cast<float>(m.strikeOutPos()) - run.strikethrough.thickness / 2;
                fill_snapped(painter, span->first, span->second, y, run.strikethrough.thickness, color,
                             scale);
            }
        }
    }
    painter.setPen(saved_pen);
}

std::size_t glyphs_painted() {
    return glyphs_handed;
}

void set_mono_lines(bool on) {
    mono_lines_on = on;
}
bool mono_lines() {
    return mono_lines_on;
}
bool laid_out_mono(const WrappedLine& line) {
    return line.paragraph().mono != nullptr;
}

}  // namespace detail

}  // namespace tolvane_board::ui
