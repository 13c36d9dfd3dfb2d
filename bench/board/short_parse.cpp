// The parse a short markdown text gets on the UI thread when it is first drawn (texts up to
// PARSED_IN_FRAME bytes are parsed there, so that they show formatted in their first frame): texts of that
// length made to make the parser work hardest (a table of many rows, emphasis runs that never close,
// brackets nested as deep as the text allows, links and code spans opened and never closed, quotes and
// lists nested past the bound) against an ordinary agent message of the same length, in the same run.
// The counter "x_message" is the text's parse as a multiple of the ordinary message's; "frame_share" is
// it as a share of a 60 Hz frame (16.7 ms), which must stay well below 1.

#include <benchmark/benchmark.h>

#include <string>

#include "markdown/cache.hpp"
#include "markdown/markdown.hpp"

namespace {

namespace markdown = tolvane_board::markdown;

constexpr double FRAME_SECONDS = 1.0 / 60;

// `unit` repeated up to the bound, cut at a character's start.
std::string filled(const std::string& head, const std::string& unit) {
    std::string text = head;
    while (text.size() + unit.size() <= markdown::PARSED_IN_FRAME) text += unit;
    return text;
}

std::string text_of(int which) {
    switch (which) {
        case 0:  // an ordinary message: a heading, prose with some formatting, a list and a code block
            return filled(
                "## What changed\n\n",
                "The `Store` now keeps **one lock** for the whole write, so a reader never sees half a "
                "task.\n\n- tests pass\n- see [the log](https://example.com)\n\n```cpp\nint x = 1;\n```\n");
        case 1:  // a table of many short rows
            return filled("| a | b | c |\n|---|---|---|\n", "| 1 | *2* | `3` |\n");
        case 2:  // emphasis that never closes, on one line
            return filled("", "**a *b _c ~~d ");
        case 3:  // emphasis runs and table rows mixed, as dense as the huge-message benchmark's
            return filled("| x | y |\n|---|---|\n", "**a *b _c | *d | **e |\n");
        case 4:  // brackets opened and never closed
            return filled("", "[");
        case 5:  // links nested in link texts
            return filled("", "[a](b [c](d ");
        case 6:  // backticks of growing runs that never match
            return [] {
                std::string text;
                for (std::size_t n = 1; text.size() + n + 2 <= markdown::PARSED_IN_FRAME; ++n)
                    text += std::string(n, '`') + "a ";
                return text;
            }();
        case 7:  // quotes nested past the bound
            return filled("", ">");
        case 8:  // lists nested past the bound
            return [] {
                std::string text;
                for (std::size_t n = 0; text.size() + 2 * n + 3 <= markdown::PARSED_IN_FRAME; ++n)
                    text += std::string(2 * n, ' ') + "- a\n";
                return text;
            }();
        case 9:  // angle brackets: autolinks and inline HTML opened and never closed
            return filled("", "<a <b:c <!-- ");
        default:  // reference definitions, each looked up by a use
            return filled("", "[x]: /u \"t\"\n[x] ");
    }
}

const char* name_of(int which) {
    static const char* names[] = {"message",       "table_rows",   "open_emphasis",  "emphasis_and_rows",
                                  "open_brackets", "nested_links", "backtick_runs",  "nested_quotes",
                                  "nested_lists",  "open_html",    "reference_links"};
    return names[which];
}

double seconds_of(const std::string& text, benchmark::State* state) {
    markdown::MentionTable mentions;
    double seconds = 0;
    std::int64_t runs = 0;
    auto time_one = [&] {
        auto start = std::chrono::steady_clock::now();
        auto parsed = markdown::parse_bounded(text, mentions);
        benchmark::DoNotOptimize(parsed);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    };
    if (state)
        for (auto _ : *state) time_one();
    else
        for (int i = 0; i < 20; ++i) time_one();
    return seconds / static_cast<double>(runs);
}

void Parse(benchmark::State& state) {
    auto which = static_cast<int>(state.range(0));
    static const double message = seconds_of(text_of(0), nullptr);
    auto text = text_of(which);
    state.SetLabel(name_of(which));
    double seconds = seconds_of(text, &state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["x_message"] = seconds / message;
    state.counters["frame_share"] = seconds / FRAME_SECONDS;
}
BENCHMARK(Parse)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

}  // namespace
