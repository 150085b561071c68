#include "core/state_files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "store/content_fingerprint.h"
#include "store/safe_write.h"

namespace sk {

StateFiles::StateFiles(std::string folder, Console& console, FileEnv& env)
    : folder_(std::move(folder)), console_(console), env_(env) {}

StateFiles::Watch& StateFiles::watchOf(const StateFileKind& kind) {
  std::lock_guard lock(watchesMutex_);
  return watches_[&kind];  // map nodes stay where they are
}

std::string StateFiles::path(const char* name) const {
  if (folder_.empty()) return name;
  return (std::filesystem::path(folder_) / name).string();
}

void StateFiles::load(const StateFileKind& kind, BotState& state) {
  const std::string file = path(kind.name);
  removeDeadTemporaries(env_, file);
  // Taken before the read, so that an edit made while the file is read shows as a change.
  const std::optional<FileIdentity> identity = identityOf(env_, file);
  std::string text;
  const FileStatus read = env_.readWhole(file, text);
  Watch& watched = watchOf(kind);
  {
    std::lock_guard lock(watched.mutex);
    watched.watch.sawRead(read, text);
    if (read.ok()) watched.watch.sawIdentity(identity);
  }
  std::string problem;
  if (read.ok() && kind.read(text, state, problem)) {
    console_.lineNow(kind.loadedLine);
    return;
  }
  kind.installDefault(state);
  const bool missing = read.code == FileStatus::Code::notFound;
  if (!missing && kind.holdBack != nullptr) {
    kind.holdBack(state);
    std::lock_guard lock(watched.mutex);
    watched.heldBack = true;
  }
  if (!missing || !kind.quietWhenMissing) console_.lineNow(kind.notLoadedLine);
  // A file that is there but did not load is kept before any save may replace it.
  if (missing) return;
  std::string copyName;
  if (FileStatus kept = keepAside(env_, file, copyName); kept.ok()) {
    console_.lineNow(std::string("Kept the unreadable ") + kind.name + " as " + copyName);
  } else {
    console_.failureNow(std::string("Could not keep a copy of the unreadable ") + kind.name + ": " +
                        kept.why);
  }
  console_.warningNow(std::string(kind.name) + " could not be read: " +
                      (read.ok() ? problem : read.why) + "; this stream runs on " +
                      kind.defaultTable + " until the file is mended and the bot restarted");
}

void StateFiles::reportNotSaved(const StateFileKind& kind, const std::string& why) {
  const std::string reason = std::string(kind.name) + ": " + why;
  // Both lines in one write, so that no other thread's line comes between them.
  if (kind.notSavedLine != nullptr)
    console_.failureNow(std::string(kind.notSavedLine) + "\n" + reason);
  else
    console_.failureNow("Could not save " + reason);
}

namespace {

// How many copies of another program's edits are kept of one file: the newest few. A program
// that rewrites a state file every few seconds would otherwise fill the folder.
constexpr std::size_t kEditedCopiesKept = 3;
// How long a file found emptied by another program is left alone before a save replaces it.
constexpr std::chrono::seconds kEmptiedFileWait{2};

}  // namespace

bool StateFiles::keepEditsAside(const StateFileKind& kind, const std::string& file,
                                Watch& watched) {
  EditWatch& watch = watched.watch;
  const EditWatch::Look look = watch.look(env_, file);
  switch (look.verdict) {
    case EditWatch::Verdict::unchanged:
      watched.emptiedAt.reset();
      return true;
    case EditWatch::Verdict::unreadable:
      // Replacing a file that cannot be read could lose what another program put there.
      reportNotSaved(
          kind, "could not be read to see whether another program changed it: " + look.failure.why);
      return false;
    case EditWatch::Verdict::changed:
      break;
  }
  if (look.now && look.now->size == 0) {
    // Nothing to keep, and an editor that truncated the file may be writing it still: its edit
    // would go into the file this save replaces. Wait; a file still empty after that is replaced.
    const auto now = std::chrono::steady_clock::now();
    if (!watched.emptiedAt) watched.emptiedAt = now;
    if (now - *watched.emptiedAt < kEmptiedFileWait) return false;
    watched.emptiedAt.reset();
    watch.accept(look);
    return true;
  }
  watched.emptiedAt.reset();
  std::string copyName;
  if (FileStatus kept = keepAside(env_, file, copyName, "edited"); !kept.ok()) {
    reportNotSaved(
        kind, "was changed by another program while the bot ran and could not be kept aside (" +
                  kept.why + "); left as it is, not replaced");
    return false;
  }
  pruneKeptCopies(env_, file, "edited", kEditedCopiesKept);
  watch.accept(look);
  console_.warningNow(std::string(kind.name) +
                      " was changed by another program while the bot ran: kept as " + copyName +
                      "; saving the bot's table");
  return true;
}

void StateFiles::save(const StateFileKind& kind, const BotState& state) {
  saveWith(kind, [&](WritableFile& file) { return kind.write(file, state); });
}

void StateFiles::saveWith(const StateFileKind& kind,
                          const std::function<FileStatus(WritableFile&)>& content) {
  Watch& watched = watchOf(kind);
  std::lock_guard lock(watched.mutex);
  if (watched.heldBack) return;  // the standing warning says why
  const std::string file = path(kind.name);
  if (!keepEditsAside(kind, file, watched)) return;
  Fingerprinter written;
  const auto write = [&](WritableFile& out) {
    FingerprintingFile file(out, written);
    return content(file);
  };
  std::optional<FileIdentity> placed;
  const FileStatus saved = replaceFile(env_, file, write, false, &placed);
  watched.watch.sawWrite(written.finish(), saved.ok());
  if (saved.ok()) watched.watch.sawIdentity(placed);
  if (!saved.ok()) reportNotSaved(kind, saved.why);
}

namespace {

// The least time between two background writes of one file.
constexpr std::chrono::seconds kPendingWriteGap{1};

}  // namespace

StateFiles::~StateFiles() {
  if (!pendingWriter_.joinable()) return;
  {
    std::lock_guard lock(pendingMutex_);
    stopping_ = true;
  }
  pendingChanged_.notify_all();
  pendingWriter_.join();  // it writes what is pending before it ends
}

void StateFiles::saveSoon(const StateFileKind& kind, BotState& state) {
  {
    std::lock_guard lock(pendingMutex_);
    pending_[&kind] = &state;
    if (!pendingWriter_.joinable()) pendingWriter_ = std::thread([this] { runPendingWriter(); });
  }
  pendingChanged_.notify_all();
}

void StateFiles::flushPendingSaves() {
  std::map<const StateFileKind*, BotState*> due;
  {
    // A write the writer thread has taken but not finished is waited for: after this call the
    // files hold every change handed to saveSoon before it.
    std::unique_lock lock(pendingMutex_);
    pendingChanged_.wait(lock, [this] { return !pendingWriting_; });
    due.swap(pending_);
  }
  for (const auto& [kind, state] : due) save(*kind, *state);
}

void StateFiles::runPendingWriter() {
  std::unique_lock lock(pendingMutex_);
  for (;;) {
    pendingChanged_.wait(lock, [this] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopped with nothing pending
    // Within a second of the last write, the rest of that second first: the answers that come in
    // it go into the same write. A stop ends the wait and writes at once.
    pendingChanged_.wait_until(lock, lastPendingWrite_ + kPendingWriteGap,
                               [this] { return stopping_; });
    std::map<const StateFileKind*, BotState*> due;
    due.swap(pending_);
    if (due.empty()) continue;  // flushPendingSaves took them
    pendingWriting_ = true;
    lock.unlock();
    for (const auto& [kind, state] : due) save(*kind, *state);
    lock.lock();
    pendingWriting_ = false;
    pendingChanged_.notify_all();
    lastPendingWrite_ = std::chrono::steady_clock::now();
  }
}

}  // namespace sk
