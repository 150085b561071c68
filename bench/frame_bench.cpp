// Decoding one chat data frame of the live shape: the first thing every chat line costs.
#include <benchmark/benchmark.h>

#include "bench_frames.h"
#include "providers/dlive/frame_decoder.h"

namespace sk::bench {
namespace {

void BM_DecodeChatFrame(benchmark::State& s) {
  const std::string frame = chatFrame("hello everyone, how is the stream going?");
  for (auto _ : s) {
    ChatEvent event = decodeFrame(frame);
    benchmark::DoNotOptimize(event);
  }
  if (!decodeFrame(frame).text) s.SkipWithError("the frame did not decode to a chat line");
  s.SetItemsProcessed(s.iterations());
  s.SetBytesProcessed(s.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeChatFrame);

}  // namespace
}  // namespace sk::bench

BENCHMARK_MAIN();
