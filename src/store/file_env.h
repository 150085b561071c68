#pragma once
// What the state files need from the operating system, and nothing more: whole reads, new files
// written as a stream of pieces and flushed to disk, rename, removal, folder listing and flushing,
// and whether a process still lives. Everything above it (atomic replacement, clearing dead
// processes' temporaries, keeping a broken file aside) is written once against this interface, so
// tests can make any single step fail and another platform needs only its own implementation.
// Implementations are safe to use from several threads at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// The outcome of one file operation. `why` describes a failure in the operating system's words
// and may name a path, never a file's content.
struct FileStatus {
  enum class Code { ok, notFound, alreadyExists, busy, failed };
  Code code = Code::ok;
  std::string why;

  bool ok() const { return code == Code::ok; }
  static FileStatus success() { return {}; }
  static FileStatus failure(Code code, std::string why) { return {code, std::move(why)}; }
};

// A new file being written. Its destructor closes it if close() was not called, ignoring errors.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual FileStatus append(std::string_view piece) = 0;
  // Returns once everything appended is on the disk.
  virtual FileStatus sync() = 0;
  virtual FileStatus close() = 0;
};

// A file this process holds exclusively, until the object goes or the process ends in any way
// (the system drops the hold with the process). Other processes can still read its content.
class LockedFile {
 public:
  virtual ~LockedFile() = default;
  // Makes `text` the file's whole content.
  virtual FileStatus replaceContent(std::string_view text) = 0;
};

// What tells one version of a file from another without reading it: its size, its modification
// time and which file it is on its volume (a rename over it makes another). A difference says the
// file changed; sameness proves nothing (a coarse clock, an edit in place that keeps the size).
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

class FileEnv {
 public:
  virtual ~FileEnv() = default;

  // The identity of the file at path; notFound when nothing is there. The default, for a seam
  // that cannot tell, is a failure: callers then read the content instead.
  virtual FileStatus identify(const std::string& path, FileIdentity& identity) {
    (void)path;
    (void)identity;
    return FileStatus::failure(FileStatus::Code::failed, "file identities are not available");
  }

  // The whole content; notFound when nothing at all is at the path. Only a regular file is read:
  // anything else there (a named pipe, a device, a folder) is a failure, found without waiting
  // for it, so a pipe put in a state file's place cannot hold up the bot.
  virtual FileStatus readWhole(const std::string& path, std::string& content) = 0;
  // The content handed to `piece` in order, a few dozen kilobytes at a time, so that a big file
  // can be looked through without holding it whole; notFound as for readWhole.
  virtual FileStatus readInPieces(const std::string& path,
                                  const std::function<void(std::string_view)>& piece) = 0;
  // Creates a file that must not exist yet; alreadyExists when something is there.
  virtual FileStatus createNew(const std::string& path, std::unique_ptr<WritableFile>& file) = 0;
  // The same, for a file that holds a secret: only its owner may read or write it from the moment
  // it exists (POSIX: mode 0600), and a link at the path is never followed.
  virtual FileStatus createOwnerOnly(const std::string& path,
                                     std::unique_ptr<WritableFile>& file) = 0;
  // Puts from in to's place in one step, replacing whatever was at to.
  virtual FileStatus rename(const std::string& from, const std::string& to) = 0;
  virtual FileStatus remove(const std::string& path) = 0;
  // Makes the folder's entries (a rename into it) durable.
  virtual FileStatus syncFolder(const std::string& folder) = 0;
  // The names (not paths) of the folder's entries; empty when it cannot be listed.
  virtual std::vector<std::string> children(const std::string& folder) = 0;
  // Opens the file at path (creating it when missing) and holds it; busy when another holder has
  // it, in this process or another.
  virtual FileStatus lockFile(const std::string& path, std::unique_ptr<LockedFile>& lock) = 0;

  virtual long processId() = 0;
  // True unless the process is known to be gone.
  virtual bool processAlive(long pid) = 0;
};

// The identity of the file at path, or none when the seam cannot tell or nothing is there.
inline std::optional<FileIdentity> identityOf(FileEnv& env, const std::string& path) {
  FileIdentity identity;
  if (!env.identify(path, identity).ok()) return std::nullopt;
  return identity;
}

// The one implementation for this platform; it lives for the whole program.
FileEnv& systemFileEnv();

}  // namespace sk
