#pragma once
// A server log's lines: the output in blocks, one per piece taken in (two for a long one), each keeping the
// bytes as the server wrote them and where its lines start and end. A list made from another shares the
// other's blocks, so taking in new output copies only what is new (nothing, when its bytes are shared with
// the one who holds them) and letting the oldest lines go copies nothing; a list is never changed once made
// (its older lines may be cut only when first read, as they read the same), so a frame still holding an older
// one keeps what it drew. Read on one thread only, as the board reads its logs.
//
//     auto lines = LineList::cut("GET /\r\n200\n");        // "GET /", "200"
//     auto next = lines.then(1, LineList::cut("201\n"));   // "200", "201"
//     next[0].data() == lines[1].data();                   // the same bytes, not a copy
//     lines.rest_after(1, "200\n201\n");                   // 4: the output starts with "200" from line 1 on

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_board::server_log {

// The output split at line feeds: a carriage return before a line feed goes with it, and so does one
// that ends the output; a final line feed ends the last line rather than starting one; every other
// character (escape sequences, a lone carriage return inside a line) stays.
std::vector<std::string> split_lines(std::string_view output);
// Whether a cut may read the output thirty-two bytes at once where the processor can (on by default); off,
// it reads sixteen at a time. The lines are the same either way.
void set_wide_cuts(bool on);
// How many line feeds the bytes hold.
std::size_t line_feeds(std::string_view bytes);
// The output's first line, cut as `split_lines` cuts it; none for empty output.
std::optional<std::string_view> first_line(std::string_view output);

class LineList {
  public:
    LineList() = default;
    // The lines of a piece of output, cut as `split_lines` cuts them, in one block: a copy of the bytes, or
    // the bytes themselves when `owner` keeps them alive and unchanged.
    static LineList cut(std::string_view output, std::shared_ptr<const void> owner = {});
    // Lines given one by one, as they are.
    static LineList of(const std::vector<std::string>& lines);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Line i, for i < size().
    std::string_view operator[](std::size_t i) const;

    // The first line from `from` on that reads `line`; size() when none does.
    std::size_t find(std::string_view line, std::size_t from) const;

    // This list without its first `dropped` lines, followed by `more`'s lines.
    LineList then(std::size_t dropped, const LineList& more) const;

    // Whether `output` starts with exactly this list's lines from line `from` on, cut as `split_lines` cuts
    // them: where the rest of the output begins (npos when the last line ended the output). From `size()`,
    // that is the output's start.
    std::optional<std::size_t> rest_after(std::size_t from, std::string_view output) const;

    // The blocks a list is spread over are at most this many: past it, the two smallest neighbours are
    // joined, so a server that writes a line at a time still makes a short list of blocks.
    static constexpr std::size_t MAX_BLOCKS = 64;
    std::size_t blocks() const { return parts_.size(); }

    // Output longer than this is cut in two blocks: its last this many bytes or so at once, the lines
    // before them only counted until one of them is first read. A log shows its newest lines, and a host
    // that keeps a fast server's newest MiB hands over one all new at each tick, whose older lines are
    // mostly let go unread.
    static constexpr std::size_t CUT_AT_ONCE = 64 << 10;

  private:
    struct Block {
        std::shared_ptr<const void> owner;  // what keeps `bytes` alive when they aren't `own`
        std::string own;
        std::string_view bytes;
        struct Span {
            std::size_t start = 0;
            std::size_t end = 0;
        };
        std::size_t count = 0;  // lines
        // Each line's text in `bytes`, line end left out; for a block not cut yet (`cut` false), made when
        // a line other than its first or last is first read. The block's lines read the same either way.
        mutable std::vector<Span> lines;
        mutable bool cut = true;
        Span first, last;  // the first and the last line, of a block not cut yet
        // Whether `bytes` are the output the lines were cut from, line ends and all, so that output can be
        // compared with many lines at once.
        bool written = false;
    };
    // The lines `from` on of one block, the first of them at `first` in the list.
    struct Part {
        std::shared_ptr<const Block> block;
        std::size_t from = 0;
        std::size_t first = 0;
        std::size_t size() const { return block->count - from; }
    };

    // Line j of a block, cut when it has to be.
    static Block::Span span(const Block& block, std::size_t j);
    // Every line of a block, cut now if it was not.
    static const std::vector<Block::Span>& spans(const Block& block);
    static std::string_view text(const Block& block, std::size_t j);
    // The part holding line i.
    std::size_t part_of(std::size_t i) const;
    void add(Part part);
    void join_smallest_neighbours();

    std::vector<Part> parts_;
    std::size_t count_ = 0;
};

}  // namespace tolvane_board::server_log
