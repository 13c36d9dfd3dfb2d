#pragma once

// Which way the text system lays out a line it could lay out more than one way. Tests use this to check
// the quick ways against the general one; the program leaves them on.

#include <QImage>
#include <QRect>
#include <cstddef>

namespace tolvane_board::ui {
class WrappedLine;
}

namespace tolvane_board::ui::detail {

// Lines of one run of printable ASCII in a monospaced face, on one row, are laid out from the face's own
// advance and glyphs instead of through a Qt text layout (on by default). Applies to lines shaped after
// the call.
void set_mono_lines(bool on);
bool mono_lines();
// Whether the line was laid out that way.
bool laid_out_mono(const WrappedLine& line);
// Paragraphs of left-to-right Latin text in the board's faces are laid out from words kept once laid out,
// each by its text, fonts and size, instead of being shaped whole through a Qt text layout (on by default):
// only the words not kept yet are laid out, together. Both give the same rows, measures, hit-tests and
// glyphs. Applies to paragraphs shaped after the call.
void set_kept_words(bool on);
// Whether the paragraph was laid out that way.
bool laid_out_from_words(const WrappedLine& line);
// Whether Qt may end a line between two characters, neither of them a space, standing side by side: it says
// no only where Qt never does. A paragraph laid out from kept words where it says no for every pair inside
// its words has no stretch (a long paragraph's cut into parts shaped apart) end inside a word.
bool may_break_between(char16_t before, char16_t after);
// Lets every kept word go, as at the start.
void forget_kept_words();
// How many words are kept, and how many have been laid out so far.
std::size_t kept_words();
std::size_t words_laid_out();
// How many faces at a size have had their printable ASCII's advances read, as a line of printable ASCII in
// the face first asks.
std::size_t mono_faces_read();
// A paragraph laid out from kept words takes a word not kept yet from the words shaped ahead on the pool
// (`shape_words_ahead`), where it was shaped there, rather than laying it out (on by default). Both give the
// same rows, measures and glyphs.
void set_words_ahead(bool on);
// Lets every word shaped ahead go; how many are kept shaped ahead, and how many paragraphs have taken so far.
void forget_words_ahead();
std::size_t words_ahead();
std::size_t words_taken_ahead();
// A paragraph about to be laid out from kept words is taken laid out from the paragraphs laid out ahead on
// the pool (`lay_out_paragraphs_ahead`), where it was laid out there, with the runs asked for (on by default;
// off too where words are not taken ahead). Both give the same rows, measures and glyphs. How many are kept
// laid out ahead (`forget_words_ahead` lets them go too), and how many have been taken so far.
void set_paragraphs_ahead(bool on);
std::size_t paragraphs_ahead();
std::size_t paragraphs_taken_ahead();
// A text element is laid out for painting from the paragraphs its height was found from at its box's width,
// where it was measured at that width in the same frame (on by default); off, it asks the text system for
// them again. Both give the same rows, measures and glyphs.
void set_rows_from_measures(bool on);
// How many glyphs this thread's text painting has handed to Qt to draw so far: the glyphs of a row that
// lie wholly outside the clip are not.
std::size_t glyphs_painted();
// Runs in the font most of a paragraph's characters are in take it from the paragraph's Qt layout rather
// than each being given it as a font of their own (on by default), which Qt would make anew and look up
// whenever it is asked for their glyphs; off, every run is given its font, the layout taking the first run's.
// Both give the same rows and glyphs. Applies to paragraphs shaped after the call.
void set_fonts_from_layout(bool on);
// A row's glyphs are asked of Qt once for each of its Qt lines and dealt out among its colours where each
// character is one glyph of its font's own (on by default); off, Qt is asked for each colour's characters
// apart. Both give the same glyphs. Applies to rows painted first after the call.
void set_glyphs_by_line(bool on);
// How many times this thread's text painting has asked Qt for the glyphs of a line or part of one.
std::size_t glyph_runs_asked();

// A row of glyphs no wider than a screen, drawn a second time at the same scale and the same place within a
// device pixel, is painted into a picture of its own, which is kept and drawn from after (on by default).
// Rows drawn from pictures show as their glyphs do, within one step of each colour channel where
// antialiased edges are blended. A row drawn by a painter that knows what lies under it is pictured the
// first time it is drawn while most rows this thread drew for the first time of late were drawn again.
void set_row_pictures(bool on);
bool row_pictures();
// Forgets how many rows this thread drew once and again, as at its start, when rows count as staying.
void forget_row_sights();
// A row drawn from its picture over an opaque colour the painter is told lies under it, or knows it left
// there, is copied from its picture already blended over that colour (on by default); off, the picture is
// blended as elsewhere. Both give the same pixels: the second is there to check the first against.
void set_pictures_over_colours(bool on);
// A row pictured where the painter knows the ground under its origin is painted straight onto that ground's
// colour, as onto the frame, and kept if the pixels under its ink hold that ground (on by default); off, it
// is pictured over transparency and that blended over the ground. Both give the pixels drawing its glyphs
// there leaves.
void set_pictured_onto_grounds(bool on);
// A row's picture over a colour whose glyphs' pictures tell where they can change pixels is filled and cut
// to its ink only there, and where all its glyphs are copied, cut to their pictures' ink unscanned (on by
// default); off, its whole canvas is filled and scanned. Both make the same pictures.
void set_ink_from_glyphs(bool on);
// A row pictured onto the ground under it, where every pixel its glyphs can change holds that ground and lies
// in pixels the clip covers wholly, is painted straight onto the frame and its picture cut from the frame's
// pixels after (on by default); off, it is painted onto a canvas of the ground's colour and its picture
// copied onto the frame. Both give the same pixels and pictures. How many rows this thread pictured so.
void set_pictures_in_place(bool on);
std::size_t row_pictures_in_place();
// The rows of a paragraph with grounds or lines under its runs, painted where every pixel they can reach
// holds one ground the painter knows, keep the pixels of their own lines of the frame once painted, grounds,
// glyphs and lines together, and are copied from them when drawn again at the same scale and place within a
// device pixel over that ground (on by default); off, each row's grounds, glyphs and lines are painted
// every time. Both give the same pixels. How many rows this thread copied so.
void set_rows_kept_whole(bool on);
std::size_t rows_copied_whole();
// How many of those were cut by the clip across them, copied where it shows them.
std::size_t rows_copied_cut();
// A row's picture without alpha that lies in pixels the clip covers wholly is written straight into the
// frame's pixels (on by default); off, Qt copies it. Both give the same pixels. How many this thread wrote.
void set_pictures_written(bool on);
std::size_t row_pictures_written();
// How many rows this thread has drawn by copying their pictures blended over a colour beforehand: over
// the colour the painter was told of, or over one it knew it had left under the row.
std::size_t row_pictures_copied();
// A text of one row copied from its picture onto an opaque colour, told or the ground under it, remembers
// the picture, and is copied from it the next time it is painted so, without painting its paragraph (on by
// default). Both give the same pixels. How many rows this thread has copied so.
void set_copies_remembered(bool on);
std::size_t row_copies_remembered();
// How many pictures of rows this thread has painted, and the bytes of what it keeps of them (the rows seen
// once included): what was not drawn lately goes once that passes `ROW_PICTURE_BYTES`.
inline constexpr std::size_t ROW_PICTURE_BYTES = std::size_t{64} << 20;
std::size_t row_pictures_made();
std::size_t row_picture_bytes();
// Lets every picture of this thread's rows go, as if none had been drawn (what it tells of rows staying in
// view too): their storage is kept for the pictures made after.
void forget_row_pictures();
// While on, the rows this thread paints are painted ahead of the frame that shows them (see
// `Window::draw_ahead_of`): each is pictured the first time it is painted, as while rows stay in view.
void set_painting_ahead(bool on);
// How many rows this thread has drawn for the first time, or found pictured the first time they were
// drawn (painted ahead) and not drawn since.
std::size_t rows_met_afresh();
// How many pictures this thread has made in the storage of pictures let go before them.
std::size_t row_pictures_in_storage_let_go();
// Has the storage of this thread's row pictures make its next span of pixels ready on another thread, unless
// one is being made already: a view about to picture rows by the screenful (a log taking in a fast server's
// output) then finds the span it grows into populated, rather than its frame waiting for the system to hand
// and clear those pages; a picture that needs the span while it is still being made waits for the rest of
// it. How many spans this thread mapped itself, as its pictures asked for them.
void ready_row_picture_storage();
std::size_t row_picture_spans_mapped_here();
// A copy of `area` of `image` in `format` (one of the same depth) over the storage of this thread's row
// pictures, as theirs are: for a picture of part of a frame kept from frame to frame on this thread, whose
// fresh pages on the heap would cost the frame that makes it a fault each.
QImage stored_copy(const QImage& image, const QRect& area, QImage::Format format);
// A row drawn as glyphs over an opaque colour the painter knows lies under it, onto a row's canvas or the
// frame, copies each glyph from a picture of it Qt drew once over that colour, wherever no earlier glyph's
// ink lies under it (on by default); off, Qt draws every glyph. Both give the same pixels. Pictures of the
// glyphs met of late are kept, within `GLYPH_PICTURE_BYTES` of pixels and about `GLYPH_PICTURES` of them:
// past either, all go at once.
void set_glyph_pictures(bool on);
bool glyph_pictures();
inline constexpr std::size_t GLYPH_PICTURE_BYTES = std::size_t{2} << 20;
inline constexpr std::size_t GLYPH_PICTURES = 8192;
// Between these, a window's frame is painted: it makes only a few dozen pictures of glyphs and probes at most
// one face for them, its other new glyphs drawn by Qt, so a view's first frame costs little more than it
// would without pictures.
void glyph_pictures_frame_begins();
void glyph_pictures_frame_ends();
// A face's places within a pixel are probed by drawing only the steps of a pixel that tell where its
// glyphs change (on by default); off, at every step. Both find the same places. Applies to faces probed
// after the call.
void set_quick_probes(bool on);
// A glyph whose ink meets an earlier one's is blended from its coverage as Qt would blend it, where Qt's
// blend of its coverage is known and every other glyph of the row is copied or blended so.
// How many glyphs this thread has copied from their pictures, and blended from their coverage; how many
// pictures of glyphs it keeps, and the bytes their pixels and coverage hold.
std::size_t glyphs_copied();
std::size_t glyphs_blended();
std::size_t glyph_pictures_kept();
std::size_t glyph_picture_bytes();
// How many faces this thread has probed for their glyphs' places within a pixel.
std::size_t faces_probed();
// Lets every picture of a glyph go, as at the start.
void forget_glyph_pictures();

}  // namespace tolvane_board::ui::detail
