// The board's draft notes: opening the composer on what the user writes about, checking and capturing
// what the note needs when it is added, keeping it in the task's batch, and removing or striking notes.
// A note's picture is cut from a marked screenshot, a frozen preview frame or a design's drawing.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "board/board.hpp"
#include "board/openers.hpp"
#include "engine/designs.hpp"
#include "markdown/markdown.hpp"
#include "notes/picture.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;
namespace jobs = tolvane::engine::jobs;
namespace fs = std::filesystem;
using tolvane::engine::jobs::NewNote;

namespace {

// The log target for notes that add_note refuses, logged with the reason.
constexpr std::string_view TARGET = "tolvane_board::notes";

// The pointer reaches into the board's snapshot, so it holds only until that snapshot is replaced.
// Ask again in each operation rather than keep it. Null without a snapshot or a task detail in it.
const snapshot::TaskDetail* inspected(const Board& board) {
    return board.snapshot && board.snapshot->detail ? &*board.snapshot->detail : nullptr;
}

// Whitespace alone gives an empty string, which add_note and take_phrase take as nothing written
// or marked. Inner spaces and line breaks stay: " a b\n" gives "a b".
std::string trimmed(std::string_view text) {
    constexpr std::string_view SPACE = " \t\r\n\v\f";
    auto begin = text.find_first_not_of(SPACE);
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(SPACE);
    return std::string(text.substr(begin, end - begin + 1));
}

// UTF-8 continuation bytes look like 10xxxxxx, and a cut before one would split a character. In
// "é", bytes c3 a9, position 1 fails because a9 & c0 is 80, while 0 and 2 pass: the end of the
// text is a boundary too.
bool char_boundary(std::string_view text, std::size_t at) {
    if (at == text.size()) return true;
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80;
}

// What a frozen preview frame was noted with, as a crop reads it: the region and the spot, each kept on
// its own.
notes::Selection marked(const preview_view::Capture& capture) {
    notes::Selection out;
    if (const auto& r = capture.region) out.region = notes::Region{r->x, r->y, r->width, r->height};
    if (const auto& p = capture.spot) out.spot = notes::PicturePoint{p->x, p->y};
    return out;
}

// The page address without its query and fragment.
std::string_view page_of(std::string_view address) {
    // With neither mark, find_first_of gives npos and the whole address is kept. The view points
    // into the caller's string, which must outlive it.
    return address.substr(0, address.find_first_of("?#"));
}

// A design note's drawing: its path comes from the task's data, so it must name a PNG inside the task's
// designs folder before its bytes go to the agent.
std::expected<std::string, std::string> design_drawing(const Board& board, const notes::DesignShown& shown) {
    const auto* detail = inspected(board);
    const auto* files = file_store(*board.services.engine);
    if (!detail || !files) return std::unexpected(std::string("the task's designs can't be found"));
    std::error_code ec;
    // Both paths are resolved before they are compared, so that ".." parts and symbolic links are
    // followed first. The weak form also accepts a path whose last parts don't exist.
    auto root = fs::weakly_canonical(files->designs_dir(detail->project, detail->id), ec);
    if (ec) return std::unexpected(ec.message());
    auto drawing = fs::weakly_canonical(shown.drawing, ec);
    if (ec) return std::unexpected(ec.message());
    // With a root of /t/designs, /t/designs/1/a.png becomes 1/a.png and passes, while
    // /t/shots/a.png becomes ../shots/a.png and is refused by its first part. An empty result
    // means no relative path could be formed.
    auto relative = drawing.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
        return std::unexpected(fmt::format("{} lies outside the task's designs", shown.drawing.string()));
    auto bytes = notes::read_bytes(drawing);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Decoded only to prove that the bytes are a picture; the result is dropped and the bytes go
    // on as stored. add_note decodes them again when a part is selected.
    if (auto drawn = feedback_draft::as_drawn(*bytes); !drawn)
        return std::unexpected(std::move(drawn.error()));
    return std::move(*bytes);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(const fs::path& path) {
    return tolvane::designs::png_size(path);
}

}  // namespace

// start_note doesn't ask this itself, so an opener has to ask before calling it. True also means
// that inspected() isn't null, which note_on_spot relies on when it dereferences the detail.
bool Board::notes_open() const {
    const auto* detail = inspected(*this);
    return detail && detail->takes_feedback && !earlier_round_shown();
}

// Replaces an open composer along with its text. A selection or preview capture has to be in place
// before the call, as the note_on openers do it.
void Board::start_note(notes::NoteTarget target, bool rewrite, ui::Window& window, ui::Context<Board>& cx) {
    if (!selected_task) return;
    // A capture belongs to a note on the preview; any other note lets the page run again.
    if (!std::holds_alternative<notes::PreviewTarget>(target.value) && preview) preview->capture.reset();
    auto made = input::TextInput::make(
        "", std::string(rewrite ? notes::REWRITE_PROMPT : notes::COMMENT_PROMPT), window);
    auto input = cx.app().make<input::TextInput>(std::move(made).tab_stop().multiline());
    // Whatever event the field emits adds the note; its content isn't looked at. Detached, because
    // no handle to the subscription is kept.
    cx.subscribe<input::InputEvent>(input, [](Board& self, const input::InputEvent&, ui::Context<Board>& cx) {
          self.add_note(cx);
      }).detach();
    window.focus(input.read().focus_handle);
    composer = notes::NoteComposer{*selected_task, std::move(target), input, rewrite};
    composer_reveal = ComposerReveal{};
    cx.notify();
}

// Works over several layouts: each call scrolls by what is missing and leaves it to the next call
// to see the result. Once the reveal is reset, later calls return at once and the user can scroll
// the composer away.
void Board::composer_placed(ui::Bounds bounds) {
    if (!composer_reveal) return;
    constexpr float MARGIN = 16;
    auto& scroll = inspector_panel.scroll;
    auto view = scroll.viewport();
    // Compared before last is overwritten. The composer must be in view at the same bounds twice
    // running, since a single fit may come while the layout around it is still moving.
    bool stood = composer_reveal->last == bounds;
    composer_reveal->last = bounds;
    bool in_view = bounds.top() >= view.top() && bounds.bottom() <= view.bottom();
    if (in_view) {
        if (stood) composer_reveal.reset();
        return;
    }
    // Its bottom just above the view's, or its top at the view's top when it is taller than the view.
    float by = bounds.size.height + 2 * MARGIN > view.size.height || bounds.top() < view.top()
                   ? bounds.top() - MARGIN - view.top()
                   : bounds.bottom() + MARGIN - view.bottom();
    auto offset = scroll.offset();
    // With a view from 0 to 600, a composer from 580 to 700 gives by = 700 + 16 - 600 = 116, so an
    // offset of 40 becomes 156. One 590 high needs 622 with its margins, more than 600, so its top
    // is aligned instead.
    float to = std::clamp(offset.y + by, 0.0f, scroll.max_offset().y);
    // Scrolled as far as it goes: nothing more to do.
    if (std::abs(to - offset.y) < 0.5f) {
        composer_reveal.reset();
        return;
    }
    scroll.set_offset({offset.x, to});
}

// The row leads to a file number and that to a path, so the loaded changes must be the selected
// task's and both indexes are checked. Rows that aren't lines, or that note_target gives nothing
// for, open no composer.
void Board::note_on_line(std::size_t row, ui::Window& window, ui::Context<Board>& cx) {
    if (!selected_task || !diff || !changes || changes->first != *selected_task) return;
    const auto* files = std::get_if<std::vector<tolvane::diff::FileDiff>>(&changes->second);
    if (!files || row >= diff->rows->size()) return;
    const auto* line = std::get_if<diff_view::Row::Line>(&(*diff->rows)[row].value);
    if (!line || line->file >= files->size()) return;
    auto target = diff_view::note_target((*files)[line->file].path, (*diff->rows)[row]);
    if (!target || !notes_open()) return;
    start_note(std::move(*target), false, window, cx);
}

void Board::note_on_spot(const notes::Spot& spot, ui::Window& window, ui::Context<Board>& cx) {
    if (!notes_open()) return;
    const auto& detail = *inspected(*this);
    auto text = detail.spot_text(spot);
    if (!text) return;
    // Quotes the spot's whole text, where take_phrase quotes only the marked part.
    auto target = detail.spot_target(spot, markdown::as_written(*text));
    if (!target) return;
    start_note(std::move(*target), false, window, cx);
}

void Board::note_on_design(notes::DesignShown shown, ui::Window& window, ui::Context<Board>& cx) {
    if (!notes_open()) return;
    // Cleared first, so that a drawing whose size can't be read doesn't inherit the selection made
    // on another picture. The note then covers the whole drawing.
    selecting.reset();
    if (auto size = pixel_size(shown.drawing))
        selecting = screenshot_view::Selecting::make(size->first, size->second);
    start_note(notes::NoteTarget{notes::DesignTarget{std::move(shown)}}, false, window, cx);
}

void Board::note_on_presented(tolvane::models::Screenshot shot, ui::Window& window, ui::Context<Board>& cx) {
    if (!notes_open()) return;
    selecting.reset();
    if (auto path = screenshot_path(shot.file))
        if (auto size = pixel_size(*path))
            selecting = screenshot_view::Selecting::make(size->first, size->second);
    start_note(notes::NoteTarget{notes::PresentedTarget{std::move(shot)}}, false, window, cx);
}

void Board::note_on_preview(ui::Window& window, ui::Context<Board>& cx) {
    if (!notes_open() || !preview || !preview->frame) return;
    // The page keeps still while the note is written; a release now would not reach it.
    preview->pressed = preview_view::MouseButton::None;
    // Captured before start_note, which keeps a capture only for a PreviewTarget. add_note cuts
    // the picture from this frame, whatever the page shows by then.
    preview->capture = preview_view::Capture::make(*preview->frame);
    start_note(notes::NoteTarget{notes::PreviewTarget{}}, false, window, cx);
}

void Board::extend_phrase(const notes::Spot& spot, std::size_t at, ui::Context<Board>& cx) {
    // Only the end moves, so a drag backwards leaves end below start. An unchanged end returns
    // early and spares a redraw.
    if (!phrase || !phrase->dragging || !(phrase->spot == spot) || phrase->end == at) return;
    phrase->end = at;
    cx.notify();
}

std::optional<notes::NoteTarget> Board::take_phrase() {
    // The phrase is used up even when no target comes of it.
    auto taken = std::exchange(phrase, std::nullopt);
    const auto* detail = inspected(*this);
    if (!taken || !detail) return std::nullopt;
    auto text = detail->spot_text(taken->spot);
    if (!text) return std::nullopt;
    auto lo = std::min(taken->start, taken->end), hi = std::max(taken->start, taken->end);
    // The positions were set earlier and the text is looked up now, so they may no longer fit it.
    // A backwards drag from 9 to 4 gives lo 4 and hi 9; checking hi against the size covers lo as
    // well.
    if (hi > text->size() || !char_boundary(*text, lo) || !char_boundary(*text, hi)) return std::nullopt;
    auto words = markdown::as_written(trimmed(std::string_view(*text).substr(lo, hi - lo)));
    if (words.empty() || !notes_open()) return std::nullopt;
    return detail->spot_target(taken->spot, std::move(words));
}

// Skips the composer: the strike goes into the drafts at once, with empty words and the change
// saying what is meant. Only plan and text notes carry a change, so other targets add no draft.
void Board::strike_phrase(ui::Context<Board>& cx) {
    auto task = selected_task;
    auto target = take_phrase();
    if (!target || !task) return;
    const tolvane::models::TextChange strike{tolvane::models::TextChange::Kind::Strike};
    if (const auto* plan = std::get_if<notes::PlanTarget>(&target->value)) {
        drafts[*task].push_back({NewNote{jobs::PlanNote{plan->entry, plan->step, plan->quote, "", strike}}});
        keep_batch(*task);
    } else if (const auto* text = std::get_if<notes::TextTarget>(&target->value)) {
        drafts[*task].push_back({NewNote{jobs::TextNote{text->place, text->quote, "", strike}}});
        keep_batch(*task);
    }
    cx.notify();
}

void Board::add_note(ui::Context<Board>& cx) {
    if (!composer || !selected_task) return;
    // A refusal leaves the composer, selection and capture as they are, so the user can correct
    // the note and add it again.
    auto fail = [&](std::string problem) {
        tt::info(TARGET, "note not added", {{"reason", problem}});
        pending_problem = std::move(problem);
        cx.notify();
    };
    auto words = trimmed(composer->input.read().text());
    if (words.empty())
        return fail(composer->rewrite ? "write the words to put instead first" : "write the note first");
    // In a rewrite the words travel in the change and the note's own text stays empty: "use a set"
    // gives text "" and a Rewrite of "use a set". In a comment they are the text and there is no
    // change.
    std::string text = composer->rewrite ? std::string() : words;
    std::optional<tolvane::models::TextChange> change;
    if (composer->rewrite)
        change = tolvane::models::TextChange{tolvane::models::TextChange::Kind::Rewrite, words};
    const auto* detail = inspected(*this);

    std::optional<NewNote> note;
    std::optional<feedback_draft::Bgra> picture;
    // Returns the problem to show, or nothing once note is set. picture is filled only when
    // something was cut, and serves the thumbnail alone; the PNG itself goes into the note.
    auto visit = [&](const auto& t) -> std::optional<std::string> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, notes::CodeTarget>) {
            note = NewNote{jobs::CodeNote{t.path, t.line, t.removed, t.code, text}};
        } else if constexpr (std::is_same_v<T, notes::CheckTarget>) {
            note = NewNote{jobs::CheckNote{t.name, text}};
        } else if constexpr (std::is_same_v<T, notes::FileTarget>) {
            note = NewNote{jobs::FileNote{t.path, text}};
        } else if constexpr (std::is_same_v<T, notes::PlanTarget>) {
            note = NewNote{jobs::PlanNote{t.entry, t.step, t.quote, text, change}};
        } else if constexpr (std::is_same_v<T, notes::TextTarget>) {
            note = NewNote{jobs::TextNote{t.place, t.quote, text, change}};
        } else if constexpr (std::is_same_v<T, notes::PreviewTarget>) {
            if (!preview) return "the preview was closed";
            if (!preview->capture) return "nothing was captured";
            const auto& frozen = preview->capture->image;
            auto pixels = frozen.bgra();
            auto w = static_cast<std::uint64_t>(std::max(frozen.width(), 0));
            auto h = static_cast<std::uint64_t>(std::max(frozen.height(), 0));
            // Four bytes a pixel, checked by division so that a large width times height can't
            // overflow. A 3 by 2 frame needs 24 bytes: 24 / 4 / 3 is 2 and passes, while 20 bytes
            // give 1 and fail.
            if (w == 0 || h == 0 || pixels.size() / 4 / w < h) return "the captured frame can't be read";
            feedback_draft::Bgra image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                       std::move(pixels)};
            auto cut = notes::screenshot(image, marked(*preview->capture));
            if (!cut) return cut.error();
            picture = std::move(cut->crop);
            // A page of the task's designs is a note on that design's state.
            if (std::holds_alternative<tolvane::preview::Workspace::Design>(preview->workspace.value) &&
                detail && detail->plan) {
                // States are matched on the address without query and fragment, so a design opened
                // with either still counts as that design.
                auto page = page_of(preview->url);
                const auto& designs = detail->plan->designs;
                for (std::size_t d = 0; d < designs.size() && !note; ++d) {
                    for (const auto& state : designs[d].states) {
                        if (state.url != page) continue;
                        // A matching state without drawings ends the search in this design. If no
                        // later design matches, the note falls back to a plain preview note below.
                        if (state.drawings.empty()) break;
                        // Designs are numbered from 1, so index 0 becomes design 1. The PNG is
                        // copied here and moved only in the fallback.
                        note = NewNote{jobs::DesignNote{d + 1, designs[d].title, state.name, designs[d].round,
                                                        cut->png, state.url, text}};
                        break;
                    }
                }
            }
            if (!note) note = NewNote{jobs::PreviewNote{std::move(cut->png), preview->url, text}};
        } else if constexpr (std::is_same_v<T, notes::PresentedTarget>) {
            auto selection = selecting ? selecting->selection() : notes::Selection{};
            // With nothing selected the note refers to the stored screenshot itself, with no cut
            // and no thumbnail. With a selection it becomes a preview note holding the cut picture
            // and the screenshot's address.
            if (!selection.region && !selection.spot) {
                note = NewNote{jobs::PresentedNote{t.screenshot, text}};
                return std::nullopt;
            }
            auto path = screenshot_path(t.screenshot.file);
            if (!detail || !path) return "the screenshot's file is missing";
            auto cut = notes::cut_png(*path, selection);
            if (!cut) return cut.error();
            picture = std::move(cut->crop);
            note = NewNote{jobs::PreviewNote{std::move(cut->png), t.screenshot.url, text}};
        } else if constexpr (std::is_same_v<T, notes::DesignTarget>) {
            const auto& shown = t.shown;
            auto bytes = design_drawing(*this, shown);
            if (!bytes) return fmt::format("the design's drawing can't be read: {}", bytes.error());
            auto selection = selecting ? selecting->selection() : notes::Selection{};
            std::string png = std::move(*bytes);
            // Without a selection the stored PNG goes out whole and the draft gets no thumbnail.
            if (selection.region || selection.spot) {
                auto drawn = feedback_draft::as_drawn(png);
                if (!drawn) return fmt::format("{}: {}", shown.drawing.string(), drawn.error());
                auto cut = notes::screenshot(*drawn, selection);
                if (!cut) return cut.error();
                png = std::move(cut->png);
                picture = std::move(cut->crop);
            }
            note = NewNote{jobs::DesignNote{shown.design, shown.title, shown.state, shown.round,
                                            std::move(png), shown.url, text}};
        }
        return std::nullopt;
    };
    // Nothing has been added to the drafts yet, so a problem in any target leaves the batch
    // unchanged.
    if (auto problem = std::visit(visit, composer->target.value)) return fail(std::move(*problem));
    if (!note) return;

    feedback_draft::DraftNote draft{std::move(*note)};
    if (picture) draft.thumbnail = feedback_draft::thumbnail_of(*picture);
    auto task = *selected_task;
    drafts[task].push_back(std::move(draft));
    keep_batch(task);
    // The selection and the capture belong to the composer and end with it; dropping the capture
    // also lets the page run again.
    composer.reset();
    selecting.reset();
    if (preview) preview->capture.reset();
    // Puts the new note into the open diff's rows; does nothing when no diff is open.
    refresh_diff_rows();
    // The field that had the focus went with the composer, so the board takes it back.
    focus_handle.focus();
    cx.notify();
}

