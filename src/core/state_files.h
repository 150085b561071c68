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
#include <mutex>
#include <string>

#include "core/bot_state.h"
#include "core/console.h"
#include "core/edit_watch.h"
#include "core/file_env.h"

namespace sk {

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
  };

  void load(const StateFileKind& kind, BotState& state);
  void save(const StateFileKind& kind, const BotState& state);
  // False when the save must not go on: a change that could not be kept, or could not be seen.
  bool keepEditsAside(const StateFileKind& kind, const std::string& file, EditWatch& watch);
  void reportNotSaved(const StateFileKind& kind, const std::string& why);

  std::string folder_;
  Console& console_;
  FileEnv& env_;
  std::array<Watch, 7> watches_;
};

}  // namespace sk
