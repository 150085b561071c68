#include "core/state_files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/state_file_reading.h"
#include "store/content_fingerprint.h"
#include "store/safe_write.h"
#include "util/json_text.h"

namespace sk {

namespace {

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

bool readFollowers(const std::string& text, BotState& state, std::string& problem) {
  Ledger table;
  if (!readWholeNumberTable(text, table, problem)) return false;
  state.followers = std::move(table);
  return true;
}

bool readLedger(const std::string& text, BotState& state, std::string& problem) {
  Ledger table;
  if (!readWholeNumberTable(text, table, problem)) return false;
  state.points = std::move(table);
  return true;
}

template <auto Table>
bool readTexts(const std::string& text, BotState& state, std::string& problem) {
  OrderedMap<std::string> table;
  if (!readTextTable(text, table, problem)) return false;
  state.*Table = std::move(table);
  return true;
}

template <auto Table>
FileStatus writeFlat(WritableFile& file, const BotState& state) {
  return writeFlatObject(file, state.*Table);
}

bool readGiveaway(const std::string& text, BotState& state, std::string& problem) {
  GiveawayFile giveaway;
  if (!readGiveawayFile(text, giveaway, problem)) return false;
  state.giveaway.running = giveaway.running;
  state.giveaway.ticketPrice = giveaway.ticketPrice;
  state.giveaway.entered = std::move(giveaway.entered);
  return true;
}

FileStatus writeGiveaway(WritableFile& file, const BotState& state) {
  return file.append(StateFiles::giveawayJson(state));
}

bool readSettingsOfCommands(const std::string& text, BotState& state, std::string& problem) {
  CommandSettingsTable table;
  if (!readCommandSettings(text, table, problem)) return false;
  state.commandSettings = std::move(table);
  return true;
}

FileStatus writeSettingsOfCommands(WritableFile& file, const BotState& state) {
  return file.append(commandSettingsJson(state.commandSettings));
}

// Start-up only, before the timers' worker runs.
bool readTimers(const std::string& text, BotState& state, std::string& problem) {
  std::vector<Timer> timers;
  if (!readTimersFile(text, timers, problem)) return false;
  state.timers = std::move(timers);
  return true;
}

FileStatus writeTimers(WritableFile& file, const BotState& state) {
  return file.append(StateFiles::timersJson(state));
}

}  // namespace

struct StateFileKind {
  std::size_t index;  // of the file's watch
  const char* name;
  const char* loadedLine;
  const char* notLoadedLine;
  const char* notSavedLine;  // nullptr: the failure's description is the line
  // Installs the table only on success; otherwise says what is wrong and where.
  bool (*read)(const std::string& text, BotState& state, std::string& problem);
  void (*installDefault)(BotState& state);
  const char* defaultTable;  // what the run has instead of a file that did not load
  FileStatus (*write)(WritableFile& file, const BotState& state);
  // No line for a file that is not there: a feature the streamer may never use leaves the
  // start-up report as it was.
  bool quietWhenMissing = false;
  // Called for a file that is there but does not load, after installDefault; non-null: the
  // file's default is too open to run on (settings that restrict), so the run holds back
  // instead and never replaces the file.
  void (*holdBack)(BotState& state) = nullptr;
};

namespace {

const StateFileKind kCommands{
    0,
    kStateFileNames[0],
    "Commands loaded!",
    "Could not find existing commands",
    "Could not save commands",
    readTexts<&BotState::commands>,
    [](BotState& state) { state.commands.clear(); },
    "an empty command table",
    writeFlat<&BotState::commands>,
};

const StateFileKind kPoints{
    1,
    kStateFileNames[1],
    "Points loaded!",
    "Could not find existing points",
    "Could not save points",
    readLedger,
    [](BotState& state) {
      state.points.clear();
      state.points.set("quenwick", 100);
    },
    "a new ledger holding only quenwick's 100",
    writeFlat<&BotState::points>,
};

const StateFileKind kSteemAccounts{
    2,
    kStateFileNames[2],
    "steem accounts loaded!",
    "Could not find existing steem accounts file",
    "Could not save steem accounts",
    readTexts<&BotState::steemAccounts>,
    [](BotState& state) { state.steemAccounts.clear(); },
    "an empty table of linked accounts",
    writeFlat<&BotState::steemAccounts>,
};

const StateFileKind kGiveaway{
    3,
    kStateFileNames[3],
    "Giveaway loaded!",
    "Could not find existing giveaway",
    nullptr,
    readGiveaway,
    [](BotState& state) {
      state.giveaway.running = false;
      state.giveaway.ticketPrice = 0;
      state.giveaway.entered.clear();
    },
    "no giveaway and no tickets",
    writeGiveaway,
};

const StateFileKind kTimers{
    4,
    kStateFileNames[4],
    "Timers loaded!",
    "Could not load timers",
    "Could not save timers",
    readTimers,
    [](BotState& state) { state.timers.clear(); },
    "no timers",
    writeTimers,
    true,
};

const StateFileKind kCommandSettings{
    5,
    kStateFileNames[5],
    "Command settings loaded!",
    "Could not read command settings",
    "Could not save command settings",
    readSettingsOfCommands,
    [](BotState& state) { state.commandSettings.clear(); },
    "custom commands that answer only operators (the file left as it is)",
    writeSettingsOfCommands,
    true,
    // Without its settings a moderator-only or paid command would answer everyone for free.
    [](BotState& state) { state.commandSettingsUnreadable = true; },
};

const StateFileKind kFollowers{
    6,
    kStateFileNames[6],
    "Followers loaded!",
    "Could not read followers",
    "Could not save followers",
    readFollowers,
    [](BotState& state) { state.followers.clear(); },
    "no record of who followed before, so a follow earns its points again",
    writeFlat<&BotState::followers>,
    true,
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
  // Taken before the read, so that an edit made while the file is read shows as a change.
  const std::optional<FileIdentity> identity = identityOf(env_, file);
  std::string text;
  const FileStatus read = env_.readWhole(file, text);
  {
    std::lock_guard lock(watches_[kind.index].mutex);
    watches_[kind.index].watch.sawRead(read, text);
    if (read.ok()) watches_[kind.index].watch.sawIdentity(identity);
  }
  std::string problem;
  if (read.ok() && kind.read(text, state, problem)) {
    console_.lineNow(kind.loadedLine);
    return;
  }
  kind.installDefault(state);
  const bool missing = read.code == FileStatus::Code::notFound;
  if (!missing && kind.holdBack != nullptr) {
    kind.holdBack(state);
    std::lock_guard lock(watches_[kind.index].mutex);
    watches_[kind.index].heldBack = true;
  }
  if (!missing || !kind.quietWhenMissing) console_.lineNow(kind.notLoadedLine);
  // A file that is there but did not load is kept before any save may replace it.
  if (missing) return;
  std::string copyName;
  if (FileStatus kept = keepAside(env_, file, copyName); kept.ok()) {
    console_.lineNow(std::string("Kept the unreadable ") + kind.name + " as " + copyName);
  } else {
    console_.failureNow(std::string("Could not keep a copy of the unreadable ") + kind.name + ": " +
                        kept.why);
  }
  console_.warningNow(std::string(kind.name) + " could not be read: " +
                      (read.ok() ? problem : read.why) + "; this stream runs on " +
                      kind.defaultTable + " until the file is mended and the bot restarted");
}

void StateFiles::reportNotSaved(const StateFileKind& kind, const std::string& why) {
  const std::string reason = std::string(kind.name) + ": " + why;
  // Both lines in one write, so that no other thread's line comes between them.
  if (kind.notSavedLine != nullptr)
    console_.failureNow(std::string(kind.notSavedLine) + "\n" + reason);
  else
    console_.failureNow("Could not save " + reason);
}

namespace {

// How many copies of another program's edits are kept of one file: the newest few. A program
// that rewrites a state file every few seconds would otherwise fill the folder.
constexpr std::size_t kEditedCopiesKept = 3;
// How long a file found emptied by another program is left alone before a save replaces it.
constexpr std::chrono::seconds kEmptiedFileWait{2};

}  // namespace

bool StateFiles::keepEditsAside(const StateFileKind& kind, const std::string& file,
                                Watch& watched) {
  EditWatch& watch = watched.watch;
  const EditWatch::Look look = watch.look(env_, file);
  switch (look.verdict) {
    case EditWatch::Verdict::unchanged:
      watched.emptiedAt.reset();
      return true;
    case EditWatch::Verdict::unreadable:
      // Replacing a file that cannot be read could lose what another program put there.
      reportNotSaved(
          kind, "could not be read to see whether another program changed it: " + look.failure.why);
      return false;
    case EditWatch::Verdict::changed:
      break;
  }
  if (look.now && look.now->size == 0) {
    // Nothing to keep, and an editor that truncated the file may be writing it still: its edit
    // would go into the file this save replaces. Wait; a file still empty after that is replaced.
    const auto now = std::chrono::steady_clock::now();
    if (!watched.emptiedAt) watched.emptiedAt = now;
    if (now - *watched.emptiedAt < kEmptiedFileWait) return false;
    watched.emptiedAt.reset();
    watch.accept(look);
    return true;
  }
  watched.emptiedAt.reset();
  std::string copyName;
  if (FileStatus kept = keepAside(env_, file, copyName, "edited"); !kept.ok()) {
    reportNotSaved(
        kind, "was changed by another program while the bot ran and could not be kept aside (" +
                  kept.why + "); left as it is, not replaced");
    return false;
  }
  pruneKeptCopies(env_, file, "edited", kEditedCopiesKept);
  watch.accept(look);
  console_.warningNow(std::string(kind.name) +
                      " was changed by another program while the bot ran: kept as " + copyName +
                      "; saving the bot's table");
  return true;
}

void StateFiles::save(const StateFileKind& kind, const BotState& state) {
  saveWith(kind, [&](WritableFile& file) { return kind.write(file, state); });
}

void StateFiles::saveWith(const StateFileKind& kind,
                          const std::function<FileStatus(WritableFile&)>& content) {
  Watch& watched = watches_[kind.index];
  std::lock_guard lock(watched.mutex);
  if (watched.heldBack) return;  // the standing warning says why
  const std::string file = path(kind.name);
  if (!keepEditsAside(kind, file, watched)) return;
  Fingerprinter written;
  const auto write = [&](WritableFile& out) {
    FingerprintingFile file(out, written);
    return content(file);
  };
  std::optional<FileIdentity> placed;
  const FileStatus saved = replaceFile(env_, file, write, false, &placed);
  watched.watch.sawWrite(written.finish(), saved.ok());
  if (saved.ok()) watched.watch.sawIdentity(placed);
  if (!saved.ok()) reportNotSaved(kind, saved.why);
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
void StateFiles::loadTimers(BotState& state) {
  load(kTimers, state);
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
void StateFiles::saveTimers(const BotState& state) {
  save(kTimers, state);
}

void StateFiles::loadFollowers(BotState& state) {
  load(kFollowers, state);
}

void StateFiles::saveFollowers(const BotState& state) {
  save(kFollowers, state);
}

void StateFiles::loadCommandSettings(BotState& state) {
  load(kCommandSettings, state);
}

void StateFiles::saveCommandSettings(const BotState& state) {
  save(kCommandSettings, state);
}

namespace {

// The least time between two background writes of commandSettings.txt.
constexpr std::chrono::seconds kPendingWriteGap{1};

}  // namespace

StateFiles::~StateFiles() {
  if (!pendingWriter_.joinable()) return;
  {
    std::lock_guard lock(pendingMutex_);
    stopping_ = true;
  }
  pendingChanged_.notify_all();
  pendingWriter_.join();  // it writes what is pending before it ends
}

void StateFiles::saveCommandSettingsSoon(BotState& state) {
  {
    std::lock_guard lock(pendingMutex_);
    pendingState_ = &state;
    if (!pendingWriter_.joinable()) pendingWriter_ = std::thread([this] { runPendingWriter(); });
  }
  pendingChanged_.notify_all();
}

void StateFiles::flushPendingSaves() {
  BotState* state = nullptr;
  {
    std::lock_guard lock(pendingMutex_);
    state = std::exchange(pendingState_, nullptr);
  }
  if (state) writePendingSettings(*state);
}

void StateFiles::writePendingSettings(BotState& state) {
  // The table is read under its lock while the file's own lock is held, so a save of the loop's
  // that waits for this one writes a table no older than this one's.
  saveWith(kCommandSettings, [&](WritableFile& file) {
    std::string text;
    {
      std::scoped_lock lock(state.commandSettingsLock);
      text = commandSettingsJson(state.commandSettings);
    }
    return file.append(text);
  });
}

void StateFiles::runPendingWriter() {
  std::unique_lock lock(pendingMutex_);
  for (;;) {
    pendingChanged_.wait(lock, [this] { return pendingState_ != nullptr || stopping_; });
    if (pendingState_ == nullptr) return;  // stopped with nothing pending
    // Within a second of the last write, the rest of that second first: the answers that come in
    // it go into the same write. A stop ends the wait and writes at once.
    pendingChanged_.wait_until(lock, lastPendingWrite_ + kPendingWriteGap,
                               [this] { return stopping_; });
    BotState* state = std::exchange(pendingState_, nullptr);
    if (state == nullptr) continue;  // flushPendingSaves took it
    lock.unlock();
    writePendingSettings(*state);
    lock.lock();
    lastPendingWrite_ = std::chrono::steady_clock::now();
  }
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

std::string StateFiles::timersJson(const BotState& state) {
  JsonWriter json;
  json.beginObject().key("timers").beginArray();
  for (const Timer& timer : state.timers) {
    json.beginObject();
    json.key("name").value(timer.name);
    json.key("minutes").value(timer.minutes);
    json.key("minLines").value(timer.minLines);
    json.key("on").value(timer.on);
    json.key("texts").beginArray();
    for (const std::string& text : timer.texts) json.value(text);
    json.endArray();
    json.key("next").value(static_cast<std::int64_t>(timer.next));
    json.endObject();
  }
  json.endArray().endObject();
  return json.take();
}

}  // namespace sk
