// Where the features meet the event loop: which handler sees each chat line, in which order, and
// the gift, timed-message and speech stages that run beside the command handlers. The loop itself
// knows no feature; this is the one place that names them all.
#pragma once
#include "events/event_settings.h"
#include "loop/dispatch.h"
#include "loop/event_loop.h"

namespace sk {

// The dispatch table in the order handlers are offered each chat line.
DispatchTable buildDispatchTable();
// Everything the event loop runs besides the table: gift stage, timed-message stage, speech.
// `events`: the [events] section; without it the event stage does nothing.
LoopParts buildLoopParts(const EventSettings& events = {});

}  // namespace sk
