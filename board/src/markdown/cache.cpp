#include "markdown/cache.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/render.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

namespace tolvane_board::markdown {

namespace {

std::size_t hash_of(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

// A kept text: its bytes, shared with the parse on its way, and their hash, worked out once.
struct Key {
    std::shared_ptr<const std::string> text;
    std::size_t hash = 0;
};
// A text looked up: its bytes, their hash, and the kept bytes it is a view of when it is one.
struct Probe {
    std::string_view text;
    std::size_t hash = 0;
    const std::string* held = nullptr;
};

struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const { return key.hash; }
    std::size_t operator()(const Probe& probe) const { return probe.hash; }
};
struct Same {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const { return a.text == b.text || *a.text == *b.text; }
    bool operator()(const Probe& a, const Key& b) const {
        return a.held == b.text.get() || a.text == std::string_view(*b.text);
    }
    bool operator()(const Key& a, const Probe& b) const { return (*this)(b, a); }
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

// A text's parse as the cache keeps it, each paragraph's long words answered: the rows drawn from it, in
// every frame that builds them, then ask nothing of their text.
std::shared_ptr<const Parsed> made(std::string_view text, const MentionTable& mentions) {
    auto parsed = std::make_shared<Parsed>(parse_bounded(text, mentions));
    answer_long_words(*parsed);
    return parsed;
}

}  // namespace

struct ParseCache::Core {
    explicit Core(std::size_t b) : budget(b) {}

    const std::size_t budget;
    mutable std::mutex mutex;
    std::unordered_map<Key, Entry, Hash, Same> entries;
    std::size_t kept = 0;
    std::size_t parsing = 0;
    std::uint64_t tick = 0;
    // The long texts looked up last, by their place in `entries` (which stays while they are kept). A
    // text drawn again each frame is compared with one of them, byte for byte as the map's lookup would
    // compare it, without hashing its bytes first: a message of megabytes is otherwise hashed every draw.
    using Kept = std::pair<const Key, Entry>;
    std::array<Kept*, 4> recent{};
    std::size_t recent_next = 0;

    // The text's entry; its hash is worked out only when it is needed and not given.
    Kept* lookup_locked(std::string_view text, std::optional<std::size_t> hash = std::nullopt,
                        const std::string* held = nullptr) {
        if (text.size() <= PARSED_IN_FRAME) {
            auto it = entries.find(Probe{text, hash ? *hash : hash_of(text), held});
            return it == entries.end() ? nullptr : &*it;
        }
        for (auto* kept_text : recent)
            if (kept_text && (kept_text->first.text.get() == held || *kept_text->first.text == text))
                return kept_text;
        auto it = entries.find(Probe{text, hash ? *hash : hash_of(text), held});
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
    void keep_locked(const Key& text, std::shared_ptr<const Parsed> parsed,
                     std::shared_ptr<const MentionTable> against) {
        auto at = entries.find(text);
        if (at == entries.end()) at = entries.emplace(text, Entry{}).first;
        auto& entry = at->second;
        kept -= entry.cost;
        entry.cost = cost_of(*text.text, *parsed);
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

HeldText::HeldText(std::string_view text)
    : bytes_(std::make_shared<const std::string>(text)), hash_(hash_of(text)) {}

ParseCache::ParseCache(std::size_t budget) : core_(std::make_shared<Core>(budget)) {}

namespace {

// What `find` answers of the entry looked up, marked as used now.
ParseCache::Found found_in(std::pair<const Key, Entry>* kept, std::uint64_t& tick,
                           const std::shared_ptr<const MentionTable>& current) {
    if (!kept || !kept->second.parsed) return {};
    kept->second.used = ++tick;
    return {kept->second.parsed, kept->second.mentions == current};
}

}  // namespace

ParseCache::Found ParseCache::find(std::string_view text) {
    auto current = mention_table();
    std::lock_guard lock(core_->mutex);
    return found_in(core_->lookup_locked(text), core_->tick, current);
}

ParseCache::Found ParseCache::find(const HeldText& text) {
    auto current = mention_table();
    std::lock_guard lock(core_->mutex);
    return found_in(core_->lookup_locked(text.view(), text.hash(), text.bytes().get()), core_->tick, current);
}

std::shared_ptr<const Parsed> ParseCache::parse_now(std::string_view text) {
    auto mentions = mention_table();
    auto parsed = made(text, *mentions);
    std::lock_guard lock(core_->mutex);
    core_->keep_locked(Key{std::make_shared<const std::string>(text), hash_of(text)}, parsed,
                       std::move(mentions));
    return parsed;
}

void ParseCache::request(std::string_view text, ui::Window& window) {
    request(text, hash_of(text), nullptr, window);
}

void ParseCache::request(const HeldText& text, ui::Window& window) {
    request(text.view(), text.hash(), text.bytes(), window);
}

void ParseCache::request(std::string_view text, std::size_t hash, std::shared_ptr<const std::string> bytes,
                         ui::Window& window) {
    auto mentions = mention_table();
    auto& app = window.app();
    Key key;
    {
        std::lock_guard lock(core_->mutex);
        auto* kept = core_->lookup_locked(text, hash, bytes.get());
        if (!kept) {
            if (!bytes) bytes = std::make_shared<const std::string>(text);
            kept = &*core_->entries.emplace(Key{std::move(bytes), hash}, Entry{}).first;
        }
        // The parse reads the bytes the entry keeps.
        key = kept->first;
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
    app.background().spawn([core = core_, key = std::move(key), mentions, foreground] {
        auto parsed = made(*key.text, *mentions);
        std::vector<Waiting> waiting;
        {
            std::lock_guard lock(core->mutex);
            auto at = core->entries.find(key);
            // A later parse against newer mentions is on its way: this one is not wanted.
            if (at != core->entries.end() && at->second.parsing && at->second.parsing != mentions) return;
            if (at != core->entries.end()) {
                if (at->second.parsing) --core->parsing;
                at->second.parsing.reset();
                at->second.parsing_app = nullptr;
                waiting = std::move(at->second.waiting);
                at->second.waiting.clear();
            }
            core->keep_locked(key, std::move(parsed), mentions);
        }
        if (waiting.empty()) return;
        foreground->post([waiting = std::move(waiting)] {
            for (const auto& w : waiting)
                if (auto alive = w.alive.lock(); alive && *alive) w.window->refresh();
        });
    });
}

void ParseCache::parse_ahead(ui::Window& window, std::function<bool(std::string&)> next) {
    window.app().background().spawn([core = core_, mentions = mention_table(), next = std::move(next)] {
        // Whether the text is parsed against these mentions or on its way.
        auto wanted = [&](std::string_view text, std::size_t hash) {
            const auto* kept = core->lookup_locked(text, hash);
            return !kept || (kept->second.mentions != mentions && !kept->second.parsing);
        };
        std::string text;
        while (next(text)) {
            const std::size_t hash = hash_of(text);
            {
                std::lock_guard lock(core->mutex);
                if (!wanted(text, hash)) continue;
            }
            auto parsed = made(text, *mentions);
            std::lock_guard lock(core->mutex);
            // Drawn meanwhile, and parsed where it was drawn or asked for.
            if (!wanted(text, hash)) continue;
            core->keep_locked(Key{std::make_shared<const std::string>(std::move(text)), hash},
                              std::move(parsed), mentions);
            text.clear();
        }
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
