// savePoints beside the physical floor: the same bytes, already serialised, written the same
// way (a new temporary file in the folder, write, fsync, close, rename over points.txt, fsync of
// the folder). The floor is what the disk and the kernel cost; the difference is our serialising.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench_support.h"
#include "core/points_file.h"
#include "core/bot_state.h"
#include "core/console.h"
#include "core/state_files.h"
#include "store/edit_watch.h"

namespace sk::bench {
namespace {

void fillLedger(BotState& state, std::size_t n) {
  const auto names = viewerNames(n);
  state.points.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    state.points.set(names[i], static_cast<std::int64_t>((i * 7919) % 1'000'003));
}

void BM_SavePoints(benchmark::State& s) {
  ScratchFolder folder;
  BotState state;
  fillLedger(state, static_cast<std::size_t>(s.range(0)));
  Console console(nullptr);
  StateFiles files(folder.path(), console);
  for (auto _ : s) files.save(kPointsFile, state);
  s.SetBytesProcessed(s.iterations() *
                      static_cast<std::int64_t>(pointsJson(state).size()));
}
BENCHMARK(BM_SavePoints)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What each save adds to see whether another program changed points.txt: the file read back
// through the file seam and its digest compared with the last write's.
void BM_EditCheck(benchmark::State& s) {
  ScratchFolder folder;
  BotState state;
  fillLedger(state, static_cast<std::size_t>(s.range(0)));
  Console console(nullptr);
  StateFiles files(folder.path(), console);
  files.save(kPointsFile, state);
  const std::string path = folder.path() + "/points.txt";
  EditWatch watch;
  watch.sawWrite(fingerprintOf(pointsJson(state)), true);
  for (auto _ : s)
    if (watch.look(systemFileEnv(), path).verdict != EditWatch::Verdict::unchanged)
      s.SkipWithError("the bot's own file was taken for an edit");
  s.SetBytesProcessed(s.iterations() *
                      static_cast<std::int64_t>(pointsJson(state).size()));
}
BENCHMARK(BM_EditCheck)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The serialising alone, the part of a save that is ours rather than the disk's.
void BM_PointsJson(benchmark::State& s) {
  BotState state;
  fillLedger(state, static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(pointsJson(state));
  s.SetBytesProcessed(s.iterations() *
                      static_cast<std::int64_t>(pointsJson(state).size()));
}
BENCHMARK(BM_PointsJson)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Loading the ledger at start-up: what a big points.txt adds to the time before the feed opens.
void BM_LoadPoints(benchmark::State& s) {
  ScratchFolder folder;
  Console console(nullptr);
  StateFiles files(folder.path(), console);
  {
    BotState state;
    fillLedger(state, static_cast<std::size_t>(s.range(0)));
    files.save(kPointsFile, state);
  }
  for (auto _ : s) {
    BotState state;
    files.load(kPointsFile, state);
    if (state.points.size() != static_cast<std::size_t>(s.range(0)))
      s.SkipWithError("the ledger did not load whole");
  }
  s.SetItemsProcessed(s.iterations() * s.range(0));
}
BENCHMARK(BM_LoadPoints)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

bool writeFloor(const std::string& folder, const std::string& bytes, unsigned serial) {
  const std::string target = folder + "/points.txt";
  const std::string temp = target + ".tmp-" + std::to_string(serial);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
  }
  return ok;
}

void BM_SaveFloor(benchmark::State& s) {
  ScratchFolder folder;
  BotState state;
  fillLedger(state, static_cast<std::size_t>(s.range(0)));
  const std::string bytes = pointsJson(state);
  unsigned serial = 0;
  for (auto _ : s)
    if (!writeFloor(folder.path(), bytes, serial++)) s.SkipWithError("the plain write failed");
  s.SetBytesProcessed(s.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_SaveFloor)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sk::bench

BENCHMARK_MAIN();
