// Colouring a corpus of real files in a dozen languages (the one board/tests/highlight/corpus.mjs
// compares): the board's grammar engine against the reference tokenizer (vscode-textmate on
// vscode-oniguruma, from board/grammars/package-lock.json) tokenizing the same files with the same
// grammars in the same run. Both are warm: every expression compiled by a first pass. The counter
// "x_reference" is the board's time as a multiple of the reference's, for the whole corpus ("Ours") and
// for each language ("Ours/C++"); the goal is at most 1 everywhere. "C++ in long lines" is the corpus's
// C++ with its comments and preprocessor lines dropped and its lines joined into lines of up to 16,000
// bytes, as minified or generated code comes; "CSS in long lines" and "SCSS in long lines" are the
// corpus's style sheets joined the same way with their comments kept, as minified style sheets come (an
// SCSS line comment then runs to the end of its long line).
//
// "Hostile/..." colours text made to be expensive (a run of "<" in shell, nesting herestrings; of "[" in
// JSON, a stack as deep as the line; of "(" in C++) cut into lines of the width given, the same amount
// of text at every width, with no deadline: the cost must grow with the text, not with the square of a
// line's width; nor with the square of the text's length in short lines, each of which starts from the
// stack the one before left. Text that only opens goes plain once the lines leave more open than the
// parser carries on with, after the first few hundred bytes: in short lines nearly all of it is plain, so
// bytes_per_second is far higher there than where one line is all parsed.
//
// "Shape/json_brackets/<width>" is the same amount of JSON made of lines of `width` bytes, each line as
// deep as half its width and closed again ("[[[...]]]"), all of it parsed, with no deadline, by both the
// board and the reference in the same run: "x_reference" must stay at most 1 at every width. The
// reference's cost grows with the square of the depth, so the text is short and it is timed once.

#include "highlight/highlight.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "highlight/textmate.hpp"
#include "process/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace highlight = tolvane_board::highlight;
namespace textmate = highlight::textmate;
namespace process = tolvane::process;

constexpr int REFERENCE_PASSES = 5;
constexpr std::size_t LONG_LINE = 16'000;

// The corpus's files of a scope joined into long lines, under a name of their own.
struct Joined {
    std::string_view name;
    std::string_view scope;
    bool stripped;  // comments dropped, and lines that start with "#", the preprocessor's
};
constexpr Joined JOINED[] = {
    {"C++ in long lines", "source.cpp", true},
    {"CSS in long lines", "source.css", false},
    {"SCSS in long lines", "source.css.scss", false},
};

struct File {
    std::string language;
    std::string scope;
    const textmate::Grammar* grammar;
    std::vector<std::string> lines;
};

struct Corpus {
    std::vector<File> files;
    std::size_t bytes = 0;
    double reference_seconds = 0;  // one pass
    std::map<std::string, double, std::less<>> reference_by_language;
};

std::string node_output(std::vector<std::string> args) {
    auto command = process::Command::make(TOLVANE_NODE, std::move(args));
    auto run = process::run_until(command, std::chrono::minutes(10));
    if (!run || !run->finished || !process::succeeded(run->status))
        throw std::runtime_error("the reference tokenizer failed: " +
                                 (run ? run->err : run.error().message()));
    return run->out;
}

std::vector<std::string> lines_of(const std::string& whole) {
    std::vector<std::string> out;
    std::istringstream text(whole);
    std::string line;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

// A line of C++ without its comments; `in_comment` says whether a block comment is open.
std::string without_comments(const std::string& source, bool& in_comment) {
    std::string kept;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (in_comment) {
            if (source.compare(i, 2, "*/") == 0) in_comment = false, ++i;
            continue;
        }
        if (source.compare(i, 2, "/*") == 0) {
            in_comment = true, ++i;
            continue;
        }
        if (source.compare(i, 2, "//") == 0) break;
        kept.push_back(source[i]);
    }
    return kept;
}

// Code (`stripped`: without its comments and preprocessor lines), its lines joined by spaces into lines
// of about LONG_LINE bytes.
std::string long_lines(const std::vector<std::string>& lines, bool stripped) {
    std::string out, line;
    bool in_comment = false;
    for (const auto& source : lines) {
        auto kept = stripped ? without_comments(source, in_comment) : source;
        auto first = kept.find_first_not_of(" \t");
        if (first == std::string::npos || (stripped && kept[first] == '#')) continue;
        if (line.size() + kept.size() - first + 1 > LONG_LINE) out += line + "\n", line.clear();
        if (!line.empty()) line.push_back(' ');
        line += kept.substr(first);
    }
    return out + line + "\n";
}

