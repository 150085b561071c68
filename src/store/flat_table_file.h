#pragma once
// The flat tables' files: one JSON object of flat members, name to whole number (the ledger, the
// followers) or to text (the commands, the account links). Members keep the file's order; a later
// duplicate replaces the value. A text that does not fit leaves the table as it was and says what
// is wrong and where (store/json_places.h).
#include <cstdint>
#include <string>

#include "store/file_env.h"
#include "util/ordered_map.h"

namespace sk {

bool readWholeNumberTable(const std::string& text, OrderedMap<std::int64_t>& table,
                          std::string& problem);
bool readTextTable(const std::string& text, OrderedMap<std::string>& table, std::string& problem);

// The table as the file holds it, whole (tests and benchmarks; the saves write it in pieces).
std::string flatTableJson(const OrderedMap<std::int64_t>& table);
std::string flatTableJson(const OrderedMap<std::string>& table);

// Writes the table's JSON a piece at a time.
FileStatus writeFlatTable(WritableFile& file, const OrderedMap<std::int64_t>& table);
FileStatus writeFlatTable(WritableFile& file, const OrderedMap<std::string>& table);

}  // namespace sk
