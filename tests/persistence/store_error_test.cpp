#include <gtest/gtest.h>

#include <string>

#include "persistence/store.hpp"

namespace {

using tolvane::persistence::store::StoreErrc;
using tolvane::persistence::store::StoreError;

TEST(StoreErrorText, OneSentencePerCase) {
    auto project = *tolvane::models::ProjectId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
    auto task = *tolvane::models::TaskId::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    struct Case {
        StoreError error;
        std::string text;
    } cases[] = {
        {StoreError::io_error("/data/projects", std::make_error_code(std::errc::permission_denied)),
         "cannot access /data/projects: Permission denied"},
        {StoreError::io_error("/data/t.json", make_error_code(StoreErrc::invalid_utf8)),
         "cannot access /data/t.json: stream did not contain valid UTF-8"},
        {StoreError::io_error("../x", make_error_code(StoreErrc::invalid_input)),
         "cannot access ../x: invalid input parameter"},
        {StoreError::io_error("/data/\xff.json", std::make_error_code(std::errc::io_error)),
         "cannot access /data/\xEF\xBF\xBD.json: Input/output error"},
        {StoreError::parse_error("/data/t.json", "expected value at line 1 column 2"),
         "cannot parse /data/t.json: expected value at line 1 column 2"},
        {StoreError::project_not_found(project), "project 3f2a9c10 not found"},
        {StoreError::task_not_found(task), "task 0a1b2c3d not found"},
        {StoreError::not_screenshot("shot.png"), "\"shot.png\" isn't a stored screenshot"},
        {StoreError::not_screenshot("a \"b\"\\c\n"), "\"a \\\"b\\\"\\\\c\\n\" isn't a stored screenshot"},
        {StoreError::not_file_name("a/b"), "\"a/b\" isn't a file name"},
        {StoreError::not_file_name("tab\there"), "\"tab\\there\" isn't a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.text(), c.text);
    }
}

}  // namespace