// Asks for no redraw, so that callers such as drop_stale_note and show_design can do so
// themselves; the overload with a context does both. Without a composer it leaves the selection
// and capture alone.
void Board::cancel_note() {
    if (!composer) return;
    composer.reset();
    selecting.reset();
    if (preview) preview->capture.reset();
}

void Board::cancel_note(ui::Context<Board>& cx) {
    if (!composer) return;
    cancel_note();
    cx.notify();
}

void Board::remove_note(std::size_t index, ui::Context<Board>& cx) {
    if (!selected_task) return;
    auto it = drafts.find(*selected_task);
    if (it == drafts.end()) return;
    // An index past the end removes nothing, but the batch is still kept and the rows rebuilt.
    if (index < it->second.size()) it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(index));
    keep_batch(*selected_task);
    refresh_diff_rows();
    cx.notify();
}

// Findings are matched by their ref alone, so one whose other details changed still counts as
// drafted.
bool Board::finding_drafted(const TaskId& task, const tolvane::models::FindingNoted& noted) const {
    auto it = drafts.find(task);
    if (it == drafts.end()) return false;
    return std::ranges::any_of(it->second, [&](const feedback_draft::DraftNote& draft) {
        const auto* finding = draft.note.get_if<jobs::FindingNote>();
        return finding && finding->noted.ref == noted.ref;
    });
}

