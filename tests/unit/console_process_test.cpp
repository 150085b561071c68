#include "core/console_process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

namespace sk {
namespace {

// Chat text as viewers type it: accents, a script of its own, and a character beyond the Basic
// Multilingual Plane (a UTF-16 pair on Windows).
constexpr const char* kChatLine = "Ann: Grüße aus München, 你好 \xF0\x9F\x8E\x89\n";

// A pipe's write end as a C stream, as when the bot's output is redirected or captured; the
// read end as a descriptor.
struct Pipe {
  Pipe() {
#ifdef _WIN32
    if (::_pipe(fds, 1 << 16, _O_BINARY) != 0) throw std::runtime_error("no pipe");
#else
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
#endif
    // Text mode is the C runtime's default for a redirected stdout on Windows.
    writer = ::fdopen(fds[1], "w");
  }
  ~Pipe() {
    if (writer != nullptr) std::fclose(writer);
    ::close(fds[0]);
  }
  std::string readAll() {
    std::fclose(writer);
    writer = nullptr;
    std::string text;
    char buffer[4096];
    for (;;) {
      const auto n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  int fds[2] = {-1, -1};
  std::FILE* writer = nullptr;
};

// A pipe or a file gets the UTF-8 bytes exactly, with LF line ends, on either system: what a
// program reading the bot's output (or a log file) sees.
TEST(ConsoleOutput, APipeGetsTheUtf8BytesAsTheyAre) {
  Pipe pipe;
  std::fputs("held by the C runtime, then ", pipe.writer);  // goes out first
  writeToConsole(pipe.writer, kChatLine);
  EXPECT_EQ(pipe.readAll(), std::string("held by the C runtime, then ") + kChatLine);
}

#ifdef _WIN32
// A console window shows the text as typed, whatever its code page: the C runtime's own
// writing shows UTF-8 through the ANSI code page ("GrÃ¼ÃŸe"). Wine makes consoles only on a
// display: scripts/check-windows runs this test on a virtual one and requires that it ran.
TEST(ConsoleOutput, AConsoleWindowShowsTheCharactersTyped) {
  ::FreeConsole();
  DWORD mode = 0;
  if (!::AllocConsole() || !::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode))
    GTEST_SKIP() << "no console can be made here (Wine without a display)";
  // Readable as well, to see what the screen holds.
  const HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  std::FILE* console = ::_fdopen(::_open_osfhandle(reinterpret_cast<intptr_t>(screen), 0), "w");
  ASSERT_NE(console, nullptr);
  writeToConsole(console, kChatLine);
  std::wstring shown(64, L'\0');
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &read))
      << ::GetLastError();
  shown.resize(read);
  std::fclose(console);
  ::FreeConsole();
  const std::wstring expected = L"Ann: Grüße aus München, 你好 ";
  EXPECT_EQ(shown.substr(0, expected.size()), expected);
}
#endif

}  // namespace
}  // namespace sk
