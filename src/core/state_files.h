#pragma once
// Loading and saving the state files, in one folder, each as its kind says (core/state_file_kind.h;
// every kind is in app/state_file_list.h). A missing file of a kind that is quiet when missing
// (timers.txt, commandSettings.txt, followers.txt) is loaded without a line, so the start-up
// report stays as it was for a streamer who uses none of them.
// Loads install the table or its default and print their report line. Saves write the whole table
// atomically (temporary file in the same folder, flush to disk, rename, flush of the folder); a
// failed save prints its line, then the reason, and leaves memory as it was. A file that exists
// but fails to load is copied aside ("points.txt.unreadable-YYYYMMDD-HHMMSS") before any save may
// replace it, and the reason, with line and column, is told as a standing warning. Before a save
// replaces a file, it checks that no other program changed the file since this run last read or
// wrote it; another program's edit is kept aside ("points.txt.edited-YYYYMMDD-HHMMSS", a standing
// warning) and then the save goes on; an edit that cannot be kept stops the save. The saves may
// run on several threads at once, for different files.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/state_file_kind.h"
#include "store/edit_watch.h"
#include "store/file_env.h"

namespace sk {

class StateFiles {
 public:
  StateFiles(std::string folder, Console& console, FileEnv& env = systemFileEnv());

  // Loads the file of `kind` into the state: start-up only, before any worker runs.
  void load(const StateFileKind& kind, BotState& state);
  // Saves the whole table of `kind`; the caller holds what the kind's table needs held while it
  // is read (points.txt: ledgerLock; timers.txt: the timers' lock).
  void save(const StateFileKind& kind, const BotState& state);
  // The same from a thread of this StateFiles' own: at once when its last background write is a
  // second old or more, otherwise a second after it, so a flood of answers writes the file about
  // once a second, not once an answer, and never on the caller's thread. The kind's write takes
  // its table's lock itself. A crash may lose the last second of counts and cooldowns.
  // Caller: the loop's thread.
  void saveSoon(const StateFileKind& kind, BotState& state);
  // Writes what saveSoon left pending, now, on this thread; the destructor does too.
  void flushPendingSaves();
  ~StateFiles();
  StateFiles(const StateFiles&) = delete;
  StateFiles& operator=(const StateFiles&) = delete;

  const std::string& folder() const { return folder_; }

 private:
  std::string path(const char* name) const;
  // One per file: what the run last saw of it, and the lock that keeps two saves of the file from
  // overlapping between the check and the rename.
  struct Watch {
    std::mutex mutex;
    EditWatch watch;
    // A file that did not load and whose default would let more through than the file did
    // (commandSettings.txt): never replaced in this run, so a restart finds what it found.
    bool heldBack = false;
    // When a save first found the file emptied by another program: most likely an editor part way
    // through writing it in place, so the save waits a moment rather than replace it.
    std::optional<std::chrono::steady_clock::time_point> emptiedAt;
  };

  Watch& watchOf(const StateFileKind& kind);
  // `write` produces the file's content; called under the file's watch lock.
  void saveWith(const StateFileKind& kind, const std::function<FileStatus(WritableFile&)>& write);
  void runPendingWriter();
  // False when the save must not go on: a change that could not be kept, or could not be seen.
  bool keepEditsAside(const StateFileKind& kind, const std::string& file, Watch& watched);
  void reportNotSaved(const StateFileKind& kind, const std::string& why);

  std::string folder_;
  Console& console_;
  FileEnv& env_;
  std::mutex watchesMutex_;  // guards the map, not the watches (each has its own mutex)
  std::map<const StateFileKind*, Watch> watches_;

  // saveSoon's hand-over to its writer thread. Its stop is a flag under the mutex
  // and a plain condition variable: a stop_token's wake-up of condition_variable_any was lost
  // under the Windows build (the destructor then waited for the writer for ever).
  std::mutex pendingMutex_;  // guards the five below
  std::condition_variable pendingChanged_;
  std::map<const StateFileKind*, BotState*> pending_;  // the writes due
  bool stopping_ = false;
  bool pendingWriting_ = false;  // the writer thread is saving what it took from pending_
  std::chrono::steady_clock::time_point lastPendingWrite_{};
  std::thread pendingWriter_;  // started with the first saveSoon
};

}  // namespace sk
