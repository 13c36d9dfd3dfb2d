#include "highlight/highlight.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "widgets/theme.hpp"

namespace tolvane_board::highlight {

namespace {

// How a line comment starts in the file's language; empty for languages without one we know.
std::string_view line_comment(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::string ext = dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)
                          ? std::string()
                          : std::string(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 16> slashes = {"c",  "h",    "cc",    "cpp", "hpp", "cxx",
                                                                 "js", "mjs",  "ts",    "tsx", "jsx", "rs",
                                                                 "go", "java", "swift", "css"};
    static constexpr std::array<std::string_view, 8> hashes = {"py",  "sh",   "bash", "rb",
                                                               "yml", "yaml", "toml", "cmake"};
    if (std::find(slashes.begin(), slashes.end(), ext) != slashes.end()) return "//";
    if (std::find(hashes.begin(), hashes.end(), ext) != hashes.end()) return "#";
    if (name == "CMakeLists.txt" || name == "Makefile" || name == "Dockerfile") return "#";
    return {};
}

}  // namespace

std::vector<std::vector<Span>> highlight(std::string_view path, const std::vector<std::string>& lines) {
    auto comment = line_comment(path);
    bool coloured = !comment.empty();
    auto plain = theme::BRIGHT;
    std::vector<std::vector<Span>> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        std::vector<Span> spans;
        auto push = [&](std::size_t start, std::size_t end, ui::Color color) {
            if (end <= start) return;
            if (!spans.empty() && spans.back().color == color &&
                spans.back().start + spans.back().len == start) {
                spans.back().len += end - start;
                return;
            }
            spans.push_back(Span{start, end - start, color});
        };
        if (!coloured) {
            push(0, line.size(), plain);
            out.push_back(std::move(spans));
            continue;
        }
        std::size_t i = 0, run = 0;
        while (i < line.size()) {
            char c = line[i];
            if (std::string_view(line).substr(i).starts_with(comment)) {
                push(run, i, plain);
                push(i, line.size(), theme::syntax_comment());
                run = i = line.size();
                break;
            }
            if (c == '"' || c == '\'') {
                push(run, i, plain);
                std::size_t end = i + 1;
                while (end < line.size() && line[end] != c) end += line[end] == '\\' ? 2 : 1;
                end = std::min(end + 1, line.size());
                push(i, end, theme::syntax_string());
                run = i = end;
                continue;
            }
            ++i;
        }
        push(run, line.size(), plain);
        out.push_back(std::move(spans));
    }
    return out;
}

}  // namespace tolvane_board::highlight
