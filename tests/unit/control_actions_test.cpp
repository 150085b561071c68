// The pages' changes run on the loop's thread through the operator's own handlers: the same
// answers, saves and failures as the chat commands, as the streamer, and only for the control
// room (no viewer can take its key). Bodies that do not say what the path needs are refused.
#include "control/control_actions.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_table.h"
#include "control/loop_watch.h"
#include "points/giveaway.h"
#include "points/transfers.h"
#include "support/fakes.h"
#include "util/text.h"

namespace sk {
namespace {

using json = nlohmann::json;
using Posts = std::vector<std::string>;

class ControlActionsTest : public ::testing::Test {
 protected:
  ControlActionsTest() {
    fx.state.settings.enablePoints = true;
    fx.state.settings.pointsSystemName = "Points";
    fx.state.settings.streamerDLiveDisplayName = "Streamer";
    fx.state.settings.opList = {"op"};
    watch.start();
  }

  // Queues the action as the server does and lets the loop run it.
  ActionResult run(const std::string& path, const std::string& body) {
    auto parsed = parseAction(path, json::parse(body));
    EXPECT_TRUE(parsed && parsed->run) << body << (parsed ? parsed->error : "");
    if (!parsed || !parsed->run) return {};
    return runQueued(std::move(parsed->run));
  }
  ActionResult runQueued(ActionFn fn) {
    ActionResult result;
    QueuedAction action;
    action.run = std::move(fn);
    action.reply = [&](ActionResult r) { result = std::move(r); };
    action.abandoned = std::make_shared<std::atomic<bool>>(false);
    queue.push(std::move(action));
    watch.betweenFrames();
    return result;
  }

  void handleBuyFor(const std::string& viewer) {
    handleBuy(fx.state, ChatLine::make("!buy", viewer), fx.services);
  }

  test::Fixture fx;
  LiveState live;
  ActionQueue queue;
  LoopWatch watch{fx.state, fx.services, buildLoopParts(), live, queue};
};

TEST_F(ControlActionsTest, PointsAreGivenAndTakenAsTheGiftCommandDoesAndSaved) {
  fx.state.points.set("bob", 10);
  ActionResult given = run("/api/points", R"({"name": "Bob", "amount": 25})");
  EXPECT_TRUE(given.ok);
  EXPECT_EQ(given.text, "@bob was given 25 Points! @bob now has 35 Points!");
  EXPECT_EQ(fx.chat.posts(), Posts{given.text});
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"bob": 35})");

  // Taking never makes a balance negative: at most what the viewer has, and the answer says
  // how much.
  ActionResult taken = run("/api/points", R"({"name": "Bob", "amount": -50})");
  EXPECT_TRUE(taken.ok);
  EXPECT_EQ(taken.text,
            "Took 35 Points from bob\n@bob was given -35 Points! @bob now has 0 Points!");
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"bob": 0})");
  ActionResult nothing = run("/api/points", R"({"name": "carol", "amount": -4})");
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.text, "carol has no Points to take");
  EXPECT_EQ(fx.state.points.find("carol"), nullptr);
  fx.state.points.set("dave", 10);
  EXPECT_EQ(run("/api/points", R"({"name": "dave", "amount": -9223372036854775808})").text,
            "Took 10 Points from dave\n@dave was given -10 Points! @dave now has 0 Points!");
  const auto lines = fx.console.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Dashboard: gift of 25 Points to bob"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Dashboard: gift of -35 Points to bob"), 1);
  // The chat command itself is unchanged: an operator's negative gift goes below zero.
  handleGift(fx.state, ChatLine::make("!gift erin -3", "op"), fx.services);
  EXPECT_EQ(*fx.state.points.find("erin"), -3);

  fx.state.settings.enablePoints = false;
  EXPECT_FALSE(run("/api/points", R"({"name": "bob", "amount": 1})").ok);
}

TEST_F(ControlActionsTest, AFailedPostIsTheActionsErrorAndTheChangeStaysUnsaved) {
  fx.state.points.set("bob", 10);
  fx.dir.write("points.txt", R"({"bob": 10})");
  fx.chat.failAll = true;
  ActionResult result = run("/api/points", R"({"name": "bob", "amount": 5})");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.text.empty());
  EXPECT_EQ(*fx.state.points.find("bob"), 15);
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"bob": 10})");
  EXPECT_EQ(live.status().lastFailure, result.text);
}

