// The console on Windows: UTF-8 output, and the control events ending the process the way SIGINT
// ends it on Linux.
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "core/console_process.h"
#include "util/utf16_win.h"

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
  // For anything written through the C runtime after all (a library's message): UTF-8 rather
  // than the OEM code page, where the console honours it.
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void writeToConsole(std::FILE* stream, std::string_view utf8) {
  std::fflush(stream);  // whatever the C runtime holds goes first
  const intptr_t native = ::_get_osfhandle(::_fileno(stream));
  if (native == -1 || native == -2) return;  // no such stream: a program started without one
  const HANDLE handle = reinterpret_cast<HANDLE>(native);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = widen(utf8);
    std::wstring_view text = wide;
    while (!text.empty()) {
      // Consoles take limited pieces; a UTF-16 pair is never split.
      DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
      if (piece < text.size() && IS_HIGH_SURROGATE(text[piece - 1])) --piece;
      DWORD written = 0;
      if (!::WriteConsoleW(handle, text.data(), piece, &written, nullptr) || written == 0) return;
      text.remove_prefix(written);
    }
    return;
  }
  while (!utf8.empty()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(utf8.size(), 1u << 20));
    if (!::WriteFile(handle, utf8.data(), piece, &written, nullptr) || written == 0) return;
    utf8.remove_prefix(written);
  }
}

void holdOwnConsoleWindow() {
  // A console that another process (cmd, PowerShell, Windows Terminal) also holds stays open.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return;
  // Only a real console can deliver the key press; a redirected input never would.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) return;
  writeToConsole(stderr, "Press a key to close this window.\n");
  ::FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  DWORD read = 0;
  while (::ReadConsoleInputW(input, &record, 1, &read)) {
    if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace sk
#endif
