/*
 * Writes the Markdown passages an agent's prompt is put together from, and cuts text into views by
 * size, line, section or paragraph. The plan, answers and project writers append to a string the
 * caller passes in, while the feedback list comes back as its own string. The feedback list and
 * the list of screenshots choose batches and items through the same two helpers, so that
 * "screenshot 2" in the text is the second image handed over. Numbers written for designs,
 * decisions, options, steps and feedback items count from 1, while the lists behind them count
 * from 0. The cutting functions return views into the caller's text, which must outlive them.
 */
#include "agent/prompts/shared.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "display.hpp"
#include "engine/designs.hpp"
#include "models/design.hpp"
#include "models/text.hpp"

namespace tolvane::agent::prompt {

using models::trim;

// Starts with a blank line, so it can follow text that doesn't end in a newline. The "## " at the
// start of a line also makes it a section of its own for sections().
const std::string_view WRITING_SECTION =
    "\n\n## Writing\n\nThe user follows the work in Tolvane's board, which shows what you send through "
    "Tolvane's "
    "tools: questions, plans, suggestions, reviews and reasons. It doesn't show your messages; they're only "
    "kept "
    "in the run's transcript, which the user rarely reads. So never leave a question, an open issue or "
    "something "
    "for the user to check or decide in a message, as in \"Questions for you\" or \"Issues to note\" at the "
    "end of "
    "your turn: raise it with a tool, or the user won't see it. Keep what you send short and plain. Say what "
    "matters in a sentence or two; skip preambles, recaps of what you were asked, and narration of what "
    "you're "
    "about to do. A plan step's title is a few plain words a person can scan, with no file names, code or "
    "commands; those go in its description. Use Markdown lists or `code` only where they help.";

// The views returned are of string literals, so they stay valid for the whole run. The switch has
// no default label, which lets a compiler warn when a new kind is added without a case here.
std::string_view feedback_instruction(models::JobKind kind) {
    switch (kind) {
        case models::JobKind::Triage:
            return "Revise your triage to take these items in: suggest what they ask for, and where one "
                   "changes or "
                   "rules out a suggestion still waiting for the user, call `withdraw_suggestion` with its "
                   "number, "
                   "then suggest it as revised if it still stands. Then, for each item, call `complete_item` "
                   "with "
                   "its ID and a short reply saying what you changed, or `skip_item` with its ID and why if "
                   "it "
                   "shouldn't change anything: the user sees your reply or reason beside what they said.\n";
        case models::JobKind::Plan:
            return "Revise the plan to take these items into account, and propose it again with "
                   "`propose_plan`. "
                   "Then, for each item, call `complete_item` with its ID and a short reply saying how the "
                   "revised "
                   "plan takes it in, or `skip_item` with its ID and why if it shouldn't: the user sees your "
                   "reply "
                   "or reason beside what they said. An item can't be checked off before the revised plan is "
                   "proposed.\n";
        // These kinds leave the switch for the shared text below it, which speaks of the plan's
        // remaining steps and of committing the changes for each item.
        case models::JobKind::Build:
        case models::JobKind::Resolve:
        case models::JobKind::Merge:
            break;
    }
    return "Deal with these items before the plan's remaining steps. When you've dealt with one, call "
           "`complete_item` with its ID; Tolvane commits your changes for it. If you won't do one, call "
           "`skip_item` with its ID and why: the user sees your reason. If an item changes the plan itself, "
           "call "
           "`request_replan` saying how.\n";
}

// The limit counts bytes, not characters, so UTF-8 text may come out a little shorter than the
// limit. In "aé" (bytes 61 C3 A9) with a limit of 2, the byte at 2 continues a character, so the
// end moves back to 1 and "a" is returned.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Reading text[end] stays in range, because the early return leaves only text longer than the
    // limit.
    std::size_t end = limit;
    // A byte 10xxxxxx continues the character before it, so the cut may not fall just before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The note comes on top of the limit: a cut text can be longer than `limit` by the length of
// CUT_NOTE. Text that fits gets no note.
std::string cut_with_note(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::string out(cut_at_boundary(text, limit));
    out += CUT_NOTE;
    return out;
}

// A newline ends a line and doesn't start another: "a\r\nb\n" gives "a" and "b", without an empty
// third line. Empty lines in between are kept, and empty text gives no lines at all, so callers
// can't count on a first one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

namespace {

bool ends_with_blank_line(const std::string& out) {
    return out.size() >= 2 && out.ends_with("\n\n");
}

// The order of the tests matters. A change the user hasn't answered must be caught before `marked`
// is read, or it could be reported as left out by the user. A skipped change gives empty text,
// since plan_section() writes that case itself, with the reason.
std::string_view setting_state(const models::ProposedSetting& proposed) {
    if (std::holds_alternative<models::SettingApplied>(proposed.state)) return "applied to this task";
    if (std::holds_alternative<models::SettingSkipped>(proposed.state)) return {};
    if (proposed.undecided) return "not decided: the user hasn't answered it yet";
    if (!proposed.marked) return "left out by the user";
    return "to apply";
}

}  // namespace

// Text goes in both through `to` and straight into `out`. Both append at the end of the same
// string, so the two can be mixed freely. The string may already hold earlier parts of the prompt.
void plan_section(std::string& out, const models::Plan& plan) {
    auto to = std::back_inserter(out);
    bool approved = plan.approved_at.has_value();
    fmt::format_to(to, "\n## The plan ({})\n\n", approved ? "approved" : "draft");
    if (!plan.summary.empty()) fmt::format_to(to, "{}\n\n", plan.summary);

    if (!plan.demonstrations.empty()) {
        out += "What the user will be shown, once it's built:\n\n";
        for (std::size_t i = 0; i < plan.demonstrations.size(); ++i)
            fmt::format_to(to, "{}. {}\n", i + 1, plan.demonstrations[i]);
        out += "\n";
    }

    // Pairs of a design's number, counted from 1, and the design, for the designs the decisions
    // lead to. That is why the loop below compares with i + 1.
    auto built = models::built_designs(plan.designs, plan.decisions);
    for (std::size_t i = 0; i < plan.designs.size(); ++i) {
        const auto& design = plan.designs[i];
        std::uint64_t number = i + 1;
        fmt::format_to(to, "Design {}: {}", number, design.title);
        bool is_built = std::ranges::any_of(built, [&](const auto& b) { return b.first == number; });
        // A draft's decisions can still change, so only an approved plan says that a design wasn't
        // chosen.
        if (approved && !is_built) out += " (not chosen)";
        if (!design.note.empty()) fmt::format_to(to, ": {}", design.note);
        fmt::format_to(to, "\n   In the folder {}, round {}; drawn ", design.folder, design.round);
        for (std::size_t s = 0; s < design.states.size(); ++s) {
            if (s > 0) out += ", ";
            fmt::format_to(to, "{} ({})", design.states[s].name, design.states[s].page);
        }
        if (design.narrow) out += ", wide and narrow";
        // The number counts from 1 into the demonstrations listed above. One outside that list is
        // left out rather than pointing the agent at a line that isn't there.
        if (design.demonstration && *design.demonstration >= 1 &&
            *design.demonstration <= plan.demonstrations.size())
            fmt::format_to(to, "; shown built by {}", *design.demonstration);
        out += "\n\n";
    }

    for (std::size_t d = 0; d < plan.decisions.size(); ++d) {
        const auto& decision = plan.decisions[d];
        fmt::format_to(to, "Decision D{}: {}\n", d + 1, decision.question);
        for (std::size_t o = 0; o < decision.options.size(); ++o) {
            const auto& option = decision.options[o];
            fmt::format_to(to, "   {}. {}", o + 1, option.label);
            if (option.design) fmt::format_to(to, " (design {})", *option.design);
            // The pick counts from 1 as well: a pick of 2 marks options[1]. A pick that matches no
            // option marks none.
            if (decision.pick == o + 1) out += " (the agent's pick)";
            if (!option.consequence.empty())
                fmt::format_to(to, ": {}\n", option.consequence);
            else
                out += "\n";
        }
        // Both pointers are null while the user hasn't chosen, and at most one is set afterwards.
        const auto* chosen = decision.choice ? std::get_if<models::ChoiceOption>(&*decision.choice) : nullptr;
        const auto* other = decision.choice ? std::get_if<models::ChoiceOther>(&*decision.choice) : nullptr;
        // With three options and a choice of 2, options[1] is written as decided. The range is
        // checked before the subtraction, so a number of 0 can't wrap round; a number out of range
        // ends up in the "Not decided yet" branch.
        if (chosen && chosen->number >= 1 && chosen->number <= decision.options.size())
            fmt::format_to(to, "   Decided: {}\n\n", decision.options[chosen->number - 1].label);
        else if (other)
            fmt::format_to(to, "   The user wants something else: {}\n\n", other->text);
        else
            out += "   Not decided yet; approving the plan takes the agent's pick\n\n";
    }

    for (std::size_t c = 0; c < plan.setting_changes.size(); ++c) {
        const auto& proposed = plan.setting_changes[c];
        std::string state;
        // Handled here rather than in setting_state(), which returns a view and so couldn't hand
        // back text formatted with the reason.
        if (const auto* skipped = std::get_if<models::SettingSkipped>(&proposed.state))
            state = fmt::format("dropped with the user's agreement: {}", skipped->reason);
        else
            state = setting_state(proposed);
        fmt::format_to(to, "Setting change {}: {} ({})\n   Why: {}\n\n", c + 1, proposed.change.describe(),
                       state, proposed.reason);
    }

    // Counts steps only: a heading, a step, a paragraph and another step give steps 1 and 2. The
    // entry's index would skip numbers.
    std::uint64_t step_number = 0;
    for (const auto& entry : plan.entries) {
        if (const auto* step = entry.step()) {
            fmt::format_to(to, "{}. [{}] {}\n", ++step_number, mark(*step), step->title);
            // The indent keeps the description under its numbered step. Empty lines are written
            // bare, so that no trailing spaces end up in the prompt.
            for (auto line : split_lines(step->description)) {
                if (line.empty())
                    out += "\n";
                else
                    fmt::format_to(to, "   {}\n", line);
            }
        } else if (const auto* heading = std::get_if<models::PlanHeading>(&entry.value)) {
            // A step ends with one newline, while a heading or paragraph already ends with a blank
            // line. Testing what was written last gives exactly one blank line before this heading
            // in both cases.
            if (!ends_with_blank_line(out)) out += "\n";
            fmt::format_to(to, "### {}\n\n", heading->text);
        } else if (const auto* paragraph = std::get_if<models::PlanParagraph>(&entry.value)) {
            if (!ends_with_blank_line(out)) out += "\n";
            fmt::format_to(to, "{}\n\n", paragraph->text);
        }
    }
}

// Serves plan steps and feedback items alike. Approval wins over the status, so an approved item
// reads "approved" even if its status says done. Skipped leaves the switch to add its reason, when
// there is one.
std::string mark(const models::WorkItem& item) {
    if (item.approved) return "approved";
    switch (item.status) {
        case models::ItemStatus::Pending:
            return "to do";
        case models::ItemStatus::InProgress:
            return "in progress";
        case models::ItemStatus::Done:
            return "done";
        case models::ItemStatus::Skipped:
            break;
    }
    if (item.reason) return fmt::format("skipped: {}", *item.reason);
    return "skipped";
}

namespace {

// Which of `feedback` are shown: a pointer into it names its batch; any other names the first equal
// batch. Linear in the batches for pointers into the list, so long feedback lists stay cheap.
std::vector<bool> shown_batches(std::span<const models::Feedback> feedback,
                                std::span<const models::Feedback* const> shown) {
    // One flag for each batch, so the result follows the order of `feedback` whatever the order of
    // `shown`, and a batch named twice is still shown once.
    std::vector<bool> mask(feedback.size(), false);
    // Comparing unrelated pointers with a plain `<` has an unspecified result. std::less gives a
    // total order, so it can tell whether a pointer lies within the list.
    std::less<const models::Feedback*> before;
    const models::Feedback* first = feedback.data();
    const models::Feedback* end = first + feedback.size();
    for (const auto* batch : shown) {
        if (!before(batch, first) && before(batch, end)) {
            mask[static_cast<std::size_t>(batch - first)] = true;
            continue;
        }
        // Reached by pointers to a batch held elsewhere, such as a copy. Stopping at the first
        // match keeps a second, equal batch hidden; a batch equal to none sets no flag.
        for (std::size_t i = 0; i < feedback.size(); ++i) {
            if (feedback[i] == *batch) {
                mask[i] = true;
                break;
            }
        }
    }
    return mask;
}

// Decides for both feedback_list() and screenshots(), so a change here moves the numbers in the
// text and the images together. Items no longer open don't count, so a finished remark takes no
// image. A true result also means the anchor is set, which screenshots() relies on when it
// dereferences it.
bool has_screenshot(const models::WorkItem& item) {
    if (!models::is_open(item.status) || !item.anchor) return false;
    return std::holds_alternative<models::PreviewAnchor>(*item.anchor) ||
           std::holds_alternative<models::Boxed<models::DesignNoted>>(*item.anchor);
}

// Returns a phrase that fits after " on ", and before "where it says" when there is a quote.
std::string place_text(const models::Place& place) {
    using Kind = models::Place::Kind;
    switch (place.kind) {
        case Kind::Summary:
            return "the plan's summary";
        case Kind::Demonstration:
            return fmt::format("what the plan promised to show, number {},", place.number);
        case Kind::BuildSummary:
            return "your summary of the build";
        // Caption places count from 0, unlike the others here, which are written as they stand:
        // number 0 becomes "screenshot 1".
        case Kind::Caption:
            return fmt::format("your caption for screenshot {} you presented", place.number + 1);
        case Kind::TextCaption:
            return fmt::format("your caption for text {} you presented", place.number + 1);
        case Kind::Suggestion:
            return fmt::format("your suggestion {}", place.number);
        case Kind::DesignNote:
            return fmt::format("your note on design {}", place.number);
    }
    return {};
}

// Visitor for an item's anchor. std::visit needs a call operator for each type the anchor can
// hold, so a new type won't compile until it is handled here. Each text starts with a space,
// because feedback_list() puts it straight after the item's mark, and an item without an anchor
// adds nothing.
struct AnchorText {
    // The number of the attached image, counted from 1. It stays empty when no image goes with the
    // item, and the text then doesn't promise one.
    std::optional<std::uint64_t> screenshot;

