#pragma once
// Colouring off the UI thread. The UI thread asks a `Colouring` for the colours of a block of lines (a
// diff's hunk, a markdown code block) and gets them from its cache at once, or none: the block is then
// coloured on the background pool, the view shows it plain meanwhile, and `ready` runs on the UI thread
// once the colours have come (once for the blocks that came together). Every block is coloured once:
// what a budget cut short is kept as it is, not tried again.
//
//     auto colouring = Colouring::make(spawn, post, [] { /* show the new colours */ });
//     auto installed = colouring->install();        // highlight_block on this thread asks it
//     if (auto lines = colouring->lines(*syntax, texts)) ...   // else plain, for now
//
// A Colouring and its cache belong to the UI thread; the work it hands off holds none of it.
// A view that keeps what it built can take a block's colours alone as they come, through its `Coming`.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "highlight/highlight.hpp"

namespace tolvane_board::highlight {

class Colouring : public std::enable_shared_from_this<Colouring> {
  public:
    using Task = std::function<void()>;
    // `spawn` runs a task off the UI thread, `post` runs one on the UI thread later (from any thread).
    static std::shared_ptr<Colouring> make(std::function<void(Task)> spawn, std::function<void(Task)> post,
                                           std::function<void()> ready);
    Colouring(const Colouring&) = delete;
    Colouring& operator=(const Colouring&) = delete;

    // Colours on their way: `lines` holds them from when they come, on the UI thread before `ready` runs.
    struct Coming {
        std::shared_ptr<const Lines> lines;
    };
    // The lines coloured by `syntax`: from the cache, or none while they are being coloured; `coming`, when
    // given, is then set to where they will be (the same for everyone who asks while they are).
    std::shared_ptr<const Lines> lines(const Syntax& syntax, std::span<const std::string> lines,
                                       std::shared_ptr<const Coming>* coming = nullptr);
    // The same, of lines the caller holds: they are copied only when they must be coloured.
    std::shared_ptr<const Lines> lines(const Syntax& syntax, std::span<const std::string_view> lines,
                                       std::shared_ptr<const Coming>* coming = nullptr);
    // A markdown code block as `highlight_block` colours it: from its cache, or none while it is being
    // coloured, or for no grammar.
    std::shared_ptr<const Lines> block(std::string_view lang, std::string_view code);

    // Whether the grammars are loaded. Until they are, the first call starts loading them on the pool
    // (counted as pending) and `ready` runs once they have come, so the UI thread never waits on them.
    bool grammars_ready();

    // Blocks asked for whose colours haven't come yet.
    std::size_t pending() const { return pending_.size(); }
    // Lets every kept colour go: what is asked next is coloured again.
    void forget() {
        cache_.clear();
        cached_bytes_ = 0;
    }

    // While the returned value lives, `highlight_block` on this thread asks this colouring.
    class Installed {
      public:
        explicit Installed(Colouring* colouring);
        ~Installed();
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;

      private:
        Colouring* colouring_;
    };
    [[nodiscard]] std::unique_ptr<Installed> install();
    // The colouring installed last on this thread and still installed, if any.
    static Colouring* installed();

    // The cache of coloured line blocks holds about this many bytes of text at most.
    static constexpr std::size_t MAX_CACHED_BYTES = 32u << 20;

  private:
    Colouring(std::function<void(Task)> spawn, std::function<void(Task)> post, std::function<void()> ready);

    void keep(std::string key, std::shared_ptr<const Lines> lines);
    // The block at `key` is no longer pending; its colours, if any, go to those waiting for them.
    void arrived(const std::string& key, const std::shared_ptr<const Lines>& lines);
    void came();

    std::function<void(Task)> spawn_;
    std::function<void(Task)> post_;
    std::function<void()> ready_;
    bool ready_posted_ = false;
    // By grammar (or language word) and text.
    std::unordered_map<std::string, std::shared_ptr<const Lines>> cache_;
    std::size_t cached_bytes_ = 0;
    // Each with where its colours will be, for those who asked for it.
    std::unordered_map<std::string, std::shared_ptr<Coming>> pending_;
};

}  // namespace tolvane_board::highlight
