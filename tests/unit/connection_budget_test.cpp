// The control room's connection budget: the limits fitted to the descriptors the bot can spare,
// the reserve that only signed-in requests reach, the idle reserved connection that makes room,
// and the pause after a failed accept.
#include "control/server/connection_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace sk {
namespace {

using namespace std::chrono_literals;

// A reserved connection: idle until told otherwise. Closing it only starts its end: its seat
// comes back later, when its session is gone, as a real one's does.
struct FakeConnection final : ReservedConnection {
  explicit FakeConnection(ConnectionBudget::Seat s) : seat(std::move(s)) {}
  bool idle() const override { return waiting; }
  void close() override { closed = true; }
  ConnectionBudget::Seat seat;
  bool waiting = true;
  bool closed = false;
};

TEST(ConnectionLimits, LeaveTheBotItsDescriptorsAndKeepAReserve) {
  const auto expect = [](ConnectionLimits limits, std::size_t general, std::size_t reserve) {
    EXPECT_EQ(limits.general, general);
    EXPECT_EQ(limits.reserve, reserve);
  };
  expect(connectionLimits(64, std::nullopt), 64, 8);
  expect(connectionLimits(64, 1024), 64, 8);
  // 100 descriptors leave 52 for connections: the reserve stays whole, the general share shrinks.
  expect(connectionLimits(64, 100), 44, 8);
  // 60 leave 12: half of them the reserve's.
  expect(connectionLimits(64, 60), 6, 6);
  // Fewer than the bot keeps for itself: one of each, never none.
  expect(connectionLimits(64, 20), 1, 1);
  expect(connectionLimits(0, std::nullopt), 1, 8);
}

TEST(ConnectionBudget, PastTheGeneralShareOnlyReservedSeatsThenNone) {
  ConnectionBudget budget(2);
  std::vector<ConnectionBudget::Seat> seats;
  for (int i = 0; i < 2; ++i) {
    auto seat = budget.admit(std::nullopt);
    ASSERT_TRUE(seat);
    EXPECT_FALSE(seat->reserved()) << i;
    seats.push_back(std::move(*seat));
  }
  for (int i = 0; i < 8; ++i) {
    auto seat = budget.admit(std::nullopt);
    ASSERT_TRUE(seat);
    EXPECT_TRUE(seat->reserved()) << i;
    seats.push_back(std::move(*seat));
  }
  EXPECT_EQ(budget.open(), 10u);
  EXPECT_FALSE(budget.admit(std::nullopt)) << "both full, and nothing in the reserve is idle";

  // A connection that ends gives its seat back, once: moved seats are not counted twice.
  seats.erase(seats.begin());
  EXPECT_EQ(budget.open(), 9u);
  auto again = budget.admit(std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->reserved()) << "the general share is still full";
  again.reset();
  seats.clear();
  EXPECT_EQ(budget.open(), 0u);
  auto general = budget.admit(std::nullopt);
  ASSERT_TRUE(general);
  EXPECT_FALSE(general->reserved());
}

TEST(ConnectionBudget, TheLimitsFollowTheDescriptorLimitAtEachAccept) {
  ConnectionBudget budget(64);
  std::vector<ConnectionBudget::Seat> seats;
  for (int i = 0; i < 3; ++i) seats.push_back(*budget.admit(std::nullopt));
  // The limit fell to 50 descriptors: 2 left for connections, one general, one reserved.
  EXPECT_FALSE(budget.admit(50)) << "three open already fill the fitted limits";
  EXPECT_EQ(budget.limits().total(), 2u);
  seats.pop_back();
  seats.pop_back();
  auto seat = budget.admit(50);
  ASSERT_TRUE(seat);
  EXPECT_TRUE(seat->reserved());
}

TEST(ConnectionBudget, TheOldestIdleReservedConnectionMakesRoomAndNoBusyOne) {
  ConnectionBudget budget(1);
  std::optional<ConnectionBudget::Seat> general = budget.admit(std::nullopt);
  std::vector<std::shared_ptr<FakeConnection>> reserved;
  for (int i = 0; i < 8; ++i) {
    auto seat = budget.admit(std::nullopt);
    ASSERT_TRUE(seat && seat->reserved());
    reserved.push_back(std::make_shared<FakeConnection>(std::move(*seat)));
    budget.holdInReserve(reserved.back());
  }
  reserved[0]->waiting = false;  // sent a head: being served
  reserved[1]->waiting = false;
  // reserved[2] is the oldest idle one.
  auto seat = budget.admit(std::nullopt);
  ASSERT_TRUE(seat);
  EXPECT_TRUE(seat->reserved());
  EXPECT_FALSE(reserved[0]->closed) << "a connection being served is never closed for room";
  EXPECT_TRUE(reserved[2]->closed);
  for (int i = 3; i < 8; ++i) EXPECT_FALSE(reserved[i]->closed) << i;
  auto newest = std::make_shared<FakeConnection>(std::move(*seat));
  budget.holdInReserve(newest);

  // None idle: refused, and nothing closed.
  for (int i = 3; i < 8; ++i) reserved[i]->waiting = false;
  newest->waiting = false;
  EXPECT_FALSE(budget.admit(std::nullopt));
  for (int i = 3; i < 8; ++i) EXPECT_FALSE(reserved[i]->closed) << i;
  EXPECT_FALSE(newest->closed);
}

TEST(ConnectionBudget, TheAcceptPauseDoublesToASecondAndStartsOverOnAnAccept) {
  ConnectionBudget budget(4);
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 6; ++i) pauses.push_back(budget.pauseAfterFailedAccept());
  EXPECT_EQ(pauses,
            (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms}));
  budget.admit(std::nullopt);
  EXPECT_EQ(budget.pauseAfterFailedAccept(), 100ms);
}

}  // namespace
}  // namespace sk
