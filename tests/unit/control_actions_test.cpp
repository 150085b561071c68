// The pages' changes run on the loop's thread through the operator's own handlers: the same
// answers, saves and failures as the chat commands, as the streamer, and only for the control
// room (no viewer can take its key). Bodies that do not say what the path needs are refused.
#include "control/room/control_actions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_table.h"
#include "commands/command_settings_chat.h"
#include "commands/custom_commands_state.h"
#include "control/room/action_runner.h"
#include "control/room/room_observer.h"
#include "core/sender.h"
#include "loop/post_queue.h"
#include "net/socket_calls.h"
#include "points/giveaway.h"
#include "points/transfers.h"
#include "support/deadline.h"
#include "support/fakes.h"
#include "timers/timers_state.h"
#include "util/text.h"

namespace sk {
namespace {

using json = nlohmann::json;
using Posts = std::vector<std::string>;
using namespace std::chrono_literals;

// Plays the server and the loop on one thread: an action is queued, then the observer's turn
// between frames runs it. The handlers work on the fixture's fake chat, files and random picks,
// and the tests read the outcome from there and from the snapshots the pages get.
class ControlActionsTest : public ::testing::Test {
 protected:
  // The settings come before the first snapshot, so the pages' state starts from them. The tap can
  // be set here because every member, the observer included, is built before this body runs.
  ControlActionsTest() {
    fx.state.settings.enablePoints = true;
    fx.state.settings.pointsSystemName = "Points";
    fx.state.settings.streamerDLiveDisplayName = "Streamer";
    fx.state.settings.opList = {"op"};
    fx.console.setTap(&observer);
    snapshots.refreshNow();
  }
  // The observer is declared after the fixture data and so is destroyed before it. Taking the tap
  // off first keeps the console from holding a pointer to an observer that is gone.
  ~ControlActionsTest() override { fx.console.setTap(nullptr); }

  // Queues the action as the server does and lets the loop run it.
  ActionResult run(const std::string& path, const std::string& body) {
    // An unknown path gives no value at all, and a refused body gives one with an error and no
    // function. Tests that call this therefore expect the body to be accepted, and any refusal
    // they see comes from the action itself.
    auto parsed = parseAction(path, json::parse(body));
    EXPECT_TRUE(parsed && parsed->run) << body << (parsed ? parsed->error : "");
    // The expectation above only records the failure, so this return is what keeps an empty
    // function from being queued.
    if (!parsed || !parsed->run) return {};
    return runQueued(std::move(parsed->run));
  }
  // Runs a function as an action without parsing a body. The reply writes to a local by reference,
  // which holds because the action is run before this returns; if it were not run, the caller
  // would see a default result.
  ActionResult runQueued(ActionFn fn) {
    ActionResult result;
    QueuedAction action;
    action.run = std::move(fn);
    action.reply = [&](ActionResult r) { result = std::move(r); };
    action.abandoned = std::make_shared<std::atomic<bool>>(false);
    queue.push(std::move(action));
    // Reaches the runner through the callback the observer was built with, on this thread, so the
    // reply has been given by the next line.
    observer.betweenFrames();
    return result;
  }

  // A viewer's ticket purchase goes straight to the chat handler, since it is the viewer's own
  // command and not one of the pages' changes.
  void handleBuyFor(const std::string& viewer) {
    handleBuy(fx.state, ChatLine::make("!buy", viewer), fx.services);
  }

