/*
 * Starts child processes, collects their output and reaps them. spawnProcess does the launching
 * for Child, runProcess and Bot. runProcess reads on the calling thread until the output ends or
 * time runs out, whereas Bot has a reader thread that splits output into lines under a mutex and
 * wakes the waiting callers. Exit statuses pass through exitStatusOf, so a killed process reads
 * the same everywhere.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "harness.h"

extern char** environ;

namespace sk::e2e {

Spawned spawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                     ChildOutput output) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call. The const_cast only
  // meets the signature; posix_spawn does not modify the strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const bool piped = output == ChildOutput::Piped || output == ChildOutput::StdoutPiped;
  int pipeFds[2] = {-1, -1};
  if (piped) {
    // Close-on-exec keeps both ends out of other children started meanwhile. A stray copy of the
    // write end would hold back the end of output. The copies made by adddup2 do not carry the
    // flag, so the child keeps its output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A large pipe, so that a child writing fast is never held up by a reader between two reads.
    ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (output == ChildOutput::Piped)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  if (output == ChildOutput::StdoutDiscarded)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or a read would never see the end of the pipe after the
  // child exits.
  if (piped) ::close(pipeFds[1]);
  if (rc != 0) {
    if (piped) ::close(pipeFds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  // outFd is -1 when nothing is piped; otherwise the caller owns it and has to close it.
  return {pid, pipeFds[0]};
}

// Follows the shell's convention: a process ended by SIGKILL, signal 9, gives 128 + 9 = 137.
int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             ChildOutput output) {
  const Spawned spawned = spawnProcess(argv, cwd, output);
  pid_ = spawned.pid;
  outFd_ = spawned.outFd;
}

Child::~Child() {
  stop();
}

bool Child::running() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
  // The child was just reaped and its id may be used again, so it is forgotten here and stop will
  // not signal a stranger.
  pid_ = -1;
  return false;
}

void Child::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
}

std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string dirs(path);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    // The last entry has no colon after it. With "/a:/b" the entries are "/a" and "/b"; start then
    // becomes 6, past the size of 5, and the loop ends.
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      // The execute bit on a folder means that it may be entered, so X_OK alone would accept a
      // folder of that name.
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         Millis timeout) {
  ProcessResult result;
  std::vector<std::string> args = argv;
  // posix_spawn does not search PATH, so a bare name is resolved here. A name that is not found is
  // passed on as it is.
  if (!args.empty() && args[0].find('/') == std::string::npos)
    if (auto found = findOnPath(args[0])) args[0] = *found;
  Spawned child = spawnProcess(args, cwd, ChildOutput::Piped);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(child.pid, SIGKILL);
      // Output gathered so far is kept, and the killed child is still reaped below.
      break;
    }
    pollfd p{child.outFd, POLLIN, 0};
    // Waits at most 100 ms at a time, then the loop checks the deadline again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready <= 0) continue;
    const ssize_t n = ::read(child.outFd, buf, sizeof buf);
    // Zero means that every copy of the write end is closed, which normally happens when the
    // program exits.
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(child.outFd);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  result.exitCode = exitStatusOf(status);
  return result;
}

std::vector<std::string> botCommand() {
  std::vector<std::string> argv;
  // SK_E2E_BOT_RUNNER starts the bot through another program: scripts/wine-run for the Windows
  // build under Wine.
  if (const char* runner = std::getenv("SK_E2E_BOT_RUNNER"); runner && *runner)
    argv.emplace_back(runner);
  // SK_E2E_BOT_BIN runs the tests against another build of the bot: an older one, to measure a
  // fault it had, or the Windows one.
  const char* other = std::getenv("SK_E2E_BOT_BIN");
  // An empty variable counts as unset, both here and for the runner above.
  argv.emplace_back(other && *other ? other : SK_BOT_BIN);
  return argv;
}

bool botIsWindowsBuild() {
  const char* runner = std::getenv("SK_E2E_BOT_RUNNER");
  return runner != nullptr && *runner != '\0';
}

std::string folderAsBotNamesIt(const std::filesystem::path& folder) {
  std::string path = std::filesystem::canonical(folder).string();
  if (!botIsWindowsBuild()) return path;
  // Wine's drive Z: is the Unix root.
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

Bot::Bot(const std::filesystem::path& workDir) {
  Spawned child = spawnProcess(botCommand(), workDir, ChildOutput::Piped);
  pid_ = child.pid;
  outFd_ = child.outFd;
  // Started last, once outFd_ is set, since the thread reads from it at once.
  reader_ = std::thread([this] { readOutput(); });
}

Bot::~Bot() {
  // The order matters: end and reap the process, tell the reader to stop, join it, and only then
  // close the descriptor that it polls.
  if (!exitStatus_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  ::close(outFd_);
}

// Runs on the reader thread. Text after the last line feed waits in partial_ for the next read:
// "ab\ncd" followed by "e\n" gives the lines "ab" and "cde".
void Bot::readOutput() {
  char buf[8192];
  while (!stop_) {
    pollfd p{outFd_, POLLIN, 0};
    // The timeout makes the thread look at stop_ every 100 ms even when the pipe stays open and
    // silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(outFd_, buf, sizeof buf);
    std::lock_guard lock(mu_);
    if (n <= 0) {
      // A last line without a line feed still counts as a line.
      if (!partial_.empty()) lines_.push_back(std::move(partial_));
      partial_.clear();
      outputEnded_ = true;
      cv_.notify_all();
      return;
    }
    partial_.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = partial_.find('\n')) != std::string::npos) {
      std::string line = partial_.substr(0, pos);
      // Drops the carriage return of a CRLF ending, so that tests compare the same text for both
      // builds.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      partial_.erase(0, pos + 1);
    }
    cv_.notify_all();
  }
}

size_t Bot::countLines(const std::string& substr) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& l : lines_) n += l.find(substr) != std::string::npos ? 1 : 0;
  return n;
}

bool Bot::waitForLineCount(const std::string& substr, size_t n, Millis timeout) {
  std::unique_lock lock(mu_);
  // The predicate is checked before the first wait, so lines that arrived earlier count as well.
  return cv_.wait_for(lock, timeout, [&] {
    size_t count = 0;
    for (const auto& l : lines_) count += l.find(substr) != std::string::npos ? 1 : 0;
    return count >= n;
  });
}

bool Bot::waitForLine(const std::string& substr, Millis timeout) {
  return waitForLineCount(substr, 1, timeout);
}

std::vector<std::string> Bot::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string Bot::output() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& l : lines_) out += l + "\n";
  return out + partial_;
}

// A process can be reaped only once, so its status is stored and later calls answer from it. The
// reader thread does not touch exitStatus_, which is why mu_ does not cover it.
bool Bot::reap(bool block) {
  if (exitStatus_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) exitStatus_ = exitStatusOf(status);
  return exitStatus_.has_value();
}

bool Bot::running() {
  return !reap(false);
}

std::optional<int> Bot::waitExit(Millis timeout) {
  if (!eventually([&] { return reap(false); }, timeout)) return std::nullopt;
  // The process can end before the reader has drained the pipe; its last lines are what a
  // caller of this most often wants to see.
  std::unique_lock lock(mu_);
  // Bounded, because another process that inherited the pipe could keep it open; the status is
  // returned either way.
  cv_.wait_for(lock, Millis(5'000), [&] { return outputEnded_; });
  return exitStatus_;
}

void Bot::kill(int signal) {
  // After reaping, the id may belong to another process, so no signal is sent.
  if (!exitStatus_) ::kill(pid_, signal);
}

}  // namespace sk::e2e
