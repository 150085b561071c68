/*
 * Describes the points ledger as a StateFileKind: reading and writing go through the flat-table
 * helpers bound to BotState::points, and the default clears the ledger before it sets one balance.
 */
#include "core/points_file.h"

#include "core/flat_state_file.h"

namespace sk {

const StateFileKind kPointsFile{
    "points.txt",
    "every viewer's balance",
    "Points loaded!",
    "Could not find existing points",
    "Could not save points",
    readFlatMember<&BotState::points>,
    [](BotState& state) {
      state.points.clear();
      state.points.set("quenwick", 100);
    },
    "a new ledger holding only quenwick's 100",
    writeFlatMember<&BotState::points>,
};

std::string pointsJson(const BotState& state) {
  return flatTableJson(state.points);
}

}  // namespace sk