  // The order of these members matters, as each is built from those above it: the queue from the
  // wake signal, the snapshots from the state and the live state, the runner from the loop's
  // services and parts, and the observer's callback calls the runner. Destruction goes the other
  // way, so nothing outlives what it refers to.
  test::Fixture fx;
  test::ScriptedFeed feed;
  // The runner is given the loop's own services and parts, as the control room gives them.
  EventLoop loop{fx.state,         fx.services, feed,
                 buildLoopParts(), nullptr,     Backoff([](std::chrono::milliseconds) {})};
  LiveState live;
  WakeSignal wake;
  ActionQueue queue{wake};
  SnapshotSchedule snapshots{fx.state, live};
  ActionRunner runner{fx.state, loop.services(), loop.parts(), live, queue, wake, snapshots};
  RoomObserver observer{fx.state.settings, live, snapshots, [this] { runner.runPending(); }};
};

// Follows one balance through a gift and a larger withdrawal: 10 + 25 = 35, then -50 is cut to -35
// and leaves 0. "Bob" in the body is stored and answered as "bob".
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
  // The first line says what was really taken, 35 of the 50 asked for, and the second is the
  // gift's usual answer with that reduced amount.
  EXPECT_EQ(taken.text,
            "Took 35 Points from bob\n@bob was given -35 Points! @bob now has 0 Points!");
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"bob": 0})");
  ActionResult nothing = run("/api/points", R"({"name": "carol", "amount": -4})");
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.text, "carol has no Points to take");
  // Being refused must not leave a record behind: a viewer without a balance still has none, not
  // one of 0.
  EXPECT_EQ(fx.state.points.find("carol"), nullptr);
  fx.state.points.set("dave", 10);
  // The amount is the lowest signed 64-bit number, which has no positive counterpart in 64 bits.
  // Turning its sign to compare it with the balance would overflow, yet the answer must still be
  // the 10 that dave has.
  EXPECT_EQ(run("/api/points", R"({"name": "dave", "amount": -9223372036854775808})").text,
            "Took 10 Points from dave\n@dave was given -10 Points! @dave now has 0 Points!");
  const auto lines = fx.console.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Dashboard: gift of 25 Points to bob"), 1);
  // The console line carries the amount applied, -35, and not the -50 that was asked for.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Dashboard: gift of -35 Points to bob"), 1);
  // The chat command itself is unchanged: an operator's negative gift goes below zero.
  handleGift(fx.state, ChatLine::make("!gift erin -3", "op"), fx.services);
  // Erin had no balance before, so the chat gift both creates one and takes it to -3, where the
  // page would have refused.
  EXPECT_EQ(*fx.state.points.find("erin"), -3);

  fx.state.settings.enablePoints = false;
  EXPECT_FALSE(run("/api/points", R"({"name": "bob", "amount": 1})").ok);
}

// An action's console lines are on the console before its chat post can hold the loop up, as a
// chat line's are before its command's post.
TEST_F(ControlActionsTest, AnActionsLinesAreWrittenBeforeItsChatPost) {
  std::vector<std::string> shownWhenPosting;
  // Copies what the console has written at the moment of the post. Looking after the action ended
  // could not tell which of the two came first.
  fx.chat.onSend = [&](const std::string&) { shownWhenPosting.push_back(fx.console.written()); };
  ASSERT_TRUE(run("/api/points", R"({"name": "bob", "amount": 3})").ok);
  ASSERT_EQ(shownWhenPosting.size(), 1u);
  EXPECT_NE(shownWhenPosting[0].find("Dashboard: gift of 3 Points to bob\n"), std::string::npos)
      << shownWhenPosting[0];
}

// The change is made in memory, then posted, then saved, so a post that fails leaves 15 in memory
// and 10 in the file. The file is written beforehand to make the missing save visible.
TEST_F(ControlActionsTest, AFailedPostIsTheActionsErrorAndTheChangeStaysUnsaved) {
  fx.state.points.set("bob", 10);
  fx.dir.write("points.txt", R"({"bob": 10})");
  fx.chat.failAll = true;
  ActionResult result = run("/api/points", R"({"name": "bob", "amount": 5})");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.text.empty());
  EXPECT_EQ(*fx.state.points.find("bob"), 15);
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"bob": 10})");
  // The status the pages show carries the same text as the action's own answer, so both tell of
  // one failure.
  EXPECT_EQ(live.status().lastFailure, result.text);
}

