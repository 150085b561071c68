#include "core/state_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "core/safe_write.h"
#include "util/json_text.h"

namespace sk {

namespace {

// Reads a JSON object of flat members straight into a table, without building a document: a
// ledger holds hundreds of thousands of names. Any other shape stops the parse.
template <typename Table>
class FlatObjectReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit FlatObjectReader(Table& table) : table_(table) {}

  bool start_object(std::size_t) override {
    if (opened_) return false;  // a nested object
    opened_ = true;
    return true;
  }
  bool end_object() override { return true; }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool number_integer(number_integer_t v) override { return take(v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return take(static_cast<std::int64_t>(v));
  }
  bool string(string_t& v) override { return take(std::move(v)); }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  template <typename V>
  bool take(V&& v) {
    using Value = std::decay_t<decltype(*table_.find(""))>;
    if (!opened_) return false;  // a bare value instead of an object
    if constexpr (std::is_convertible_v<V, Value>) {
      table_.set(key_, std::forward<V>(v));
      return true;
    } else {
      return false;  // text where a number belongs, or a number where text belongs
    }
  }
  Table& table_;
  std::string key_;
  bool opened_ = false;
};

template <typename Table>
bool parseFlatObject(const std::string& text, Table& table) {
  FlatObjectReader<Table> reader(table);
  // One comma per member after the first (more if names hold commas): saves rehashing a ledger.
  table.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  try {
    return nlohmann::json::sax_parse(text, &reader);
  } catch (const std::exception&) {
    return false;
  }
}

struct Giveaway {
  bool running = false;
  std::int64_t ticketPrice = 0;
  std::vector<std::string> entered;
};

bool parseGiveaway(const std::string& text, Giveaway& out) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto flag = doc.find("giveaway");
  auto price = doc.find("ticketPrice");
  auto entered = doc.find("giveawayEntered");
  if (flag == doc.end() || price == doc.end() || entered == doc.end()) return false;

  if (flag->is_boolean())
    out.running = flag->get<bool>();
  else if (flag->is_number())
    out.running = *flag == 1;
  else
    return false;

