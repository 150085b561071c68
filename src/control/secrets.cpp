/*
 * Keeps the overlay key in a file and supplies the random and comparison helpers for secrets.
 * loadOrCreateOverlayKey reuses a well-formed key from the folder; otherwise it draws a new one
 * with randomHex, and writeKeyFile puts it in place through a temporary file.
 */
#include "control/secrets.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "control/request_policy.h"
#include "core/errors.h"

namespace sk {
namespace {

std::string fileFailure(const std::string& what, int err) {
  return "Could not keep the overlay key in " + std::string(kOverlayKeyFile) + ": " + what + ": " +
         std::strerror(err);
}

void writeKeyFile(const std::string& folder, const std::string& key) {
  const std::string path = folder + "/" + kOverlayKeyFile;
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw StartupError(fileFailure("creating it", errno));
  // The mode given to open() is narrowed by the umask, never widened; fchmod makes it exact.
  const std::string content = key + "\n";
  bool ok = ::fchmod(fd, 0600) == 0;
  // write() may take only part of the content, so the loop goes on from `done`; an interrupted
  // call is retried.
  std::size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // Read before unlink() can overwrite errno; `err` was saved before close() for the same
    // reason.
    const int failed = ok ? errno : err;
    ::unlink(temp.c_str());
    throw StartupError(fileFailure("writing it", failed));
  }
  // Syncing the folder makes the rename itself last through a crash. It is best effort, as the key
  // is already in place.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw StartupError("The system gave no random bytes for the control room");
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High four bits first: byte 0x3f becomes "3f".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Two empty strings do not match, so an unset secret equals nothing. The comparison below takes
  // a time that depends on the length, not on where the bytes differ.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string loadOrCreateOverlayKey(const std::string& folder) {
  const std::string path = folder + "/" + kOverlayKeyFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    char buffer[300];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    // A key file others could read is narrowed to its owner, as when it was made.
    if (stated && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
    ::close(fd);
    std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    if (isSecretText(text)) return text;
  } else if (errno != ENOENT) {
    // Of the errors from open(), only a missing file leads to a new key; another, such as ELOOP
    // for a symbolic link, stops the start-up.
    throw StartupError(fileFailure("reading it", errno));
  }
  std::string key = randomHex(32);
  writeKeyFile(folder, key);
  return key;
}

}  // namespace sk
