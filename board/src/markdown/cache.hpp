#pragma once
// Markdown texts parsed once and kept for every view that draws them (conversation messages, plan steps,
// summaries, captions), by their bytes. A long text is parsed on the window's background pool and drawn as
// written until its parse comes; a short one is parsed where it is first drawn, which a frame affords
// once. A parse against mentions the UI thread no longer has is still drawn while the new one is made.
//
//     auto& cache = markdown::ParseCache::shared();
//     auto found = cache.find(text);                 // none yet, or stale: ask for it
//     if (!found.current) cache.request(text, window);
//
// Used on the UI thread; the parses themselves run on the pool.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "markdown/markdown.hpp"

namespace tolvane_board::ui {
class Window;
}

namespace tolvane_board::markdown {

// Texts up to this long are parsed where they are first drawn.
inline constexpr std::size_t PARSED_IN_FRAME = 4 * 1024;
// What the shared cache keeps at most: about three times the bytes of the texts it holds.
inline constexpr std::size_t KEPT_BYTES = 96 * 1024 * 1024;

// The text's parse as the shared cache keeps it, made on the calling thread (and kept) when it has none
// against the thread's mentions.
std::shared_ptr<const Parsed> parsed(std::string_view text);

// A text copied once and hashed once, for asking the cache about it frame after frame: a long message
// waiting for its parse is looked up in every frame, and its parse on the pool and the cache's entry
// share these bytes rather than copy them.
class HeldText {
  public:
    explicit HeldText(std::string_view text);
    std::string_view view() const { return *bytes_; }
    std::size_t size() const { return bytes_->size(); }
    std::size_t hash() const { return hash_; }
    const std::shared_ptr<const std::string>& bytes() const { return bytes_; }

  private:
    std::shared_ptr<const std::string> bytes_;
    std::size_t hash_ = 0;
};

class ParseCache {
  public:
    // The one cache every view that draws markdown shares.
    static ParseCache& shared();

    explicit ParseCache(std::size_t budget = KEPT_BYTES);
    ParseCache(const ParseCache&) = delete;
    ParseCache& operator=(const ParseCache&) = delete;

    struct Found {
        std::shared_ptr<const Parsed> parsed;  // none: not parsed yet
        bool current = false;                  // parsed against the calling thread's mentions
    };
    Found find(std::string_view text);
    Found find(const HeldText& text);
    // Parses the text on the calling thread and keeps it.
    std::shared_ptr<const Parsed> parse_now(std::string_view text);
    // Starts the text's parse on the window's background pool against the calling thread's mentions,
    // unless that parse is on its way; the window is drawn again once it is kept.
    void request(std::string_view text, ui::Window& window);
    void request(const HeldText& text, ui::Window& window);
    // Parses texts on the window's background pool, one after another, against the calling thread's
    // mentions, and keeps each the cache holds no parse of against them (nor has on its way): what a view
    // is about to draw is then found parsed. `next` gives the next text and false once through; it runs on
    // the pool and must bound what it gives. Nothing is drawn again as they come: a text drawn before its
    // turn is parsed where it is drawn, as it would be without.
    void parse_ahead(ui::Window& window, std::function<bool(std::string& text)> next);

    std::size_t size() const;
    // The bytes counted against the budget.
    std::size_t kept_bytes() const;
    // Parses started on a pool and not yet kept.
    std::size_t parsing() const;
    void clear();

  private:
    // `bytes`, when given, holds the text's bytes to keep rather than a copy of them.
    void request(std::string_view text, std::size_t hash, std::shared_ptr<const std::string> bytes,
                 ui::Window& window);

    // What the pool's parses finish into; they hold it, so a cache let go while they run is no harm.
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace tolvane_board::markdown
