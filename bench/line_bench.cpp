// The whole handling of a plain chat line as the bot does it: decode the frame, then the event
// loop's handleEvent (console line, echo check, engagement, timed-message stage, every row of the
// real dispatch table with 50 stored custom commands). Console output goes to /dev/null, written
// in the batches the loop makes while frames queue.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatch_table.h"
#include "bench_frames.h"
#include "bench_support.h"
#include "commands/command_settings_file.h"
#include "core/bot_state.h"
#include "core/console.h"
#include "core/state_files.h"
#include "loop/echo_guard.h"
#include "loop/event_loop.h"
#include "providers/dlive/frame_decoder.h"

namespace sk::bench {
namespace {

class IdleFeed : public ChatFeed {
 public:
  void connect() override {}
  ChatEvent receive() override { return {}; }
  bool hasPending() override { return false; }
};

struct LineRig {
  std::FILE* sinkFile = std::fopen("/dev/null", "w");
  BotState state;
  CountingSink chat;
  Console console{sinkFile};
  StateFiles files{"", console};
  FixedRandom random;
  Services services{chat, console, files, random};
  IdleFeed feed;
  EchoGuard echo;
  EventLoop loop;

  LineRig()
      : loop(state, services, feed, buildLoopParts(), &echo,
             Backoff([](std::chrono::milliseconds) {})) {
    state.settings.enablePoints = true;
    state.settings.enableGambling = true;
    state.settings.pointsSystemName = "lemons";
    state.settings.streamerDLiveDisplayName = "Streamer";
    for (int i = 0; i < 50; ++i)
      state.commands.set("!custom" + std::to_string(i), "answer number " + std::to_string(i));
  }
  ~LineRig() { std::fclose(sinkFile); }
};

// Frames arriving faster than they are handled: output flushed once per 256 lines.
void BM_ChatLineBatched(benchmark::State& s) {
  LineRig rig;
  const std::string frame = chatFrame("hello everyone, how is the stream going?");
  std::size_t n = 0;
  for (auto _ : s) {
    rig.loop.handleEvent(decodeFrame(frame));
    if (++n % 256 == 0) rig.console.flush();
  }
  rig.console.flush();
  if (rig.chat.count != 0) s.SkipWithError("a plain chat line was answered");
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_ChatLineBatched);

// A quiet chat: each line written out the moment it is handled.
void BM_ChatLineEachFlushed(benchmark::State& s) {
  LineRig rig;
  const std::string frame = chatFrame("hello everyone, how is the stream going?");
  for (auto _ : s) {
    rig.loop.handleEvent(decodeFrame(frame));
    rig.console.flush();
  }
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_ChatLineEachFlushed);

// A flood of one custom command: "!hi" from 500 viewers in turn, each answered, its count kept in
// commandSettings.txt (in a scratch folder under the working folder, so the saves meet the
// project's disk). Items: answers.
void BM_CustomCommandFlood(benchmark::State& s) {
  const std::filesystem::path folder = std::filesystem::absolute("bench-scratch-flood");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    std::FILE* sinkFile = std::fopen("/dev/null", "w");
    BotState state;
    CountingSink chat;
    Console console{sinkFile};
    StateFiles files{folder.string(), console};
    FixedRandom random;
    Services services{chat, console, files, random};
    IdleFeed feed;
    EchoGuard echo;
    EventLoop loop(state, services, feed, buildLoopParts(), &echo,
                   Backoff([](std::chrono::milliseconds) {}));
    state.settings.enablePoints = true;
    state.settings.pointsSystemName = "lemons";
    state.commands.set("!hi", "Hello $(user), welcome!");
    files.load(kCommandSettingsFile, state);
    std::vector<std::string> frames;
    for (int i = 0; i < 500; ++i) {
      std::string frame = chatFrame("!hi");
      const std::string name = "Viewer" + std::to_string(1000 + i);
      for (const char* was : {"Viewer42", "viewer42"}) {
        const std::size_t at = frame.find(was);
        frame.replace(at, std::string_view(was).size(),
                      was[0] == 'V' ? name : "viewer" + std::to_string(1000 + i));
      }
      frames.push_back(std::move(frame));
    }
    std::size_t n = 0;
    for (auto _ : s) {
      loop.handleEvent(decodeFrame(frames[n % frames.size()]));
      if (++n % 256 == 0) console.flush();
    }
    console.flush();
    if (chat.count != static_cast<std::int64_t>(n)) s.SkipWithError("not every !hi was answered");
    s.SetItemsProcessed(s.iterations());
    std::fclose(sinkFile);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CustomCommandFlood)->UseRealTime();

}  // namespace
}  // namespace sk::bench

BENCHMARK_MAIN();
