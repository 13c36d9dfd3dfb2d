#include "highlight/colouring.hpp"

#include <algorithm>

#include "highlight/textmate.hpp"

namespace tolvane_board::highlight {

namespace {

// The grammars' load among the pending: no block's key, each is longer (a grammar's address and a kind
// before its text).
constexpr std::string_view LOADING_GRAMMARS = "grammars";

// The colourings installed on this thread, the last one answering.
thread_local std::vector<Colouring*> installed_here;

// A grammar and a text as one key: the grammar's address, then the text.
template <typename Text>
std::string key_of(const void* grammar, std::string_view kind, std::span<const Text> lines) {
    std::size_t size = sizeof(grammar) + kind.size() + 1;
    for (const auto& line : lines) size += line.size() + 1;
    std::string key;
    key.reserve(size);
    key.append(reinterpret_cast<const char*>(&grammar), sizeof(grammar));
    key.append(kind);
    key.push_back('\0');
    for (const auto& line : lines) {
        key.append(line);
        key.push_back('\n');
    }
    return key;
}

}  // namespace

Colouring::Installed::Installed(Colouring* colouring) : colouring_(colouring) {
    installed_here.push_back(colouring);
}

Colouring::Installed::~Installed() {
    auto it = std::find(installed_here.rbegin(), installed_here.rend(), colouring_);
    if (it != installed_here.rend()) installed_here.erase(std::next(it).base());
}

std::unique_ptr<Colouring::Installed> Colouring::install() {
    return std::make_unique<Installed>(this);
}

Colouring* Colouring::installed() {
    return installed_here.empty() ? nullptr : installed_here.back();
}

std::shared_ptr<Colouring> Colouring::make(std::function<void(Task)> spawn, std::function<void(Task)> post,
                                           std::function<void()> ready) {
    return std::shared_ptr<Colouring>(new Colouring(std::move(spawn), std::move(post), std::move(ready)));
}

Colouring::Colouring(std::function<void(Task)> spawn, std::function<void(Task)> post,
                     std::function<void()> ready)
    : spawn_(std::move(spawn)), post_(std::move(post)), ready_(std::move(ready)) {}

void Colouring::keep(std::string key, std::shared_ptr<const Lines> lines) {
    // Not least-recently-used: when full, the cache starts again, as the block cache does.
    if (cached_bytes_ + key.size() > MAX_CACHED_BYTES) {
        cache_.clear();
        cached_bytes_ = 0;
    }
    cached_bytes_ += key.size();
    cache_.insert_or_assign(std::move(key), std::move(lines));
}

bool Colouring::grammars_ready() {
    if (textmate::grammars_loaded()) return true;
    // Asked once: until the load has come, every frame that asks again gets plain text and no new load.
    if (!pending_.try_emplace(std::string(LOADING_GRAMMARS)).second) return false;
    spawn_([weak = weak_from_this(), post = post_] {
        textmate::grammar("");
        post([weak = std::move(weak)] {
            auto self = weak.lock();
            if (!self) return;
            self->pending_.erase(std::string(LOADING_GRAMMARS));
            self->came();
        });
    });
    return false;
}

void Colouring::arrived(const std::string& key, const std::shared_ptr<const Lines>& lines) {
    auto it = pending_.find(key);
    if (it == pending_.end()) return;
    if (it->second) it->second->lines = lines;
    pending_.erase(it);
}

std::shared_ptr<const Lines> Colouring::lines(const Syntax& syntax, std::span<const std::string> lines,
                                              std::shared_ptr<const Coming>* coming) {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return this->lines(syntax, std::span<const std::string_view>(views), coming);
}

std::shared_ptr<const Lines> Colouring::lines(const Syntax& syntax, std::span<const std::string_view> lines,
                                              std::shared_ptr<const Coming>* coming) {
    auto key = key_of(syntax.grammar, "lines", lines);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    auto [waiting, asked] = pending_.try_emplace(key);
    if (coming) {
        if (!waiting->second) waiting->second = std::make_shared<Coming>();
        *coming = waiting->second;
    }
    if (!asked) return nullptr;
    // The work holds copies and none of the colouring: it may outlive it.
    spawn_([weak = weak_from_this(), post = post_, syntax,
            texts = std::vector<std::string>(lines.begin(), lines.end()), key = std::move(key)]() mutable {
        std::vector<std::string_view> views(texts.begin(), texts.end());
        auto coloured = std::make_shared<const Lines>(highlight_lines(syntax, views));
        post([weak = std::move(weak), key = std::move(key), coloured = std::move(coloured)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            self->arrived(key, coloured);
            self->keep(std::move(key), std::move(coloured));
            self->came();
        });
    });
    return nullptr;
}

std::shared_ptr<const Lines> Colouring::block(std::string_view lang, std::string_view code) {
    std::string parts[] = {std::string(lang), std::string(code)};
    auto key = key_of(nullptr, "block", std::span<const std::string>(parts));
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    if (auto cached = cached_block(lang, code)) {
        keep(std::move(key), cached);
        return cached;
    }
    if (!grammars_ready() || !syntax_for(lang)) return nullptr;
    if (!pending_.try_emplace(key).second) return nullptr;
    spawn_([weak = weak_from_this(), post = post_, lang = std::string(lang), code = std::string(code),
            key = std::move(key)]() mutable {
        auto coloured = colour_block(lang, code);
        post([weak = std::move(weak), key = std::move(key), coloured = std::move(coloured)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            self->arrived(key, coloured);
            // Kept here too: the shared block cache may be emptied before the view asks again.
            if (coloured) self->keep(std::move(key), std::move(coloured));
            self->came();
        });
    });
    return nullptr;
}

void Colouring::came() {
    // Colours that come together are shown together: one `ready` after the others already posted.
    if (ready_posted_) return;
    ready_posted_ = true;
    post_([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->ready_posted_ = false;
        if (self->ready_) self->ready_();
    });
}

}  // namespace tolvane_board::highlight
