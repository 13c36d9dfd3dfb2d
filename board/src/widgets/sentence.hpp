#pragma once
// A failure as the window shows it: one readable sentence. What the agents' protocol says of a failed
// session carries the error's data as indented JSON after the message ("Internal error: {\n  \"details\":
// \"boom\"\n}"), which a one-line view would cut to "Internal error: {". The sentence keeps the message and
// the first words the data gives (a "message", "details", "error" or "reason" text, at any depth), and
// only the first line of what is left.
//
//     failure_sentence("Internal error: {\n  \"details\": \"boom\"\n}")   // "Internal error: boom"
//     failure_sentence("can't run git\nfatal: …")                        // "can't run git"

#include <string>
#include <string_view>

namespace tolvane_board::widgets {

std::string failure_sentence(std::string_view error);

}  // namespace tolvane_board::widgets