// A second press on the same finding adds nothing. The words stay empty, since the finding itself
// is the note.
void Board::draft_finding(tolvane::models::FindingNoted noted, ui::Context<Board>& cx) {
    if (!selected_task || finding_drafted(*selected_task, noted)) return;
    auto task = *selected_task;
    drafts[task].push_back({NewNote{jobs::FindingNote{std::move(noted), ""}}});
    keep_batch(task);
    cx.notify();
}

// Cancels the composer once what it writes about is gone. The general test comes first: notes are
// open and the composer, the detail and the selection name the same task. Check and file notes
// need no more than that.
void Board::drop_stale_note() {
    if (!composer) return;
    const auto* detail = inspected(*this);
    bool stands =
        notes_open() && detail && composer->task == detail->id && selected_task == std::optional(detail->id);
    if (stands) {
        const auto& target = composer->target.value;
        if (std::holds_alternative<notes::CodeTarget>(target)) {
            stands = diff.has_value();
        } else if (std::holds_alternative<notes::PreviewTarget>(target)) {
            stands = preview && preview->capture;
        } else if (const auto* shot = std::get_if<notes::PresentedTarget>(&target)) {
            // The index alone isn't enough: the screenshot at that place must still equal the one
            // the note was started on.
            stands = shown_screenshot && shown_screenshot->task == detail->id &&
                     shown_screenshot->index < detail->presented.size() &&
                     detail->presented[shown_screenshot->index].screenshot == shot->screenshot;
        } else if (std::holds_alternative<notes::PlanTarget>(target) ||
                   std::holds_alternative<notes::TextTarget>(target)) {
            stands = detail->note_spot(composer->target).has_value();
        } else if (std::holds_alternative<notes::DesignTarget>(target)) {
            auto designs = detail->plan ? detail->plan->designs.size() : 0;
            // Numbers run from 1, so with three designs 1 to 3 stand, and without a plan none
            // does. The view of what was built doesn't count.
            stands = shown_design && !shown_design->built && shown_design->task == detail->id &&
                     shown_design->number >= 1 && shown_design->number <= designs;
        }
    }
    if (!stands) cancel_note();
}

}  // namespace tolvane_board::board
