#include "core/state_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json_text.h"

namespace sk {

namespace {

constexpr const char* kCommands = "commands.txt";
constexpr const char* kPoints = "points.txt";
constexpr const char* kSteemAccounts = "steemAccounts.txt";
constexpr const char* kGiveaway = "giveaway.txt";

std::string describe(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Reads a whole file. `exists` tells whether anything is at the path, readable or not.
bool readWhole(const std::string& path, std::string& text, bool& exists) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    struct stat info;
    exists = ::lstat(path.c_str(), &info) == 0;
    return false;
  }
  exists = true;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    text.append(buf, static_cast<std::size_t>(got));
  }
}

bool writeAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t put = ::write(fd, content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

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

// Writes a table's JSON into an open file a piece at a time. Building the whole text first would
// take tens of megabytes for a big ledger: above malloc's mmap threshold, so every save mapped
// fresh memory and page-faulted through all of it. One buffer of a fixed size instead, refilled.
// Every few megabytes the kernel is asked to start writing back what it already has, so the disk
// works while the rest is serialised and the closing fsync waits only for the tail.
constexpr std::size_t kWriteChunk = 256 * 1024;
constexpr off_t kWritebackStep = 4 << 20;

template <typename V>
bool writeFlatObject(int fd, const OrderedMap<V>& table) {
  JsonWriter json;
  json.reserve(kWriteChunk + kWriteChunk / 4);  // room for the member that crosses the mark
  off_t written = 0, handedToDisk = 0;
  const auto drain = [&] {
    if (!writeAll(fd, json.str())) return false;
    written += static_cast<off_t>(json.str().size());
    json.clearWritten();
    if (written - handedToDisk >= kWritebackStep) {
      // Only a hint: the fsync that follows the whole write is what makes the file durable.
      ::sync_file_range(fd, handedToDisk, written - handedToDisk, SYNC_FILE_RANGE_WRITE);
      handedToDisk = written;
    }
    return true;
  };
  return emitFlatObject(json, table, [&] { return json.str().size() < kWriteChunk || drain(); }) &&
         drain();
}

// Replaces the file at path with what writeContent writes into a new temporary file: unique name
// in the same folder, write, fsync, close, rename, fsync of the folder. On any failure the old
// file is untouched and the temporary file removed. writeContent returns false with errno set.
bool replaceFileWith(const std::string& path, const std::function<bool(int fd)>& writeContent,
                     std::string* error);

// A save interrupted by a crash leaves its temporary file ("points.txt.tmp-PID-..."): a whole
// copy of the table that nothing will ever rename. Those of processes that are gone are removed
// at start-up so that a bot killed often does not fill its folder.
bool processExists(pid_t pid) {
  std::error_code ec;
  if (std::filesystem::exists("/proc/self", ec))
    return std::filesystem::exists("/proc/" + std::to_string(pid), ec) || ec;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

void removeStaleTemporaries(const std::string& folder, const char* name) {
  namespace fs = std::filesystem;
  const std::string prefix = std::string(name) + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.rfind(prefix, 0) != 0) continue;
    const std::size_t digits = file.find('-', prefix.size());
    if (digits == std::string::npos || digits == prefix.size()) continue;
    pid_t pid = 0;
    const char* first = file.data() + prefix.size();
    const char* last = file.data() + digits;
    auto [stop, err] = std::from_chars(first, last, pid);
    if (err != std::errc() || stop != last) continue;
    if (pid <= 0 || pid == ::getpid()) continue;
    if (processExists(pid)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &parts);
  return buf;
}

}  // namespace

StateFiles::StateFiles(std::string folder, Console& console)
    : folder_(std::move(folder)), console_(console) {}

std::string StateFiles::path(const char* name) const {
  if (folder_.empty()) return name;
  return (std::filesystem::path(folder_) / name).string();
}

void StateFiles::preserveUnreadable(const char* name) {
  std::string original = path(name);
  std::string content;
  bool exists = false;
  if (!readWhole(original, content, exists)) {
    console_.lineNow(std::string("Could not keep a copy of the unreadable ") + name + ": " +
                     describe(errno));
    return;
  }
  std::string copyName = std::string(name) + ".unreadable-" + localStamp();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string candidate = attempt == 1 ? copyName : copyName + "-" + std::to_string(attempt);
    std::string target = path(candidate.c_str());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    bool written = fd >= 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    int err = errno;
    if (fd >= 0 && ::close(fd) != 0 && written) {
      written = false;
      err = errno;
    }
    if (!written) {
      if (fd >= 0) ::unlink(target.c_str());
      console_.lineNow(std::string("Could not keep a copy of the unreadable ") + name + ": " +
                       describe(err));
      return;
    }
    console_.lineNow(std::string("Kept the unreadable ") + name + " as " + candidate);
    return;
  }
  console_.lineNow(std::string("Could not keep a copy of the unreadable ") + name +
                   ": too many earlier copies");
}

