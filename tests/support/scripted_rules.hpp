#pragma once

// The rules the scripted model's scripts share: triage sizing a task and the planner proposing its plan,
// each with the words that end the turn after the tool's answer, and the script around a list of rules.
//
//     auto script = scripted::script({
//         scripted::sizing("Add a greeting file", "small", "Sized."),
//         scripted::planning("Add a greeting file", scripted::plan("Write it.", {"Write hello.txt"}),
//         "Planned."), {Json{{"offered", "mcp__tolvane__summarize_build"}, ...}},
//     });

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tolvane::testing::scripted {

using Json = nlohmann::ordered_json;  // as the tests write their scripts
using Rules = std::vector<Json>;

// The rules in the order given; any request none of them answers is answered "Nothing more.".
inline Json script(std::initializer_list<Rules> parts) {
    Json rules = Json::array();
    for (const auto& part : parts)
        for (const auto& rule : part) rules.push_back(rule);
    return Json{{"rules", std::move(rules)}, {"otherwise", {{{"text", "Nothing more."}}}}};
}

// Offered the size tool on a prompt that says `says`: `first` (a reply part, such as a text, when given),
// then the size; told the size is taken, the turn ends saying `then`.
inline Rules sizing(const std::string& says, const std::string& size, const std::string& then,
                    const Json& first = nullptr) {
    Json reply = Json::array();
    if (!first.is_null()) reply.push_back(first);
    reply.push_back({{"tool", "mcp__tolvane__estimate_size"}, {"input", {{"size", size}}}});
    return {
        Json{{"offered", "mcp__tolvane__estimate_size"}, {"says", says}, {"reply", std::move(reply)}},
        Json{{"after", "mcp__tolvane__estimate_size"}, {"reply", {{{"text", then}}}}},
    };
}

// A plan's input for the plan tool: its summary and one step a title.
inline Json plan(const std::string& summary, const std::vector<std::string>& steps) {
    Json entries = Json::array();
    for (const auto& step : steps) entries.push_back({{"kind", "step"}, {"text", step}});
    return Json{{"summary", summary}, {"entries", std::move(entries)}};
}

// Offered the plan tool on a prompt that says `says`: the plan `input`; told it is taken, the turn ends
// saying `then`.
inline Rules planning(const std::string& says, const Json& input, const std::string& then) {
    return {
        Json{{"offered", "mcp__tolvane__propose_plan"},
             {"says", says},
             {"reply", {{{"tool", "mcp__tolvane__propose_plan"}, {"input", input}}}}},
        Json{{"after", "mcp__tolvane__propose_plan"}, {"reply", {{{"text", then}}}}},
    };
}

}  // namespace tolvane::testing::scripted
