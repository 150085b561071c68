#include "core/console_process.h"

namespace sk {

// Terminals take UTF-8 as written, and SIGINT and SIGTERM end the process by their default
// action.
void setUpConsoleProcess() {}

}  // namespace sk
