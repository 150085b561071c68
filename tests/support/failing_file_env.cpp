/*
 * Forwards file operations to the system's environment, while the step chosen in failAt returns a
 * failure instead. Most operations ask `check` first, so an injected failure leaves the disk
 * untouched. Files created here come back wrapped, and their appends, syncs and closes consult the
 * same setting at each call, so a test can change failAt while a file is open.
 */
#include "support/failing_file_env.h"

namespace sk::test {

namespace {

// Holds a reference to the environment, which must outlive the file, and owns the real file. The
// append count lives in the environment, so all its files share it.
class FailingFile : public WritableFile {
 public:
  FailingFile(FailingFileEnv& env, std::unique_ptr<WritableFile> real)
      : env_(env), real_(std::move(real)) {}

  FileStatus append(std::string_view piece) override {
    using Step = FailingFileEnv::Step;
    // With appendsBeforeFailure = 2, the appends that find the count at 0 and 1 go through. The
    // third finds 2 and fails without raising it, so later ones fail too. Appends made before
    // failAt was set also count.
    if (env_.failAt == Step::append && env_.appends >= env_.appendsBeforeFailure)
      return env_.check(Step::append);
    ++env_.appends;
    return real_->append(piece);
  }
  FileStatus sync() override {
    if (FileStatus failed = env_.check(FailingFileEnv::Step::sync); !failed.ok()) return failed;
    return real_->sync();
  }
  FileStatus close() override {
    FileStatus closed = real_->close();  // the descriptor goes whatever the outcome
    // An injected failure hides the real result, but the real file has been closed by then.
    if (FileStatus failed = env_.check(FailingFileEnv::Step::close); !failed.ok()) return failed;
    return closed;
  }

 private:
  FailingFileEnv& env_;
  std::unique_ptr<WritableFile> real_;
};

}  // namespace

FileStatus FailingFileEnv::check(Step step) {
  if (step != failAt) return FileStatus::success();
  return FileStatus::failure(FileStatus::Code::failed, reason);
}

FileStatus FailingFileEnv::readWhole(const std::string& path, std::string& content) {
  if (FileStatus failed = check(Step::read); !failed.ok()) return failed;
  FileStatus read = real_.readWhole(path, content);
  // Runs even if the real read failed. The status and content are already taken, so a change to
  // the file here shows up only in later reads.
  if (afterWholeRead) afterWholeRead(path);
  return read;
}

FileStatus FailingFileEnv::readInPieces(const std::string& path,
                                        const std::function<void(std::string_view)>& piece) {
  if (FileStatus failed = check(Step::readInPieces); !failed.ok()) return failed;
  // Counted after the check, so a read that was made to fail is not included.
  ++piecewiseReads;
  return real_.readInPieces(path, piece);
}

FileStatus FailingFileEnv::identify(const std::string& path, FileIdentity& identity) {
  // A file set to fail its reads is one whose identity cannot be trusted either: the check then
  // goes on to read it, and meets the failure.
  if (failAt == Step::readInPieces || failAt == Step::read)
    return FileStatus::failure(FileStatus::Code::failed, reason);
  return real_.identify(path, identity);
}

FileStatus FailingFileEnv::createNew(const std::string& path, std::unique_ptr<WritableFile>& file) {
  if (FileStatus failed = check(Step::create); !failed.ok()) return failed;
  std::unique_ptr<WritableFile> real;
  FileStatus status = real_.createNew(path, real);
  // `file` is set only on success; after a failure the caller's pointer is as it was.
  if (status.ok()) file = std::make_unique<FailingFile>(*this, std::move(real));
  return status;
}

FileStatus FailingFileEnv::createOwnerOnly(const std::string& path,
                                           std::unique_ptr<WritableFile>& file) {
  if (FileStatus failed = check(Step::create); !failed.ok()) return failed;
  std::unique_ptr<WritableFile> real;
  FileStatus status = real_.createOwnerOnly(path, real);
  if (status.ok()) file = std::make_unique<FailingFile>(*this, std::move(real));
  return status;
}

FileStatus FailingFileEnv::rename(const std::string& from, const std::string& to) {
  if (FileStatus failed = check(Step::rename); !failed.ok()) return failed;
  ++renames;
  return real_.rename(from, to);
}

FileStatus FailingFileEnv::remove(const std::string& path) {
  if (FileStatus failed = check(Step::remove); !failed.ok()) return failed;
  return real_.remove(path);
}

FileStatus FailingFileEnv::syncFolder(const std::string& folder) {
  if (FileStatus failed = check(Step::syncFolder); !failed.ok()) return failed;
  // Runs before the real flush, and not at all when this step is set to fail.
  if (whileFlushingFolder) whileFlushingFolder();
  return real_.syncFolder(folder);
}

std::vector<std::string> FailingFileEnv::children(const std::string& folder) {
  return real_.children(folder);
}

long FailingFileEnv::processId() {
  return real_.processId();
}

FileStatus FailingFileEnv::lockFile(const std::string& path, std::unique_ptr<LockedFile>& lock) {
  if (FileStatus failed = check(Step::lock); !failed.ok()) return failed;
  // The lock handed out is the system's own, unwrapped, so failAt affects taking it but not
  // releasing it.
  return real_.lockFile(path, lock);
}

bool FailingFileEnv::processAlive(long pid) {
  // An empty set differs from no set: it means that no process is alive, not even this one.
  if (liveProcesses) return liveProcesses->count(pid) != 0;
  return real_.processAlive(pid);
}

}  // namespace sk::test