// The name is stored in lower case, while the text keeps its two spaces as typed. Both "!hi" and
// plain "hi" reach the same command.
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
  // An edit of an unknown name must not add it, so the file still holds just the one command.
  EXPECT_EQ(fx.dir.read("commands.txt"), R"({"!hi": "Hey"})");

  ActionResult deleted = run("/api/commands", R"({"op": "delete", "name": "hi"})");
  EXPECT_EQ(deleted.text, "@Streamer Deleted command !hi");
  EXPECT_EQ(fx.dir.read("commands.txt"), "{}");
  // The snapshot the pages read follows.
  EXPECT_EQ(live.commandsJson(), R"({"commands": [], "timers": [], "timedMessage": null})");
}

TEST_F(ControlActionsTest, CommandSettingsAreSetAsCmdSetSetsThemAndShownInTheSnapshot) {
  ASSERT_TRUE(run("/api/commands", R"({"op": "add", "name": "!discord", "text": "Join"})").ok);
  const ActionResult set = run("/api/commands", R"({"op": "set", "name": "discord", "settings":
      {"cooldown": 30, "usercooldown": 5, "level": "subscriber", "cost": 10,
       "cooldownanswer": true, "alias": "!dc"}})");
  EXPECT_TRUE(set.ok) << set.text;
  // The expected answer is made with the chat command's own text function from settings filled in
  // by hand. The test thus checks the values that were set without repeating the wording.
  EXPECT_EQ(set.text, "@Streamer Set " + commandSettingsText("!discord", [] {
                        CommandSettings expected;
                        expected.level = CommandLevel::subscriber;
                        expected.cooldownSeconds = 30;
                        expected.userCooldownSeconds = 5;
                        expected.cost = 10;
                        expected.cooldownAnswer = true;
                        expected.aliases = {"!dc"};
                        return expected;
                      }()));
  EXPECT_NE(fx.dir.read("commandSettings.txt").find("!dc"), std::string::npos) << "saved";

  const json shown = json::parse(live.commandsJson())["commands"][0];
  // The snapshot spells its keys differently from the body: "usercooldown" comes back as
  // "userCooldown", and the single "alias" as a list of "aliases". The count is 0 because nobody
  // has used the command yet.
  EXPECT_EQ(shown, json::parse(R"({"name": "!discord", "text": "Join", "level": "subscriber",
      "cooldown": 30, "userCooldown": 5, "cost": 10, "cooldownAnswer": true,
      "aliases": ["!dc"], "count": 0})"));

  // A subset changes only what it names; "-!dc" takes the alias off.
  ASSERT_TRUE(run("/api/commands",
                  R"({"op": "set", "name": "!discord", "settings": {"alias": "-!dc",
                      "cooldownanswer": false}})")
                  .ok);
  const json after = json::parse(live.commandsJson())["commands"][0];
  EXPECT_EQ(after["aliases"], json::array());
  EXPECT_EQ(after["cooldownAnswer"], false);
  // The second body did not name the cooldown, so the 30 from the first is still there.
  EXPECT_EQ(after["cooldown"], 30);

  // What !cmd set refuses is refused here too, and nothing changes.
  EXPECT_FALSE(
      run("/api/commands", R"({"op": "set", "name": "!nope", "settings": {"cost": 1}})").ok);
  // A refused change to an unknown command must not leave an entry of settings under that name.
  EXPECT_EQ(fx.state.custom->settings.find("!nope"), nullptr);
}