TEST_F(ControlActionsTest, CommandsAreEditedWithTheCmdRulesAndFile) {
  ActionResult added =
      run("/api/commands", R"({"op": "add", "name": "!Hi", "text": "Hello  there"})");
  EXPECT_TRUE(added.ok);
  EXPECT_EQ(added.text, "@Streamer Added command!hi");
  EXPECT_EQ(fx.dir.read("commands.txt"), R"({"!hi": "Hello  there"})");

  EXPECT_TRUE(run("/api/commands", R"({"op": "edit", "name": "!hi", "text": "Hey"})").ok);
  EXPECT_EQ(fx.dir.read("commands.txt"), R"({"!hi": "Hey"})");
  ActionResult missing = run("/api/commands", R"({"op": "edit", "name": "nope", "text": "x"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(fx.dir.read("commands.txt"), R"({"!hi": "Hey"})");

  ActionResult deleted = run("/api/commands", R"({"op": "delete", "name": "hi"})");
  EXPECT_EQ(deleted.text, "@Streamer Deleted command !hi");
  EXPECT_EQ(fx.dir.read("commands.txt"), "{}");
  // The snapshot the pages read follows.
  EXPECT_EQ(live.commandsJson(), R"({"commands": [], "timedMessage": null})");
}

TEST_F(ControlActionsTest, TimedMessageIsSetWithItsRulesAndCanBeCleared) {
  ActionResult bad = run("/api/timedmsg", R"({"minutes": 0, "text": "Hello"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "!timedMessage [EVERY _ MINUTE/S] [TIMED MESSAGE HERE]");
  EXPECT_TRUE(fx.chat.posts().empty()) << "the usage is not posted in front of the audience";

  ActionResult set = run("/api/timedmsg", R"({"minutes": 5, "text": "Follow  me"})");
  EXPECT_EQ(set.text, "@Streamer Timed message set!");
  ASSERT_TRUE(fx.state.timedMessage);
  EXPECT_EQ(fx.state.timedMessage->text, "Follow  me");
  EXPECT_EQ(fx.state.timedMessage->minutes, 5);
  EXPECT_EQ(json::parse(live.commandsJson())["timedMessage"]["text"], "Follow  me");

  EXPECT_TRUE(run("/api/timedmsg", R"({"clear": true})").ok);
  EXPECT_FALSE(fx.state.timedMessage);
  EXPECT_TRUE(json::parse(live.commandsJson())["timedMessage"].is_null());
}

TEST_F(ControlActionsTest, EventButtonsPostWhatTheChatCommandsPost) {
  fx.state.points.set("alice", 50);
  fx.state.points.set("bob", 50);
  EXPECT_EQ(run("/api/event", R"({"event": "giveaway", "op": "start", "arg": "5"})").text,
            "Giveaway now started! Tickets are 5 each. (!buy)");
  handleBuyFor("alice");
  handleBuyFor("bob");
  fx.random.picks = {1};
  EXPECT_EQ(run("/api/event", R"({"event": "giveaway", "op": "draw"})").text,
            "Congrates to @bob for winning the giveaway!");
  EXPECT_EQ(fx.dir.read("giveaway.txt"),
            R"({"giveaway": 0, "ticketPrice": 0, "giveawayEntered": []})");

  EXPECT_EQ(run("/api/event", R"({"event": "lottery", "op": "start", "arg": "100"})").text,
            "Lottery now started for 100! - Use (!lottery join) to enter the lottery!");
  EXPECT_EQ(json::parse(live.eventsJson())["lottery"]["running"], true);
  EXPECT_EQ(run("/api/event", R"({"event": "lottery", "op": "cancel"})").text,
            "The Lottery has been cancelled!");
  EXPECT_EQ(json::parse(live.eventsJson())["lottery"]["running"], false);

  // The token events need token rewards.
  EXPECT_FALSE(run("/api/event", R"({"event": "airdrop", "op": "cancel"})").ok);
  EXPECT_TRUE(json::parse(live.eventsJson())["airdrop"].is_null());
}

TEST_F(ControlActionsTest, BodiesThatDoNotSayWhatThePathNeedsAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"/api/points", R"({"amount": 5})"},
      {"/api/points", R"({"name": "two words", "amount": 5})"},
      {"/api/points", R"({"name": "", "amount": 5})"},
      {"/api/points", R"({"name": "bob", "amount": 0})"},
      {"/api/points", R"({"name": "bob", "amount": "5"})"},
      {"/api/points", R"({"name": "bob", "amount": 18446744073709551615})"},
      {"/api/commands", R"({"op": "rename", "name": "!a", "text": "x"})"},
      {"/api/commands", R"({"op": "add", "name": "!a"})"},
      {"/api/commands", R"({"op": "add", "name": "!a", "text": "   "})"},
      {"/api/commands", R"({"op": "add", "name": "!a", "text": "two\nlines"})"},
      {"/api/points", R"({"name": "bob\u0000x", "amount": 5})"},
      {"/api/commands", R"({"op": "add", "name": "!a\u0001", "text": "x"})"},
      {"/api/commands", R"({"op": "add", "name": "!a", "text": "a\u0000b"})"},
      {"/api/commands", R"({"op": "add", "name": "!a", "text": "tab\there"})"},
      {"/api/timedmsg", R"({"minutes": 5, "text": "bell\u0007"})"},
      {"/api/event", R"({"event": "lottery", "op": "start", "arg": "5\u007f"})"},
      {"/api/timedmsg", R"({"clear": false})"},
      {"/api/timedmsg", R"({"minutes": 5})"},
      {"/api/event", R"({"event": "raffle", "op": "start", "arg": "5"})"},
      {"/api/event", R"({"event": "lottery", "op": "join"})"},
      {"/api/event", R"({"event": "lottery", "op": "start"})"},
      {"/api/event", R"({"event": "lottery", "op": "start", "arg": "50 now"})"},
  };
  for (const auto& [path, body] : cases) {
    auto parsed = parseAction(path, json::parse(body));
    ASSERT_TRUE(parsed) << path;
    EXPECT_FALSE(parsed->run) << path << " " << body;
    EXPECT_FALSE(parsed->error.empty()) << path << " " << body;
  }
  EXPECT_FALSE(parseAction("/api/other", json::object()));
}