// The corpus's files, one a line: language, scope name and file, separated by tabs.
const std::string& listed() {
    static const std::string list = node_output({TOLVANE_CORPUS_SCRIPT, "--list"});
    return list;
}

Corpus& corpus() {
    static tolvane::bench::TempFolder folder;
    static Corpus made = [] {
        Corpus c;
        std::istringstream list(listed());
        std::string entry, jobs;
        std::map<std::string, std::string, std::less<>> joined;  // by scope
        while (std::getline(list, entry)) {
            auto tab = entry.find('\t');
            auto second = entry.find('\t', tab + 1);
            if (tab == std::string::npos || second == std::string::npos) continue;
            auto language = entry.substr(0, tab);
            auto scope = entry.substr(tab + 1, second - tab - 1);
            const auto* grammar = textmate::grammar(scope);
            if (!grammar) throw std::runtime_error("no grammar " + scope);
            std::ifstream in(entry.substr(second + 1), std::ios::binary);
            std::stringstream whole;
            whole << in.rdbuf();
            auto lines = lines_of(whole.str());
            for (const auto& l : lines) joined[scope] += l + "\n";
            c.files.push_back({language, scope, grammar, std::move(lines)});
            jobs += entry + "\n";
        }
        for (std::size_t i = 0; i < std::size(JOINED); ++i) {
            const auto& j = JOINED[i];
            auto text = long_lines(lines_of(joined[std::string(j.scope)]), j.stripped);
            auto file = folder.path() / ("long-" + std::to_string(i));
            std::ofstream(file, std::ios::binary) << text;
            c.files.push_back(
                {std::string(j.name), std::string(j.scope), textmate::grammar(j.scope), lines_of(text)});
            jobs += std::string(j.name) + "\t" + std::string(j.scope) + "\t" + file.string() + "\n";
        }
        for (const auto& file : c.files)
            for (const auto& line : file.lines) c.bytes += line.size() + 1;
        auto jobs_file = folder.path() / "jobs";
        std::ofstream(jobs_file, std::ios::binary) << jobs;
        auto timing = nlohmann::json::parse(
            node_output({TOLVANE_CORPUS_SCRIPT, "--time", std::to_string(REFERENCE_PASSES),
                         TOLVANE_GRAMMARS_DIR, jobs_file.string()}));
        c.reference_seconds = timing.at("seconds_per_pass").get<double>();
        for (const auto& [language, seconds] : timing.at("by_language").items())
            c.reference_by_language[language] = seconds.get<double>();
        return c;
    }();
    return made;
}

constexpr std::size_t SHAPE_BYTES = 16 * 1024;
constexpr int SHAPE_REFERENCE_PASSES = 1;
constexpr std::size_t SHAPE_WIDTHS[] = {16, 1024, 16 * 1024};

// A line of `width` bytes of JSON brackets, nested as deep as it goes and closed again.
std::string nested_brackets(std::size_t width) {
    return std::string(width / 2, '[') + std::string(width - width / 2, ']');
}

// The reference's seconds for one pass over each width's lines, by width.
const std::map<std::size_t, double>& shape_reference() {
    static tolvane::bench::TempFolder folder;
    static const std::map<std::size_t, double> made = [] {
        std::string jobs;
        for (auto width : SHAPE_WIDTHS) {
            auto file = folder.path() / ("brackets-" + std::to_string(width) + ".json");
            std::ofstream out(file, std::ios::binary);
            for (std::size_t i = 0; i < SHAPE_BYTES / width; ++i) out << nested_brackets(width) << "\n";
            jobs += std::to_string(width) + "\tsource.json\t" + file.string() + "\n";
        }
        auto jobs_file = folder.path() / "jobs";
        std::ofstream(jobs_file, std::ios::binary) << jobs;
        auto timing = nlohmann::json::parse(
            node_output({TOLVANE_CORPUS_SCRIPT, "--time", std::to_string(SHAPE_REFERENCE_PASSES),
                         TOLVANE_GRAMMARS_DIR, jobs_file.string()}));
        std::map<std::size_t, double> by_width;
        for (const auto& [width, seconds] : timing.at("by_language").items())
            by_width[std::stoul(width)] = seconds.get<double>();
        return by_width;
    }();
    return made;
}

