/*
 * Describes followers.txt for the state-file code: the reader, the writer and the clearing lambda
 * all work on the same ledger, BotState::followers.
 */
#include "events/followers_file.h"

#include "core/flat_state_file.h"

namespace sk {

const StateFileKind kFollowersFile{
    "followers.txt",
    "who has earned a follow's points, and when",
    "Followers loaded!",
    "Could not read followers",
    "Could not save followers",
    readFlatMember<&BotState::followers>,
    [](BotState& state) { state.followers.clear(); },
    "no record of who followed before, so a follow earns its points again",
    writeFlatMember<&BotState::followers>,
    true,
};

}  // namespace sk