TEST_F(ControlActionsTest, TimersAreAddedTurnedAndDeletedAsTheTimerCommandDoes) {
  const ActionResult added =
      run("/api/timers",
          R"({"op": "add", "name": "Follow", "minutes": 10, "lines": 3, "text": "Hi  all"})");
  EXPECT_TRUE(added.ok) << added.text;
  EXPECT_NE(fx.dir.read("timers.txt").find("Hi  all"), std::string::npos) << "saved";
  // A new timer starts switched on, and its text is held in a list. Its name is in lower case, so
  // the later bodies find it as "follow".
  EXPECT_EQ(json::parse(live.commandsJson())["timers"], json::parse(R"([{"name": "follow",
      "minutes": 10, "minLines": 3, "on": true, "texts": ["Hi  all"]}])"));

  EXPECT_TRUE(run("/api/timers", R"({"op": "off", "name": "follow"})").ok);
  EXPECT_EQ(json::parse(live.commandsJson())["timers"][0]["on"], false);
  EXPECT_TRUE(run("/api/timers", R"({"op": "on", "name": "follow"})").ok);
  EXPECT_EQ(json::parse(live.commandsJson())["timers"][0]["on"], true);

  // The handler's own refusal (minutes below 1) changes nothing.
  run("/api/timers", R"({"op": "add", "name": "x", "minutes": 0, "lines": 0, "text": "t"})");
  // Minutes of 0 is still a whole number, so the body is accepted and the refusal comes from the
  // handler. The one timer left is "follow".
  EXPECT_EQ(json::parse(live.commandsJson())["timers"].size(), 1u);

  EXPECT_TRUE(run("/api/timers", R"({"op": "del", "name": "follow"})").ok);
  EXPECT_EQ(json::parse(live.commandsJson())["timers"], json::array());
  EXPECT_EQ(fx.dir.read("timers.txt").find("Hi  all"), std::string::npos);
}

// What !cmd set or !timer refuses on the page is the page's error: ok false with the refusal,
// nothing posted in the channel's chat, nothing changed. A change made is posted as before, and so
// is a timer switched to the state it is already in.
TEST_F(ControlActionsTest, RefusedSettingsAndTimersAreThePagesErrorsAndNeverPosted) {
  ASSERT_TRUE(run("/api/commands", R"({"op": "add", "name": "!discord", "text": "Join"})").ok);
  ASSERT_TRUE(run("/api/timers", R"({"op": "add", "name": "follow", "minutes": 10, "lines": 3,
      "text": "Hi"})")
                  .ok);
  ASSERT_TRUE(run("/api/commands", R"({"op": "set", "name": "!discord", "settings":
      {"alias": "!dc"}})")
                  .ok);
  // Taken once the setup is complete, so the comparison after the refusals covers both files and
  // the pages' snapshot.
  const std::string settingsFile = fx.dir.read("commandSettings.txt");
  const std::string timersFile = fx.dir.read("timers.txt");
  const std::string commands = live.commandsJson();

  // These bodies are well formed and get past the parser; the handlers refuse them for their
  // values or for names that do not exist. The cooldown of 604801 is one above the highest
  // allowed.
  const struct {
    const char* path;
    const char* body;
    const char* refusal;
  } refused[] = {
      {"/api/commands", R"({"op": "set", "name": "!nope", "settings": {"cost": 1}})",
       "Could not find a command by that name"},
      {"/api/commands", R"({"op": "set", "name": "!discord", "settings": {"cooldown": 604801}})",
       "cooldown must be a whole number of seconds from 0 to 604800"},
      {"/api/commands", R"({"op": "set", "name": "!discord", "settings": {"alias": "-!zz"}})",
       "!zz is not an alias of !discord"},
      {"/api/commands", R"({"op": "set", "name": "!discord", "settings": {"alias": "!discord"}})",
       "!discord already answers as a command"},
      {"/api/timers", R"({"op": "add", "name": "x", "minutes": 0, "lines": 0, "text": "t"})",
       "!timer MINUTES must be a whole number of at least 1"},
      {"/api/timers", R"({"op": "add", "name": "follow", "minutes": 5, "lines": -1, "text": "t"})",
       "!timer LINES must be a whole number of at least 0"},
      {"/api/timers", R"({"op": "del", "name": "nope"})", "There is no timer named nope"},
      {"/api/timers", R"({"op": "on", "name": "Nope"})", "There is no timer named nope"},
      {"/api/timers", R"({"op": "off", "name": "nope"})", "There is no timer named nope"},
  };
  for (const auto& c : refused) {
    // Posts from the setup or an earlier case would hide what this one did, so each case starts
    // with an empty chat.
    fx.chat.clear();
    const ActionResult result = run(c.path, c.body);
    EXPECT_FALSE(result.ok) << c.body;
    EXPECT_EQ(result.text, c.refusal) << c.body;
    EXPECT_EQ(fx.chat.posts(), Posts{}) << c.body;
  }
  // Compared once after the whole table: a single refusal that saved or changed something would
  // show here.
  EXPECT_EQ(fx.dir.read("commandSettings.txt"), settingsFile);
  EXPECT_EQ(fx.dir.read("timers.txt"), timersFile);
  EXPECT_EQ(live.commandsJson(), commands);

  // The order counts, since the cases share one state: "follow" is switched on while it is on
  // already, added again under its existing name, and deleted last, when the others no longer need
  // it.
  const struct {
    const char* path;
    const char* body;
  } made[] = {
      {"/api/commands", R"({"op": "set", "name": "discord", "settings": {"cost": 0}})"},
      {"/api/timers", R"({"op": "on", "name": "FOLLOW"})"},
      {"/api/timers", R"({"op": "add", "name": "follow", "minutes": 5, "lines": 2, "text": "t"})"},
      {"/api/timers", R"({"op": "del", "name": "follow"})"},
  };
  for (const auto& c : made) {
    fx.chat.clear();
    const ActionResult result = run(c.path, c.body);
    EXPECT_TRUE(result.ok) << c.body << ": " << result.text;
    // The page's answer and the chat post are the same text, and there is exactly one post for
    // each change.
    EXPECT_EQ(fx.chat.posts(), Posts{result.text}) << c.body;
    EXPECT_TRUE(result.text.starts_with("@Streamer ")) << result.text;
  }
}

