#pragma once

// The programs that agents of a task may run beyond the ones that only read or change files:
// the programs of the task's command checks and the commands the project allows.
//
//     auto list = runner::allowed_programs(project, task);  // such as "make", "npm", "npm test"
//     auto test = setting_input::may_run(list);
//     test("cat");     // true: it only reads
//     test("python");  // false: nothing allows it

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/project.hpp"
#include "models/task.hpp"

namespace tolvane::agent::runner {

// The programs a task's agents may run: the file names of the programs of the task's command checks
// (its effective checks, then those its approved plan adds through marked setting changes) and the
// project's allowed commands, sorted byte-wise, each once.
std::vector<std::string> allowed_programs(const models::Project& project, const models::Task& task);

// The same from plain values: `check_commands`, the `command` of every command check that counts,
// and the allowed commands as the user wrote them. A program's file name that isn't valid UTF-8
// is left out.
std::vector<std::string> allowed_programs(const std::vector<std::string>& check_commands,
                                          const std::vector<std::string>& allowed_commands);

}  // namespace tolvane::agent::runner

namespace tolvane::agent::setting_input {

// A test over program names: true for a name on `allowed_programs`, or for a program that, run
// with no arguments, only reads or changes files. The test keeps its own copy of the list.
std::function<bool(std::string_view)> may_run(std::vector<std::string> allowed_programs);
// The test built from `runner::allowed_programs(project, task)`.
std::function<bool(std::string_view)> may_run(const models::Project& project, const models::Task& task);

}  // namespace tolvane::agent::setting_input
