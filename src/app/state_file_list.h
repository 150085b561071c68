#pragma once
// Every file the bot keeps its state in, in its folder: the one list that the docs test checks
// against the README's and the Windows readme's backup lists, and the tests of saves and edits
// run over. The start-up loads them in its own order (app/startup.cpp).
#include <span>

#include "core/state_file_kind.h"

namespace sk {

struct ListedStateFile {
  const StateFileKind* kind;
  bool backedUp;  // belongs in a backup of the bot's folder
};

std::span<const ListedStateFile> stateFileList();

}  // namespace sk
