// The program's start: claims the folder, reads config.ini, prints the start-up report, creates
// the clients that live for the whole run (speech engine, token wallet), posts the start-up tweet,
// loads the state files, starts the workers and opens the chat feed, in that fixed order, then
// runs the chat event loop. Each step is a named function in startup.cpp.
#pragma once

namespace sk {

// Returns only when the start-up fails, with the process's exit status.
int runBot();

}  // namespace sk
