// What the control room learns, from typed signals only: a console line's kind (never its
// text), the activity worker's pay-out, and what a row declares it may change (never its name,
// never the chat line's text).
#include "control/room_observer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "app/dispatch_table.h"
#include "support/fakes.h"

namespace sk {
namespace {

struct ObserverFixture {
  ObserverFixture() { fx.console.setTap(&observer); }
  ~ObserverFixture() { fx.console.setTap(nullptr); }
  test::Fixture fx;
  LiveState live;
  SnapshotSchedule snapshots{fx.state, live};
  RoomObserver observer{fx.state.settings, live, snapshots, nullptr};
};

DispatchRow rowNamed(std::string name, Changes changes) {
  return {std::move(name), Gate::None, nullptr, nullptr, changes};
}

const DispatchRow& tableRow(const DispatchTable& table, const std::string& name) {
  for (const DispatchRow& row : table)
    if (row.name == name) return row;
  throw std::runtime_error("no row " + name);
}

TEST(RoomObserver, MapsTypedSignalsToTheLiveState) {
  static const DispatchTable table = buildDispatchTable();
  static const LoopParts parts = buildLoopParts();
  struct Case {
    const char* name;
    std::function<void(ObserverFixture&)> signal;
    std::optional<std::string> failure;  // the status's last failure afterwards
    bool leaderboard;                    // the leaderboard is marked to be sent again
    bool snapshotsDue;                   // commands and events are to be remade
  };
  const Case cases[] = {
      {"a failure line",
       [](auto& f) { f.fx.console.failure("Could not save points\npoints.txt: full"); },
       "Could not save points\npoints.txt: full", false, false},
      {"a failure with its reason",
       [](auto& f) { f.fx.console.failureNow("Feed down; next try in 0.5 s", "Feed down"); },
       "Feed down", false, false},
      {"a plain line that reads like a failure",
       [](auto& f) { f.fx.console.line("Could not find existing points"); }, std::nullopt, false,
       false},
      {"a plain line that reads like a refusal",
       [](auto& f) { f.fx.console.lineNow("Chat post refused by the service: 500 x"); },
       std::nullopt, false, false},
      {"the pay-out's console line alone",
       [](auto& f) { f.fx.console.framed("Distributed points"); }, std::nullopt, false, false},
      {"a pay-out", [](auto& f) { f.observer.paidOut(); }, std::nullopt, true, false},
      {"a row declaring balances",
       [](auto& f) { f.observer.commandRan(rowNamed("!x", Changes::balances)); }, std::nullopt,
       true, false},
      {"a row declaring events",
       [](auto& f) { f.observer.commandRan(rowNamed("!x", Changes::events)); }, std::nullopt, false,
       true},
      {"a row declaring nothing, whatever its name",
       [](auto& f) { f.observer.commandRan(rowNamed("!lottery", Changes::nothing)); }, std::nullopt,
       false, false},
      {"the table's !lottery row",
       [](auto& f) { f.observer.commandRan(tableRow(table, "!lottery")); }, std::nullopt, true,
       true},
      {"the table's !cmd row", [](auto& f) { f.observer.commandRan(tableRow(table, "!cmd")); },
       std::nullopt, false, true},
      {"the table's !pepes row", [](auto& f) { f.observer.commandRan(tableRow(table, "!pepes")); },
       std::nullopt, false, false},
      {"the timed-message stage", [](auto& f) { f.observer.commandRan(parts.timedStage); },
       std::nullopt, false, true},
      {"a chat line holding a command, but no row ran",
       [](auto& f) { f.observer.chatLine(test::textEvent("Op", "!timedmsg 5 hi"), false); },
       std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObserverFixture f;
    f.live.takeDirty();
    c.signal(f);
    EXPECT_EQ(f.live.status().lastFailure, c.failure);
    EXPECT_EQ((f.live.takeDirty() & LiveState::kLeaderboard) != 0, c.leaderboard);
    EXPECT_EQ(f.snapshots.due(), c.snapshotsDue);
  }
}

TEST(RoomObserver, ChatLinesAndGiftsAreShownAsTheirKinds) {
  ObserverFixture f;
  f.fx.state.settings.enablePoints = true;
  f.observer.chatLine(test::textEvent("Ann", "hello"), false);
  f.observer.chatLine(test::textEvent("Bot", "answer"), true);
  f.observer.gift(test::giftEvent("Ben", "LEMON"));
  const auto items = f.live.chatBetween(0, f.live.lastChatId());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, ChatKind::chat);
  EXPECT_EQ(items[1].kind, ChatKind::bot);
  EXPECT_EQ(items[2].kind, ChatKind::gift);
  EXPECT_EQ(items[2].gift, "LEMON");
  EXPECT_TRUE(items[2].points);
  EXPECT_NE(f.live.takeDirty() & LiveState::kLeaderboard, 0u) << "gift points change balances";
}

// A state file that did not load at start-up is told before the control room is attached; it
// stands in the status however many lines the chat and the failures bring after it.
TEST(RoomObserver, AnUnreadableFileStandsAsAWarning) {
  ObserverFixture f;
  f.fx.console.setTap(nullptr);
  f.fx.dir.write("points.txt", "{\"amy\": 5,}");
  f.fx.files.loadPoints(f.fx.state);
  f.fx.console.setTap(&f.observer);
  for (std::size_t i = 0; i < LiveState::kChatLines + 10; ++i) {
    f.observer.chatLine(test::textEvent("Ann", "hello"), false);
    f.fx.console.failure("Could not save points");
  }
  const std::vector<std::string> warnings = f.live.status().warnings;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "points.txt could not be read: line 1, column 11: syntax error while parsing object "
            "key - unexpected '}'; expected string literal; this stream runs on a new ledger "
            "holding only quenwick's 100 until the file is mended and the bot restarted");
  EXPECT_EQ(f.live.status().lastFailure, "Could not save points");
}

}  // namespace
}  // namespace sk
