#include "store/edit_watch.h"

#include <chrono>

namespace sk {

namespace {

std::int64_t systemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether an edit may have left the file's time as the bot's own write left it. Times in whole
// seconds come from a file system that keeps no finer ones (FAT's are even 2 s): an edit in the
// seconds after a write may keep the time, so until they have passed the content decides. Finer
// times (nanoseconds, moved at each tick of the kernel's clock, a few milliseconds) are trusted:
// only an edit that keeps the size and comes within that tick of the bot's own write would go
// unseen, a risk taken so that a save need not read back the whole file before it.
bool timeMayHideAnEdit(const FileIdentity& identity, std::int64_t takenNs) {
  constexpr std::int64_t kCoarseTickNs = 2'000'000'000;
  const bool coarse = identity.modifiedNs % 1'000'000'000 == 0;
  return coarse && takenNs - identity.modifiedNs < kCoarseTickNs;
}

}  // namespace

void EditWatch::sawRead(const FileStatus& read, std::string_view content) {
  unconfirmed_.reset();
  identity_.reset();
  if (read.ok()) {
    seen_ = Seen::content;
    last_ = fingerprintOf(content);
  } else {
    seen_ = read.code == FileStatus::Code::notFound ? Seen::noFile : Seen::unreadable;
  }
}

void EditWatch::sawWrite(const ContentFingerprint& written, bool replaced) {
  identity_.reset();
  if (!replaced) {
    unconfirmed_ = written;
    return;
  }
  seen_ = Seen::content;
  last_ = written;
  unconfirmed_.reset();
}

void EditWatch::sawIdentity(const std::optional<FileIdentity>& identity) {
  identity_.reset();
  if (seen_ != Seen::content || unconfirmed_ || !identity) return;
  identity_ = identity;
  identityTakenNs_ = systemNowNs();
}

EditWatch::Look EditWatch::look(FileEnv& env, const std::string& path) const {
  Look look;
  if (seen_ == Seen::nothing) return look;
  if (identity_ && !timeMayHideAnEdit(*identity_, identityTakenNs_)) {
    if (identityOf(env, path) == identity_) {
      look.now = last_;
      return look;
    }
  }
  Fingerprinter fingerprint;
  const FileStatus read =
      env.readInPieces(path, [&fingerprint](std::string_view piece) { fingerprint.add(piece); });
  if (read.code == FileStatus::Code::notFound) return look;
  if (!read.ok()) {
    look.verdict = Verdict::unreadable;
    look.failure = read;
    return look;
  }
  look.now = fingerprint.finish();
  const bool ours = (seen_ == Seen::content && *look.now == last_) || unconfirmed_ == look.now;
  if (!ours) look.verdict = Verdict::changed;
  return look;
}

void EditWatch::accept(const Look& look) {
  if (!look.now) return;
  seen_ = Seen::content;
  last_ = *look.now;
}

}  // namespace sk
