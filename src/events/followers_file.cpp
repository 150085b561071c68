#include "events/followers_file.h"

#include "core/bot_state.h"
#include "store/flat_table_file.h"

namespace sk {

namespace {

bool readFollowers(const std::string& text, BotState& state, std::string& problem) {
  Ledger table;
  if (!readWholeNumberTable(text, table, problem)) return false;
  state.followers = std::move(table);
  return true;
}

}  // namespace

const StateFileKind kFollowersFile{
    "followers.txt",
    "who has earned a follow's points, and when",
    "Followers loaded!",
    "Could not read followers",
    "Could not save followers",
    readFollowers,
    [](BotState& state) { state.followers.clear(); },
    "no record of who followed before, so a follow earns its points again",
    [](WritableFile& file, const BotState& state) { return writeFlatTable(file, state.followers); },
    true,
};

}  // namespace sk
