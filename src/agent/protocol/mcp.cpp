#include "agent/protocol/mcp.hpp"

namespace tolvane::agent::protocol {}  // namespace tolvane::agent::protocol
