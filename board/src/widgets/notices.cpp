/*
 * Keeps the list of notices and decides which one pops up, which still wait, and how they are
 * ordered. Snapshots come in through agents_stopped and merges_ended, which pass whatever is new
 * to push_notice. No timer runs here: callers supply the current instant, and popup compares it
 * with the stored end time.
 */
#include "widgets/notices.hpp"

#include <fmt/format.h>

#include "widgets/sentence.hpp"

namespace tolvane_board::notices {

std::chrono::seconds popup_time(Tone tone) {
    return tone == Tone::Told ? std::chrono::seconds(3) : std::chrono::seconds(8);
}

std::chrono::seconds Notices::push_notice(Tone tone, std::string text, std::optional<NoticeTask> task,
                                          std::optional<Key> stop, Instant instant, Timestamp now) {
    // Good news about a task settles its earlier problems. Notices tied to a stop are left alone;
    // they wait until agents_stopped finds the stop gone from a snapshot.
    if (task && tone == Tone::Told) {
        for (auto& earlier : notices) {
            if (earlier.task && earlier.task->task == task->task && !earlier.stop) earlier.waiting = false;
        }
    }
    Notice notice{.text = std::move(text),
                  .task = std::move(task),
                  .number = next_number++,
                  .at = now,
                  .stop = std::move(stop),
                  .waiting = tone == Tone::ProblemWaiting,
                  .tone = tone};
    notices.push_back(std::move(notice));
    auto shown = popup_time(tone);
    // With the menu open the notice is already in view, so it counts as seen and no popup starts.
    // The tone's time is returned either way.
    if (open) {
        seen = notices.size();
    } else {
        // Remembered by number, not by pointer, because the vector may move its elements as it
        // grows. A newer notice replaces the popup before it.
        popped = notices.back().number;
        popped_until = instant + shown;
    }
    return shown;
}

void Notices::toggle_menu() {
    bool opening = !open;
    open = !open;
    earlier = false;
    if (opening) {
        seen = notices.size();
        popped_until.reset();
        hovered = false;
    }
}

std::optional<std::chrono::seconds> Notices::agents_stopped(std::span<const snapshot::Stopped> stopped,
                                                            Instant instant, Timestamp now) {
    std::set<Key> keys;
    for (const auto& s : stopped) keys.insert({s.task, s.at});
    // Runs before the new stops are added, and on every snapshot: a stop no longer listed has
    // nothing left to wait for.
    for (auto& notice : notices) {
        if (notice.stop && !keys.contains(*notice.stop)) notice.waiting = false;
    }
    if (!stops_seen) {
        stops_seen = std::move(keys);
        return std::nullopt;
    }
    std::optional<std::chrono::seconds> last;
    for (const auto& s : stopped) {
        Key key{s.task, s.at};
        // Pairs are never removed, so a stop that disappears and returns with the same time is not
        // announced twice. The same task stopping at a later time is a new pair.
        if (!stops_seen->insert(key).second) continue;
        auto reason = widgets::failure_sentence(s.reason);
        auto text = s.merging ? fmt::format("Couldn't merge “{}”: {}", s.title, reason)
                              : fmt::format("The agent on “{}” stopped: {}", s.title, reason);
        last = push_notice(Tone::ProblemWaiting, std::move(text), NoticeTask{s.title, s.project, s.task}, key,
                           instant, now);
    }
    // Three new stops make three notices, but only the last one pops up, and its time is the one
    // returned. Empty when nothing was new.
    return last;
}

std::optional<std::chrono::seconds> Notices::merges_ended(std::span<const snapshot::MergeEnded> ended,
                                                          Instant instant, Timestamp now) {
    // As with stops, the first snapshot only sets the baseline, so merges that ended before it
    // raise no notices.
    if (!merges_seen) {
        merges_seen.emplace();
        for (const auto& m : ended) merges_seen->insert({m.task, m.at});
        return std::nullopt;
    }
    std::optional<std::chrono::seconds> last;
    for (const auto& m : ended) {
        if (!merges_seen->insert({m.task, m.at}).second) continue;
        auto text = m.commit
                        ? fmt::format("Merged “{}” into {} at {}", m.title, m.branch, m.commit->substr(0, 8))
                        : fmt::format("Merged “{}” into {}", m.title, m.branch);
        last = push_notice(Tone::Told, std::move(text), NoticeTask{m.title, m.project, m.task}, std::nullopt,
                           instant, now);
    }
    return last;
}

// The pointers lead into the notices vector and are good only until the next push_notice, which
// may reallocate it.
std::vector<const Notice*> Notices::listed() const {
    std::vector<const Notice*> out;
    for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
        if (it->waiting) out.push_back(&*it);
    }
    for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
        if (!it->waiting) out.push_back(&*it);
    }
    return out;
}

const Notice* Notices::popup(Instant instant) const {
    // The end time is exclusive: a three-second notice pushed at second 10 is gone at 13. This
    // check must come first, since popped starts at 0, which is also the first notice's number.
    if (!popped_until || instant >= *popped_until) return nullptr;
    for (const auto& n : notices) {
        if (n.number == popped) return &n;
    }
    return nullptr;
}

}  // namespace tolvane_board::notices