  if (price->is_number_unsigned() &&
      price->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return false;
  if (!price->is_number_integer()) return false;
  out.ticketPrice = price->get<std::int64_t>();

  if (!entered->is_array()) return false;
  out.entered.reserve(entered->size());
  for (auto& ticket : *entered) {
    if (!ticket.is_string()) return false;
    out.entered.push_back(std::move(ticket.get_ref<std::string&>()));
  }
  return true;
}

template <typename V>
std::size_t estimatedSize(const OrderedMap<V>& table, std::size_t perEntry) {
  std::size_t size = 2;
  for (const auto& [key, value] : table) {
    size += key.size() + perEntry;
    if constexpr (std::is_same_v<V, std::string>) size += value.size();
  }
  return size;
}

// Writes a table as one JSON object, calling afterEntry once each member is written; stops early
// when it returns false.
template <typename V, typename AfterEntry>
bool emitFlatObject(JsonWriter& json, const OrderedMap<V>& table, AfterEntry afterEntry) {
  json.beginObject();
  for (const auto& [key, value] : table) {
    json.key(key).value(value);
    if (!afterEntry()) return false;
  }
  json.endObject();
  return true;
}

template <typename V>
std::string flatObjectJson(const OrderedMap<V>& table, std::size_t perEntry) {
  JsonWriter json;
  json.reserve(estimatedSize(table, perEntry));
  emitFlatObject(json, table, [] { return true; });
  return json.take();
}

// Writes a table's JSON a piece at a time. Building the whole text first would take tens of
// megabytes for a big ledger: above malloc's mmap threshold, so every save mapped fresh memory and
// page-faulted through all of it. One buffer of a fixed size instead, refilled.
constexpr std::size_t kWriteChunk = 256 * 1024;

template <typename V>
FileStatus writeFlatObject(WritableFile& file, const OrderedMap<V>& table) {
  JsonWriter json;
  json.reserve(kWriteChunk + kWriteChunk / 4);  // room for the member that crosses the mark
  FileStatus status;
  const auto drain = [&] {
    status = file.append(json.str());
    json.clearWritten();
    return status.ok();
  };
  if (emitFlatObject(json, table, [&] { return json.str().size() < kWriteChunk || drain(); }))
    drain();
  return status;
}

template <auto Table>
bool readFlat(const std::string& text, BotState& state) {
  std::remove_reference_t<decltype(state.*Table)> table;
  if (!parseFlatObject(text, table)) return false;
  state.*Table = std::move(table);
  return true;
}

template <auto Table>
FileStatus writeFlat(WritableFile& file, const BotState& state) {
  return writeFlatObject(file, state.*Table);
}

bool readGiveaway(const std::string& text, BotState& state) {
  Giveaway giveaway;
  if (!parseGiveaway(text, giveaway)) return false;
  state.giveaway.running = giveaway.running;
  state.giveaway.ticketPrice = giveaway.ticketPrice;
  state.giveaway.entered = std::move(giveaway.entered);
  return true;
}

FileStatus writeGiveaway(WritableFile& file, const BotState& state) {
  return file.append(StateFiles::giveawayJson(state));
}

}  // namespace

struct StateFileKind {
  const char* name;
  const char* loadedLine;
  const char* notLoadedLine;
  const char* notSavedLine;  // nullptr: the failure's description is the line
  bool (*read)(const std::string& text, BotState& state);  // installs the table only on success
  void (*installDefault)(BotState& state);
  FileStatus (*write)(WritableFile& file, const BotState& state);
};

namespace {

const StateFileKind kCommands{
    "commands.txt",
    "Commands loaded!",
    "Could not find existing commands",
    "Could not save commands",
    readFlat<&BotState::commands>,
    [](BotState& state) { state.commands.clear(); },
    writeFlat<&BotState::commands>,
};

const StateFileKind kPoints{
    "points.txt",
    "Points loaded!",
    "Could not find existing points",
    "Could not save points",
    readFlat<&BotState::points>,
    [](BotState& state) {
      state.points.clear();
      state.points.set("quenwick", 100);
    },
    writeFlat<&BotState::points>,
};

const StateFileKind kSteemAccounts{
    "steemAccounts.txt",
    "steem accounts loaded!",
    "Could not find existing steem accounts file",
    "Could not save steem accounts",
    readFlat<&BotState::steemAccounts>,
    [](BotState& state) { state.steemAccounts.clear(); },
    writeFlat<&BotState::steemAccounts>,
};

const StateFileKind kGiveaway{
    "giveaway.txt",
    "Giveaway loaded!",
    "Could not find existing giveaway",
    nullptr,
    readGiveaway,
    [](BotState& state) {
      state.giveaway.running = false;
      state.giveaway.ticketPrice = 0;
      state.giveaway.entered.clear();
    },
    writeGiveaway,
};

}  // namespace

StateFiles::StateFiles(std::string folder, Console& console, FileEnv& env)
    : folder_(std::move(folder)), console_(console), env_(env) {}

std::string StateFiles::path(const char* name) const {
  if (folder_.empty()) return name;
  return (std::filesystem::path(folder_) / name).string();
}

void StateFiles::load(const StateFileKind& kind, BotState& state) {
  const std::string file = path(kind.name);
  removeDeadTemporaries(env_, file);
  std::string text;
  const FileStatus read = env_.readWhole(file, text);
  if (read.ok() && kind.read(text, state)) {
    console_.lineNow(kind.loadedLine);
    return;
  }
  kind.installDefault(state);
  console_.lineNow(kind.notLoadedLine);
  // A file that is there but did not load is kept before any save may replace it.
  if (read.code == FileStatus::Code::notFound) return;
  std::string copyName;
  if (FileStatus kept = keepAside(env_, file, copyName); kept.ok()) {
    console_.lineNow(std::string("Kept the unreadable ") + kind.name + " as " + copyName);
  } else {
    console_.failureNow(std::string("Could not keep a copy of the unreadable ") + kind.name + ": " +
                        kept.why);
  }
}

void StateFiles::save(const StateFileKind& kind, const BotState& state) {
  const auto write = [&](WritableFile& file) { return kind.write(file, state); };
  const FileStatus saved = replaceFile(env_, path(kind.name), write);
  if (saved.ok()) return;
  const std::string reason = std::string(kind.name) + ": " + saved.why;
  // Both lines in one write, so that no other thread's line comes between them.
  if (kind.notSavedLine != nullptr)
    console_.failureNow(std::string(kind.notSavedLine) + "\n" + reason);
  else
    console_.failureNow("Could not save " + reason);
}

void StateFiles::loadCommands(BotState& state) {
  load(kCommands, state);
}
void StateFiles::loadPoints(BotState& state) {
  load(kPoints, state);
}
void StateFiles::loadSteemAccounts(BotState& state) {
  load(kSteemAccounts, state);
}
void StateFiles::loadGiveaway(BotState& state) {
  load(kGiveaway, state);
}

void StateFiles::saveCommands(const BotState& state) {
  save(kCommands, state);
}
void StateFiles::savePoints(const BotState& state) {
  save(kPoints, state);
}
void StateFiles::saveSteemAccounts(const BotState& state) {
  save(kSteemAccounts, state);
}
void StateFiles::saveGiveaway(const BotState& state) {
  save(kGiveaway, state);
}

std::string StateFiles::commandsJson(const BotState& state) {
  return flatObjectJson(state.commands, 8);
}

std::string StateFiles::pointsJson(const BotState& state) {
  return flatObjectJson(state.points, 26);
}

std::string StateFiles::steemAccountsJson(const BotState& state) {
  return flatObjectJson(state.steemAccounts, 8);
}

std::string StateFiles::giveawayJson(const BotState& state) {
  std::size_t size = 80;
  for (const auto& ticket : state.giveaway.entered) size += ticket.size() + 4;
  JsonWriter json;
  json.reserve(size);
  json.beginObject();
  json.key("giveaway").value(state.giveaway.running ? 1 : 0);
  json.key("ticketPrice").value(state.giveaway.running ? state.giveaway.ticketPrice : 0);
  json.key("giveawayEntered").beginArray();
  for (const auto& ticket : state.giveaway.entered) json.value(ticket);
  json.endArray();
  json.endObject();
  return json.take();
}

}  // namespace sk
