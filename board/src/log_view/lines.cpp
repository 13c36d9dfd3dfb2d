#include "log_view/lines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tolvane_board::server_log {

namespace {

// How many bytes `feeds` reads at once.
constexpr std::size_t FEED_BLOCK = 64;

// The line feeds among `FEED_BLOCK` bytes, a bit for each byte that is one.
std::uint64_t feeds(const char* bytes) {
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    auto sixteen = [&](std::size_t at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, feed))));
    };
    return sixteen(0) | sixteen(16) << 16 | sixteen(32) << 32 | sixteen(48) << 48;
#else
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < FEED_BLOCK; ++k) mask |= static_cast<std::uint64_t>(bytes[k] == '\n') << k;
    return mask;
#endif
}

// Where `cut` writes the lines it finds: each line's span, one after the other, in room that grows. A scan
// works on a copy of it of its own, held in registers as it goes.
template <class Span>
struct Cutting {
    const char* bytes;
    std::vector<Span>* lines;
    Span* next;
    Span* room;
    std::size_t start = 0;

    // Ends the line that started at `start` at the line feed at `end`.
    [[gnu::always_inline]] void end_line(std::size_t end) {
        if (next == room) [[unlikely]] {
            next = grow(*lines, next);
            room = lines->data() + lines->size();
        }
        *next++ = {start, end > start && bytes[end - 1] == '\r' ? end - 1 : end};
        start = end + 1;
    }
    // Twice the room, with `next` where it was in it.
    [[gnu::noinline]] static Span* grow(std::vector<Span>& lines, Span* next) {
        const std::size_t made = static_cast<std::size_t>(next - lines.data());
        lines.resize(2 * made);
        return lines.data() + made;
    }
    // The lines ended in each whole `FEED_BLOCK` bytes of the first `size`, their line feeds found by
    // `feeds`: where the bytes left over start.
    std::size_t blocks(std::size_t size) {
        Cutting to = *this;
        std::size_t from = 0;
        for (; from + FEED_BLOCK <= size; from += FEED_BLOCK)
            for (std::uint64_t mask = feeds(to.bytes + from); mask != 0; mask &= mask - 1)
                to.end_line(from + static_cast<std::size_t>(__builtin_ctzll(mask)));
        *this = to;
        return from;
    }
};

#if defined(__x86_64__)
// `Cutting::blocks` reading thirty-two bytes at once where the processor can. Chosen when first called,
// as the painter's widest moves are.
template <class Span>
__attribute__((target("avx2"))) std::size_t cut_blocks_wide(Cutting<Span>& cutting, std::size_t size) {
    const __m256i feed = _mm256_set1_epi8('\n');
    Cutting<Span> to = cutting;
    std::size_t from = 0;
    for (; from + FEED_BLOCK <= size; from += FEED_BLOCK) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to.bytes + from));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to.bytes + from + 32));
        std::uint64_t mask = static_cast<std::uint64_t>(
                                 static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, feed)))) |
                             static_cast<std::uint64_t>(
                                 static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, feed))))
                                 << 32;
        for (; mask != 0; mask &= mask - 1)
            to.end_line(from + static_cast<std::size_t>(__builtin_ctzll(mask)));
    }
    cutting = to;
    return from;
}
#endif

// Whether `cut` may read thirty-two bytes at once.
bool wide_cuts = true;

// One line of the output and where the next one starts (npos after the last). A carriage return that
// ends a line goes with its line feed, or with the output's end.
struct CutLine {
    std::string_view line;
    std::size_t next = std::string_view::npos;
};

CutLine cut_line(std::string_view output, std::size_t at) {
    auto end = output.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = output.size();
    auto line = output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {line, last ? std::string_view::npos : end + 1};
}

bool more(std::string_view output, std::size_t at) {
    return at != std::string_view::npos && at < output.size();
}

}  // namespace

void set_wide_cuts(bool on) {
    wide_cuts = on;
}

