#include "loop/echo_guard.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace sk {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  EchoGuard::Clock::time_point now{};
  std::function<EchoGuard::Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TEST(EchoGuard, EachPostMatchesOneEchoWithinTheWindow) {
  FakeClock clock;
  EchoGuard guard(120s, clock.fn());
  guard.recordPost("@bob You won!");
  guard.recordPost("@bob You won!");
  EXPECT_FALSE(guard.takeEcho("@bob You won"));
  EXPECT_FALSE(guard.takeEcho("@Bob You won!"));
  clock.now += 60s;
  EXPECT_TRUE(guard.takeEcho("@bob You won!"));
  EXPECT_TRUE(guard.takeEcho("@bob You won!"));
  EXPECT_FALSE(guard.takeEcho("@bob You won!"));  // a viewer typing the same text afterwards
}

TEST(EchoGuard, PostsExpireAfterTheWindow) {
  FakeClock clock;
  EchoGuard guard(120s, clock.fn());
  guard.recordPost("old");
  clock.now += 100s;
  guard.recordPost("new");
  clock.now += 20s;
  EXPECT_TRUE(guard.takeEcho("old"));  // exactly at the window's end
  guard.recordPost("old");
  clock.now += 21s;
  EXPECT_TRUE(guard.takeEcho("old"));
  clock.now += 100s;
  EXPECT_FALSE(guard.takeEcho("new"));
  EXPECT_FALSE(guard.takeEcho("old"));
}

TEST(EchoGuard, RecordingSinkRecordsThenPosts) {
  test::RecordingChatSink chat;
  FakeClock clock;
  EchoGuard guard(120s, clock.fn());
  EchoRecordingSink sink(chat, guard);
  sink.sendMessage("hello");
  EXPECT_EQ(chat.posts(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(guard.takeEcho("hello"));
}

}  // namespace
}  // namespace sk
