#pragma once
// The folder that holds config.ini and the state files belongs to one bot at a time, and must be
// writable: a second bot in it would answer every line again and overwrite the first one's
// points.txt, and a folder that cannot be written loses a whole stream's points save by save.
#include <memory>
#include <string>

#include "store/file_env.h"

namespace sk {

// The name of the lock file the bot holds in its folder for as long as it runs.
inline constexpr const char* kLockFileName = "streamkeeper.lock";

// Creates, writes and removes a temporary file in folder; throws StartupError naming the folder
// and the reason when that fails.
void requireWritableFolder(const std::string& folder, FileEnv& env = systemFileEnv());

// An exclusive lock on the lock file in a folder, released when the object goes or the process
// ends in any way (FileEnv::lockFile). The lock file keeps the holder's process id so that a
// second bot can say which process runs there.
class FolderLock {
 public:
  // Throws StartupError naming the process that holds the folder, or the reason the lock could
  // not be taken.
  static FolderLock take(const std::string& folder, FileEnv& env = systemFileEnv());

  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) = delete;

 private:
  explicit FolderLock(std::unique_ptr<LockedFile> file) : file_(std::move(file)) {}
  std::unique_ptr<LockedFile> file_;
};

// The folder as an absolute path, for messages; the text as given when that cannot be found.
std::string absoluteFolder(const std::string& folder);

}  // namespace sk
