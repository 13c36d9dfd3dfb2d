#pragma once

// The programs that agents of a task may run beyond the ones that only read or change files:
// the programs of the task's command checks and the commands the project allows.
//
//     auto list = runner::allowed_programs({"/usr/bin/make", "npm"}, {"npm test"});  // make, npm, npm test
//     auto test = setting_input::may_run(list);
//     test("cat");     // true: it only reads
//     test("python");  // false: nothing allows it

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/check.hpp"
#include "models/project.hpp"
#include "models/task.hpp"

namespace tolvane::agent::runner {

// `checks`: the checks that count for the task, in order: its effective checks, then those that its
// approved plan adds through marked setting changes. Their command programs and the project's
// allowed commands.
std::vector<std::string> allowed_programs(const models::Project& project,
                                          std::span<const models::CheckDefinition> checks);

// `effective_checks`: the task's checks as they stand over the project's (the project's checks with
// the task's overlay, then the task's own). Adds the checks that the task's plan proposes through
// marked setting changes once the plan is approved.
std::vector<std::string> allowed_programs(const models::Project& project, const models::Task& task,
                                          std::span<const models::CheckDefinition> effective_checks);

// `check_commands`: the `command` of every command check that counts for the task, in order (the
// task's effective checks, then those its approved plan adds through marked setting changes).
// `allowed_commands`: the project's allowed commands as the user wrote them.
// Gives the file names of the check programs (when valid UTF-8) and the allowed commands,
// sorted byte-wise, each once.
std::vector<std::string> allowed_programs(const std::vector<std::string>& check_commands,
                                          const std::vector<std::string>& allowed_commands);

}  // namespace tolvane::agent::runner

namespace tolvane::agent::setting_input {

// A test over program names: true for a name on `allowed_programs`, or for a program that, run
// with no arguments, only reads or changes files. The test keeps its own copy of the list.
std::function<bool(std::string_view)> may_run(std::vector<std::string> allowed_programs);

}  // namespace tolvane::agent::setting_input