    std::string operator()(const models::CodeAnchor& a) const {
        return fmt::format(" on {}, {} {} (`{}`)", a.path, a.removed ? "removed line" : "line", a.line,
                           trim(a.code));
    }
    std::string operator()(const models::PreviewAnchor& a) const {
        if (screenshot)
            return fmt::format(" on the preview at {} (screenshot {}, attached below)", a.screenshot.url,
                               *screenshot);
        return fmt::format(" on the preview at {}", a.screenshot.url);
    }
    std::string operator()(const models::PlanAnchor& a) const {
        if (a.step) return fmt::format(" on the plan's step {} (\"{}\")", *a.step, a.quote);
        return fmt::format(" on the plan where it says \"{}\"", a.quote);
    }
    std::string operator()(const models::CheckAnchor& a) const {
        return fmt::format(" on the check \"{}\"", a.name);
    }
    std::string operator()(const models::FileAnchor& a) const {
        return fmt::format(" on {} as a whole", a.path);
    }
    std::string operator()(const models::Boxed<models::DesignNoted>& a) const {
        std::string shot =
            screenshot ? fmt::format(", screenshot {}, attached below", *screenshot) : std::string();
        return fmt::format(" on design {} ({}), {}, as round {} drew it{}", a->design, a->title, a->state,
                           a->round, shot);
    }
    std::string operator()(const models::TextAnchor& a) const {
        if (!a.quote.empty()) return fmt::format(" on {} where it says \"{}\"", place_text(a.place), a.quote);
        return fmt::format(" on {}", place_text(a.place));
    }
    std::string operator()(const models::Boxed<models::FindingNoted>& a) const {
        const auto& finding = a->finding;
        std::string at;
        if (finding.path)
            at = finding.line ? fmt::format(" at {}:{}", *finding.path, *finding.line)
                              : fmt::format(" at {}", *finding.path);
        auto detail = trim(finding.detail);
        std::string more = detail.empty() ? std::string() : fmt::format(" ({})", detail);
        return fmt::format(" on the \"{}\" review's finding{}, of {} severity, \"{}\"{}", a->ref.check, at,
                           models::severity_text(finding.severity), finding.summary, more);
    }
};

}  // namespace

// Items are numbered through all batches, hidden ones included, so an ID doesn't depend on what is
// shown: with batches of two and three items and only the second shown, the list reads F3 to F5.
// Screenshots are counted only for items that are written out. The text ends with a blank line.
std::string feedback_list(std::span<const models::Feedback> feedback,
                          std::span<const models::Feedback* const> shown, bool with_screenshots) {
    std::string out;
    auto to = std::back_inserter(out);
    std::uint64_t number = 0;
    std::uint64_t screenshot = 0;
    const models::Feedback* last_written = nullptr;
    auto mask = shown_batches(feedback, shown);
    for (std::size_t b = 0; b < feedback.size(); ++b) {
        const auto& batch = feedback[b];
        if (!mask[b]) {
            number += batch.items.size();
            continue;
        }
        for (const auto& item : batch.items) {
            ++number;
            // Puts a blank line between batches but not between items of one batch. Comparing with
            // the last batch written, rather than the previous index, means hidden or empty
            // batches add no gap.
            if (last_written && last_written != &batch) out += "\n";
            last_written = &batch;
            AnchorText anchor;
            // The first image gets number 1. The order must stay that of screenshots(), which
            // walks the same batches and items.
            if (with_screenshots && has_screenshot(item)) anchor.screenshot = ++screenshot;
            // Kept in a variable because the lines below are views into it.
            std::string said = display::item_said(item);
            auto lines = split_lines(said);
            // An item with no text gives no lines, and front() on an empty vector is undefined.
            std::string_view first = lines.empty() ? std::string_view() : lines.front();
            fmt::format_to(to, "- F{} [{}]{}: {}\n", number, mark(item),
                           item.anchor ? std::visit(anchor, *item.anchor) : std::string(), first);
            // Two spaces keep the further lines inside the "- " list item.
            for (std::size_t l = 1; l < lines.size(); ++l) fmt::format_to(to, "  {}\n", lines[l]);
        }
    }
    out += "\n";
    return out;
}

// The pointers lead into the caller's list, which must outlive them and not be reallocated. Order
// is kept. An answer that is set but empty still counts as one.
std::vector<const models::AgentQuestion*> all_answers(std::span<const models::AgentQuestion> questions) {
    std::vector<const models::AgentQuestion*> out;
    for (const auto& question : questions)
        if (question.answer) out.push_back(&question);
    return out;
}

// The note tells the agent how the answer relates to the options offered. A chosen number within
// range gives " (option 2)"; options without a valid choice mean the user wrote an answer of their
// own, and `whose` says whose options those were. A question without options gets no note.
void answers_list(std::string& out, std::span<const models::AgentQuestion* const> answered,
                  std::string_view whose) {
    auto to = std::back_inserter(out);
    for (const auto* question : answered) {
        std::string note;
        if (question->chosen && *question->chosen >= 1 && *question->chosen <= question->options.size())
            note = fmt::format(" (option {})", *question->chosen);
        else if (!question->options.empty())
            note = fmt::format(" (none of {} options; the user's own answer)", whose);
        fmt::format_to(to, "Q: {}\nA{}: {}\n\n", question->question, note, question->answer.value_or(""));
    }
}

// A description that is blank adds nothing, not even the heading. Trimming comes before the cut,
// so surrounding whitespace doesn't use up the limit.
void about_section(std::string& out, std::string_view description) {
    auto text = trim(description);
    if (text.empty()) return;
    out += "\n## About the project\n\n";
    out += cut_with_note(text, INSTRUCTIONS_LIMIT);
    out += "\n";
}

// The image at index n - 1 is the one feedback_list() calls screenshot n, provided it gets the
// same feedback and the same `shown`, with screenshots turned on.
std::vector<models::Screenshot> screenshots(const models::Task& task,
                                            std::span<const models::Feedback* const> shown) {
    std::vector<models::Screenshot> out;
    auto mask = shown_batches(task.feedback, shown);
    for (std::size_t b = 0; b < task.feedback.size(); ++b) {
        const auto& batch = task.feedback[b];
        if (!mask[b]) continue;
        for (const auto& item : batch.items) {
            if (!has_screenshot(item)) continue;
            if (const auto* preview = std::get_if<models::PreviewAnchor>(&*item.anchor))
                out.push_back(preview->screenshot);
            else if (const auto* design = std::get_if<models::Boxed<models::DesignNoted>>(&*item.anchor))
                out.push_back((*design)->screenshot);
        }
    }
    return out;
}

// Takes only the designs that built_designs() returns, not every design in the plan. Paths come
// design by design and then state by state, with states numbered from 1: a design with three
// states gives three paths.
std::vector<std::filesystem::path> design_drawings(const models::Plan& plan,
                                                   const std::filesystem::path& designs_dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& [number, design] : models::built_designs(plan.designs, plan.decisions))
        for (std::size_t s = 0; s < design->states.size(); ++s)
            out.push_back(tolvane::designs::rendering_path(designs_dir, *design, s + 1, 1280));
    return out;
}

