// Prints the data folder compiled into the installed espeak-ng, so the bot can check for its
// voice data without loading the library at start-up.
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cstdio>
#include <cstdlib>

int main() {
  ::unsetenv("ESPEAK_DATA_PATH");
  espeak_ng_InitializePath(nullptr);
  const char* path = nullptr;
  espeak_Info(&path);
  if (path == nullptr) return 1;
  std::printf("%s", path);
  return 0;
}
