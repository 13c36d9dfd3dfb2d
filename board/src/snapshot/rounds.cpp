/*
 * Sorts one stage of a task into rounds for display. rounds() is the entry point: it asks the task
 * which round each time falls in, gathers the notes pinned to screenshots, then calls
 * round_handovers() for the agent's side and returned_comment() for each item of the user's
 * feedback. The functions only read the task and keep no state between calls.
 */
#include "snapshot/rounds.hpp"

#include <algorithm>

#include "display.hpp"
#include "snapshot/when.hpp"

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
namespace display = tolvane::display;
using models::TaskStage;

std::string first_bytes(std::string_view text, std::size_t n) {
    // The loop below reads text[n], the first byte to be dropped, so the text must be longer than
    // n. With n = 8 and a three-byte character at bytes 7 to 9, text[8] is a continuation byte, n
    // becomes 7, and the character is left out whole.
    if (text.size() <= n) return std::string(text);
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::vector<RoundHandover> round_handovers(const models::Task& task, TaskStage stage, models::Timestamp now) {
    std::vector<RoundHandover> out;
    for (const auto& h : task.handovers) {
        if (h.stage != stage) continue;
        RoundHandover view{when(h.at, now), h.summary, h.caveats, task.round_at(stage, h.at)};
        // Handovers are kept in time order, so the latest of each round wins.
        if (!out.empty() && out.back().round == view.round) {
            out.back() = std::move(view);
        } else {
            out.push_back(std::move(view));
        }
    }
    // A Building stage with no handover of its own gets one made from the task's build summary and
    // caveats, dated by the latest screenshot or text presented. If nothing was presented either,
    // the list stays empty.
    if (stage == TaskStage::Building && out.empty()) {
        std::optional<models::Timestamp> latest;
        for (const auto& s : task.presented) latest = latest ? std::max(*latest, s.at) : s.at;
        for (const auto& t : task.presented_text) latest = latest ? std::max(*latest, t.at) : t.at;
        if (latest)
            out.push_back(RoundHandover{when(*latest, now), task.build_summary, task.build_caveats,
                                        task.round_at(TaskStage::Building, *latest)});
    }
    return out;
}

ReturnedComment returned_comment(const models::Task& task, const models::Feedback& feedback,
                                 const models::WorkItem& item) {
    ReturnedComment out;
    out.said = display::item_said(item);
    if (item.anchor) {
        out.place = display::anchor_place(*item.anchor);
        if (const auto* preview = std::get_if<models::PreviewAnchor>(&*item.anchor)) {
            out.shot = preview->screenshot.file;
            // Walks from the newest presentation back, so the first match is the latest screenshot
            // of the same URL taken after the feedback; earlier retakes are passed over.
            for (auto it = task.presented.rbegin(); it != task.presented.rend(); ++it) {
                if (it->at > feedback.given_at && it->screenshot.url == preview->screenshot.url) {
                    out.later_shot = it->screenshot.file;
                    break;
                }
            }
        } else if (const auto* text = std::get_if<models::TextAnchor>(&*item.anchor)) {
            if (text->place.kind == models::Place::Kind::Demonstration)
                out.demonstration = text->place.number;
        }
    }
    if (item.commit) out.commit = first_bytes(*item.commit, 8);
    // A reply wins over a reason; with neither, the answer is unset.
    out.answer = item.reply ? item.reply : item.reason;
    out.skipped = item.status == models::ItemStatus::Skipped;
    out.approved = item.approved;
    return out;
}

Rounds rounds(const models::Task& task, TaskStage stage, models::Timestamp now) {
    Rounds out;
    out.current = task.current_round(stage);
    // One entry per presented item, in the task's order, so index i here belongs to
    // task.presented[i]. Skipping an entry would shift the rounds after it.
    for (const auto& s : task.presented) out.shots.push_back(task.round_at(stage, s.at));
    for (const auto& t : task.presented_text) out.texts.push_back(task.round_at(stage, t.at));
    for (const auto& feedback : task.feedback) {
        if (feedback.stage != stage) continue;
        auto r = task.round_answered(stage, feedback.given_at);
        for (const auto& item : feedback.items) {
            if (!item.anchor) continue;
            if (const auto* preview = std::get_if<models::PreviewAnchor>(&*item.anchor))
                out.notes.push_back(RoundNote{preview->screenshot.url, item.title, r});
        }
    }
    out.handovers = round_handovers(task, stage, now);
    for (const auto& feedback : task.feedback) {
        if (feedback.stage != stage) continue;
        auto r = task.round_answered(stage, feedback.given_at);
        for (const auto& item : feedback.items)
            out.returned.emplace_back(r, returned_comment(task, feedback, item));
    }
    return out;
}

}  // namespace tolvane_board::snapshot
