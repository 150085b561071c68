// Arbitrary bytes as each of the four state files. A load installs a table or its default; what
// was installed must survive a save and a second load unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/commands_file.h"
#include "core/bot_state.h"
#include "core/console.h"
#include "core/points_file.h"
#include "core/state_files.h"
#include "points/giveaway_file.h"
#include "tokens/steem_accounts_file.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed at exit.
struct Folder {
  fs::path path;
  Folder() {
    // Every save flushes to disk; in memory that costs next to nothing.
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps fuzz jobs that run side by side in separate folders, so one cannot
    // empty or rewrite another's files in the middle of a run.
    path = base / ("sk-state-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing; an exception leaving a
    // destructor would end the process.
    fs::remove_all(path, ec);
  }
};

const fs::path& folder() {
  // Made on the first call and shared by every later input, then destroyed at normal exit, which
  // is when the folder goes.
  static const Folder folder;
  return folder.path;
}

void writeFile(const fs::path& path, std::string_view content) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) __builtin_trap();
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
}

// The order of the arguments matters: a is the state first loaded, b the one read back. A running
// giveaway must keep its ticket price, but for a stopped one only b's price is checked, and it
// must be 0: a stopped with 50 matches b stopped with 0, not b stopped with 50.
bool sameTables(const sk::BotState& a, const sk::BotState& b) {
  return a.commands.entries() == b.commands.entries() && a.points.entries() == b.points.entries() &&
         a.steemAccounts.entries() == b.steemAccounts.entries() &&
         a.giveaway.running == b.giveaway.running &&
         (a.giveaway.running ? a.giveaway.ticketPrice == b.giveaway.ticketPrice
                             : b.giveaway.ticketPrice == 0) &&
         a.giveaway.entered == b.giveaway.entered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  // Empties the folder by listing it rather than by name, so whatever an earlier input left there
  // cannot affect this one.
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove_all(entry.path(), ec);
  for (const char* name : {"commands.txt", "points.txt", "steemAccounts.txt", "giveaway.txt"})
    writeFile(folder() / name, content);

  sk::Console quiet(nullptr);
  sk::StateFiles files(folder().string(), quiet);
  sk::BotState first;
  files.load(sk::kCommandsFile, first);
  files.load(sk::kPointsFile, first);
  files.load(sk::kSteemAccountsFile, first);
  files.load(sk::kGiveawayFile, first);

  files.save(sk::kCommandsFile, first);
  files.save(sk::kPointsFile, first);
  files.save(sk::kSteemAccountsFile, first);
  files.save(sk::kGiveawayFile, first);
  // Starts from a new state, so a table that was not saved shows up as a difference instead of
  // being hidden by the values in first.
  sk::BotState second;
  files.load(sk::kCommandsFile, second);
  files.load(sk::kPointsFile, second);
  files.load(sk::kSteemAccountsFile, second);
  files.load(sk::kGiveawayFile, second);
  if (!sameTables(first, second)) __builtin_trap();
  return 0;
}
