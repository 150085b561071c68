// The ledger's operations at the size a busy channel reaches, and the name keys they use.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "core/chat_line.h"
#include "core/console.h"
#include "core/services.h"
#include "core/state_files.h"
#include "points/activity_worker.h"
#include "points/ledger.h"
#include "points/transfers.h"
#include "util/text.h"

namespace sk::bench {
namespace {

constexpr std::size_t kLedgerNames = 100'000;
// BM_ActivityRun takes every 19th name, so the last index is 4,999 * 19 = 94,981, inside the
// ledger, and no chatter repeats. Raising this count or that stride must keep the product below
// kLedgerNames.
constexpr std::size_t kChatters = 5'000;

// Spreads the balances without a random source, so each run sees the same ledger: name 1 gets
// 7,919 and name 127 gets 1,005,713 - 1,000,003 = 5,710. Both constants are prime, so no two names
// share a balance at this size.
void fillLedger(BotState& state, const std::vector<std::string>& names) {
  state.points.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    state.points.set(names[i], static_cast<std::int64_t>((i * 7919) % 1'000'003));
}

void BM_UserKeyAscii(benchmark::State& s) {
  const std::string name = "Viewer42_TheGreat";
  for (auto _ : s) benchmark::DoNotOptimize(userKey(name));
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_UserKeyAscii);

void BM_UserKeyNonAscii(benchmark::State& s) {
  const std::string name = "ÉlodieΣΟΦΙΑ_Straße";
  for (auto _ : s) benchmark::DoNotOptimize(userKey(name));
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_UserKeyNonAscii);

void BM_LedgerCredit(benchmark::State& s) {
  BotState state;
  const auto names = viewerNames(kLedgerNames);
  fillLedger(state, names);
  std::size_t i = 0;
  for (auto _ : s) {
    credit(state.points, names[i], 10);
    // 7 shares no factor with 100,000, so the walk touches each name once before it repeats: after
    // 99,995 comes 2.
    i = (i + 7) % names.size();
  }
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_LedgerCredit);

void BM_LedgerLookup(benchmark::State& s) {
  BotState state;
  const auto names = viewerNames(kLedgerNames);
  fillLedger(state, names);
  std::size_t i = 0;
  for (auto _ : s) {
    benchmark::DoNotOptimize(state.points.find(names[i]));
    i = (i + 7) % names.size();
  }
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_LedgerLookup);

void BM_Top(benchmark::State& s) {
  BotState state;
  state.settings.enablePoints = true;
  state.settings.pointsSystemName = "lemons";
  fillLedger(state, viewerNames(kLedgerNames));
  CountingSink chat;
  Console console(nullptr);
  StateFiles files("", console);
  FixedRandom random;
  Services services{chat, console, files, random};
  const ChatLine line = ChatLine::make("!top", "Viewer42");
  for (auto _ : s) handleTop(state, line, services);
  // Guards the figure: a command that returned early without posting would look very fast.
  if (chat.count == 0) s.SkipWithError("!top posted nothing");
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_Top)->Unit(benchmark::kMicrosecond);

// One activity run: 5,000 chatters paid on a 100,000-name ledger, which is then saved to disk.
void BM_ActivityRun(benchmark::State& s) {
  ScratchFolder folder;
  BotState state;
  state.settings.enablePoints = true;
  state.settings.pointsPerMinute = 5;
  const auto names = viewerNames(kLedgerNames);
  fillLedger(state, names);
  Console console(nullptr);
  StateFiles files(folder.path(), console);
  NoTicker ticker;
  ActivityWorker worker(state, files, console, ticker);
  for (auto _ : s) {
    // Refilling the list and ticking up to the payout stay off the clock; just the step that pays
    // and saves is timed.
    s.PauseTiming();
    for (std::size_t i = 0; i < kChatters; ++i) state.engagementList.add(names[i * 19]);
    while (worker.timer() < 60) worker.step();  // the 61st tick, timed, runs the payout
    s.ResumeTiming();
    worker.step();
  }
  // The payout is expected to empty the list, so names left after the last run mean it did not
  // happen.
  if (!state.engagementList.empty()) s.SkipWithError("the run paid nobody");
  s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(kChatters));
}
// Wall time counts the waits for the disk, which CPU time would miss. It also adds "/real_time" to
// the reported name, which bench() in report.cpp allows for.
BENCHMARK(BM_ActivityRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sk::bench

BENCHMARK_MAIN();
