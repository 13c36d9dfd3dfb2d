/*
 * Stores a callable either inside the object or in a separately taken block, and reaches it
 * through a table of functions made for its type. The constructor picks the place and sets ops_;
 * calling, copying, moving and destroying then go through ops_ without knowing the type. A null
 * ops_ means empty, and storage_ then holds nothing that may be read. Each live block belongs to
 * one Handler: copying takes a new block, moving hands over the pointer.
 */
#pragma once

// A handler a box is given (a click, a tooltip's builder, a callback): like `std::function`, but a callable
// of a few words (pointers, ids, shared handles) is held in place however it copies, so that the thousands of
// handlers a frame's boxes are given cost no allocation each; a larger one is held in a block of the frame's.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace tolvane_board::ui {

namespace detail {
void* take_block(std::size_t size);
// The size must be the one the block was taken with; callers here pass sizeof(D) both times.
void give_block(void* p, std::size_t size);

template <typename T>
struct IsStdFunction : std::false_type {};
template <typename S>
struct IsStdFunction<std::function<S>> : std::true_type {};
}  // namespace detail

template <typename Signature>
class Handler;

template <typename R, typename... Args>
class Handler<R(Args...)> {
  public:
    // Room for six words: a shared handle, an id and two pointers.
    static constexpr std::size_t IN_PLACE = 6 * sizeof(void*);

    Handler() noexcept = default;
    Handler(std::nullptr_t) noexcept {}
    // Handler itself is excluded, or copying a non-const Handler would choose this template and
    // wrap one handler in another.
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Handler> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) Handler(F&& f) {
        using D = std::decay_t<F>;
        // An empty std::function or a null pointer makes an empty Handler, so testing the handler
        // tells whether there is something to call.
        if constexpr (detail::IsStdFunction<D>::value || std::is_pointer_v<D> ||
                      std::is_member_pointer_v<D>) {
            if (!f) return;
        }
        if constexpr (in_place<D>) {
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
        } else {
            void* block = detail::take_block(sizeof(D));
            try {
                held<D*>() = ::new (block) D(std::forward<F>(f));
            } catch (...) {
                // The object was never built, so only its memory is given back.
                detail::give_block(block, sizeof(D));
                throw;
            }
        }
        ops_ = &OPS<D>;
    }
    Handler(const Handler& other) {
        if (other.ops_) other.ops_->copy(storage_, other.storage_);
        ops_ = other.ops_;
    }
    Handler(Handler&& other) noexcept {
        if (other.ops_) other.ops_->move(storage_, other.storage_);
        // The move has already destroyed or handed over what other held, so other must become
        // empty or its destructor would release it a second time.
        ops_ = std::exchange(other.ops_, nullptr);
    }
    Handler& operator=(const Handler& other) {
        // The copy is made first, so if it throws, this handler keeps its old callable.
        if (this != &other) *this = Handler(other);
        return *this;
    }
    Handler& operator=(Handler&& other) noexcept {
        // Without this test, reset would destroy the callable before it could be moved.
        if (this == &other) return *this;
        reset();
        if (other.ops_) other.ops_->move(storage_, other.storage_);
        ops_ = std::exchange(other.ops_, nullptr);
        return *this;
    }
    Handler& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~Handler() { reset(); }

    // The callable is invoked as a non-const lvalue, so a mutable lambda can change its state even
    // through a const Handler. Calling an empty one throws.
    R operator()(Args... args) const {
        if (!ops_) throw std::bad_function_call();
        return ops_->call(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
    }
    explicit operator bool() const noexcept { return ops_ != nullptr; }
    friend bool operator==(const Handler& h, std::nullptr_t) noexcept { return !h; }

  private:
    // Decides where a callable lives. With 8-byte pointers the room is 48 bytes: a 40-byte lambda
    // fits, a 56-byte one goes to a block. A type whose move may throw also goes to a block,
    // because moving a Handler is noexcept and moving a block only copies a pointer.
    template <typename D>
    static constexpr bool in_place =
        sizeof(D) <= IN_PLACE &&
        alignof(D) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<D>;

    struct Ops {
        R (*call)(void*, Args&&...);
        void (*copy)(void* to, const void* from);
        void (*move)(void* to, void* from) noexcept;  // and destroys what is left at `from`
        void (*destroy)(void*) noexcept;
    };
    // Finds the callable from the raw storage, which holds either the object itself or a pointer
    // to its block.
    template <typename D>
    static D& object(void* storage) {
        if constexpr (in_place<D>) {
            return *std::launder(static_cast<D*>(storage));
        } else {
            return **std::launder(static_cast<D**>(storage));
        }
    }
    template <typename D>
    static constexpr Ops OPS = {
        [](void* s, Args&&... args) -> R {
            // A void handler accepts a callable that returns something and drops the result.
            if constexpr (std::is_void_v<R>) {
                std::invoke(object<D>(s), std::forward<Args>(args)...);
            } else {
                return std::invoke(object<D>(s), std::forward<Args>(args)...);
            }
        },
        [](void* to, const void* from) {
            const D& source = object<D>(const_cast<void*>(from));
            if constexpr (in_place<D>) {
                ::new (to) D(source);
            } else {
                void* block = detail::take_block(sizeof(D));
                try {
                    *static_cast<D**>(to) = ::new (block) D(source);
                } catch (...) {
                    detail::give_block(block, sizeof(D));
                    throw;
                }
            }
        },
        [](void* to, void* from) noexcept {
            if constexpr (in_place<D>) {
                D& source = object<D>(from);
                ::new (to) D(std::move(source));
                // Ends the source's life here, so the caller only has to clear its ops_.
                source.~D();
            } else {
                *static_cast<D**>(to) = *static_cast<D**>(from);
            }
        },
        [](void* s) noexcept {
            if constexpr (in_place<D>) {
                object<D>(s).~D();
            } else {
                D* p = &object<D>(s);
                p->~D();
                detail::give_block(p, sizeof(D));
            }
        },
    };
    template <typename T>
    T& held() {
        return *std::launder(reinterpret_cast<T*>(storage_));
    }
    void reset() noexcept {
        // ops_ is cleared before the destructor runs, so code reached from that destructor finds
        // this handler already empty.
        if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
    }

    // Aligned for any type that in_place admits, and left uninitialised until a callable is
    // stored.
    alignas(std::max_align_t) unsigned char storage_[IN_PLACE];
    const Ops* ops_ = nullptr;
};

}  // namespace tolvane_board::ui
