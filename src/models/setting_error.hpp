#pragma once
// Why a setting change can't be laid over a project; apart from the change records so that errors
// which carry it need not see them.

#include <string>

namespace tolvane::models {

// Why `SettingChange::apply` refuses a change; the project is left as it was.
struct SettingError {
    enum class Kind {
        Misnamed,         // a server or check change whose definition bears another name
        NothingToRemove,  // removing a server or check the project does not have
        NotGiven,         // a variable no run can be given: `refused` holds why
    };
    Kind kind;
    std::string name{};     // Misnamed: the change's name
    std::string defined{};  // Misnamed: the name inside the definition
    std::string missing{};  // NothingToRemove: the kind word, a space and the quoted name
    std::string refused{};  // NotGiven: the variable's fault, as its sentence
    // "\"web\" is named \"api\" in its definition", "the project has no server \"db\" to remove"
    std::string text() const;
};

}  // namespace tolvane::models