// The board on lines of one width, as a multiple of the reference.
void Shape(benchmark::State& state) {
    const auto* grammar = textmate::grammar("source.json");
    if (!grammar) {
        state.SkipWithError("no grammar");
        return;
    }
    auto width = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> lines(SHAPE_BYTES / width, nested_brackets(width));
    double reference = shape_reference().at(width);
    std::vector<textmate::Token> tokens;
    auto pass = [&] {
        textmate::Parser parser(*grammar, [](std::string_view) { return -1; });
        for (const auto& line : lines) parser.line(line, tokens);
        benchmark::DoNotOptimize(tokens);
    };
    pass();  // warm: the expressions compiled
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        pass();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.size() * width));
    state.counters["x_reference"] = seconds / static_cast<double>(state.iterations()) / reference;
}

void colour(const File& file) {
    auto lines = highlight::highlight(highlight::Syntax{"", file.grammar}, file.lines);
    benchmark::DoNotOptimize(lines);
}

// The board against the reference on the files of one language, or of all when `language` is empty.
void Ours(benchmark::State& state, const std::string& language) {
    const auto& c = corpus();
    std::vector<const File*> files;
    std::size_t bytes = 0;
    for (const auto& file : c.files) {
        if (!language.empty() && file.language != language) continue;
        files.push_back(&file);
        for (const auto& line : file.lines) bytes += line.size() + 1;
    }
    for (const auto* file : files) colour(*file);  // warm: the expressions compiled
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const auto* file : files) colour(*file);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    double reference = language.empty() ? c.reference_seconds : c.reference_by_language.at(language);
    state.counters["x_reference"] = seconds / static_cast<double>(state.iterations()) / reference;
}

void Reference(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) state.SetIterationTime(c.reference_seconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

// 64 KiB of one character in lines of `width`, coloured with no deadline.
void Hostile(benchmark::State& state, std::string scope, char c) {
    const auto* grammar = textmate::grammar(scope);
    if (!grammar) {
        state.SkipWithError("no grammar");
        return;
    }
    auto width = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> lines(64 * 1024 / width, std::string(width, c));
    std::vector<textmate::Token> tokens;
    for (auto _ : state) {
        textmate::Parser parser(*grammar, [](std::string_view) { return -1; });
        for (const auto& line : lines) parser.line(line, tokens);
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.size() * width));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Every line coloured whole, as the reference colours it: within the budgets a long line (or one on a
    // loaded machine) is cut short and left plain, and the comparison would time less work than theirs.
    highlight::set_budgets({.line = std::chrono::hours(1), .block = std::chrono::hours(1)});
    benchmark::RegisterBenchmark("Reference", Reference)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Ours", Ours, std::string())->Unit(benchmark::kMillisecond);
    std::vector<std::string> languages;
    std::istringstream list(listed());
    for (std::string entry; std::getline(list, entry);) {
        auto language = entry.substr(0, entry.find('\t'));
        if (languages.empty() || languages.back() != language) languages.push_back(language);
    }
    for (const auto& j : JOINED) languages.emplace_back(j.name);
    for (const auto& language : languages)
        benchmark::RegisterBenchmark(("Ours/" + language).c_str(), Ours, language)
            ->Unit(benchmark::kMillisecond);
    for (auto [name, scope, c] : {std::tuple{"Hostile/sh_less_than", "source.shell", '<'},
                                  std::tuple{"Hostile/json_brackets", "source.json", '['},
                                  std::tuple{"Hostile/cpp_parentheses", "source.cpp", '('}})
        benchmark::RegisterBenchmark(name, Hostile, std::string(scope), c)
            ->RangeMultiplier(4)
            ->Range(16, 16 * 1024)
            ->Unit(benchmark::kMillisecond);
    auto* shape = benchmark::RegisterBenchmark("Shape/json_brackets", Shape)->Unit(benchmark::kMillisecond);
    for (auto width : SHAPE_WIDTHS) shape->Arg(static_cast<std::int64_t>(width));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
