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

// Whether cutting and counting lines may read thirty-two bytes at once.
bool wide_cuts = true;

#if defined(__x86_64__)
// Whether they do: where the processor can and it is allowed.
bool reads_wide() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && wide_cuts;
}
#endif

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

#if defined(__x86_64__)
namespace {

// The bytes of `sums` added up into `n`.
__attribute__((target("avx2"))) void add_up(__m256i sums, std::size_t& n) {
    const __m256i total = _mm256_sad_epu8(sums, _mm256_setzero_si256());
    n += static_cast<std::size_t>(_mm256_extract_epi64(total, 0)) +
         static_cast<std::size_t>(_mm256_extract_epi64(total, 1)) +
         static_cast<std::size_t>(_mm256_extract_epi64(total, 2)) +
         static_cast<std::size_t>(_mm256_extract_epi64(total, 3));
}

// Which of the thirty-two bytes at `at` are line feeds: a byte of all ones for each.
__attribute__((target("avx2"))) __m256i feeds_at(const char* at) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                             _mm256_set1_epi8('\n'));
}

// The line feeds among the first bytes of `data` added to `n`, thirty-two at a time as `line_feeds` sums
// them sixteen at a time; where the whole thirty-two bytes left off.
__attribute__((target("avx2"))) std::size_t line_feeds_wide(const char* data, std::size_t size,
                                                            std::size_t& n) {
    std::size_t i = 0;
    // A hundred and twenty-eight bytes a step into two sums, each of whose bytes takes two matches a step:
    // 127 steps at most before they are read out.
    while (i + 128 <= size) {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (int k = 0; k < 127 && i + 128 <= size; ++k, i += 128) {
            a = _mm256_sub_epi8(_mm256_sub_epi8(a, feeds_at(data + i)), feeds_at(data + i + 64));
            b = _mm256_sub_epi8(_mm256_sub_epi8(b, feeds_at(data + i + 32)), feeds_at(data + i + 96));
        }
        add_up(a, n);
        add_up(b, n);
    }
    __m256i rest = _mm256_setzero_si256();
    for (; i + 32 <= size; i += 32) rest = _mm256_sub_epi8(rest, feeds_at(data + i));
    add_up(rest, n);
    return i;
}

}  // namespace
#endif

