#include "proxy/unreachable.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace tolvane::proxy {

namespace {

struct Filed {
    std::string owner;
    Unreachable failure;
};

struct Records {
    std::mutex mutex;
    std::deque<Filed> filed;
    std::map<std::uint16_t, PortFailures> ports;
};

// Never destroyed: the proxy's and the bridges' threads may still note a failure while the process ends.
Records& records() {
    static auto* kept = new Records();
    return *kept;
}

std::string bounded(std::string_view text) {
    if (text.size() <= UNREACHABLE_REASON_BYTES) return std::string(text);
    std::size_t end = UNREACHABLE_REASON_BYTES;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace

void note_unreachable(const std::optional<std::string>& owner, std::string_view target,
                      std::string_view reason) {
    if (!owner) return;
    auto& r = records();
    std::lock_guard lock(r.mutex);
    r.filed.push_back({*owner, {bounded(target), bounded(reason)}});
    // The bound is over every owner at once: a run that never takes its own can't make the list grow.
    while (r.filed.size() > UNREACHABLE_LIMIT) r.filed.pop_front();
}

std::vector<Unreachable> take_unreachable(std::string_view owner) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    std::vector<Unreachable> taken;
    std::erase_if(r.filed, [&](Filed& f) {
        if (f.owner != owner) return false;
        taken.push_back(std::move(f.failure));
        return true;
    });
    return taken;
}

void note_port_unreachable(std::uint16_t port, std::string_view reason) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    auto& seen = r.ports[port];
    ++seen.count;
    seen.reason = bounded(reason);
}

PortFailures port_unreachable(std::uint16_t port) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    auto found = r.ports.find(port);
    return found == r.ports.end() ? PortFailures{} : found->second;
}

}  // namespace tolvane::proxy
