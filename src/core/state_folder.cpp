/*
 * Guards the folder of the state files at start-up: a short-lived probe file shows whether new
 * files can be created and filled there, and an exclusive flock on a lock file turns a second
 * process away. Either check throws StartupError when it fails, naming the folder by its absolute
 * path. The lock belongs to the open descriptor inside FolderLock, so that object must live as
 * long as the folder is in use.
 */
#include "core/state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "util/text.h"

namespace sk {

namespace {

std::string reason(int err) {
  return std::error_code(err, std::generic_category()).message();
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder.empty() ? "." : folder) / name).string();
}

// A write may take only part of the text, so each round goes on from the bytes already done. After
// a failed write errno still holds the reason, which requireWritableFolder reads.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from offset 0 whatever the descriptor's position, so holderPid can call it repeatedly on
// one fd. An empty file gives nullopt, which keeps holderPid polling.
std::optional<long long> pidInFile(int fd) {
  char buf[32];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  auto pid = parseWholeNumber(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!pid || *pid <= 0) return std::nullopt;
  return *pid;
}

// The holder writes its id right after taking the lock; a bot that starts in that instant
// waits a little for it rather than name no process.
std::optional<long long> holderPid(int fd) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(1000);
  for (;;) {
    if (auto pid = pidInFile(fd)) return pid;
    if (steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace

std::string absoluteFolder(const std::string& folder) {
  std::error_code ec;
  auto path = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
  if (ec) return folder;
  path = path.lexically_normal();
  // "/home/me/." normalises to "/home/me/"; messages add their own "/name".
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path.string();
}

void requireWritableFolder(const std::string& folder) {
  const std::string probe =
      inFolder(folder, "streamkeeper.write-check-" + std::to_string(::getpid()));
  auto fail = [&](int err) {
    throw StartupError("Cannot write in the folder " + absoluteFolder(folder) + " (" + reason(err) +
                       "): no points, commands, links or giveaway could be saved there. Start "
                       "streamkeeper from a folder you can write to.");
  };
  // O_EXCL refuses a name that already exists, so the unlink below removes only a file created
  // here.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail(errno);
  // A byte, not only a name: a full disk takes new names but refuses their content.
  const bool written = writeAll(fd, "x");
  // Saved at once, because close and unlink may overwrite errno before a failed write is reported.
  int err = errno;
  if (::close(fd) != 0 && written) err = errno;
  if (::unlink(probe.c_str()) != 0 && written) {
    err = errno;
    fail(err);
  }
  if (!written) fail(err);
}

FolderLock FolderLock::take(const std::string& folder) {
  const std::string path = inFolder(folder, kLockFileName);
  // Opened without O_TRUNC: another process may hold the lock, and its id must stay readable for
  // the message below. O_CLOEXEC keeps an exec'd child from inheriting the descriptor and holding
  // the lock after this process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw StartupError("Cannot open the lock file " +
                       inFolder(absoluteFolder(folder), kLockFileName) + " (" + reason(errno) +
                       ")");
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      throw StartupError("Cannot lock " + inFolder(absoluteFolder(folder), kLockFileName) + " (" +
                         reason(err) + ")");
    }
    const auto pid = holderPid(fd);
    ::close(fd);
    throw StartupError("Another streamkeeper" +
                       (pid ? " (process " + std::to_string(*pid) + ")" : std::string()) +
                       " is running in this folder: " + absoluteFolder(folder) +
                       "\nOnly one may run in a folder: stop that one first, or start this one "
                       "from another folder.");
  }
  // The id is only for the message of a second bot; failing to write it does not stop this one.
  if (::ftruncate(fd, 0) == 0) writeAll(fd, std::to_string(::getpid()) + "\n");
  return FolderLock(fd);
}

// Closing the descriptor releases the lock. The file stays: unlinking it could let two processes
// lock different files under the same name.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace sk
