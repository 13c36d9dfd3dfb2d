#pragma once

// The project as one task sees it. Whatever runs for a task (its setup, servers, checks, agents and
// reviewers) works from this view; the stored project stays as it is until the task is merged.
//
//     Project view = project.for_task(task.overlay, task.checks);
//     view.default_checks;   // the project's checks with the overlay's check changes, then the task's
//     view.login;            // the same password in every view of one project (see `spare_login`)

#include "models/project.hpp"
#include "models/setting_change.hpp"
