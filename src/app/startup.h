#pragma once

namespace sk {

// Start-up in its fixed order, then the chat event loop. Returns only when the start-up fails,
// with the process's exit status.
int runBot();

}  // namespace sk
