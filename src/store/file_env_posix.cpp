// The file seam on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/file_env.h"

namespace sk {

namespace {

FileStatus failure(int err) {
  FileStatus::Code code = err == ENOENT   ? FileStatus::Code::notFound
                          : err == EEXIST ? FileStatus::Code::alreadyExists
                                          : FileStatus::Code::failed;
  return FileStatus::failure(code, std::error_code(err, std::generic_category()).message());
}

// Every few megabytes the kernel is asked to start writing back what it already has, so the disk
// works while the rest is still being produced and the closing fsync waits only for the tail.
constexpr off_t kWritebackStep = 4 << 20;

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  FileStatus append(std::string_view piece) override {
    std::size_t done = 0;
    while (done < piece.size()) {
      ssize_t put = ::write(fd_, piece.data() + done, piece.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return failure(errno);
      if (put == 0) return failure(EIO);
      done += static_cast<std::size_t>(put);
    }
    written_ += static_cast<off_t>(piece.size());
    if (written_ - handedToDisk_ >= kWritebackStep) {
#if defined(__linux__)
      // Only a hint: sync() is what makes the file durable.
      ::sync_file_range(fd_, handedToDisk_, written_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
#endif
      handedToDisk_ = written_;
    }
    return FileStatus::success();
  }

  FileStatus sync() override {
    if (::fsync(fd_) != 0) return failure(errno);
    return FileStatus::success();
  }

  FileStatus close() override {
    int fd = fd_;
    fd_ = -1;
    // The descriptor is gone whatever close says; EINTR must not lead to a second close.
    if (::close(fd) != 0 && errno != EINTR) return failure(errno);
    return FileStatus::success();
  }

 private:
  int fd_;
  off_t written_ = 0;
  off_t handedToDisk_ = 0;
};

// The hold is an flock() on the descriptor: the system drops it with the last descriptor, so a
// process that ends in any way leaves the file free for the next one.
class PosixLockedFile : public LockedFile {
 public:
  explicit PosixLockedFile(int fd) : fd_(fd) {}
  ~PosixLockedFile() override { ::close(fd_); }

  FileStatus replaceContent(std::string_view text) override {
    if (::ftruncate(fd_, 0) != 0) return failure(errno);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put =
          ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return failure(errno);
      if (put == 0) return failure(EIO);
      done += static_cast<std::size_t>(put);
    }
    return FileStatus::success();
  }

 private:
  int fd_;
};

class PosixFileEnv : public FileEnv {
 public:
  FileStatus readWhole(const std::string& path, std::string& content) override {
    return readInPieces(path, [&content](std::string_view piece) { content.append(piece); });
  }

  FileStatus readInPieces(const std::string& path,
                          const std::function<void(std::string_view)>& piece) override {
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      FileStatus status = failure(errno);
      // Only a path with nothing at all there is missing: an entry that cannot be opened (no
      // permission, a dangling link) is a file that exists and could not be read.
      struct stat info;
      status.code =
          ::lstat(path.c_str(), &info) == 0 ? FileStatus::Code::failed : FileStatus::Code::notFound;
      return status;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      const bool folder = S_ISDIR(info.st_mode);
      ::close(fd);
      return FileStatus::failure(FileStatus::Code::failed,
                                 folder ? "Is a directory" : "not a regular file");
    }
    char buf[65536];
    for (;;) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        FileStatus status = failure(errno);
        status.code = FileStatus::Code::failed;  // a folder opens, then fails to read
        ::close(fd);
        return status;
      }
      if (got == 0) break;
      piece(std::string_view(buf, static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return FileStatus::success();
  }

  FileStatus identify(const std::string& path, FileIdentity& identity) override {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return failure(errno);
    identity.size = static_cast<std::uint64_t>(info.st_size);
#if defined(__APPLE__)
    const struct timespec& modified = info.st_mtimespec;
#else
    const struct timespec& modified = info.st_mtim;
#endif
    identity.modifiedNs = static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 +
                          static_cast<std::int64_t>(modified.tv_nsec);
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    return FileStatus::success();
  }

  FileStatus createNew(const std::string& path, std::unique_ptr<WritableFile>& file) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return failure(errno);
    file = std::make_unique<PosixWritableFile>(fd);
    return FileStatus::success();
  }

  FileStatus createOwnerOnly(const std::string& path,
                             std::unique_ptr<WritableFile>& file) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failure(errno);
    file = std::make_unique<PosixWritableFile>(fd);
    return FileStatus::success();
  }

  FileStatus rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
    return FileStatus::success();
  }

  FileStatus remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return failure(errno);
    return FileStatus::success();
  }

  FileStatus syncFolder(const std::string& folder) override {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder one may write into but not read cannot be opened; the rename is done all the same.
    if (fd < 0) return FileStatus::success();
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; the file is in place all the same.
    if (rc != 0 && err != EINVAL && err != EROFS) return failure(err);
    return FileStatus::success();
  }

  std::vector<std::string> children(const std::string& folder) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
  }

  FileStatus lockFile(const std::string& path, std::unique_ptr<LockedFile>& lock) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return failure(errno);
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      FileStatus status = failure(err);
      if (err == EWOULDBLOCK) status.code = FileStatus::Code::busy;
      return status;
    }
    lock = std::make_unique<PosixLockedFile>(fd);
    return FileStatus::success();
  }

  long processId() override {
    return static_cast<long>(::getpid());
  }

  bool processAlive(long pid) override {
    struct stat info;
    if (::stat("/proc/self", &info) == 0) {
      const std::string entry = "/proc/" + std::to_string(pid);
      return ::stat(entry.c_str(), &info) == 0 || errno != ENOENT;
    }
    // Without /proc: EPERM means it lives under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }
};

}  // namespace

FileEnv& systemFileEnv() {
  static PosixFileEnv env;
  return env;
}

}  // namespace sk
