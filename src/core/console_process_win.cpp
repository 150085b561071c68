// The console on Windows: UTF-8 output, and the control events ending the process the way SIGINT
// ends it on Linux.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>

#include "core/console_process.h"

namespace sk {

namespace {

// What the system's own handler would exit with on Ctrl-C.
constexpr UINT kStoppedByConsole = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Runs on a thread the system starts for the event. The system's own handler would call
// ExitProcess, which runs static destructors while the workers still run; the process ends
// instead as a signal ends it on Linux. For CTRL_CLOSE_EVENT the system kills the process as soon
// as the handler returns, so it never returns: it waits for the termination it started.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::TerminateProcess(::GetCurrentProcess(), kStoppedByConsole);
      for (;;) ::Sleep(INFINITE);
    default:
      return FALSE;
  }
}

}  // namespace

void setUpConsoleProcess() {
  // Chat text is UTF-8; the console shows it as such instead of in the OEM code page.
  ::SetConsoleOutputCP(CP_UTF8);
  // Fully buffered: the console writes each batch of whole lines in one piece, not byte by byte.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 17);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace sk
#endif