// The sections cover the text without gaps, so joining them in order gives it back. The first is
// whatever stands before the first heading, with an empty heading of its own, unless the text
// opens with "## ". Empty text gives one empty section. Deeper headings such as "### " don't
// split.
std::vector<Section> sections(std::string_view text) {
    std::vector<std::size_t> starts{0};
    // Skipping the newline that was found leaves it with the section before. In "a\n## B\nc" the
    // match is at 1 and the section starts at 2, giving "a\n" and "## B\nc".
    for (std::size_t at = text.find("\n## "); at != std::string_view::npos; at = text.find("\n## ", at + 1))
        starts.push_back(at + 1);
    std::vector<Section> out;
    out.reserve(starts.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        std::string_view section = text.substr(starts[i], end - starts[i]);
        std::string_view heading;
        if (section.size() >= 3 && section.starts_with("## ")) {
            // A heading on the last line has no newline after it; find() then returns npos and
            // substr() takes the whole section.
            heading = section.substr(0, section.find('\n'));
            if (heading.ends_with('\r')) heading.remove_suffix(1);
            heading = models::trim_end(heading);
        }
        // The count is how many earlier sections had the same heading: two "## Rules" get 0 and 1,
        // so heading and count together tell them apart.
        out.push_back({heading, seen[heading]++, section});
    }
    return out;
}

// Splits at each pair of newlines and drops pieces that are blank once trimmed, so longer gaps
// make no empty paragraphs: in "a\n\n\nb" the second piece is "\nb", which trims to "b".
std::vector<std::string_view> paragraphs(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (true) {
        std::size_t end = text.find("\n\n", at);
        std::string_view piece =
            trim(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (!piece.empty()) out.push_back(piece);
        if (end == std::string_view::npos) break;
        // The match was two characters long, so this is at most the text's size, where substr()
        // still gives an empty view instead of throwing.
        at = end + 2;
    }
    return out;
}

}  // namespace tolvane::agent::prompt
