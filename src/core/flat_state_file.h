#pragma once
// The reader and writer of a state file that holds one flat table of BotState (points.txt,
// commands.txt, steemAccounts.txt, followers.txt): the table is replaced only by a whole good read.
#include <string>
#include <type_traits>
#include <utility>

#include "core/bot_state.h"
#include "store/flat_table_file.h"

namespace sk {

template <auto Table>
bool readFlatMember(const std::string& text, BotState& state, std::string& problem) {
  std::remove_reference_t<decltype(state.*Table)> table;
  bool read = false;
  if constexpr (std::is_same_v<decltype(table), OrderedMap<std::string>>)
    read = readTextTable(text, table, problem);
  else
    read = readWholeNumberTable(text, table, problem);
  if (!read) return false;
  state.*Table = std::move(table);
  return true;
}

template <auto Table>
FileStatus writeFlatMember(WritableFile& file, const BotState& state) {
  return writeFlatTable(file, state.*Table);
}

}  // namespace sk
