/*
 * Makes random hex secrets, compares them, and keeps the overlay key on disk. A well-formed key in
 * the file is reused; otherwise a new one is returned only once it is written. Failures end in
 * StartupError.
 */
#include "control/server/secrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <vector>

#include "control/server/request_policy.h"
#include "store/safe_write.h"
#include "util/errors.h"

namespace sk {
namespace {

std::string fileFailure(const std::string& what, const std::string& why) {
  return "Could not keep the overlay key in " + std::string(kOverlayKeyFile) + ": " + what + ": " +
         why;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // OpenSSL's generator, seeded from the system's, on every system the bot runs on.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw StartupError("The system gave no random bytes for the control room");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High half first: 0x3f becomes "3f".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  // A plain fill just before the buffer is freed could be optimized away.
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes of both, so lengths must match first. Two empty texts count
  // as unequal, so an unset secret matches nothing.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string loadOrCreateOverlayKey(const std::string& folder, FileEnv& env) {
  const std::string path = folder + "/" + kOverlayKeyFile;
  std::string text;
  const FileStatus read = env.readWhole(path, text);
  if (read.ok()) {
    // The key is stored with a line end, which the 64-digit check would reject.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    if (isSecretText(text)) return text;
  } else if (read.code != FileStatus::Code::notFound) {
    // Only a missing file may lead to a new key here; another read error must not replace an
    // existing one.
    throw StartupError(fileFailure("reading it", read.why));
  }
  std::string key = randomHex(32);
  const FileStatus written = replaceFile(
      env, path, [&](WritableFile& file) { return file.append(key + "\n"); }, true);
  if (!written.ok()) throw StartupError(fileFailure("writing it", written.why));
  return key;
}

}  // namespace sk
