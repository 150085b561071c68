/*
 * Starts a child process, counts the lines of its output that carry a prefix on a reader thread,
 * and keeps a temporary folder for a run's files. Child owns the read end of the pipe; LineCounter
 * reads the descriptor it is given and does not close it. The reader and the waiting thread share
 * the target and the moment it was reached under one mutex. Call expect() before wait(), and end
 * the child before its counter is destroyed, because the destructor joins a thread that runs until
 * the output ends.
 */
#include "e2e_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace sk::bench {

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd, bool pipeOut) {
  int fds[2] = {-1, -1};
  if (pipeOut) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A large pipe, so that the child is never held up by a reader between two reads.
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Both pipe ends close on exec, but the copy made as descriptor 1 does not, so the child keeps
  // just its standard output.
  if (pipeOut)
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The error comes back as the return value, not in errno. PATH is not searched.
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the reader would never see end of file and the join in
  // ~LineCounter would hang.
  if (pipeOut) ::close(fds[1]);
  if (rc != 0) {
    if (pipeOut) ::close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  outFd_ = fds[0];
}

Child::~Child() {
  stop();
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // The exit is now reaped and the system may reuse the id, so forgetting it keeps stop() from
    // killing an unrelated process.
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<long> Child::residentKb() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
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

LineCounter::LineCounter(int fd, std::string prefix)
    : fd_(fd), prefix_(std::move(prefix)), thread_([this] { run(); }) {}

LineCounter::~LineCounter() {
  // The reader ends when the child's end of the pipe closes: the owner stops the child first.
  if (thread_.joinable()) thread_.join();
}

void LineCounter::expect(long long target) {
  std::lock_guard lock(mu_);
  count_ = 0;
  target_ = target;
  reached_.reset();
}

std::optional<Clock::time_point> LineCounter::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate covers spurious wake-ups and a target reached before the call.
  cv_.wait_for(lock, timeout, [&] { return reached_.has_value(); });
  return reached_;
}

void LineCounter::run() {
  std::vector<char> buf(1 << 20);
  std::string partial;  // the start of a line cut by a read
  for (;;) {
    ssize_t got = ::read(fd_, buf.data(), buf.size());
    if (got <= 0) return;
    long long found = 0;
    const char* p = buf.data();
    const char* end = p + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        // Reads cut lines anywhere: "ab" then "c\n" is joined here and tested as "abc".
        partial.append(p, end);
        break;
      }
      std::string_view line(p, static_cast<size_t>(nl - p));
      if (!partial.empty()) {
        partial.append(p, nl);
        line = partial;
      }
      if (line.substr(0, prefix_.size()) == prefix_) ++found;
      partial.clear();
      p = nl + 1;
    }
    if (found == 0) continue;
    const long long now = count_ += found;
    std::lock_guard lock(mu_);
    // The moment is taken once per target, after a whole block: with target 100, a count going
    // from 90 to 115 stamps it at 115.
    if (target_ >= 0 && now >= target_ && !reached_) {
      reached_ = Clock::now();
      cv_.notify_all();
    }
  }
}

RunFolder::RunFolder() {
  std::string pattern = (std::filesystem::current_path() / "sk-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

RunFolder::~RunFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void RunFolder::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here reports a failed write, which the stream's destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

}  // namespace sk::bench
