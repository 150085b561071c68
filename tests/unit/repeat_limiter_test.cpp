// The once-a-minute limit shared by the chat-post refusals and the speech failures.
#include "util/repeat_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace sk {
namespace {

using namespace std::chrono_literals;

// Many different reports make the limiter forget the old ones; it must never forget one whose
// quiet time is still running, or a recurring failure would flood the console again.
TEST(RepeatLimiter, ForgettingOldReportsKeepsTheQuietOnes) {
  std::chrono::steady_clock::time_point now{};
  RepeatLimiter limiter(1min, [&] { return now; });
  EXPECT_TRUE(limiter.allow("device gone"));
  now += 30s;
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(limiter.allow("refusal " + std::to_string(i)));
  now += 29s;
  EXPECT_FALSE(limiter.allow("device gone"));
  EXPECT_FALSE(limiter.allow("refusal 7"));
  now += 1s;
  EXPECT_TRUE(limiter.allow("device gone"));
  EXPECT_FALSE(limiter.allow("refusal 7"));
  now += 30s;
  EXPECT_TRUE(limiter.allow("refusal 7"));
}

}  // namespace
}  // namespace sk
