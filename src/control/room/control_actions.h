#pragma once
// The pages' change requests, read from their JSON bodies into actions that do what the
// operator's chat command does. A body that does not hold what the path asks for is refused
// before anything is queued.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "control/server/action_queue.h"

namespace sk {

// For "/api/points", "/api/commands", "/api/timedmsg" and "/api/event"; nullopt for any other.
std::optional<ParsedAction> parseAction(const std::string& path, const nlohmann::json& body);

// Looks a viewer up (the answer of /api/viewer), as JSON.
ActionFn viewerLookup(std::string name);

}  // namespace sk
