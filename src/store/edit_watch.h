#pragma once
// What this run last saw of one file, read or written, so that a save can tell whether another
// program changed the file since (a streamer mending a balance by hand while the bot runs) before
// it replaces it. The file's whole content is read back through the file seam and compared by its
// fingerprint: exact, and the same on every system, where modification times are coarse and an
// edit can keep the size. Reading a big file back before every save costs, though, so the file's
// identity (size, modification time, which file it is) is taken as well: a look that finds it as
// it was, and old enough that an edit since would have had to change the time, says unchanged
// without reading; anything else is read and compared. Not thread-safe: the owner serialises the
// saves of one file.
#include <optional>
#include <string>
#include <string_view>

#include "store/content_fingerprint.h"
#include "store/file_env.h"

namespace sk {

class EditWatch {
 public:
  enum class Verdict {
    unchanged,   // as last seen, or missing: nothing of another program's to keep
    changed,     // another content than the bot last read or wrote
    unreadable,  // there but not readable: whether it changed cannot be told
  };
  struct Look {
    Verdict verdict = Verdict::unchanged;
    FileStatus failure;  // for unreadable
    std::optional<ContentFingerprint> now;
  };

  // After a load's read: what it found, a content, no file (notFound) or a file it could not read.
  void sawRead(const FileStatus& read, std::string_view content);
  // After a save: what the bot wrote, and whether the save reported it in place. A save that
  // failed after its rename leaves the new content there, so both are taken as the bot's own.
  void sawWrite(const ContentFingerprint& written, bool replaced);
  // After sawRead or sawWrite: the identity of the file that content was read from or written
  // to, so the next look can trust it; without it, looks read the file. It must have been taken
  // no later than the content was seen (before the read; from the temporary file before the
  // rename): an identity taken after could be that of another program's edit made in between,
  // and the edit would pass for the bot's own.
  void sawIdentity(const std::optional<FileIdentity>& identity);
  // Reads the file as it is now and compares. Before the run has read or written the file there
  // is nothing to compare with, and the verdict is unchanged.
  Look look(FileEnv& env, const std::string& path) const;
  // Takes the content a look found as seen (once another program's edit has been kept).
  void accept(const Look& look);

 private:
  enum class Seen { nothing, noFile, content, unreadable };
  Seen seen_ = Seen::nothing;
  ContentFingerprint last_;
  std::optional<ContentFingerprint> unconfirmed_;  // written by a save that reported a failure
  std::optional<FileIdentity> identity_;           // of the content last_ describes
  std::int64_t identityTakenNs_ = 0;               // system clock when identity_ was taken
};

}  // namespace sk
