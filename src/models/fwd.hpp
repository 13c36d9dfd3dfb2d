#pragma once
// The records' names without their definitions, for headers that only pass records by reference or
// name them in declarations: including this instead of the records' own headers keeps a change to one
// record from rebuilding every file that sees such a header. A file that reads or builds a record
// includes the record's own header.
//
//     #include "models/fwd.hpp"
//     [[nodiscard]] std::expected<models::Task, StoreError> load_task(const models::TaskId& task) const;

#include <utility>
#include <variant>

#include "models/ids.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// ---- Stages and kinds (scoped enumerations, complete as declared here).
enum class TaskStage;
enum class JobKind;
enum class AgentKind;
enum class Priority;
enum class Size;
enum class RefusalKind;

// ---- Projects and their settings.
struct Project;
struct Secrets;
struct DevLogin;
struct SetupCommand;
struct CheckDefinition;
struct CheckListError;
struct CheckResult;
struct ServerDefinition;
struct ServerError;
struct SettingChange;
struct SettingError;
struct WorktreeInfo;
using ResultPair = std::pair<CheckDefinition, CheckResult>;

// ---- Tasks and what is gathered on them.
struct Task;
struct TaskEdit;
struct TaskEditError;
struct Plan;
struct DecisionOption;
struct PlanError;
struct TransitionError;
struct ItemId;
struct WorkItem;
struct FindingRef;
struct Finding;
struct ItemDone;
struct ItemSkipped;
using ItemOutcome = std::variant<ItemDone, ItemSkipped>;
struct PresentedScreenshot;
struct PresentedText;
struct RequestedSetting;
struct SuggestedChange;
struct AgentSession;
struct Suggestion;
struct Design;
struct DesignError;

// ---- Jobs and leases.
struct Job;
struct AgentState;
struct JobOutcome;
struct Lease;
struct WorkerIdTag;
using WorkerId = Id<WorkerIdTag>;

}  // namespace tolvane::models
