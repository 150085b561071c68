#pragma once
// points.txt: the ledger, name to balance, as one flat JSON object (store/flat_table_file.h).
#include <string>

#include "core/state_file_kind.h"

namespace sk {

extern const StateFileKind kPointsFile;

// The file's text for the state's ledger (tests and benchmarks).
std::string pointsJson(const BotState& state);

}  // namespace sk