void StateFiles::loadCommands(BotState& state) {
  removeStaleTemporaries(folder_, kCommands);
  std::string text;
  bool exists = false;
  OrderedMap<std::string> table;
  if (readWhole(path(kCommands), text, exists) && parseFlatObject(text, table)) {
    state.commands = std::move(table);
    console_.lineNow("Commands loaded!");
    return;
  }
  state.commands.clear();
  console_.lineNow("Could not find existing commands");
  if (exists) preserveUnreadable(kCommands);
}

void StateFiles::loadPoints(BotState& state) {
  removeStaleTemporaries(folder_, kPoints);
  std::string text;
  bool exists = false;
  Ledger table;
  if (readWhole(path(kPoints), text, exists) && parseFlatObject(text, table)) {
    state.points = std::move(table);
    console_.lineNow("Points loaded!");
    return;
  }
  state.points.clear();
  state.points.set("quenwick", 100);
  console_.lineNow("Could not find existing points");
  if (exists) preserveUnreadable(kPoints);
}

void StateFiles::loadSteemAccounts(BotState& state) {
  removeStaleTemporaries(folder_, kSteemAccounts);
  std::string text;
  bool exists = false;
  OrderedMap<std::string> table;
  if (readWhole(path(kSteemAccounts), text, exists) && parseFlatObject(text, table)) {
    state.steemAccounts = std::move(table);
    console_.lineNow("steem accounts loaded!");
    return;
  }
  state.steemAccounts.clear();
  console_.lineNow("Could not find existing steem accounts file");
  if (exists) preserveUnreadable(kSteemAccounts);
}

void StateFiles::loadGiveaway(BotState& state) {
  removeStaleTemporaries(folder_, kGiveaway);
  std::string text;
  bool exists = false;
  Giveaway giveaway;
  if (readWhole(path(kGiveaway), text, exists) && parseGiveaway(text, giveaway)) {
    state.giveaway.running = giveaway.running;
    state.giveaway.ticketPrice = giveaway.ticketPrice;
    state.giveaway.entered = std::move(giveaway.entered);
    console_.lineNow("Giveaway loaded!");
    return;
  }
  state.giveaway.running = false;
  state.giveaway.ticketPrice = 0;
  state.giveaway.entered.clear();
  console_.lineNow("Could not find existing giveaway");
  if (exists) preserveUnreadable(kGiveaway);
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

bool StateFiles::writeAtomically(const char* name, const std::string& content, std::string* error) {
  return replaceFileAtomically(path(name), content, error);
}

void StateFiles::saveCommands(const BotState& state) {
  const auto write = [&](int fd) { return writeFlatObject(fd, state.commands); };
  if (!replaceFileWith(path(kCommands), write, nullptr))
    console_.lineNow("Could not save commands");
}

void StateFiles::savePoints(const BotState& state) {
  const auto write = [&](int fd) { return writeFlatObject(fd, state.points); };
  if (!replaceFileWith(path(kPoints), write, nullptr)) console_.lineNow("Could not save points");
}

void StateFiles::saveSteemAccounts(const BotState& state) {
  const auto write = [&](int fd) { return writeFlatObject(fd, state.steemAccounts); };
  if (!replaceFileWith(path(kSteemAccounts), write, nullptr))
    console_.lineNow("Could not save steem accounts");
}

void StateFiles::saveGiveaway(const BotState& state) {
  std::string error;
  if (!writeAtomically(kGiveaway, giveawayJson(state), &error)) console_.lineNow(error);
}

bool replaceFileAtomically(const std::string& path, const std::string& content,
                           std::string* error) {
  return replaceFileWith(
      path, [&](int fd) { return writeAll(fd, content); }, error);
}

namespace {

bool replaceFileWith(const std::string& path, const std::function<bool(int fd)>& writeContent,
                     std::string* error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string shown = target.filename().string();
  auto fail = [&](const char* step, int err) {
    if (error) *error = "Could not save " + shown + ": " + step + ": " + describe(err);
    return false;
  };

  // A unique name in the same folder, so the rename stays within one file system.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    auto noise = std::chrono::steady_clock::now().time_since_epoch().count();
    temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(static_cast<unsigned long long>(noise) & 0xFFFFFF);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("creating a temporary file", errno);

  bool written = false;
  try {
    written = writeContent(fd);
  } catch (...) {  // out of memory while serialising: still no temporary file left behind
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (!written) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("writing", err);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("flushing to disk", err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("closing", err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("replacing the old file", err);
  }
  // The rename itself reaches the disk only once the folder is flushed.
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    int rc = ::fsync(dirFd);
    int err = errno;
    ::close(dirFd);
    // Some file systems cannot flush a folder; the file is in place all the same.
    if (rc != 0 && err != EINVAL && err != EROFS) return fail("flushing the folder", err);
  }
  return true;
}

}  // namespace

}  // namespace sk
