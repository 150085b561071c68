#pragma once
// The system's file seam with one chosen step made to fail, as a full disk, a failing drive or a
// vanished folder would make it fail. Everything else really happens, so a test can look at the
// folder afterwards.
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "store/file_env.h"

namespace sk::test {

class FailingFileEnv : public FileEnv {
 public:
  enum class Step {
    none,
    read,
    readInPieces,
    create,
    append,
    sync,
    close,
    rename,
    syncFolder,
    remove,
    lock
  };

  Step failAt = Step::none;      // fails every time until set back to none
  int appendsBeforeFailure = 0;  // with failAt == append: the first N appends still succeed
  std::string reason = "Input/output error (test)";
  // When set, exactly these processes are alive; otherwise the system is asked.
  std::optional<std::set<long>> liveProcesses;

  // The system's, except while reads fail (a failure here only makes the check read the file).
  FileStatus identify(const std::string& path, FileIdentity& identity) override;
  FileStatus readWhole(const std::string& path, std::string& content) override;
  FileStatus readInPieces(const std::string& path,
                          const std::function<void(std::string_view)>& piece) override;
  FileStatus createNew(const std::string& path, std::unique_ptr<WritableFile>& file) override;
  // Fails at Step::create too.
  FileStatus createOwnerOnly(const std::string& path, std::unique_ptr<WritableFile>& file) override;
  FileStatus rename(const std::string& from, const std::string& to) override;
  FileStatus remove(const std::string& path) override;
  FileStatus syncFolder(const std::string& folder) override;
  std::vector<std::string> children(const std::string& folder) override;
  FileStatus lockFile(const std::string& path, std::unique_ptr<LockedFile>& lock) override;
  long processId() override;
  bool processAlive(long pid) override;

  // The failure when `step` is the one to fail; success otherwise.
  FileStatus check(Step step);
  int appends = 0;                     // appends made since the test began, to any file
  std::atomic<int> renames{0};         // renames made since the test began: files replaced
  std::atomic<int> piecewiseReads{0};  // readInPieces calls: the edit check's read-backs

  // What another program does at the worst moment: right after a whole read has taken the
  // content of the file at the path given, or while a save flushes the folder after its rename.
  std::function<void(const std::string& path)> afterWholeRead;
  std::function<void()> whileFlushingFolder;

 private:
  FileEnv& real_ = systemFileEnv();
};

}  // namespace sk::test
