#pragma once
// Writing files so that neither a failure nor a crash leaves a partly written one where a reader
// looks, written against the file seam.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/file_env.h"

namespace sk {

// Appends a file's new content, piece by piece; stops at the first failed append and returns it.
using ContentWriter = std::function<FileStatus(WritableFile&)>;

// Puts what `write` produces in path's place as a whole: a new temporary file beside it
// ("NAME.tmp-PID-..."), written, flushed to disk and closed, renamed over path, then the folder
// flushed. Any failure removes the temporary file and comes back with the step and the reason in
// `why`; up to the rename the old file is untouched, and a failed folder flush after it leaves the
// new file whole in place but not known to be durable. An exception from `write` also removes the
// temporary file before it goes on.
// `ownerOnly`: the temporary file is made with createOwnerOnly, for a file that holds a secret.
// `placed`, when given, receives the identity of the file put in place, taken from the temporary
// file before the rename (a rename keeps it): taken after, it could be another program's file
// that replaced this one in the meantime. Left empty when the seam cannot tell.
FileStatus replaceFile(FileEnv& env, const std::string& path, const ContentWriter& write,
                       bool ownerOnly = false, std::optional<FileIdentity>* placed = nullptr);

// A crash during replaceFile leaves its temporary file, a whole copy of the table that nothing
// will ever rename. Removes those of path whose process is gone, so that a bot killed often does
// not fill its folder.
void removeDeadTemporaries(FileEnv& env, const std::string& path);

// Copies the file at path to a new file beside it, "NAME.LABEL-YYYYMMDD-HHMMSS" in local time
// ("-2", "-3"... when that name is taken), and sets copyName to the copy's name. LABEL says why:
// "unreadable" for a file that did not load, "edited" for one another program changed while the
// bot ran. A failure leaves no copy and the file as it was.
FileStatus keepAside(FileEnv& env, const std::string& path, std::string& copyName,
                     std::string_view label = "unreadable");

// Removes the oldest copies that keepAside made of path under `label`, so that at most `keep` are
// left: a program that rewrites a file every few seconds must not fill the folder with copies.
void pruneKeptCopies(FileEnv& env, const std::string& path, std::string_view label,
                     std::size_t keep);

}  // namespace sk