TEST_F(ControlActionsTest, TimedMessageIsSetWithItsRulesAndCanBeCleared) {
  ActionResult bad = run("/api/timedmsg", R"({"minutes": 0, "text": "Hello"})");
  EXPECT_FALSE(bad.ok);
  // The body is accepted, as 0 is a number, and the handler answers with its usage line. On the
  // page that line is the error.
  EXPECT_EQ(bad.text, "!timedMessage [EVERY _ MINUTE/S] [TIMED MESSAGE HERE]");
  EXPECT_TRUE(fx.chat.posts().empty()) << "the usage is not posted in front of the audience";

  ActionResult set = run("/api/timedmsg", R"({"minutes": 5, "text": "Follow  me"})");
  EXPECT_EQ(set.text, "@Streamer Timed message set!");
  ASSERT_TRUE(fx.state.timers->timedMessage);
  EXPECT_EQ(fx.state.timers->timedMessage->text, "Follow  me");
  EXPECT_EQ(fx.state.timers->timedMessage->minutes, 5);
  EXPECT_EQ(json::parse(live.commandsJson())["timedMessage"]["text"], "Follow  me");

  // Clearing needs neither minutes nor text.
  EXPECT_TRUE(run("/api/timedmsg", R"({"clear": true})").ok);
  EXPECT_FALSE(fx.state.timers->timedMessage);
  // The key stays in the snapshot with a null value, so the pages can tell that no message is set.
  EXPECT_TRUE(json::parse(live.commandsJson())["timedMessage"].is_null());
}

// The timed message, held beside the timers under their lock, is shown as the timed message and
// never among the named timers.
TEST_F(ControlActionsTest, TheTimedMessageIsShownAsItselfNeverAsANamedTimer) {
  ASSERT_TRUE(run("/api/timedmsg", R"({"minutes": 5, "text": "Follow"})").ok);
  ASSERT_TRUE(
      run("/api/timers", R"({"op": "add", "name": "promo", "minutes": 2, "lines": 0, "text": "t"})")
          .ok);
  const json snapshot = json::parse(live.commandsJson());
  // The list is compared whole, so a timed message that slipped in among the timers would make it
  // two entries long.
  EXPECT_EQ(snapshot["timers"], json::parse(R"([{"name": "promo", "minutes": 2, "minLines": 0,
                                                 "on": true, "texts": ["t"]}])"));
  EXPECT_EQ(snapshot["timedMessage"], json::parse(R"({"minutes": 5, "text": "Follow"})"));
}

