// Spawning children without a shell (internal to the harness).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sk::e2e {

struct Spawned {
  pid_t pid = -1;
  int outFd = -1;  // read end of the child's stdout+stderr, or -1 when not captured
};

// Throws std::runtime_error when the program cannot be started.
Spawned spawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                     bool captureOutput);

// Exit status as one number: the exit code, or 128 + the signal that ended the process.
int exitStatusOf(int waitStatus);

}  // namespace sk::e2e
