#pragma once
#include "core/dispatch.h"
#include "core/event_loop.h"

namespace sk {

// The dispatch table in the order handlers are offered each chat line.
DispatchTable buildDispatchTable();
// Everything the event loop runs besides the table: gift stage, timed-message stage, speech.
LoopParts buildLoopParts();

}  // namespace sk
