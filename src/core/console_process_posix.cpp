#include "core/console_process.h"

namespace sk {

// Terminals take UTF-8 as written, and SIGINT and SIGTERM end the process by their default
// action.
void setUpConsoleProcess() {}

void writeToConsole(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

// A terminal outlives the program, so the reason stays readable.
void holdOwnConsoleWindow() {}

}  // namespace sk
