// The wake signal that ends the main thread's waits: a burst of raises is one wake, a drain leaves
// nothing readable, and a raise from another thread ends a wait at once.
#include "net/wake_signal.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#endif

#include <chrono>
#include <thread>

namespace sk {
namespace {

using namespace std::chrono_literals;

int bytesWaiting(WakeSignal& wake) {
#ifdef _WIN32
  u_long bytes = 0;
  if (::ioctlsocket(wake.socket(), FIONREAD, &bytes) != 0) return -1;
  return static_cast<int>(bytes);
#else
  int bytes = -1;
  ::ioctl(wake.socket(), FIONREAD, &bytes);
  return bytes;
#endif
}

TEST(WakeSignal, RaisesBeforeAWakeAreOneByteAndADrainLeavesNothingReadable) {
  WakeSignal wake;
  EXPECT_FALSE(wake.waitFor(0ms));
  wake.raise();
  wake.raise();
  ASSERT_TRUE(wake.waitFor(1000ms));
  EXPECT_EQ(bytesWaiting(wake), 1);
  wake.drain();
  EXPECT_FALSE(wake.waitFor(0ms));
  // A drain lowers the signal: the next raise wakes again.
  wake.raise();
  EXPECT_TRUE(wake.waitFor(1000ms));
  wake.drain();
  wake.drain();
  EXPECT_FALSE(wake.waitFor(0ms));
}

TEST(WakeSignal, ARaiseFromAnotherThreadEndsAWaitAtOnce) {
  WakeSignal wake;
  const auto start = std::chrono::steady_clock::now();
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    wake.raise();
  });
  EXPECT_TRUE(wake.waitFor(5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  raiser.join();
  wake.drain();
  EXPECT_FALSE(wake.waitFor(0ms));
}

TEST(WakeSignal, AWaitWithoutARaiseEndsAtItsTimeLimit) {
  WakeSignal wake;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wake.waitFor(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
}

}  // namespace
}  // namespace sk
