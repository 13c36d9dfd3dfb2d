#include "preview/servers/output.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tolvane::preview::servers {

namespace {

// The smallest buffer: a server that writes a few lines keeps little.
constexpr std::size_t SMALLEST = 4'096;

}  // namespace

SharedText::SharedText(std::string text) {
    if (text.empty()) return;
    auto kept = std::make_shared<const std::string>(std::move(text));
    text_ = *kept;
    owner_ = std::move(kept);
}

void KeptText::append(std::string_view text) {
    if (text.empty()) return;
    const std::size_t kept = size();
    if (!buffer_ || buffer_->capacity - end_ < text.size()) {
        const std::size_t needed = kept + text.size();
        if (buffer_ && buffer_.use_count() == 1 && buffer_->capacity >= needed) {
            // Nobody holds a text of this buffer, and nobody can come to: the kept text moves to its start.
            // The fence orders the last reader's reads before these writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            std::memmove(buffer_->bytes.get(), buffer_->bytes.get() + begin_, kept);
        } else {
            // Twice what is needed, so the kept text moves once per as much again taken in.
            const std::size_t capacity = std::max(SMALLEST, 2 * needed);
            auto fresh =
                std::make_shared<Buffer>(Buffer{std::make_unique_for_overwrite<char[]>(capacity), capacity});
            if (kept > 0) std::memcpy(fresh->bytes.get(), buffer_->bytes.get() + begin_, kept);
            buffer_ = std::move(fresh);
        }
        begin_ = 0;
        end_ = kept;
    }
    std::memcpy(buffer_->bytes.get() + end_, text.data(), text.size());
    end_ += text.size();
}

void KeptText::drop_lines(std::size_t count) {
    const char* bytes = buffer_ ? buffer_->bytes.get() : nullptr;
    for (; count > 0 && begin_ < end_; --count) {
        const void* found = std::memchr(bytes + begin_, '\n', end_ - begin_);
        begin_ = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) + 1 : end_;
    }
    if (begin_ == end_) clear();
}

void KeptText::clear() {
    // A buffer someone still reads is left to them; an unshared one is kept for what comes next.
    if (buffer_ && buffer_.use_count() > 1) buffer_.reset();
    begin_ = end_ = 0;
}

SharedText KeptText::text() const {
    if (begin_ == end_) return {};
    return SharedText(buffer_, std::string_view(buffer_->bytes.get() + begin_, end_ - begin_));
}

}  // namespace tolvane::preview::servers
