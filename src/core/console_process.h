#pragma once
// The console the bot runs in: how its text is shown and how it stops the bot. Ctrl-C, and on
// Windows Ctrl-Break or closing the console window, end the process at once, as SIGINT and
// SIGTERM do on Linux: nothing more is written, every state file is whole (each is replaced in one
// step, safe_write.h), a temporary file being written is cleared at the next start, and the system
// releases the folder lock with the process.

#include <cstdio>
#include <string_view>

namespace sk {

// Called first thing in the bot's start. On Windows: UTF-8 console output and the control
// handler; elsewhere the signals' own default actions already do it.
void setUpConsoleProcess();

// Writes UTF-8 text to a standard stream at once (no buffering is left behind). On Windows a
// console is given the text as UTF-16, which it shows whatever its code page; the C runtime
// would pass the bytes through the console's ANSI code page and show UTF-8 as mojibake. A pipe or
// a file gets the UTF-8 bytes as they are, on either system.
void writeToConsole(std::FILE* stream, std::string_view utf8);

// Called when the bot stops at start-up, after the reason is printed. A double-clicked program on
// Windows gets a console window of its own that closes with the process, taking the reason with
// it: there the window is kept open until a key is pressed. In a terminal, a pipe, or on Linux it
// returns at once.
void holdOwnConsoleWindow();

}  // namespace sk
