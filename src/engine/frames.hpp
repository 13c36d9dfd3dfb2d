/*
 * Lets a caller pass a callable as the change to a task or project. The helpers in `detail` find
 * out at compile time whether it takes the record alone or the store's writer too, and what it
 * returns. That type is also the frame's own return type, so a store error and the change's own
 * error reach the caller the same way. The return types are deduced, so a calling file has to see
 * these bodies.
 */
#pragma once
// The engine's two read-modify-write frames, `Engine::update_task` and `Engine::update_project`: the
// store's writer, the record loaded afresh, the change, and the record saved when the change
// succeeds. Included by the files that call them; the engine's header only declares them.

#include <type_traits>
#include <utility>

#include "engine.hpp"
#include "models/login.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/store.hpp"

namespace tolvane::engine {

namespace detail {

template <class T>
struct is_result : std::false_type {};
// Matches only an `expected` whose error is `EngineError`, which the frames need to return store
// errors.
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class F, class R>
decltype(auto) run_change(F& change, R& record, StoreWriter& writer) {
    // A callable that accepts both forms gets the writer. `change_result_of` has to test the same
    // condition, or the deduced type would belong to the other call.
    if constexpr (std::is_invocable_v<F&, R&, StoreWriter&>)
        return change(record, writer);
    else
        return change(record);
}

template <class F, class R>
auto change_result_of() {
    // `if constexpr` keeps the form that doesn't fit from being instantiated, where
    // `invoke_result_t` would not compile.
    if constexpr (std::is_invocable_v<F&, R&, StoreWriter&>)
        return std::type_identity<std::invoke_result_t<F&, R&, StoreWriter&>>{};
    else
        return std::type_identity<std::invoke_result_t<F&, R&>>{};
}

template <class F, class R>
using change_result = typename decltype(change_result_of<F, R>())::type;

}  // namespace detail

template <class F>
auto Engine::update_task(const models::ProjectId& project, const models::TaskId& task, models::Timestamp now,
                         F&& change) const {
    using R = detail::change_result<F, models::Task>;
    static_assert(detail::is_result<R>::value, "a task change gives Result<T>");
    auto writer = store_->writer();
    if (!writer) return R(std::unexpected(EngineError::store(std::move(writer.error()))));
    auto record = store_->load_task(project, task);
    if (!record) return R(std::unexpected(EngineError::store(std::move(record.error()))));
    // Set before the change runs, so the change sees the new time and may replace it.
    record->updated_at = now;
    R result = detail::run_change(change, *record, **writer);
    // Returning here drops the edits to the loaded record.
    if (!result) return result;
    if (auto saved = (*writer)->save_task(*record); !saved)
        return R(std::unexpected(EngineError::store(std::move(saved.error()))));
    return result;
}

template <class F>
auto Engine::update_project(const models::ProjectId& project, models::Timestamp now, F&& change) const {
    using R = detail::change_result<F, models::Project>;
    static_assert(detail::is_result<R>::value, "a project change gives Result<T>");
    auto writer = store_->writer();
    if (!writer) return R(std::unexpected(EngineError::store(std::move(writer.error()))));
    auto record = store_->load_project(project);
    if (!record) return R(std::unexpected(EngineError::store(std::move(record.error()))));
    record->updated_at = now;
    // Done before the change, which therefore sees its effect; it is saved only if the change
    // succeeds.
    record->keep_spare_login(models::DevLogin::generate());
    R result = detail::run_change(change, *record, **writer);
    if (!result) return result;
    if (auto saved = (*writer)->save_project(*record); !saved)
        return R(std::unexpected(EngineError::store(std::move(saved.error()))));
    return result;
}

}  // namespace tolvane::engine
