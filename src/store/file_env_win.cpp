// The file seam on Windows: wide-character paths (the bot's UTF-8 converted to UTF-16, so a folder
// under C:\Users\Jürgen works), a rename that replaces in one step and is written through, and
// mandatory byte-range locks placed beyond the content so the lock file stays readable.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store/file_env.h"
#include "util/utf16_win.h"

namespace sk {

namespace {

FileStatus failure(DWORD err) {
  FileStatus::Code code = FileStatus::Code::failed;
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) code = FileStatus::Code::notFound;
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
    code = FileStatus::Code::alreadyExists;
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION) code = FileStatus::Code::busy;
  return FileStatus::failure(code, systemMessage(err));
}

FileStatus lastFailure() {
  return failure(::GetLastError());
}

std::wstring widePath(const std::string& path) {
  return widen(path.empty() ? std::string(".") : path);
}

// Others may read, replace and remove a file while it is open, as on POSIX systems: a state file
// being read must not stop the bot from replacing it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileStatus writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file, bytes.data(), piece, &put, nullptr)) return lastFailure();
    if (put == 0) return failure(ERROR_WRITE_FAULT);
    bytes.remove_prefix(put);
  }
  return FileStatus::success();
}

class WinWritableFile : public WritableFile {
 public:
  explicit WinWritableFile(HANDLE file) : file_(file) {}
  ~WinWritableFile() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }

  FileStatus append(std::string_view piece) override { return writeAll(file_, piece); }

  FileStatus sync() override {
    if (!::FlushFileBuffers(file_)) return lastFailure();
    return FileStatus::success();
  }

  FileStatus close() override {
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(file)) return lastFailure();
    return FileStatus::success();
  }

 private:
  HANDLE file_;
};

// Windows locks are mandatory: a lock over the content would keep a second bot from reading the
// holder's process id. The locked byte lies far beyond anything the file ever holds.
constexpr DWORD kLockOffsetLow = 1u << 30;

class WinLockedFile : public LockedFile {
 public:
  explicit WinLockedFile(HANDLE file) : file_(file) {}
  ~WinLockedFile() override { ::CloseHandle(file_); }  // the lock goes with the handle

  FileStatus replaceContent(std::string_view text) override {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file_))
      return lastFailure();
    return writeAll(file_, text);
  }

 private:
  HANDLE file_;
};

// A security descriptor whose access list grants this process's user, and no one else, full
// access, with nothing inherited from the folder: the Windows form of mode 0600.
class OwnerOnlyDescriptor {
 public:
  // Empty when the user could not be learnt.
  OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool known =
        size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!known) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    ready_ = ::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
             ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
             ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

  SECURITY_ATTRIBUTES* attributes() {
    if (!ready_) return nullptr;
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER, which the access list's SID points into
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

class WinFileEnv : public FileEnv {
 public:
  FileStatus identify(const std::string& path, FileIdentity& identity) override {
    HANDLE file = ::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastFailure();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = ::GetFileInformationByHandle(file, &info) != 0;
    FileStatus status = got ? FileStatus::success() : lastFailure();
    ::CloseHandle(file);
    if (!got) return status;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modifiedNs = static_cast<std::int64_t>(
        ((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
         info.ftLastWriteTime.dwLowDateTime) *
        100);
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return FileStatus::success();
  }

  FileStatus readWhole(const std::string& path, std::string& content) override {
    return readInPieces(path, [&content](std::string_view piece) { content.append(piece); });
  }

  FileStatus readInPieces(const std::string& path,
                          const std::function<void(std::string_view)>& piece) override {
    HANDLE file = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      FileStatus status = lastFailure();
      // Only a path with nothing at all there is missing: a folder, or a file that cannot be
      // opened, exists and could not be read.
      if (status.code != FileStatus::Code::notFound) status.code = FileStatus::Code::failed;
      return status;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {  // a pipe or a device: never waited on
      ::CloseHandle(file);
      return FileStatus::failure(FileStatus::Code::failed, "not a regular file");
    }
    char buf[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file, buf, sizeof buf, &got, nullptr)) {
        FileStatus status = lastFailure();
        status.code = FileStatus::Code::failed;
        ::CloseHandle(file);
        return status;
      }
      if (got == 0) break;
      piece(std::string_view(buf, got));
    }
    ::CloseHandle(file);
    return FileStatus::success();
  }

  FileStatus createNew(const std::string& path, std::unique_ptr<WritableFile>& file) override {
    HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastFailure();
    file = std::make_unique<WinWritableFile>(handle);
    return FileStatus::success();
  }

  // CREATE_NEW never follows a link: anything at the path, a link included, is alreadyExists. A
  // rename within the folder keeps the descriptor, so the replaced file stays owner-only.
  FileStatus createOwnerOnly(const std::string& path,
                             std::unique_ptr<WritableFile>& file) override {
    OwnerOnlyDescriptor ownerOnly;
    SECURITY_ATTRIBUTES* attributes = ownerOnly.attributes();
    if (attributes == nullptr) return lastFailure();
    HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, attributes,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastFailure();
    file = std::make_unique<WinWritableFile>(handle);
    return FileStatus::success();
  }

  FileStatus rename(const std::string& from, const std::string& to) override {
    if (!::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return lastFailure();
    return FileStatus::success();
  }

  FileStatus remove(const std::string& path) override {
    if (!::DeleteFileW(widePath(path).c_str())) return lastFailure();
    return FileStatus::success();
  }

  // MOVEFILE_WRITE_THROUGH has already made the rename durable.
  FileStatus syncFolder(const std::string&) override { return FileStatus::success(); }

  std::vector<std::string> children(const std::string& folder) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((widePath(folder) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring_view name(entry.cFileName);
      if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
  }

  FileStatus lockFile(const std::string& path, std::unique_ptr<LockedFile>& lock) override {
    HANDLE file = ::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastFailure();
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      FileStatus status = lastFailure();
      ::CloseHandle(file);
      return status;
    }
    lock = std::make_unique<WinLockedFile>(file);
    return FileStatus::success();
  }

  long processId() override { return static_cast<long>(::GetCurrentProcessId()); }

  bool processAlive(long pid) override {
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
      // Access denied: it lives under another user. An unknown id: it is gone.
      return ::GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = STILL_ACTIVE;  // a process whose state cannot be read counts as alive
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code == STILL_ACTIVE;
  }
};

}  // namespace

FileEnv& systemFileEnv() {
  static WinFileEnv env;
  return env;
}

}  // namespace sk
#endif
