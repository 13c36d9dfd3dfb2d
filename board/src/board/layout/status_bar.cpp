/*
 * Puts the agents' state, the plan's usage and the job counts into words and colours, and builds
 * the status bar's elements from them. The work has two layers: agents_segment, plan_segment and
 * count_segments choose texts and colours without touching the board, and agents_status,
 * plan_status and agent_counts wrap their results in elements. Two of the elements can be pressed,
 * and those presses go back to the board through weak handles. Times of day are shown in the
 * process's local time zone.
 */
#include "board/layout/status_bar.hpp"

#include <fmt/format.h>

#include <ctime>

#include "board/board.hpp"
#include "ui/style.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::board::layout {

namespace {

constexpr ui::Color DIM = ui::Color::rgb(0x878a98);
constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);
constexpr ui::Color WARNING = ui::Color::rgb(0xdec184);
constexpr ui::Color ACCENT = ui::Color::rgb(0x74ade8);
constexpr ui::Color PROBLEM = ui::Color::rgb(0xd07277);
constexpr ui::Color PANEL = ui::Color::rgb(0x2f343e);
constexpr ui::Color BORDER = ui::Color::rgb(0x464b57);

std::tm local(tolvane::models::Timestamp t) {
    auto seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
    // localtime_r fills a struct owned by the caller, where localtime would hand out a static one
    // that the next call overwrites; reset_text needs two results at once.
    std::tm out{};
    localtime_r(&seconds, &out);
    return out;
}

std::string formatted(const std::tm& when, const char* format) {
    char buffer[64];
    // strftime returns the number of characters written, or 0 when the text does not fit into the
    // buffer, which gives an empty string here.
    auto n = std::strftime(buffer, sizeof buffer, format, &when);
    return std::string(buffer, n);
}

// The returned function owns the text, since the tooltip is built later, after the segment that
// supplied the text is gone.
std::function<ui::AnyElement(ui::Window&)> tip(std::string text) {
    return [text = std::move(text)](ui::Window&) -> ui::AnyElement {
        return ui::div()
            .padding_x(ui::px(8))
            .padding_y(ui::px(4))
            .rounded(4)
            .bg(PANEL)
            .border(1)
            .border_color(BORDER)
            .text_size(12)
            .text_color(ui::Color::rgb(0xdce0e5))
            .child(ui::text(text));
    };
}

}  // namespace

// One overload for each state: std::visit does not compile if a state of the variant has no
// overload that accepts it.
Segment agents_segment(const agents::AgentsStatus& status) {
    struct Of {
        Segment operator()(const agents::Off&) const { return {"Agents off", DIM}; }
        Segment operator()(const agents::Starting&) const { return {"Agents starting…", DIM}; }
        Segment operator()(const agents::Running& r) const { return {"Agents on · " + r.plan, MUTED}; }
        Segment operator()(const agents::NotSetUp& n) const {
            return {"Agents aren't set up", WARNING, n.problem.text()};
        }
        // The error is both the text and the tooltip because agents_status truncates the text; the
        // tooltip keeps the whole message readable.
        Segment operator()(const agents::Failed& f) const { return {f.error, WARNING, f.error}; }
    };
    return std::visit(Of{}, status);
}

std::string reset_text(tolvane::models::Timestamp reset, tolvane::models::Timestamp now) {
    auto at = local(reset);
    auto today = local(now);
    // The day of the year alone is not enough, as the same number comes back every year, so the
    // year is compared too.
    bool same_day = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
    // `%-I` drops the leading zero and `%P` gives a lowercase "am" or "pm"; both are glibc
    // extensions to strftime.
    return formatted(at, same_day ? "%-I:%M %P" : "%a %-I:%M %P");
}

std::optional<PlanSegment> plan_segment(const std::optional<tolvane::agent::runner::RateLimit>& usage,
                                        bool uses_credits, tolvane::models::Timestamp now) {
    if (!usage) return std::nullopt;
    std::optional<std::string> reset;
    // Without a reset time the reading counts as still in force. With one, it lapses at that very
    // moment: `now` equal to the reset time already makes this false, and no segment is shown.
    bool ahead = true;
    if (usage->resets_at) {
        reset = reset_text(*usage->resets_at, now);
        ahead = now < *usage->resets_at;
    }
    std::string until = reset ? fmt::format(" until it resets at {}", *reset) : std::string();
    PlanSegment out;
    // The limit is tested before the credits, so a reading with both flags set is shown as
    // limited. Limited with a reset at 15:05 today and `now` at 14:00 gives "Usage limit reached ·
    // resets at 3:05 pm"; at 15:10 the same reading gives nothing.
    if (usage->limited && ahead) {
        out.label = fmt::format("Usage limit reached{}", reset ? fmt::format(" · resets at {}", *reset) : "");
        out.tooltip = fmt::format("The Claude plan's usage window ran out, so the agents wait{}", until);
    } else if (usage->using_overage && ahead) {
        out.label = "On usage credits";
        out.tooltip = fmt::format(
            "The Claude plan's usage window is used up, so the agents are drawing on usage credits{}", until);
    } else {
        return std::nullopt;
    }
    // Only a reading that is still in force gets here, so one that is not limited is drawing on
    // credits. The link offers the opposite of the present choice: credits when they are off and
    // the account allows them, waiting when they are on. A limited reading with credits already
    // chosen gets no link.
    if (usage->limited) {
        if (!uses_credits && usage->overage_allowed) {
            out.link = PlanLink{"Use usage credits",
                                "Agents go on with the account's usage credits, which cost money, until the "
                                "plan's window resets",
                                true};
        }
    } else if (uses_credits) {
        out.link =
            PlanLink{"Wait for the plan instead",
                     "Agents stop drawing on usage credits and wait for the plan's window to reset", false};
    }
    return out;
}