std::vector<std::string> split_lines(std::string_view output) {
    std::vector<std::string> out;
    for (std::size_t at = 0; more(output, at);) {
        auto cut = cut_line(output, at);
        out.emplace_back(cut.line);
        at = cut.next;
    }
    return out;
}

std::size_t line_feeds(std::string_view bytes) {
    std::size_t n = 0;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each sixteen bytes' matches summed bytewise, at most 255 times before the sums are read out.
    const __m128i feed = _mm_set1_epi8('\n');
    while (i + 16 <= size) {
        __m128i sums = _mm_setzero_si128();
        for (int k = 0; k < 255 && i + 16 <= size; ++k, i += 16)
            sums = _mm_sub_epi8(
                sums, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), feed));
        const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(total)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
    }
#endif
    for (; i < size; ++i) n += data[i] == '\n';
    return n;
}

std::optional<std::string_view> first_line(std::string_view output) {
    if (!more(output, 0)) return std::nullopt;
    return cut_line(output, 0).line;
}

LineList LineList::cut(std::string_view output, std::shared_ptr<const void> owner) {
    auto block = std::make_shared<Block>();
    if (owner) {
        block->owner = std::move(owner);
        block->bytes = output;
    } else {
        block->own.assign(output);
        block->bytes = block->own;
    }
    block->written = true;
    // Cut as `cut_line` cuts, in one pass over the bytes that reads them a block at a time: a log taking in
    // its host's MiB at a tick cuts some 15,000 lines in the frame that shows them, each a short way after
    // the last, where a search for each line feed costs more in starting than in reading. The lines are
    // written through a pointer held aside, not pushed one by one onto the block's list.
    const char* const bytes = block->bytes.data();
    const std::size_t size = block->bytes.size();
    std::vector<Block::Span>& lines = block->lines;
    lines.resize(size / FEED_BLOCK + 16);
    Cutting<Block::Span> cutting{bytes, &lines, lines.data(), lines.data() + lines.size()};
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    std::size_t at = wide && wide_cuts ? cut_blocks_wide(cutting, size) : cutting.blocks(size);
#else
    std::size_t at = cutting.blocks(size);
#endif
    for (; at < size; ++at)
        if (bytes[at] == '\n') cutting.end_line(at);
    if (cutting.start < size) cutting.end_line(size);
    lines.resize(static_cast<std::size_t>(cutting.next - lines.data()));
    // Long lines leave much of the guess unused.
    if (lines.capacity() > 2 * lines.size() + FEED_BLOCK) lines.shrink_to_fit();
    LineList out;
    out.add({std::move(block), 0, 0});
    return out;
}

LineList LineList::of(const std::vector<std::string>& lines) {
    auto block = std::make_shared<Block>();
    std::size_t total = 0;
    for (const auto& line : lines) total += line.size();
    block->own.reserve(total);
    block->lines.reserve(lines.size());
    for (const auto& line : lines) {
        block->lines.push_back({block->own.size(), block->own.size() + line.size()});
        block->own += line;
    }
    block->bytes = block->own;
    LineList out;
    out.add({std::move(block), 0, 0});
    return out;
}

std::size_t LineList::part_of(std::size_t i) const {
    auto after = std::upper_bound(parts_.begin(), parts_.end(), i,
                                  [](std::size_t at, const Part& part) { return at < part.first; });
    return static_cast<std::size_t>(after - parts_.begin()) - 1;
}

std::string_view LineList::text(const Block& block, std::size_t j) {
    const Block::Span& span = block.lines[j];
    return block.bytes.substr(span.start, span.end - span.start);
}

std::string_view LineList::operator[](std::size_t i) const {
    const Part& part = parts_[part_of(i)];
    return text(*part.block, part.from + (i - part.first));
}

