#pragma once
// The four state files: commands.txt, points.txt, steemAccounts.txt, giveaway.txt in one folder.
// Loads install the table or its default and print their report line. Saves write the whole table
// atomically (temporary file in the same folder, flush to disk, rename, flush of the folder); a
// failed save prints its line, then the reason, and leaves memory as it was. A file that exists
// but fails to load is copied aside ("points.txt.unreadable-YYYYMMDD-HHMMSS") before any save may
// replace it. The saves may run on several threads at once, for different files.
#include <string>

#include "core/bot_state.h"
#include "core/console.h"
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

  void saveCommands(const BotState& state);
  void savePoints(const BotState& state);  // caller holds ledgerLock
  void saveSteemAccounts(const BotState& state);
  void saveGiveaway(const BotState& state);

  // Serialisations, exposed for tests and benchmarks.
  static std::string commandsJson(const BotState& state);
  static std::string pointsJson(const BotState& state);
  static std::string steemAccountsJson(const BotState& state);
  static std::string giveawayJson(const BotState& state);

  const std::string& folder() const { return folder_; }

 private:
  std::string path(const char* name) const;
  void load(const StateFileKind& kind, BotState& state);
  void save(const StateFileKind& kind, const BotState& state);

  std::string folder_;
  Console& console_;
  FileEnv& env_;
};

}  // namespace sk
