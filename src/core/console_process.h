#pragma once
// The console the bot runs in: how its text is shown and how it stops the bot. Ctrl-C, and on
// Windows Ctrl-Break or closing the console window, end the process at once, as SIGINT and
// SIGTERM do on Linux: nothing more is written, every state file is whole (each is replaced in one
// step, safe_write.h), a temporary file being written is cleared at the next start, and the system
// releases the folder lock with the process.

namespace sk {

// Called first thing in the bot's start. On Windows: UTF-8 console output and the control
// handler; elsewhere the signals' own default actions already do it.
void setUpConsoleProcess();

}  // namespace sk