std::size_t LineList::find(std::string_view line, std::size_t from) const {
    if (from >= count_) return count_;
    for (std::size_t p = part_of(from); p < parts_.size(); ++p) {
        const Part& part = parts_[p];
        const Block& block = *part.block;
        // Compared in place, without a view made of every line passed: a log of a MiB of new output is
        // searched through all of its old lines.
        for (std::size_t j = part.from + (from > part.first ? from - part.first : 0); j < block.lines.size();
             ++j) {
            const Block::Span& span = block.lines[j];
            if (span.end - span.start == line.size() &&
                (line.empty() || std::memcmp(block.bytes.data() + span.start, line.data(), line.size()) == 0))
                return part.first + (j - part.from);
        }
    }
    return count_;
}

void LineList::add(Part part) {
    if (part.from >= part.block->lines.size()) return;
    part.first = count_;
    count_ += part.size();
    parts_.push_back(std::move(part));
}

LineList LineList::then(std::size_t dropped, const LineList& more) const {
    LineList out;
    out.parts_.reserve(parts_.size() + more.parts_.size());
    if (dropped < count_) {
        const std::size_t first = part_of(dropped);
        for (std::size_t p = first; p < parts_.size(); ++p) {
            Part part = parts_[p];
            if (p == first) part.from += dropped - part.first;
            out.add(std::move(part));
        }
    }
    for (const Part& part : more.parts_) out.add(part);
    while (out.parts_.size() > MAX_BLOCKS) out.join_smallest_neighbours();
    return out;
}

void LineList::join_smallest_neighbours() {
    auto shown_bytes = [](const Part& part) {
        return part.block->bytes.size() - part.block->lines[part.from].start;
    };
    std::size_t best = 0;
    std::size_t least = std::numeric_limits<std::size_t>::max();
    for (std::size_t p = 0; p + 1 < parts_.size(); ++p) {
        const std::size_t both = shown_bytes(parts_[p]) + shown_bytes(parts_[p + 1]);
        if (both < least) {
            least = both;
            best = p;
        }
    }
    const Part& a = parts_[best];
    const Part& b = parts_[best + 1];
    auto joined = std::make_shared<Block>();
    joined->own.reserve(least);
    joined->lines.reserve(a.size() + b.size());
    for (const Part* part : {&a, &b}) {
        const Block& block = *part->block;
        const std::size_t start = block.lines[part->from].start;
        const std::size_t shift = joined->own.size();
        joined->own.append(block.bytes.substr(start));
        for (std::size_t j = part->from; j < block.lines.size(); ++j)
            joined->lines.push_back(
                {block.lines[j].start - start + shift, block.lines[j].end - start + shift});
    }
    // Still the output as written only if the first block's last line ended with its line feed: one that
    // went on past its block was cut again by the next, whose bytes begin after its end.
    joined->bytes = joined->own;
    joined->written = a.block->written && b.block->written && a.block->bytes.ends_with('\n');
    Part part{std::move(joined), 0, a.first};
    parts_[best] = std::move(part);
    parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
}

std::optional<std::size_t> LineList::rest_after(std::size_t from, std::string_view output) const {
    if (from > count_) return std::nullopt;
    if (from == count_) return 0;
    std::size_t at = 0;
    for (std::size_t p = part_of(from); p < parts_.size(); ++p) {
        const Part& part = parts_[p];
        const Block& block = *part.block;
        std::size_t j = part.from + (from > part.first ? from - part.first : 0);
        const std::size_t last = block.lines.size() - 1;
        // The block's lines but its last in one compare: they are whole lines in the bytes, line ends and
        // all. The last may have gone on in the output, so it is cut again; so is every line when the
        // bytes differ, as the same lines can be written with other line ends.
        if (block.written && j < last && more(output, at)) {
            const std::string_view whole =
                block.bytes.substr(block.lines[j].start, block.lines[last].start - block.lines[j].start);
            if (output.substr(at).starts_with(whole)) {
                at += whole.size();
                j = last;
            }
        }
        for (; j <= last; ++j) {
            if (!more(output, at)) return std::nullopt;
            auto cut = cut_line(output, at);
            if (cut.line != text(block, j)) return std::nullopt;
            at = cut.next;
        }
    }
    return at;
}

}  // namespace tolvane_board::server_log