std::vector<Segment> count_segments(const snapshot::AgentCounts& counts) {
    std::vector<Segment> out;
    if (counts.running > 0) out.push_back({fmt::format("{} running", counts.running), ACCENT});
    if (counts.pending > 0) out.push_back({fmt::format("{} pending", counts.pending), MUTED});
    if (counts.questions > 0) {
        // Only this word changes with the number: "1 question", but "2 questions". The other
        // labels read the same for any count.
        out.push_back(
            {fmt::format("{} {}", counts.questions, counts.questions == 1 ? "question" : "questions"),
             WARNING});
    }
    if (counts.failed > 0) out.push_back({fmt::format("{} failed", counts.failed), PROBLEM});
    return out;
}

std::string home_path(const std::filesystem::path& path, const char* home) {
    auto whole = path.string();
    if (!home || !*home) return whole;
    std::filesystem::path base(home);
    // Compares the paths as text, without looking at the disk or resolving links. For a home of
    // /home/u, /home/u/data gives "data" and /srv/data gives "../../srv/data".
    auto rest = path.lexically_relative(base);
    // An empty result means that no relative path exists, for instance between an absolute and a
    // relative one. Testing the first component and not the first characters keeps a folder named
    // "..data" inside the home.
    if (rest.empty() || *rest.begin() == "..") return whole;
    if (rest == ".") return "~/";
    return "~/" + rest.string();
}

ui::AnyElement agents_status(const agents::AgentsStatus& status, ui::Context<Board>& cx) {
    auto segment = agents_segment(status);
    // The minimum width of 0 lets the element become narrower than its text, which truncation
    // needs in a flex row.
    auto element = ui::div().id("agents-status").min_width(ui::px(0)).truncate().text_color(segment.color);
    if (segment.tooltip) std::move(element).tooltip(tip(*segment.tooltip));
    std::move(element).child(ui::text(segment.text));
    // Only the state that the user can mend from here becomes a button; in the others the text is
    // returned as it is.
    if (!std::holds_alternative<agents::NotSetUp>(status)) return element;
    return semantics::on_press(
        std::move(element).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.text.underline = ui::TextDecoration{1, std::nullopt, false};
        }),
        semantics::NodeRole::Button, "Set up agents", [weak = cx.weak()](const ui::ClickEvent&, ui::Window&) {
            weak.update([](Board& b, ui::Context<Board>& cx) {
                b.setup_dismissed = false;
                cx.notify();
            });
        });
}

std::optional<ui::AnyElement> plan_status(const std::optional<tolvane::agent::runner::RateLimit>& usage,
                                          bool uses_credits, ui::Context<Board>& cx) {
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto segment = plan_segment(usage, uses_credits, now);
    if (!segment) return std::nullopt;
    auto row = ui::div().flex_row().flex_shrink(0).items_center().gap(ui::px(8));
    std::move(row).child(ui::div()
                             .id("plan-usage")
                             .flex_row()
                             .items_center()
                             .gap(ui::px(4))
                             .text_color(WARNING)
                             .tooltip(tip(segment->tooltip))
                             .child(ui::text(segment->label)));
    if (segment->link) {
        // Copied out of the segment, because the press comes after this function has returned and
        // its locals are gone.
        auto choice = segment->link->use_credits;
        std::move(row).child(semantics::on_press(
            ui::div()
                .id("plan-credits")
                .text_color(ACCENT)
                .cursor(ui::Cursor::PointingHand)
                .tooltip(tip(segment->link->tooltip))
                .child(ui::text(segment->link->label)),
            semantics::NodeRole::Button, segment->link->label,
            [weak = cx.weak(), choice](const ui::ClickEvent&, ui::Window&) {
                weak.update([choice](Board& b, ui::Context<Board>& cx) { b.use_credits(choice, cx); });
            }));
    }
    return ui::AnyElement(std::move(row));
}

ui::AnyElement agent_counts(const snapshot::AgentCounts& counts) {
    auto row = ui::div().id("agent-counts").flex_row().items_center().gap(ui::rem(0.5f));
    for (auto& segment : count_segments(counts)) {
        std::move(row).child(ui::div().text_color(segment.color).child(ui::text(segment.text)));
    }
    return row;
}

}  // namespace tolvane_board::board::layout
