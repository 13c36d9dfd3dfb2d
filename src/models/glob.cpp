#include "models/glob.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "models/text.hpp"

namespace tolvane::models {

namespace {

// Characters of a UTF-8 text; bytes that are not UTF-8 stand for themselves.
std::u32string characters(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t code = 0;
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
        if (length <= 0) {
            out.push_back(0xdc00u + bytes[at]);  // a lone byte, kept distinct from real characters
            ++at;
            continue;
        }
        out.push_back(static_cast<char32_t>(code));
        at += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

std::string GlobError::text() const {
    switch (kind) {
        case Kind::TooManyStars:
            return fmt::format("wildcards are either regular `*` or recursive `**` (at {})", position);
        case Kind::RecursiveNotAlone:
            return fmt::format("recursive wildcards must form a single path component (at {})", position);
        case Kind::UnclosedSet:
            return fmt::format("invalid range pattern (at {})", position);
    }
    return "invalid pattern";
}

std::expected<Glob, GlobError> Glob::compile(std::string_view pattern) {
    using Type = Token::Type;
    std::u32string p = characters(pattern);
    Glob glob;
    auto& tokens = glob.tokens_;
    std::size_t i = 0;
    while (i < p.size()) {
        char32_t c = p[i];
        if (c == '?') {
            tokens.push_back({Type::AnyChar});
            ++i;
        } else if (c == '*') {
            std::size_t start = i;
            while (i < p.size() && p[i] == '*') ++i;
            std::size_t count = i - start;
            if (count > 2) return std::unexpected(GlobError{GlobError::Kind::TooManyStars, start});
            if (count == 1) {
                tokens.push_back({Type::AnySequence});
                continue;
            }
            // `**` must be a whole component: after the start or a `/`, before the end or a `/`.
            if (start != 0 && p[start - 1] != '/')
                return std::unexpected(GlobError{GlobError::Kind::RecursiveNotAlone, start});
            if (i < p.size()) {
                if (p[i] != '/') return std::unexpected(GlobError{GlobError::Kind::RecursiveNotAlone, start});
                ++i;  // the `/` after it belongs to it
            }
            if (tokens.empty() || tokens.back().type != Type::AnyRecursive)
                tokens.push_back({Type::AnyRecursive});
        } else if (c == '[') {
            bool negated = i + 1 < p.size() && p[i + 1] == '!';
            std::size_t first = i + (negated ? 2 : 1);  // the first member; a `]` there is a member
            std::size_t close = first + 1;
            while (close < p.size() && p[close] != ']') ++close;
            if (first >= p.size() || close >= p.size())
                return std::unexpected(GlobError{GlobError::Kind::UnclosedSet, i});
            Token set{negated ? Type::NotInSet : Type::InSet};
            for (std::size_t k = first; k < close;) {
                if (k + 2 < close && p[k + 1] == '-') {
                    set.ranges.emplace_back(p[k], p[k + 2]);
                    k += 3;
                } else {
                    set.ranges.emplace_back(p[k], p[k]);
                    ++k;
                }
            }
            tokens.push_back(std::move(set));
            i = close + 1;
        } else {
            tokens.push_back({Type::Char, c});
            ++i;
        }
    }
    return glob;
}

bool Glob::matches(std::string_view path_text, MatchOptions options) const {
    using Type = Token::Type;
    std::u32string path = characters(path_text);
    const std::size_t n = path.size();
    const std::size_t t = tokens_.size();
    // next[ci]: whether tokens from ti+1 on match path from ci on; filled from the last token back,
    // so matching takes time in proportion to pattern length times path length.
    std::vector<char> next(n + 1, 0), here(n + 1, 0);
    next[n] = 1;
    for (std::size_t ti = t; ti-- > 0;) {
        const Token& token = tokens_[ti];
        switch (token.type) {
            case Type::AnySequence:
                here[n] = next[n];
                for (std::size_t ci = n; ci-- > 0;) {
                    bool may_take = !(options.literal_separator && path[ci] == '/');
                    here[ci] = next[ci] || (may_take && here[ci + 1]);
                }
                break;
            case Type::AnyRecursive: {
                // The rest may start here, right after any later `/`, or at the very end.
                bool later = false;
                here[n] = next[n];
                for (std::size_t ci = n; ci-- > 0;) {
                    if ((path[ci] == '/' || ci + 1 == n) && next[ci + 1]) later = true;
                    here[ci] = next[ci] || later;
                }
                break;
            }
            default:
                here[n] = 0;
                for (std::size_t ci = 0; ci < n; ++ci) {
                    char32_t c = path[ci];
                    bool ok = false;
                    if (token.type == Type::Char) {
                        ok = c == token.c;
                    } else if (options.literal_separator && c == '/') {
                        ok = false;
                    } else if (token.type == Type::AnyChar) {
                        ok = true;
                    } else {
                        bool in = false;
                        for (auto [lo, hi] : token.ranges)
                            if (lo <= c && c <= hi) in = true;
                        ok = token.type == Type::InSet ? in : !in;
                    }
                    here[ci] = ok && next[ci + 1];
                }
        }
        std::swap(here, next);
    }
    return next[0] != 0;
}

bool left_alone(const std::vector<std::string>& patterns, std::string_view path) {
    for (const auto& pattern : patterns) {
        auto glob = Glob::compile(trim(pattern));
        if (glob && glob->matches(path)) return true;
    }
    return false;
}

}  // namespace tolvane::models
