#pragma once
// A failure as the window shows it, without the protocol's raw data. What the agents' protocol says of a
// failed session carries the error's data as indented JSON after the message ("Internal error: {\n
// \"details\": \"boom\"\n}"), which a view would show as it stands. The text keeps the message, every line
// of it, and in place of the data the first words it gives (a "message", "details", "error" or "reason"
// text, at any depth); the sentence is the first line of that, for the views that give it one line.
//
//     failure_text("Internal error: {\n  \"details\": \"boom\"\n}")       // "Internal error: boom"
//     failure_text("can't run git\nfatal: …")                            // both lines
//     failure_sentence("can't run git\nfatal: …")                        // "can't run git"

#include <string>
#include <string_view>

namespace tolvane_board::widgets {

std::string failure_text(std::string_view error);
std::string failure_sentence(std::string_view error);

}  // namespace tolvane_board::widgets
