#pragma once
// followers.txt: who has earned a follow's points, account name to when (wall-clock ms), as one
// flat JSON object (store/flat_table_file.h).
#include "core/state_file_kind.h"

namespace sk {

extern const StateFileKind kFollowersFile;

}  // namespace sk
