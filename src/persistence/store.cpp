/*
 * Turns store failures into sentences for people to read. A factory fills a StoreError with its
 * kind and the one or two fields that kind uses, and text() later switches on the kind and formats
 * just those fields. The store's own failure codes become std::error_code values through a
 * category defined here, so an Io error is worded the same way whether the system or the store
 * raised it.
 */
#include "persistence/store.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "models/quoted.hpp"

namespace tolvane::persistence::store {

namespace {

class StoreCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "tolvane store"; }
    std::string message(int code) const override {
        switch (static_cast<StoreErrc>(code)) {
            case StoreErrc::invalid_utf8:
                return "stream did not contain valid UTF-8";
            case StoreErrc::invalid_input:
                return "invalid input parameter";
            case StoreErrc::writer_already_held:
                return "this thread already holds the store's writer";
            case StoreErrc::not_regular_file:
                return "not a regular file";
            case StoreErrc::too_large:
                return "the file is larger than a stored record can be (64 MiB)";
        }
        // Reached only for a number with no enumerator, such as 0, since the codes start at 1.
        return "unknown store error";
    }
};

// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string text;
    text.reserve(raw.size());
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(raw.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(raw.size());
    // The length must stay above zero here: utf8proc reads a negative one as "up to the
    // terminating NUL".
    while (left > 0) {
        utf8proc_int32_t code = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &code);
        if (length < 0) {
            text += "\xEF\xBF\xBD";
            // Skips a single byte, so decoding resumes at the next one: "a\xFFb" gives a, U+FFFD,
            // b, and a cut-off "\xE2\x82" gives two marks.
            length = 1;
        } else {
            text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        }
        bytes += length;
        left -= length;
    }
    return text;
}

}  // namespace

const std::error_category& store_category() {
    // Error categories compare by address, so every code must refer to this one object.
    static const StoreCategory category;
    return category;
}

// Found by argument-dependent lookup when a StoreErrc converts to std::error_code, so it has to
// stay in the enum's namespace.
std::error_code make_error_code(StoreErrc code) {
    return {static_cast<int>(code), store_category()};
}

std::string StoreError::text() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("cannot access {}: {}", path_text(path), io.message());
        case Kind::Parse:
            return fmt::format("cannot parse {}: {}", path_text(path), parse);
        case Kind::ProjectNotFound:
            return fmt::format("project {} not found", project.short_form());
        case Kind::TaskNotFound:
            return fmt::format("task {} not found", task.short_form());
        case Kind::NotScreenshot:
            return fmt::format("{} isn't a stored screenshot", models::quote(name));
        case Kind::NotFileName:
            return fmt::format("{} isn't a file name", models::quote(name));
    }
    return {};
}

// Passing StoreErrc::not_regular_file for the path a.json reads as "cannot access a.json: not a
// regular file".
StoreError StoreError::io_error(std::filesystem::path path, std::error_code io) {
    StoreError error;
    error.kind = Kind::Io;
    error.path = std::move(path);
    error.io = io;
    return error;
}

StoreError StoreError::parse_error(std::filesystem::path path, std::string message) {
    StoreError error;
    error.kind = Kind::Parse;
    error.path = std::move(path);
    error.parse = std::move(message);
    return error;
}

StoreError StoreError::project_not_found(models::ProjectId project) {
    StoreError error;
    error.kind = Kind::ProjectNotFound;
    error.project = project;
    return error;
}

StoreError StoreError::task_not_found(models::TaskId task) {
    StoreError error;
    error.kind = Kind::TaskNotFound;
    error.task = task;
    return error;
}

StoreError StoreError::not_screenshot(std::string name) {
    StoreError error;
    error.kind = Kind::NotScreenshot;
    error.name = std::move(name);
    return error;
}

// Shares the name field with not_screenshot; only the kind tells the two apart.
StoreError StoreError::not_file_name(std::string name) {
    StoreError error;
    error.kind = Kind::NotFileName;
    error.name = std::move(name);
    return error;
}

}  // namespace tolvane::persistence::store