TEST_F(ControlActionsTest, OnlyTheControlRoomHoldsItsOperatorKey) {
  EXPECT_TRUE(isOperator(fx.state.settings, kControlRoomKey));
  for (const char* name : {"Control Room", "CONTROL ROOM", "control room"})
    EXPECT_FALSE(isOperator(fx.state.settings, userKey(name))) << name;
}

TEST_F(ControlActionsTest, ViewerLookupShowsBalanceAndLink) {
  fx.state.points.set("alice", 12);
  fx.state.steemAccounts.set("alice", "alicesteem");
  EXPECT_EQ(
      json::parse(runQueued(viewerLookup("Alice")).text),
      json::parse(
          R"({"name": "alice", "found": true, "balance": 12, "steemAccount": "alicesteem"})"));
  EXPECT_EQ(
      json::parse(runQueued(viewerLookup("nobody")).text),
      json::parse(R"({"name": "nobody", "found": false, "balance": null, "steemAccount": null})"));
}

TEST_F(ControlActionsTest, AnActionFromAnotherThreadWakesTheWaitingLoop) {
  pollfd wake{queue.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
  ActionResult result;
  std::thread server([&] {
    QueuedAction action;
    action.run = [](ActionContext&) { return ActionResult{true, "ran"}; };
    action.reply = [&](ActionResult r) { result = r; };
    queue.push(std::move(action));
  });
  EXPECT_EQ(::poll(&wake, 1, 5000), 1);
  server.join();
  watch.runPending();
  EXPECT_EQ(result.text, "ran");
  EXPECT_EQ(::poll(&wake, 1, 0), 0) << "the descriptor is drained";
}

}  // namespace
}  // namespace sk
