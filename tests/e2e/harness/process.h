// Child processes started without a shell, for the e2e tests and the end-to-end benchmark.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sk::e2e {

// Where a child's standard output and error go.
enum class ChildOutput {
  Inherited,        // both to this process's own
  Piped,            // both into one pipe
  StdoutPiped,      // standard output into a pipe, standard error to this process's own
  StdoutDiscarded,  // standard output to /dev/null, standard error to this process's own
};

struct Spawned {
  pid_t pid = -1;
  int outFd = -1;  // read end of the pipe, or -1 when nothing is piped
};

// Throws std::runtime_error when the program cannot be started.
Spawned spawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                     ChildOutput output);

// Exit status as one number: the exit code, or 128 + the signal that ended the process.
int exitStatusOf(int waitStatus);

// A started child that is killed and reaped, and its pipe closed, when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd, ChildOutput output);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int outFd() const { return outFd_; }
  bool running();  // reaps the child once it has ended
  void stop();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
};

}  // namespace sk::e2e
