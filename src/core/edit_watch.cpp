/*
 * Tells an outside edit of a file from known content by comparing fingerprints. sawRead and
 * sawWrite record what the file should hold, look compares that with the disk and changes no
 * record, and accept makes the content looked at the new baseline.
 */
#include "core/edit_watch.h"

namespace sk {

void EditWatch::sawRead(const FileStatus& read, std::string_view content) {
  unconfirmed_.reset();
  if (read.ok()) {
    seen_ = Seen::content;
    last_ = fingerprintOf(content);
  } else {
    seen_ = read.code == FileStatus::Code::notFound ? Seen::noFile : Seen::unreadable;
  }
}

void EditWatch::sawWrite(const ContentFingerprint& written, bool replaced) {
  if (!replaced) {
    // The file may now hold the old content or this one, so last_ stays and look() takes either as
    // ours.
    unconfirmed_ = written;
    return;
  }
  seen_ = Seen::content;
  last_ = written;
  unconfirmed_.reset();
}

EditWatch::Look EditWatch::look(FileEnv& env, const std::string& path) const {
  Look look;
  if (seen_ == Seen::nothing) return look;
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
  // After a missing or unreadable file, content counts as changed unless it matches the
  // unconfirmed write.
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
