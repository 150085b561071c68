#pragma once
// The four state files: commands.txt, points.txt, steemAccounts.txt, giveaway.txt in one folder.
// Loads install the table or its default and print their report line. Saves write the whole table
// atomically (temporary file in the same folder, fsync, rename, fsync of the folder); a failed save
// prints its line and leaves memory as it was. A file that exists but fails to load is copied aside
// ("points.txt.unreadable-YYYYMMDD-HHMMSS") before any save may replace it.
#include <string>

#include "core/bot_state.h"
#include "core/console.h"

namespace sk {

class StateFiles {
 public:
  StateFiles(std::string folder, Console& console);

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
  void preserveUnreadable(const char* name);
  bool writeAtomically(const char* name, const std::string& content, std::string* error);

  std::string folder_;
  Console& console_;
};

// Writes content to path atomically; returns false with a description on failure.
bool replaceFileAtomically(const std::string& path, const std::string& content, std::string* error);

}  // namespace sk
