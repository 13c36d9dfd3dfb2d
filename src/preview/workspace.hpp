#pragma once

// Where development servers run and a preview page belongs: a task's worktree, a project's main
// checkout, or the page that shows a task's designs (no server ever runs for that one). The workspace
// names the place; whoever starts servers passes its directory along with it.
//
//     Workspace here = task.id;                       // a bare task id is its worktree
//     Workspace main = Workspace::main(project.id);
//     here == Workspace::design(task.id)              // false: another workspace

#include <cstddef>
#include <string>
#include <variant>

#include "models/ids.hpp"

namespace tolvane::preview {

struct Workspace {
    struct Task {
        models::TaskId id;
        friend bool operator==(const Task&, const Task&) = default;
    };
    struct Main {
        models::ProjectId id;
        friend bool operator==(const Main&, const Main&) = default;
    };
    struct Design {
        models::TaskId id;
        friend bool operator==(const Design&, const Design&) = default;
    };

    std::variant<Task, Main, Design> value;

    // A task id on its own stands for the task's worktree.
    Workspace(models::TaskId task) : value(Task{task}) {}
    Workspace(Task task) : value(task) {}
    Workspace(Main main) : value(main) {}
    Workspace(Design design) : value(design) {}

    static Workspace task(models::TaskId id) { return Workspace(Task{id}); }
    static Workspace main(models::ProjectId id) { return Workspace(Main{id}); }
    static Workspace design(models::TaskId id) { return Workspace(Design{id}); }

    // The task of a worktree workspace; null for the other kinds.
    const models::TaskId* task_id() const;

    // "task-…", "main of project-…" or "designs of task-…", for log lines.
    std::string to_string() const;

    friend bool operator==(const Workspace&, const Workspace&) = default;
};

}  // namespace tolvane::preview

template <>
struct std::hash<tolvane::preview::Workspace> {
    std::size_t operator()(const tolvane::preview::Workspace& workspace) const noexcept;
};
