#pragma once
// The state files: commands.txt, points.txt, steemAccounts.txt, giveaway.txt, timers.txt,
// commandSettings.txt and followers.txt in one folder. A missing timers.txt, commandSettings.txt
// or followers.txt is loaded without a line, so the start-up report stays as it was for a streamer
// who uses none of them.
// Loads install the table or its default and print their report line. Saves write the whole table
// atomically (temporary file in the same folder, flush to disk, rename, flush of the folder); a
// failed save prints its line, then the reason, and leaves memory as it was. A file that exists
// but fails to load is copied aside ("points.txt.unreadable-YYYYMMDD-HHMMSS") before any save may
// replace it, and the reason, with line and column, is told as a standing warning. Before a save
// replaces a file, it checks that no other program changed the file since this run last read or
// wrote it; another program's edit is kept aside ("points.txt.edited-YYYYMMDD-HHMMSS", a standing
// warning) and then the save goes on; an edit that cannot be kept stops the save. The saves may
// run on several threads at once, for different files.
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/bot_state.h"
#include "core/console.h"
#include "store/edit_watch.h"
#include "store/file_env.h"

namespace sk {

// Every file the bot keeps its state in, in its folder: the one list that the loads, the saves
// and the backup lists of the README and the Windows readme follow.
inline constexpr std::array<const char*, 7> kStateFileNames{
    "commands.txt", "points.txt",          "steemAccounts.txt", "giveaway.txt",
    "timers.txt",   "commandSettings.txt", "followers.txt"};

// How one state file is named, read, defaulted, written and reported.
struct StateFileKind;

class StateFiles {
 public:
  StateFiles(std::string folder, Console& console, FileEnv& env = systemFileEnv());

  void loadCommands(BotState& state);
  void loadPoints(BotState& state);  // caller need not hold ledgerLock (start-up only)
  void loadSteemAccounts(BotState& state);
  void loadGiveaway(BotState& state);
  void loadCommandSettings(BotState& state);
  void loadTimers(BotState& state);  // start-up only, before the timers' worker runs

  void saveCommands(const BotState& state);
  void savePoints(const BotState& state);  // caller holds ledgerLock
  void saveSteemAccounts(const BotState& state);
  void saveGiveaway(const BotState& state);
  void saveCommandSettings(const BotState& state);
  // The same from a thread of this StateFiles' own: at once when its last write is a second old
  // or more, otherwise a second after it, so a flood of answers writes commandSettings.txt about
  // once a second, not once an answer, and never on the caller's thread. It serialises the table
  // under state.commandSettingsLock. A crash may lose the last second of counts and cooldowns.
  // Caller: the loop's thread, not holding commandSettingsLock.
  void saveCommandSettingsSoon(BotState& state);
  // Writes what saveCommandSettingsSoon left pending, now, on this thread; the destructor does too.
  void flushPendingSaves();
  ~StateFiles();
  StateFiles(const StateFiles&) = delete;
  StateFiles& operator=(const StateFiles&) = delete;
  void saveTimers(const BotState& state);     // caller holds timersLock
  void loadFollowers(BotState& state);        // start-up only
  void saveFollowers(const BotState& state);  // the event stage, on the loop's thread

  // Serialisations, exposed for tests and benchmarks.
  static std::string commandsJson(const BotState& state);
  static std::string pointsJson(const BotState& state);
  static std::string steemAccountsJson(const BotState& state);
  static std::string giveawayJson(const BotState& state);
  static std::string timersJson(const BotState& state);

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

  void load(const StateFileKind& kind, BotState& state);
  void save(const StateFileKind& kind, const BotState& state);
  // `write` produces the file's content; called under the file's watch lock.
  void saveWith(const StateFileKind& kind, const std::function<FileStatus(WritableFile&)>& write);
  void writePendingSettings(BotState& state);
  void runPendingWriter();
  // False when the save must not go on: a change that could not be kept, or could not be seen.
  bool keepEditsAside(const StateFileKind& kind, const std::string& file, Watch& watched);
  void reportNotSaved(const StateFileKind& kind, const std::string& why);

  std::string folder_;
  Console& console_;
  FileEnv& env_;
  std::array<Watch, kStateFileNames.size()> watches_;

  // saveCommandSettingsSoon's hand-over to its writer thread. Its stop is a flag under the mutex
  // and a plain condition variable: a stop_token's wake-up of condition_variable_any was lost
  // under the Windows build (the destructor then waited for the writer for ever).
  std::mutex pendingMutex_;  // guards the four below
  std::condition_variable pendingChanged_;
  BotState* pendingState_ = nullptr;  // non-null: a write is due
  bool stopping_ = false;
  std::chrono::steady_clock::time_point lastPendingWrite_{};
  std::thread pendingWriter_;  // started with the first saveCommandSettingsSoon
};

}  // namespace sk