// Runs a giveaway from start to draw and a lottery from start to cancel. The buttons return the
// text the chat shows, and the snapshot of the events follows each change to the lottery.
TEST_F(ControlActionsTest, EventButtonsPostWhatTheChatCommandsPost) {
  fx.state.points.set("alice", 50);
  fx.state.points.set("bob", 50);
  EXPECT_EQ(run("/api/event", R"({"event": "giveaway", "op": "start", "arg": "5"})").text,
            "Giveaway now started! Tickets are 5 each. (!buy)");
  // The order of buying settles the draw below: alice enters first, bob second.
  handleBuyFor("alice");
  handleBuyFor("bob");
  // The pick is scripted. Counted from 0, 1 is the second entrant, so bob wins.
  fx.random.picks = {1};
  EXPECT_EQ(run("/api/event", R"({"event": "giveaway", "op": "draw"})").text,
            "Congrates to @bob for winning the giveaway!");
  // The draw ends the giveaway and saves it as ended, with the price back at 0 and the entrants
  // gone.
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
  // Null here, unlike the lottery, which stays an object with "running" false after it is
  // cancelled.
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
      {"/api/commands", R"({"op": "set", "name": "!a"})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": [1]})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"colour": "red"}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"cooldown": "30"}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"cooldown": -1}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"cooldown": 1.5}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"usercooldown": null}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"cost": true}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"level": "vip"}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"level": 2}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"cooldownanswer": "on"}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"alias": "!b !c"}})"},
      {"/api/commands", R"({"op": "set", "name": "!a", "settings": {"alias": "!b\u0001"}})"},
      {"/api/timers", R"({"op": "list", "name": "a"})"},
      {"/api/timers", R"({"op": "on"})"},
      {"/api/timers", R"({"op": "off", "name": "two words"})"},
      {"/api/timers", R"({"op": "add", "name": "a", "minutes": 5, "text": "x"})"},
      {"/api/timers", R"({"op": "add", "name": "a", "minutes": "5", "lines": 0, "text": "x"})"},
      {"/api/timers", R"({"op": "add", "name": "a", "minutes": 5, "lines": 0})"},
      {"/api/timers", R"({"op": "add", "name": "a", "minutes": 5, "lines": 0, "text": "a\nb"})"},
  };
  for (const auto& [path, body] : cases) {
    auto parsed = parseAction(path, json::parse(body));
    // A known path gives a value even for a bad body, with the error in it. Without a value the
    // lines below would have nothing to read, so the test stops here.
    ASSERT_TRUE(parsed) << path;
    EXPECT_FALSE(parsed->run) << path << " " << body;
    EXPECT_FALSE(parsed->error.empty()) << path << " " << body;
  }
  // No value at all means that the path is not an action's, which a caller can tell apart from a
  // refused body.
  EXPECT_FALSE(parseAction("/api/other", json::object()));
}

TEST_F(ControlActionsTest, OnlyTheControlRoomHoldsItsOperatorKey) {
  ChatLine room = ChatLine::make("", "Streamer");
  // The key is put on the line directly. A line made from a name, as a viewer's is, gets its key
  // from that name, and none of the spellings below leads to this one.
  room.senderKey = kControlRoomKey;
  EXPECT_TRUE(isOperator(fx.state.settings, room));
  for (const char* name : {"Control Room", "CONTROL ROOM", "control room"})
    EXPECT_FALSE(isOperator(fx.state.settings, ChatLine::make("", name))) << name;
}

