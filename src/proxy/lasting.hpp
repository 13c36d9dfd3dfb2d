#pragma once

#include <new>
#include <utility>

namespace tolvane::proxy {

// A process-wide value that is made on first use and never destroyed. The event loop's threads are
// detached and may still be running while the process exits; what they touch must not go away under
// them.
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

}  // namespace tolvane::proxy
