#include "core/points_file.h"

#include "core/bot_state.h"
#include "store/flat_table_file.h"

namespace sk {

namespace {

bool readLedger(const std::string& text, BotState& state, std::string& problem) {
  Ledger table;
  if (!readWholeNumberTable(text, table, problem)) return false;
  state.points = std::move(table);
  return true;
}

}  // namespace

const StateFileKind kPointsFile{
    "points.txt",
    "every viewer's balance",
    "Points loaded!",
    "Could not find existing points",
    "Could not save points",
    readLedger,
    [](BotState& state) {
      state.points.clear();
      state.points.set("quenwick", 100);
    },
    "a new ledger holding only quenwick's 100",
    [](WritableFile& file, const BotState& state) { return writeFlatTable(file, state.points); },
};

std::string pointsJson(const BotState& state) {
  return flatTableJson(state.points);
}

}  // namespace sk