// The lookup is queued as a function of its own instead of being parsed from a path and body, and
// its answer is JSON in the result's text. "Alice" finds the records kept under "alice".
TEST_F(ControlActionsTest, ViewerLookupShowsBalanceAndLink) {
  fx.state.points.set("alice", 12);
  fx.state.steemAccounts.set("alice", "alicesteem");
  EXPECT_EQ(
      json::parse(runQueued(viewerLookup("Alice")).text),
      json::parse(
          R"({"name": "alice", "found": true, "balance": 12, "steemAccount": "alicesteem"})"));
  // An unknown viewer is a normal answer with nulls in it, so a missing balance is not mistaken
  // for a balance of 0.
  EXPECT_EQ(
      json::parse(runQueued(viewerLookup("nobody")).text),
      json::parse(R"({"name": "nobody", "found": false, "balance": null, "steemAccount": null})"));
}

// Rows run close together are snapshot once, on the wake-up at the end of the interval; that
// wake-up is drained like any other, so the loop's wait does not find it readable again.
TEST_F(ControlActionsTest, ChangesCloseTogetherAreSnapshotOnTheWakeUpWhichIsDrained) {
  std::optional<SnapshotSchedule::Clock::time_point> askedFor;
  // Stands in for the server's timer: it only notes when the wake-up is wanted, and the test
  // raises the signal itself after that time.
  snapshots.setWakeAt([&](SnapshotSchedule::Clock::time_point when) { askedFor = when; });
  // This test sends chat lines through the loop, so the loop needs the observer to report the rows
  // it has run.
  loop.setObserver(&observer);
  for (const char* text : {"!cmd add !a one", "!cmd add !b two"}) {
    loop.handleEvent(test::textEvent("op", text));
    observer.betweenFrames();
  }
  ASSERT_TRUE(askedFor);
  // The fixture's constructor took a snapshot just before, so both commands fall within the
  // interval and the pages still see the earlier state.
  EXPECT_EQ(live.commandsJson().find("!b"), std::string::npos) << "held back by the interval";
  // One sleep may end a little early where the sleep and the clock differ in grain (Windows).
  while (SnapshotSchedule::Clock::now() < *askedFor) std::this_thread::sleep_until(*askedFor);
  wake.raise();  // as the server's timer does
  // Does both halves of a wake-up: it takes the signal off the socket and makes the snapshot that
  // is due. Left undrained, the socket would still be readable in the last check.
  runner.wake();
  EXPECT_NE(live.commandsJson().find("!b"), std::string::npos) << live.commandsJson();
  EXPECT_FALSE(wake.waitFor(std::chrono::milliseconds(0)));
}

// A viewer's paid custom command changes its count (the commands panel) and the viewer's balance
// (the leaderboard): the row says so, so both are remade once the loop has handled the line.
TEST_F(ControlActionsTest, AViewersPaidCommandRefreshesItsCountAndTheLeaderboard) {
  fx.state.commands.set("!hi", "Hello");
  fx.state.custom->settings.set("!hi", CommandSettings{}).cost = 10;
  fx.state.points.set("bob", 50);
  // The state above was set directly, with no row to report it, so the snapshot is remade by hand.
  snapshots.refreshNow();
  loop.setObserver(&observer);
  // Clears the marks left by the setup; a leaderboard mark found later can then only come from
  // bob's command.
  live.takeDirty();

  loop.handleEvent(test::textEvent("bob", "!hi"));
  observer.betweenFrames();

  EXPECT_EQ(fx.chat.posts(), Posts{"@bob Hello"});
  // 50 less the cost of 10.
  EXPECT_EQ(*fx.state.points.find("bob"), 40);
  EXPECT_EQ(json::parse(live.commandsJson())["commands"][0]["count"], 1) << live.commandsJson();
  // The marks come back as bits in one number, so the leaderboard's is picked out with a mask and
  // others may be set beside it.
  EXPECT_NE(live.takeDirty() & LiveState::kLeaderboard, 0u) << "the balance the cost took";
}

