// What the control room learns, from typed signals only: a console line's kind (never its
// text), the activity worker's pay-out, what a row declares it may change (never its name,
// never the chat line's text), and the channel's events: each kind's line in the room's chat,
// deletions found by the service's message ids in the ring, a ban's lines, the chat mode.
#include "control/room/room_observer.h"
#include "core/points_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch_table.h"
#include "support/fakes.h"

namespace sk {
namespace {

// Attaches the observer as the console's tap for the fixture's life. The order of the members
// matters: snapshots is built from fx and live, and the observer from all three, so each must be
// declared after what it refers to. The destructor takes the tap off before any member is
// destroyed, so the console is not left pointing at an observer that is gone.
struct ObserverFixture {
  ObserverFixture() { fx.console.setTap(&observer); }
  ~ObserverFixture() { fx.console.setTap(nullptr); }
  test::Fixture fx;
  LiveState live;
  SnapshotSchedule snapshots{fx.state, live};
  RoomObserver observer{fx.state.settings, live, snapshots, nullptr};
};

// Carries nothing but a name and a declaration: both pointers are null, so a test that passes this
// row can only be about what the observer reads from it, not about running it.
DispatchRow rowNamed(std::string name, Changes changes) {
  return {std::move(name), Gate::None, nullptr, nullptr, changes};
}

// Gives back a reference into the table, so the table must outlive its use. A name that is not
// there throws, which makes a renamed row fail the test instead of passing over it.
const DispatchRow& tableRow(const DispatchTable& table, const std::string& name) {
  for (const DispatchRow& row : table)
    if (row.name == name) return row;
  throw std::runtime_error("no row " + name);
}

// Each case sends one signal to a fresh fixture and checks three results together, so a signal
// that marks too much fails just as one that marks too little. The cases come in contrasting
// pairs: the same words as a failure and as a plain line, or a row called "!lottery" that declares
// nothing beside the table's own row of that name.
TEST(RoomObserver, MapsTypedSignalsToTheLiveState) {
  // Static, so that the lambdas below can use the table and the loop parts with an empty capture
  // list.
  static const DispatchTable table = buildDispatchTable();
  static const LoopParts parts = buildLoopParts();
  struct Case {
    const char* name;
    std::function<void(ObserverFixture&)> signal;
    std::optional<std::string> failure;  // the status's last failure afterwards
    bool leaderboard;                    // the leaderboard is marked to be sent again
    bool snapshotsDue;                   // commands and events are to be remade
  };
  // In the failure cases, failure() keeps its whole text, the second line included, while
  // failureNow() prints its first argument and leaves only the second, the bare reason, in the
  // status.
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
      {"the table's !timer row", [](auto& f) { f.observer.commandRan(tableRow(table, "!timer")); },
       std::nullopt, false, true},
      {"the table's custom command row (its count and its cost)",
       [](auto& f) { f.observer.commandRan(tableRow(table, "custom command")); }, std::nullopt,
       true, true},
      {"the loop's delivery reports (a paid answer taken later)",
       [](auto& f) { f.observer.commandRan(parts.deliveryReports); }, std::nullopt, true, true},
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
    // Takes away whatever marks the set-up left, so that the check after the signal sees the
    // signal's marks alone.
    f.live.takeDirty();
    c.signal(f);
    // An empty optional is compared too: a plain line must leave the status with no failure at
    // all, however much it reads like one.
    EXPECT_EQ(f.live.status().lastFailure, c.failure);
    EXPECT_EQ((f.live.takeDirty() & LiveState::kLeaderboard) != 0, c.leaderboard);
    EXPECT_EQ(f.snapshots.due(), c.snapshotsDue);
  }
}

// The three calls must give three lines in the order they were made; the flag passed to chatLine
// is what separates the bot's own line from a viewer's.
TEST(RoomObserver, ChatLinesAndGiftsAreShownAsTheirKinds) {
  ObserverFixture f;
  // Set after the observer was built from these same settings and before the gift arrives, since
  // the test goes on to expect a gift that counts for points.
  f.fx.state.settings.enablePoints = true;
  f.observer.chatLine(test::textEvent("Ann", "hello"), false);
  f.observer.chatLine(test::textEvent("Bot", "answer"), true);
  f.observer.gift(test::giftEvent("Ben", "LEMON"));
  const auto items = f.live.chatBetween(0, f.live.lastChatId());
  // An ASSERT, because the lines below index into the list and would read past its end if one were
  // missing.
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
  // The tap is taken off while the file is loaded and put back afterwards, which replays the
  // start-up order: the complaint is made while nobody listens and must still reach the status
  // once the observer is attached.
  ObserverFixture f;
  f.fx.console.setTap(nullptr);
  f.fx.dir.write("points.txt", "{\"amy\": 5,}");
  f.fx.files.load(kPointsFile, f.fx.state);
  f.fx.console.setTap(&f.observer);
  // Ten lines more than the ring holds, with a failure beside each one: a warning kept as a chat
  // line would have been pushed out, and one kept as the last failure would have been overwritten.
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

// A viewer's line with its service id and account name, as the feed gives them.
ChatEvent lineFrom(std::string display, std::string username, std::string id, std::string text) {
  ChatEvent e = test::textEvent(std::move(display), std::move(text));
  e.username = std::move(username);
  e.id = std::move(id);
  return e;
}

// The display name goes into sender and the account name into username, two fields the ban test
// needs apart. Whatever is left out stays empty, which stands for a detail the service did not
// give.
ChatEvent channelEvent(ChannelEvent channel, std::string display = "", std::string username = "",
                       std::string id = "") {
  ChatEvent e;
  e.channel = std::move(channel);
  e.sender = std::move(display);
  e.username = std::move(username);
  e.id = std::move(id);
  return e;
}

// Sets the kind alone; months, viewers, added and the rest keep their defaults, and some cases
// below rely on that.
ChannelEvent kindOf(ChannelEventKind kind) {
  ChannelEvent c;
  c.kind = kind;
  return c;
}

// Line ids count from 1, so a range starting at 0 takes in the oldest line held. Lines marked
// deleted are still in the list; a test has to look at their flag.
std::vector<ChatItem> allLines(const LiveState& live) {
  return live.chatBetween(0, live.lastChatId());
}

// One event into an empty room must give exactly one line. The count carries the months or the
// viewers, and the text follows it: 3 gives "for 3 months", 1 gives "for 1 month", and a
// subscription without months gives plain "subscribed" with count 0. Bans, moderator changes and
// chat modes are lines but not alerts.
TEST(RoomObserver, EachChannelEventIsALineOfItsOwnKind) {
  // Starts from kindOf and lets the setter change a single field, so each case shows just the
  // detail its text depends on.
  const auto with = [](ChannelEventKind kind, auto set) {
    ChannelEvent c = kindOf(kind);
    set(c);
    return c;
  };
  // For the cases about an event whose details were not given: months stays 0, and a moderator
  // event with added unset reads as the role being taken away.
  const auto none = [](ChannelEvent&) {};
  struct Case {
    ChannelEvent channel;
    ChatKind kind;
    const char* name;
    const char* text;
    std::int64_t count;
    bool alert;
  };
  const Case cases[] = {
      {kindOf(ChannelEventKind::follow), ChatKind::follow, "Ann", "followed", 0, true},
      {with(ChannelEventKind::subscription, [](auto& c) { c.months = 3; }), ChatKind::subscription,
       "Ann", "subscribed for 3 months", 3, true},
      {with(ChannelEventKind::subscription, [](auto& c) { c.months = 1; }), ChatKind::subscription,
       "Ann", "subscribed for 1 month", 1, true},
      {with(ChannelEventKind::subscription, none), ChatKind::subscription, "Ann", "subscribed", 0,
       true},
      {with(ChannelEventKind::host, [](auto& c) { c.viewers = 25; }), ChatKind::host, "Ann",
       "is hosting with 25 viewers", 25, true},
      {with(ChannelEventKind::host, [](auto& c) { c.viewers = 1; }), ChatKind::host, "Ann",
       "is hosting with 1 viewer", 1, true},
      {kindOf(ChannelEventKind::ban), ChatKind::ban, "Ann", "was banned", 0, false},
      {with(ChannelEventKind::moderator, [](auto& c) { c.added = true; }), ChatKind::moderator,
       "Ann", "is now a moderator", 0, false},
      {with(ChannelEventKind::moderator, none), ChatKind::moderator, "Ann",
       "is no longer a moderator", 0, false},
      {with(ChannelEventKind::chatMode, [](auto& c) { c.mode = "FOLLOWONLY"; }), ChatKind::chatMode,
       "", "Chat mode: FOLLOWONLY", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ObserverFixture f;
    f.live.takeDirty();
    f.observer.channelEvent(channelEvent(c.channel, c.name, "ann", "ev-1"));
    const auto lines = allLines(f.live);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, c.kind);
    EXPECT_EQ(lines[0].name, c.name);
    EXPECT_EQ(lines[0].text, c.text);
    EXPECT_EQ(lines[0].count, c.count);
    EXPECT_EQ(lines[0].isAlert(), c.alert);
    EXPECT_FALSE(lines[0].isPublic()) << "events stay off the chat overlay";
    EXPECT_FALSE(lines[0].deleted);
    EXPECT_NE(f.live.takeDirty() & LiveState::kChat, 0u);
  }
}

// Before the service has said anything the mode is unknown, an empty optional, and not some
// default mode.
TEST(RoomObserver, TheChatModeStandsInTheStatusOnceTheServiceChangesIt) {
  ObserverFixture f;
  EXPECT_EQ(f.live.status().chatMode, std::nullopt);
  ChannelEvent mode = kindOf(ChannelEventKind::chatMode);
  mode.mode = "SUBONLY";
  // Clears earlier marks, so the status mark checked below can only come from the mode event.
  f.live.takeDirty();
  f.observer.channelEvent(channelEvent(mode));
  EXPECT_EQ(f.live.status().chatMode, "SUBONLY");
  EXPECT_NE(f.live.takeDirty() & LiveState::kStatus, 0u);
  // The connection coming and going leaves it as the service last said.
  f.observer.feedLost("gone");
  f.observer.feedOpen();
  EXPECT_EQ(f.live.status().chatMode, "SUBONLY");
}

// A deletion names lines by the service's ids, while the ring and its reports use the room's own
// numbering. The cases cover ids that match nothing, match twice, or belong to lines already
// pushed out; none of these may mark another line or fail.
TEST(RoomObserver, ADeletionMarksTheLinesItsIdsNameWhileTheRingHoldsThem) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::size_t linesAfter;                 // lines added after the three, before the deletion
    std::vector<std::string> deletedTexts;  // in id order
  };
  const Case cases[] = {
      {"one known id", {"m-2"}, 0, {"two"}},
      {"several ids, in any order, one unknown", {"m-3", "nope", "m-1"}, 0, {"one", "three"}},
      {"an id never seen", {"m-9"}, 0, {}},
      {"an empty id names no line without one", {""}, 1, {}},
      {"the same id twice", {"m-2", "m-2"}, 0, {"two"}},
      {"ids of lines the ring has dropped", {"m-1", "m-2"}, LiveState::kChatLines - 2, {"two"}},
      {"every id of lines dropped", {"m-1", "m-2", "m-3"}, LiveState::kChatLines + 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObserverFixture f;
    f.observer.chatLine(lineFrom("Ann", "ann", "m-1", "one"), false);
    f.observer.chatLine(lineFrom("Ben", "ben", "m-2", "two"), false);
    f.observer.chatLine(lineFrom("Bot", "bot", "m-3", "three"), true);
    // These fillers have no service id, which is what the empty-id case needs: "" must not match
    // them. They also push out the oldest lines. With kChatLines - 2 of them the ring has been
    // given kChatLines + 1 lines, so only "one" is gone and "two" can still be marked; with
    // kChatLines + 5 all three are gone.
    for (std::size_t i = 0; i < c.linesAfter; ++i)
      f.observer.chatLine(test::textEvent("Cy", "filler"), false);
    // Must come after the chat lines and before the deletion, so that the marks and the two
    // positions noted here describe the deletion alone.
    f.live.takeDirty();
    const std::uint64_t before = f.live.lastDeletion();
    const std::uint64_t lines = f.live.lastChatId();

    ChannelEvent deletion = kindOf(ChannelEventKind::deletion);
    deletion.deletedIds = c.ids;
    f.observer.channelEvent(channelEvent(deletion));

    std::vector<std::string> deleted;
    // Walks the lines in id order, so the expected texts are in the order they were written and
    // not in the order the deletion named them: "m-3", "nope", "m-1" gives "one", "three".
    for (const ChatItem& line : allLines(f.live))
      if (line.deleted) deleted.push_back(line.text);
    EXPECT_EQ(deleted, c.deletedTexts);
    // Counts reports, not ids: "m-2" given twice is one deleted line and so one report. When
    // nothing matched, there is no report and the mark below stays off.
    EXPECT_EQ(f.live.deletedBetween(before, f.live.lastDeletion()).size(), c.deletedTexts.size());
    EXPECT_EQ((f.live.takeDirty() & LiveState::kDeletions) != 0, !c.deletedTexts.empty());
    EXPECT_EQ(f.live.lastChatId(), lines) << "a deletion adds no line";
  }
}

// Deletions have their own running position, apart from the line ids, so a reader who remembers
// where it stopped can ask for just what was deleted since.
TEST(RoomObserver, ADeletionIsReportedOnceInItsOwnTurn) {
  ObserverFixture f;
  f.observer.chatLine(lineFrom("Ann", "ann", "m-1", "one"), false);
  f.observer.chatLine(lineFrom("Ann", "ann", "m-2", "two"), false);
  ChannelEvent first = kindOf(ChannelEventKind::deletion);
  first.deletedIds = {"m-2"};
  f.observer.channelEvent(channelEvent(first));
  // Where a reader stands after the first deletion; the two checks at the end split the reports at
  // this point.
  const std::uint64_t turn = f.live.lastDeletion();
  ChannelEvent second = kindOf(ChannelEventKind::deletion);
  // Names "m-2" again, although it is already deleted; only "m-1" is news.
  second.deletedIds = {"m-1", "m-2"};
  f.observer.channelEvent(channelEvent(second));
  // The start of the range is left out and its end is included, so the two ranges meet at turn
  // without sharing a report. The values are line ids: "m-2" was the second line and is reported
  // first.
  EXPECT_EQ(f.live.deletedBetween(0, turn), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(f.live.deletedBetween(turn, f.live.lastDeletion()), (std::vector<std::uint64_t>{1}));
}

// The account name decides when both the ban and the line have one; the display name is used only
// where one of them lacks it. That is why a ban of "Annie" (ann) leaves the line "unnamed" alone:
// without an account name it can only be compared as "Ann".
TEST(RoomObserver, ABannedViewersChatLinesAreDeleted) {
  struct Case {
    const char* name;
    const char* banDisplay;
    const char* banUsername;
    std::vector<std::string> deletedTexts;
  };
  // Lines: Ann (ann), a gift of Ann's (not a chat line: it stays), Ann's namesake (ann2), Ben,
  // Ann (ann) again, and a line of Ann's whose account name the feed did not say.
  const Case cases[] = {
      {"by account name: the namesake stays; a line without one goes by its display name",
       "Ann",
       "ann",
       {"a1", "a2", "unnamed"}},
      {"by account name though the display name changed", "Annie", "ann", {"a1", "a2"}},
      {"by display name when the ban has no account name",
       "Ann",
       "",
       {"a1", "namesake", "a2", "unnamed"}},
      {"someone who never wrote", "Zed", "zed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObserverFixture f;
    f.observer.chatLine(lineFrom("Ann", "ann", "m-1", "a1"), false);
    ChatEvent gift = test::giftEvent("Ann", "LEMON");
    // Gives the gift the banned account's name, so it stays because of its kind and not because it
    // failed to match. Were it marked, its text would be an extra entry in the list.
    gift.username = "ann";
    f.observer.gift(gift);
    f.observer.chatLine(lineFrom("Ann", "ann2", "m-2", "namesake"), false);
    f.observer.chatLine(lineFrom("Ben", "ben", "m-3", "b1"), false);
    f.observer.chatLine(lineFrom("Ann", "ann", "m-4", "a2"), false);
    f.observer.chatLine(lineFrom("Ann", "", "m-5", "unnamed"), false);

    f.observer.channelEvent(
        channelEvent(kindOf(ChannelEventKind::ban), c.banDisplay, c.banUsername, "ban-1"));

    // Collected from the whole ring, so a line wrongly marked shows up here as surely as one that
    // was missed.
    std::vector<std::string> deleted;
    for (const ChatItem& line : allLines(f.live))
      if (line.deleted) deleted.push_back(line.text);
    EXPECT_EQ(deleted, c.deletedTexts);
    EXPECT_EQ(allLines(f.live).back().kind, ChatKind::ban) << "the ban itself is a line, shown";
    EXPECT_FALSE(allLines(f.live).back().deleted);
  }
}

// A repeat is known by its service id for as long as the first one is in the ring. The repeat
// still gets a line; it only loses its alert.
TEST(RoomObserver, AnEventTheServiceSendsAgainIsAlertedOnceWhileTheRingHoldsIt) {
  ObserverFixture f;
  const ChatEvent follow = channelEvent(kindOf(ChannelEventKind::follow), "Ann", "ann", "f-1");
  ChatEvent gift = test::giftEvent("Ann", "LEMON");
  // The event made by giftEvent is given an id here, because without one the second sending would
  // count as a new gift.
  gift.id = "g-1";
  f.observer.channelEvent(follow);
  f.observer.gift(gift);
  f.observer.channelEvent(follow);
  f.observer.gift(gift);
  f.observer.channelEvent(channelEvent(kindOf(ChannelEventKind::follow), "Ben", "ben", ""));
  f.observer.channelEvent(channelEvent(kindOf(ChannelEventKind::follow), "Ben", "ben", ""));
  std::vector<bool> alerted;
  for (const ChatItem& line : allLines(f.live)) alerted.push_back(line.isAlert());
  // In order: follow, gift, the same two again, then Ben's two follows without an id. Those both
  // alert, since an empty id must not match another empty id.
  EXPECT_EQ(alerted, (std::vector<bool>{true, true, false, false, true, true}))
      << "the dashboard shows each; an event without an id cannot be told apart";

  // As many fillers as the ring has places push out every earlier line, the first follow and its
  // repeat included, so the id "f-1" is unknown again.
  for (std::size_t i = 0; i < LiveState::kChatLines; ++i)
    f.observer.chatLine(test::textEvent("Cy", "filler"), false);
  f.observer.channelEvent(follow);
  EXPECT_TRUE(allLines(f.live).back().isAlert()) << "the ring no longer knows the first";
}

}  // namespace
}  // namespace sk
