#include "markdown/cache.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/app.hpp"
#include "ui/window.hpp"

namespace tolvane_board::markdown {

namespace {

struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct Waiting {
    std::weak_ptr<bool> alive;
    ui::Window* window = nullptr;
};

struct Entry {
    std::shared_ptr<const Parsed> parsed;
    std::shared_ptr<const MentionTable> mentions;  // what `parsed` was parsed against
    std::size_t cost = 0;
    std::uint64_t used = 0;
    // A parse on its way: the mentions it is against, the app whose pool runs it (while the window that
    // asked lives), and the windows to draw again when it comes.
    std::shared_ptr<const MentionTable> parsing;
    const ui::App* parsing_app = nullptr;
    std::weak_ptr<bool> parsing_for;
    std::vector<Waiting> waiting;
};

// What a kept text costs: the text as the key, its blocks (about as large again) and its rest.
std::size_t cost_of(std::string_view text, const Parsed& parsed) {
    return 2 * text.size() + parsed.rest.size() + 256;
}

}  // namespace

struct ParseCache::Core {
    explicit Core(std::size_t b) : budget(b) {}

    const std::size_t budget;
    mutable std::mutex mutex;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries;
    std::size_t kept = 0;
    std::size_t parsing = 0;
    std::uint64_t tick = 0;
    // The long texts looked up last, by their place in `entries` (which stays while they are kept). A
    // text drawn again each frame is compared with one of them, byte for byte as the map's lookup would
    // compare it, without hashing its bytes first: a message of megabytes is otherwise hashed every draw.
    using Kept = std::pair<const std::string, Entry>;
    std::array<Kept*, 4> recent{};
    std::size_t recent_next = 0;

    Kept* lookup_locked(std::string_view text) {
        if (text.size() <= PARSED_IN_FRAME) {
            auto it = entries.find(text);
            return it == entries.end() ? nullptr : &*it;
        }
        for (auto* kept_text : recent)
            if (kept_text && kept_text->first == text) return kept_text;
        auto it = entries.find(text);
        if (it == entries.end()) return nullptr;
        recent[recent_next] = &*it;
        recent_next = (recent_next + 1) % recent.size();
        return &*it;
    }

    void forget_recent_locked() {
        recent.fill(nullptr);
        recent_next = 0;
    }

    // Keeps what the text became, then lets the least recently drawn texts go while over the budget.
    void keep_locked(const std::string& text, std::shared_ptr<const Parsed> parsed,
                     std::shared_ptr<const MentionTable> against) {
        auto at = entries.find(text);
        if (at == entries.end()) at = entries.emplace(text, Entry{}).first;
        auto& entry = at->second;
        kept -= entry.cost;
        entry.cost = cost_of(text, *parsed);
        entry.parsed = std::move(parsed);
        entry.mentions = std::move(against);
        entry.used = ++tick;
        kept += entry.cost;
        while (kept > budget && entries.size() > 1) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it != at && it->second.parsed && !it->second.parsing &&
                    (oldest == entries.end() || it->second.used < oldest->second.used))
                    oldest = it;
            if (oldest == entries.end()) break;
            kept -= oldest->second.cost;
            forget_recent_locked();
            entries.erase(oldest);
        }
    }
};

ParseCache& ParseCache::shared() {
    static ParseCache cache;
    return cache;
}

ParseCache::ParseCache(std::size_t budget) : core_(std::make_shared<Core>(budget)) {}

ParseCache::Found ParseCache::find(std::string_view text) {
    auto current = mention_table();
    std::lock_guard lock(core_->mutex);
    auto* kept = core_->lookup_locked(text);
    if (!kept || !kept->second.parsed) return {};
    kept->second.used = ++core_->tick;
    return {kept->second.parsed, kept->second.mentions == current};
}

std::shared_ptr<const Parsed> ParseCache::parse_now(std::string_view text) {
    auto mentions = mention_table();
    auto parsed = std::make_shared<const Parsed>(parse_bounded(text, *mentions));
    std::lock_guard lock(core_->mutex);
    core_->keep_locked(std::string(text), parsed, std::move(mentions));
    return parsed;
}

void ParseCache::request(std::string_view text, ui::Window& window) {
    auto mentions = mention_table();
    auto& app = window.app();
    {
        std::lock_guard lock(core_->mutex);
        auto* kept = core_->lookup_locked(text);
        if (!kept) kept = &*core_->entries.emplace(std::string(text), Entry{}).first;
        auto& entry = kept->second;
        auto alive = window.alive_token();
        bool waits = std::any_of(entry.waiting.begin(), entry.waiting.end(),
                                 [&](const Waiting& w) { return w.window == &window && !w.alive.expired(); });
        if (!waits) entry.waiting.push_back({alive, &window});
        // On its way already, against these mentions, on a pool that still runs.
        if (entry.parsing == mentions && entry.parsing_app == &app && !entry.parsing_for.expired()) return;
        if (!entry.parsing) ++core_->parsing;
        entry.parsing = mentions;
        entry.parsing_app = &app;
        entry.parsing_for = alive;
    }
    ui::ForegroundExecutor* foreground = &app.foreground();
    app.background().spawn([core = core_, text = std::string(text), mentions, foreground] {
        auto parsed = std::make_shared<const Parsed>(parse_bounded(text, *mentions));
        std::vector<Waiting> waiting;
        {
            std::lock_guard lock(core->mutex);
            auto at = core->entries.find(text);
            // A later parse against newer mentions is on its way: this one is not wanted.
            if (at != core->entries.end() && at->second.parsing && at->second.parsing != mentions) return;
            if (at != core->entries.end()) {
                if (at->second.parsing) --core->parsing;
                at->second.parsing.reset();
                at->second.parsing_app = nullptr;
                waiting = std::move(at->second.waiting);
                at->second.waiting.clear();
            }
            core->keep_locked(text, std::move(parsed), mentions);
        }
        if (waiting.empty()) return;
        foreground->post([waiting = std::move(waiting)] {
            for (const auto& w : waiting)
                if (auto alive = w.alive.lock(); alive && *alive) w.window->refresh();
        });
    });
}

std::shared_ptr<const Parsed> parsed(std::string_view text) {
    auto& cache = ParseCache::shared();
    auto found = cache.find(text);
    if (found.current) return found.parsed;
    return cache.parse_now(text);
}

std::vector<Span> inline_spans(std::string_view text) {
    return inline_spans_of(*parsed(text));
}

std::optional<std::vector<Span>> one_paragraph(std::string_view text) {
    return one_paragraph_of(*parsed(text));
}

std::size_t ParseCache::size() const {
    std::lock_guard lock(core_->mutex);
    return static_cast<std::size_t>(std::count_if(core_->entries.begin(), core_->entries.end(),
                                                  [](const auto& e) { return e.second.parsed != nullptr; }));
}

std::size_t ParseCache::kept_bytes() const {
    std::lock_guard lock(core_->mutex);
    return core_->kept;
}

std::size_t ParseCache::parsing() const {
    std::lock_guard lock(core_->mutex);
    return core_->parsing;
}

void ParseCache::clear() {
    std::lock_guard lock(core_->mutex);
    core_->forget_recent_locked();
    core_->entries.clear();
    core_->kept = 0;
    core_->parsing = 0;
}

}  // namespace tolvane_board::markdown
