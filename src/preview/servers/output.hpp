#pragma once

// A server's kept output as the host hands it over: `SharedText`, a view of bytes that stay as they are
// while anyone holds it, so a snapshot of up to the whole kept output is handed on and compared without
// copying it; and `KeptText`, where the host keeps it, taking lines in at the end and letting the
// oldest go at the front.
//
//     KeptText kept;
//     kept.append("GET /\n");
//     SharedText now = kept.text();     // "GET /\n", shared
//     kept.append("200\n");             // `now` still reads "GET /\n"
//     kept.drop_lines(1);               // kept.text() reads "200\n"

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::preview::servers {

class SharedText {
  public:
    SharedText() = default;
    // A text of its own, for snapshots made by hand.
    SharedText(std::string text);                                    // NOLINT(google-explicit-constructor)
    SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)
    // `text` lies in what `owner` keeps alive, and nobody changes those bytes while it does.
    SharedText(std::shared_ptr<const void> owner, std::string_view text)
        : owner_(std::move(owner)), text_(text) {}

    std::string_view view() const { return text_; }
    operator std::string_view() const { return text_; }  // NOLINT(google-explicit-constructor)
    // A copy, for callers that want a string of their own.
    operator std::string() const { return std::string(text_); }  // NOLINT(google-explicit-constructor)
    // What keeps the bytes alive: a holder of it may keep views into them.
    const std::shared_ptr<const void>& owner() const { return owner_; }

    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    std::size_t find(std::string_view what, std::size_t from = 0) const { return text_.find(what, from); }
    std::size_t find(char what, std::size_t from = 0) const { return text_.find(what, from); }
    bool starts_with(std::string_view what) const { return text_.starts_with(what); }
    bool ends_with(std::string_view what) const { return text_.ends_with(what); }

    // The same bytes; two views of the same bytes are that without reading them.
    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_.size() == b.text_.size() && (a.text_.data() == b.text_.data() || a.text_ == b.text_);
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.text_ == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.text_; }

  private:
    std::shared_ptr<const void> owner_;
    std::string_view text_;
};

// Text kept in one buffer that is only ever written past the end of everything handed out: a text
// handed out stays as it was without a copy. When the buffer is full, the kept text moves to a larger
// one (or to its start, when nobody else holds the buffer). Not thread-safe: the caller locks, and the
// texts handed out may be read anywhere.
class KeptText {
  public:
    void append(std::string_view text);
    // Lets the first `count` lines (each ending at "\n") go; all of it when it has fewer.
    void drop_lines(std::size_t count);
    void clear();
    SharedText text() const;
    std::size_t size() const { return end_ - begin_; }

  private:
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };
    std::shared_ptr<Buffer> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace tolvane::preview::servers
