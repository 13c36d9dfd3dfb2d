#pragma once

#include <new>
#include <utility>

namespace tolvane {

// A process-wide value that is made on first use and lives for the whole run: it is never destroyed.
// Detached threads (the event loop's, the syscall filter's users) may still be running while the process
// exits; what they touch must not go away under them. The board's UI layer keeps its Qt-backed caches
// and registries in one too: they must not be torn down after Qt is.
//
//     Proxies& proxies() {
//         static Lasting<Proxies> registry;
//         return registry.get();
//     }
template <class T>
class Lasting {
  public:
    template <class... Args>
    explicit Lasting(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tolvane
