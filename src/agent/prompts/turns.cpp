/*
 * Words the later turns of a conversation an agent already has. The comparison cuts the earlier
 * and the present prompt into sections, pairs them by heading and occurrence, and lets
 * `changed_paragraphs` choose between an excerpt and the whole for a headed section whose text
 * differs. The other two prompts compare nothing. No state is kept between calls, so the caller
 * brings the earlier prompt itself.
 */
#include "agent/prompts/turns.hpp"

#include <fmt/format.h>

#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/prompts/shared.hpp"
#include "models/text.hpp"

namespace tolvane::agent::prompt {

namespace {

using Key = std::pair<std::string_view, std::size_t>;

// The standard library has no hash for a pair. Keys hold views into the two prompts, which must
// outlive the containers that use them.
struct KeyHash {
    std::size_t operator()(const Key& key) const {
        return std::hash<std::string_view>{}(key.first) * 31 + key.second;
    }
};

}  // namespace

std::string changed_paragraphs(std::string_view heading, std::string_view earlier, std::string_view now) {
    auto before = paragraphs(earlier);
    std::unordered_set<std::string_view> known(before.begin(), before.end());

    // Sums the trimmed pieces, so blank lines weigh nothing on either side of the comparison
    // below; the heading and repeated paragraphs do count.
    std::size_t whole = 0;
    for (std::size_t at = 0;;) {
        std::size_t end = now.find("\n\n", at);
        whole +=
            models::trim(now.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at))
                .size();
        if (end == std::string_view::npos) break;
        at = end + 2;
    }

    std::vector<std::string_view> fresh;
    std::size_t fresh_length = 0;
    for (auto paragraph : paragraphs(now)) {
        // A paragraph is known wherever it stood before, so a section that only lost or reordered
        // paragraphs leaves `fresh` empty and is returned whole.
        if (paragraph == heading || known.contains(paragraph)) continue;
        fresh.push_back(paragraph);
        fresh_length += paragraph.size();
    }
    // With pieces of 10, 50 and 20 bytes where only the last is new, 80 >= 40 gives the excerpt;
    // were the 50 new too, 80 < 140 gives the whole section.
    if (!fresh.empty() && whole >= 2 * fresh_length)
        return fmt::format("{} (only what changed in it; the rest is as before)\n\n{}", heading,
                           fmt::join(fresh, "\n\n"));
    return std::string(models::trim(now));
}

std::string since_last_turn(std::string_view earlier, std::string_view now) {
    auto before = sections(earlier);
    auto present = sections(now);
    std::unordered_map<Key, std::string_view, KeyHash> earlier_text;
    for (const auto& section : before)
        earlier_text.emplace(Key{section.heading, section.occurrence}, section.text);
    std::unordered_set<Key, KeyHash> present_keys;
    for (const auto& section : present) present_keys.insert(Key{section.heading, section.occurrence});

    std::vector<std::string> changed;
    for (const auto& section : present) {
        auto found = earlier_text.find(Key{section.heading, section.occurrence});
        std::string part;
        if (found != earlier_text.end() && found->second == section.text) continue;
        // The text before the first heading has nothing to stand over an excerpt, so it is
        // repeated whole, like a section that is new.
        if (found != earlier_text.end() && !section.heading.empty())
            part = changed_paragraphs(section.heading, found->second, section.text);
        else
            part = std::string(models::trim(section.text));
        if (!part.empty()) changed.push_back(std::move(part));
    }
    std::vector<std::string_view> gone;
    for (const auto& section : before) {
        // An opening text that disappeared has no name to report. Skipping it also keeps
        // `remove_prefix(3)` away from an empty view.
        if (section.heading.empty() || present_keys.contains(Key{section.heading, section.occurrence}))
            continue;
        std::string_view name = section.heading;
        name.remove_prefix(3);  // "## "
        gone.push_back(name);
    }

    std::string out =
        "Tolvane has started you again on this task, in the same conversation: what you did and were told "
        "earlier "
        "still holds, and your tools are fresh. ";
    if (changed.empty() && gone.empty()) {
        out += "Nothing you were told has changed since; carry on from where you left off.";
        return out;
    }
    out += "Here is what changed in what you were told since, in full:";
    for (const auto& part : changed) {
        out += "\n\n";
        out += part;
    }
    if (!gone.empty())
        fmt::format_to(std::back_inserter(out),
                       "\n\nThese no longer apply, and are gone from what you're told: {}.",
                       fmt::join(gone, "; "));
    return out;
}

std::string open_items_prompt(std::span<const std::string> items, std::span<const std::uint64_t> settings) {
    std::string out;
    auto to = std::back_inserter(out);
    // Both parts may appear in one prompt; each ends in a space so that the next sentence follows
    // on.
    if (!items.empty())
        fmt::format_to(
            to,
            "You ended your turn with these items still open: {}. For each, finish it and call "
            "`complete_item` with its ID, or call `skip_item` with its ID and why you won't do it. ",
            fmt::join(items, ", "));
    if (!settings.empty())
        fmt::format_to(
            to,
            "You ended your turn with the plan's setting changes {} not yet applied, which the user set to "
            "apply. Apply them with `apply_setting_changes` now that the code they run is in place, or, if "
            "one isn't needed after all, ask the user to drop it with `skip` there, saying why. ",
            fmt::join(settings, ", "));
    out += "If you need the user to decide something, call `ask_user`. Then end your turn.";
    return out;
}

std::string more_feedback_prompt(const models::Task& task, std::span<const models::Feedback* const> feedback,
                                 models::JobKind kind) {
    // All of `task.feedback` goes in so that items are numbered over the full list, while
    // `feedback` picks the batches shown. The list ends with a blank line, so the instruction can
    // follow directly.
    return fmt::format(
        "The user gave more feedback while you were working:\n\n{}{}Then carry on, and end your turn "
        "when you're done.",
        feedback_list(task.feedback, feedback, true), feedback_instruction(kind));
}

}  // namespace tolvane::agent::prompt