// The same under a posting rate: the count and the cost are taken once the service took the
// answer, which the loop learns before it handles a later frame (plain lines here). The pages are
// remade from what that delivery changed, not left as they were before it.
TEST_F(ControlActionsTest, APaidCommandAnsweredUnderARateRefreshesOnceItsAnswerIsTaken) {
  fx.state.commands.set("!hi", "Hello");
  fx.state.custom->settings.set("!hi", CommandSettings{}).cost = 10;
  fx.state.points.set("bob", 50);
  PostingLimits limits;
  limits.postsPer30Seconds = 20;
  // Stands between the handlers and the fake chat, and sends from a thread of its own. The loop
  // therefore goes on before it knows whether an answer was taken.
  PostQueue posts(fx.chat, limits, fx.console);
  // The same fakes as the fixture's, with the queue in place of the chat. A loop, runner and
  // observer are built on them here, as the fixture's own are tied to direct posting.
  Services services{posts, fx.console, fx.files, fx.random};
  EventLoop rated{fx.state,         services, feed,
                  buildLoopParts(), nullptr,  Backoff([](std::chrono::milliseconds) {})};
  ActionRunner ratedRunner{fx.state, rated.services(), rated.parts(), live, queue, wake, snapshots};
  RoomObserver ratedObserver{fx.state.settings, live, snapshots, [&] { ratedRunner.runPending(); }};
  rated.setObserver(&ratedObserver);
  snapshots.refreshNow();

  feed.push(test::textEvent("bob", "!hi"));
  rated.step();
  // The post happens on another thread, so the test waits for it, for up to 10 seconds, instead of
  // looking once.
  ASSERT_TRUE(test::eventually([&] { return fx.chat.posts().size() == 1; }, 10s));
  EXPECT_EQ(fx.chat.posts(), Posts{"@bob Hello"});
  // The post is out, but the loop has not yet run a frame that takes in its report, so the balance
  // is still 50.
  EXPECT_EQ(*fx.state.points.find("bob"), 50) << "nothing is taken before the answer is";
  live.takeDirty();  // the pages were sent what that frame marked
  // The report of the answer's delivery comes in on the queue's thread; the frame after it
  // runs it.
  ASSERT_TRUE(test::eventually(
      [&] {
        // Each try hands the loop a fresh plain line to handle. The report may arrive after any of
        // them, so the tries go on until the cost has been taken: 50 - 10 = 40.
        feed.push(test::textEvent("carol", "nice"));
        rated.step();
        return *fx.state.points.find("bob") == 40;
      },
      10s));

  EXPECT_EQ(json::parse(live.commandsJson())["commands"][0]["count"], 1) << live.commandsJson();
  // The mark was cleared after the first frame, so this one comes from the delivery and not from
  // bob's line.
  EXPECT_NE(live.takeDirty() & LiveState::kLeaderboard, 0u) << "the balance the cost took";
}

TEST_F(ControlActionsTest, AnActionFromAnotherThreadWakesTheWaitingLoop) {
  PollEntry waiting{wake.socket(), POLLIN, 0};
  // Nothing is readable before the push. Without this check, a signal left over from the setup
  // could pass for the wake-up below.
  EXPECT_EQ(pollSockets(&waiting, 1, 0), 0);
  ActionResult result;
  std::thread server([&] {
    QueuedAction action;
    action.run = [](ActionContext&) { return ActionResult{true, "ran"}; };
    action.reply = [&](ActionResult r) { result = r; };
    // The push alone raises the signal; the thread makes no other call to wake the loop.
    queue.push(std::move(action));
  });
  // Waits up to 5 seconds for the push, and returns 1 as soon as the one socket is readable.
  EXPECT_EQ(pollSockets(&waiting, 1, 5000), 1);
  // Joined before the action is run, so the push has fully ended. The reply then writes the result
  // on this thread, with no other thread near it.
  server.join();
  runner.wake();
  EXPECT_EQ(result.text, "ran");
  EXPECT_EQ(pollSockets(&waiting, 1, 0), 0) << "the socket is drained";
}

}  // namespace
}  // namespace sk
