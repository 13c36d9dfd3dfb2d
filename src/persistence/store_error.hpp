#pragma once

// The store's one error type, apart from the store's interfaces so that errors which carry it need
// not see the records the store reads and writes.

#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

#include "models/ids.hpp"

namespace tolvane::persistence::store {

// Failures of the store's own that are not the operating system's; they travel as the I/O error of
// an `Io` case so that its sentence reads like any other.
enum class StoreErrc {
    invalid_utf8 = 1,     // "stream did not contain valid UTF-8"
    invalid_input,        // "invalid input parameter"
    writer_already_held,  // "this thread already holds the store's writer"
    not_regular_file,     // "not a regular file"
    too_large             // "the file is larger than a stored record can be (64 MiB)"
};

const std::error_category& store_category();
std::error_code make_error_code(StoreErrc code);

// The store's one error type; `text()` is the sentence users and agents read.
struct StoreError {
    enum class Kind { Io, Parse, ProjectNotFound, TaskNotFound, NotScreenshot, NotFileName };
    Kind kind = Kind::Io;
    std::filesystem::path path;  // Io, Parse
    std::error_code io;          // Io
    std::string parse;           // Parse: the JSON reader's or writer's message
    models::ProjectId project;   // ProjectNotFound
    models::TaskId task;         // TaskNotFound
    std::string name;            // NotScreenshot, NotFileName: the name as passed in

    // "cannot access {}: {}", "cannot parse {}: {}", "project {} not found", "task {} not found",
    // "{:?} isn't a stored screenshot", "{:?} isn't a file name"
    std::string text() const;

    static StoreError io_error(std::filesystem::path path, std::error_code io);
    static StoreError parse_error(std::filesystem::path path, std::string message);
    static StoreError project_not_found(models::ProjectId project);
    static StoreError task_not_found(models::TaskId task);
    static StoreError not_screenshot(std::string name);
    static StoreError not_file_name(std::string name);
};

}  // namespace tolvane::persistence::store

template <>
struct std::is_error_code_enum<tolvane::persistence::store::StoreErrc> : std::true_type {};
