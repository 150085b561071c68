#include "store/state_folder.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder.empty() ? "." : folder) / name).string();
}

std::optional<long long> pidInFile(FileEnv& env, const std::string& path) {
  std::string text;
  if (!env.readWhole(path, text).ok()) return std::nullopt;
  auto pid = parseWholeNumber(text);
  if (!pid || *pid <= 0) return std::nullopt;
  return *pid;
}

// The holder writes its id right after taking the lock; a bot that starts in that instant
// waits a little for it rather than name no process.
std::optional<long long> holderPid(FileEnv& env, const std::string& path) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(1000);
  for (;;) {
    if (auto pid = pidInFile(env, path)) return pid;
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

void requireWritableFolder(const std::string& folder, FileEnv& env) {
  const std::string probe =
      inFolder(folder, "streamkeeper.write-check-" + std::to_string(env.processId()));
  auto fail = [&](const FileStatus& status) {
    throw StartupError("Cannot write in the folder " + absoluteFolder(folder) + " (" + status.why +
                       "): no points, commands, links or giveaway could be saved there. Start "
                       "streamkeeper from a folder you can write to.");
  };
  std::unique_ptr<WritableFile> file;
  if (FileStatus created = env.createNew(probe, file); !created.ok()) fail(created);
  // A byte, not only a name: a full disk takes new names but refuses their content.
  FileStatus written = file->append("x");
  FileStatus closed = file->close();
  file.reset();
  FileStatus removed = env.remove(probe);
  if (!written.ok()) fail(written);
  if (!closed.ok()) fail(closed);
  if (!removed.ok()) fail(removed);
}

FolderLock FolderLock::take(const std::string& folder, FileEnv& env) {
  const std::string path = inFolder(folder, kLockFileName);
  std::unique_ptr<LockedFile> file;
  const FileStatus status = env.lockFile(path, file);
  if (status.code == FileStatus::Code::busy) {
    const auto pid = holderPid(env, path);
    throw StartupError("Another streamkeeper" +
                       (pid ? " (process " + std::to_string(*pid) + ")" : std::string()) +
                       " is running in this folder: " + absoluteFolder(folder) +
                       "\nOnly one may run in a folder: stop that one first, or start this one "
                       "from another folder.");
  }
  if (!status.ok()) {
    throw StartupError("Cannot open the lock file " +
                       inFolder(absoluteFolder(folder), kLockFileName) + " (" + status.why + ")");
  }
  // The id is only for the message of a second bot; failing to write it does not stop this one.
  file->replaceContent(std::to_string(env.processId()) + "\n");
  return FolderLock(std::move(file));
}

}  // namespace sk