std::size_t line_feeds(std::string_view bytes) {
    std::size_t n = 0;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
#if defined(__x86_64__)
    if (reads_wide()) i = line_feeds_wide(data, size, n);
#endif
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

namespace {

// Cuts `bytes` into the spans of their lines, as `cut_line` cuts.
template <class Span>
void cut_spans(std::string_view bytes_in, std::vector<Span>& lines) {
    // In one pass over the bytes that reads them a block at a time: a log taking in its host's MiB at a
    // tick cuts thousands of lines in the frame that shows them, each a short way after the last, where a
    // search for each line feed costs more in starting than in reading. The lines are written through a
    // pointer held aside, not pushed one by one onto the list.
    const char* const bytes = bytes_in.data();
    const std::size_t size = bytes_in.size();
    lines.resize(size / FEED_BLOCK + 16);
    Cutting<Span> cutting{bytes, &lines, lines.data(), lines.data() + lines.size()};
#if defined(__x86_64__)
    std::size_t at = reads_wide() ? cut_blocks_wide(cutting, size) : cutting.blocks(size);
#else
    std::size_t at = cutting.blocks(size);
#endif
    for (; at < size; ++at)
        if (bytes[at] == '\n') cutting.end_line(at);
    if (cutting.start < size) cutting.end_line(size);
    lines.resize(static_cast<std::size_t>(cutting.next - lines.data()));
    // Long lines leave much of the guess unused.
    if (lines.capacity() > 2 * lines.size() + FEED_BLOCK) lines.shrink_to_fit();
}

}  // namespace

LineList LineList::cut(std::string_view output, std::shared_ptr<const void> owner) {
    // Long output is cut at a line start about `CUT_AT_ONCE` bytes before its end: the lines after it are
    // cut now, those before only counted (every one of them ends with a line feed) and cut when first
    // read. Without an owner, both blocks share one copy of the bytes.
    const std::size_t split = output.size() > CUT_AT_ONCE ? output.rfind('\n', output.size() - CUT_AT_ONCE)
                                                          : std::string_view::npos;
    const bool in_two = split != std::string_view::npos && split > 0;
    if (in_two && !owner) {
        auto kept = std::make_shared<const std::string>(output);
        output = *kept;
        owner = std::move(kept);
    }
    LineList out;
    if (in_two) {
        const std::string_view older = output.substr(0, split + 1);
        auto block = std::make_shared<Block>();
        block->owner = owner;
        block->bytes = older;
        block->written = true;
        block->count = line_feeds(older);
        block->cut = false;
        auto line_to = [&](std::size_t start, std::size_t feed) {
            return Block::Span{start, feed > start && older[feed - 1] == '\r' ? feed - 1 : feed};
        };
        block->first = line_to(0, older.find('\n'));
        const std::size_t before_last = older.rfind('\n', older.size() - 2);
        block->last = line_to(before_last == std::string_view::npos ? 0 : before_last + 1, split);
        out.add({std::move(block), 0, 0});
        output = output.substr(split + 1);
    }
    auto block = std::make_shared<Block>();
    if (owner) {
        block->owner = std::move(owner);
        block->bytes = output;
    } else {
        block->own.assign(output);
        block->bytes = block->own;
    }
    block->written = true;
    cut_spans(block->bytes, block->lines);
    block->count = block->lines.size();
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
    block->count = block->lines.size();
    LineList out;
    out.add({std::move(block), 0, 0});
    return out;
}

std::size_t LineList::part_of(std::size_t i) const {
    auto after = std::upper_bound(parts_.begin(), parts_.end(), i,
                                  [](std::size_t at, const Part& part) { return at < part.first; });
    return static_cast<std::size_t>(after - parts_.begin()) - 1;
}

const std::vector<LineList::Block::Span>& LineList::spans(const Block& block) {
    if (!block.cut) {
        cut_spans(block.bytes, block.lines);
        block.cut = true;
    }
    return block.lines;
}

LineList::Block::Span LineList::span(const Block& block, std::size_t j) {
    // A block not cut yet knows its first and last line: comparing output with its lines from the start,
    // or with them all, reads no other.
    if (!block.cut && j == 0) return block.first;
    if (!block.cut && j + 1 == block.count) return block.last;
    return spans(block)[j];
}

std::string_view LineList::text(const Block& block, std::size_t j) {
    const Block::Span at = span(block, j);
    return block.bytes.substr(at.start, at.end - at.start);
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
        const std::vector<Block::Span>& lines = spans(block);
        for (std::size_t j = part.from + (from > part.first ? from - part.first : 0); j < lines.size(); ++j) {
            const Block::Span& at = lines[j];
            if (at.end - at.start == line.size() &&
                (line.empty() || std::memcmp(block.bytes.data() + at.start, line.data(), line.size()) == 0))
                return part.first + (j - part.from);
        }
    }
    return count_;
}

void LineList::add(Part part) {
    if (part.from >= part.block->count) return;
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
        return part.block->bytes.size() - span(*part.block, part.from).start;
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
        const std::vector<Block::Span>& lines = spans(*part->block);
        const std::size_t start = lines[part->from].start;
        const std::size_t shift = joined->own.size();
        joined->own.append(part->block->bytes.substr(start));
        for (std::size_t j = part->from; j < lines.size(); ++j)
            joined->lines.push_back({lines[j].start - start + shift, lines[j].end - start + shift});
    }
    // Still the output as written only if the first block's last line ended with its line feed: one that
    // went on past its block was cut again by the next, whose bytes begin after its end.
    joined->bytes = joined->own;
    joined->count = joined->lines.size();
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
        const std::size_t last = block.count - 1;
        // The block's lines but its last in one compare: they are whole lines in the bytes, line ends and
        // all. The last may have gone on in the output, so it is cut again; so is every line when the
        // bytes differ, as the same lines can be written with other line ends.
        if (block.written && j < last && more(output, at)) {
            const std::string_view whole =
                block.bytes.substr(span(block, j).start, span(block, last).start - span(block, j).start);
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
