/*
 * Hands out a view of one fixed table that pairs each state file's kind with its backup flag. The
 * table is static, so the returned span stays valid after the call.
 */
#include "app/state_file_list.h"

#include "commands/command_settings_file.h"
#include "commands/commands_file.h"
#include "core/points_file.h"
#include "events/followers_file.h"
#include "points/giveaway_file.h"
#include "timers/timers_file.h"
#include "tokens/steem_accounts_file.h"

namespace sk {

std::span<const ListedStateFile> stateFileList() {
  static const ListedStateFile kList[] = {
      {&kCommandsFile, true}, {&kPointsFile, true},          {&kSteemAccountsFile, true},
      {&kGiveawayFile, true}, {&kTimersFile, true},          {&kCommandSettingsFile, true},
      {&kFollowersFile, true},
  };
  return kList;
}

}  // namespace sk
