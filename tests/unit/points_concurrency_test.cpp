// The activity worker pays chatters on its own thread while the main thread moves points with
// gambles and gives; no payment and no stake may be lost or counted twice. CI runs this under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "points/activity_worker.h"
#include "core/points_file.h"
#include "points/games.h"
#include "points/transfers.h"
#include "support/fakes.h"
#include "util/text.h"

namespace sk {
namespace {

// A tick that does not sleep, so the worker runs as often as it can.
class FastTicker : public Ticker {
 public:
  void sleepTick() override {
    ticks.fetch_add(1);
    std::this_thread::yield();
  }
  std::atomic<long> ticks{0};
};

class SeededRandom : public Random {
 public:
  int coin() override { return static_cast<int>(gen_() & 1); }
  std::size_t pick(std::size_t n) override { return gen_() % n; }
  std::uint64_t next() { return gen_(); }

 private:
  std::mt19937_64 gen_{20240611};
};

// What a gamble or all-in answer says the balance moved by.
std::int64_t movedBy(const std::string& post, std::int64_t stake) {
  if (post.find("You won! ") != std::string::npos) return stake;
  if (post.find("You lost! ") != std::string::npos) return -stake;
  for (const auto& [prefix, sign] :
       {std::pair<const char*, int>{"You won ", 1}, {"You lost ", -1}}) {
    auto at = post.find(prefix);
    if (at != std::string::npos) {
      return sign * std::stoll(post.substr(at + std::string(prefix).size()));
    }
  }
  return 0;
}

TEST(PointsConcurrency, WorkerPaymentsAndChatCommandsKeepTheTotalsExact) {
  test::Fixture fx;
  fx.state.settings.enablePoints = true;
  fx.state.settings.enableGambling = true;
  fx.state.settings.pointsPerMinute = 3;
  SeededRandom random;
  Services services{fx.chat, fx.console, fx.files, random};

  const int viewers = 8;
  std::int64_t expected = 0;
  for (int v = 0; v < viewers; ++v) {
    fx.state.points.set("v" + std::to_string(v), 100);
    expected += 100;
  }

  FastTicker ticker;
  ActivityWorker worker(fx.state, fx.files, fx.console, ticker);
  std::jthread thread([&](std::stop_token stop) { worker.run(stop); });

  long appended = 0;
  const int minimumOps = 250;
  const long minimumRuns = 5;
  // Bounded by time, not by a count of operations: on a loaded machine the worker's thread may
  // get no processor for a while, and this thread runs on until it has had its turns.
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int op = 0; op < minimumOps || ticker.ticks.load() < minimumRuns * 61; ++op) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUpAt) << "the worker made no progress";
    const std::string sender = "V" + std::to_string(random.next() % viewers);
    {
      std::scoped_lock lock(fx.state.ledgerLock);  // as the event loop records a chatter
      if (fx.state.engagementList.add(userKey(sender))) ++appended;
    }
    fx.chat.clear();
    const std::int64_t stake = 1 + static_cast<std::int64_t>(random.next() % 20);
    switch (random.next() % 4) {
      case 0:
      case 1:
        handleGamble(fx.state, ChatLine::make("!gamble " + std::to_string(stake), sender),
                     services);
        break;
      case 2:
        handleGive(fx.state,
                   ChatLine::make("!give v" + std::to_string(random.next() % viewers) + " " +
                                      std::to_string(stake),
                                  sender),
                   services);
        break;
      default:
        if (random.next() % 8 == 0) {
          handleAllIn(fx.state, ChatLine::make("!allin", sender), services);
        } else {
          handleTop(fx.state, ChatLine::make("!top", sender), services);
        }
        break;
    }
    for (const std::string& post : fx.chat.posts()) expected += movedBy(post, stake);
  }
  thread.request_stop();
  thread.join();

  std::scoped_lock lock(fx.state.ledgerLock);
  const long paid = appended - static_cast<long>(fx.state.engagementList.size());
  expected += paid * fx.state.settings.pointsPerMinute;
  std::int64_t total = 0;
  for (const auto& [key, balance] : fx.state.points) {
    EXPECT_GE(balance, 0) << key;
    total += balance;
  }
  EXPECT_EQ(fx.state.points.size(), static_cast<std::size_t>(viewers));
  EXPECT_GT(paid, 0);
  EXPECT_EQ(total, expected);
  // Every change was followed by a save, so the file holds the ledger as it ended.
  EXPECT_EQ(fx.dir.read("points.txt"), pointsJson(fx.state));
}

}  // namespace
}  // namespace sk
