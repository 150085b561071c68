// The real bot against the simulator: start-up report, exit codes, the feed, posts, reconnects,
// the echo guard and state surviving a restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "bot_run.h"

namespace sk::e2e {
namespace {

// Compares the opening console lines one by one with a fixed list, so a report line added, dropped
// or moved fails here, and then checks the two frames the simulator recorded from the subscription
// handshake.
TEST(Startup, PrintsTheReportInOrderAndSubscribes) {
  BotRun r;
  r.startSubscribed();
  ASSERT_TRUE(r.bot->waitForLine("Creating connection", kRunWait));
  std::vector<std::string> expected = {"Points System Enabled: True",
                                       "Gambling System Enabled: True",
                                       "Based system Enabled: False",
                                       "Could not find existing steem accounts file",
                                       "Tweet on stream start disabled, not posting tweet",
                                       "TTS for donations Enabled: false",
                                       "TTS for chat Enabled: false",
                                       "TTS Voice: default",
                                       "Could not find existing commands",
                                       "Could not find existing points",
                                       "Could not find existing giveaway",
                                       "",
                                       "Creating connection",
                                       ""};
  auto lines = r.bot->lines();
  // This has to stop the test on failure: with fewer lines than expected, begin() +
  // expected.size() below would run past the end.
  ASSERT_GE(lines.size(), expected.size()) << r.bot->output();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  auto state = r.sim.state();
  EXPECT_EQ(state["initFrame"], R"({"type": "connection_init", "payload": {}})");
  std::string start = state["startFrame"];
  // rfind with position 0 can match only at index 0, so this is a prefix test that leaves the rest
  // of the query free. In the raw string, \n is a backslash and an n, as in the JSON text of the
  // frame.
  EXPECT_EQ(
      start.rfind(
          R"({"id": "1", "type": "start", "payload": {"variables": {"streamer": "streamer"}, "extensions": {}, "operationName": "StreamMessageSubscription", "query": "subscription StreamMessageSubscription($streamer: String!) {\n  streamMessageReceived(streamer: $streamer) {\n    type\n)",
          0),
      0u)
      << start;
}

// Each case breaks one setting and expects the bot to exit by itself, with the offending name
// somewhere in its output.
TEST(Startup, ConfigErrorsStopWithANonZeroExit) {
  struct Case {
    std::map<std::string, std::string> overrides;
    std::string expected;  // in the output
  };
  std::vector<Case> cases = {
      {{{"variables.persistedQuery", ""}}, "persistedQuery"},
      {{{"extras.", ""}}, "extras"},
      {{{"extras.pointsPerMinute", "five"}}, "pointsPerMinute"},
      {{{"endpoints.chatApiEndpoint", "http://192.0.2.1/"}}, "chatApiEndpoint"},
      {{{"endpoints.chatStreamEndpoint", "ws://example.com/"}}, "chatStreamEndpoint"},
  };
  for (const Case& c : cases) {
    BotRun r(c.overrides);
    r.start();
    auto status = r.bot->waitExit(kRunWait);
    // Checked before *status is read, since a bot still running leaves the optional empty. A
    // failure here also ends the loop, so later cases do not run.
    ASSERT_TRUE(status.has_value()) << c.expected;
    EXPECT_NE(*status, 0) << c.expected;
    EXPECT_NE(r.bot->output().find(c.expected), std::string::npos) << r.bot->output();
    // The bad setting must be caught before any connection is made. A counter absent from the
    // state reads as 0.
    EXPECT_EQ(r.sim.state().value("connectionsAccepted", 0), 0) << c.expected;
  }
}

// Unlike the missing extras case above, this configuration must start. The value is spelled "True"
// with a capital, and both points and gambling are expected to be reported as off.
TEST(Startup, PointsOffNeedsNoPointsKeys) {
  BotRun r(Overrides{{"extras.", ""}, {"extras.enablePoints", "True"}});
  r.startSubscribed();
  EXPECT_TRUE(r.bot->waitForLine("Points System Enabled: False", kRunWait));
  EXPECT_TRUE(r.bot->waitForLine("Gambling System Enabled: False", kRunWait));
}

TEST(Startup, FirstConnectionFailureEndsTheProgram) {
  BotRun r;
  // Set before start(), so that the very first attempt is refused. A refusal after a successful
  // subscription is retried instead, as the reconnect test below expects.
  r.sim.faults({{"refuseConnections", true}});
  r.start();
  auto status = r.bot->waitExit(kRunWait);
  ASSERT_TRUE(status.has_value()) << r.bot->output();
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(r.bot->waitForLine("Creating connection", Millis(100)));
}

TEST(Feed, ChatLinesArePrintedAndAnswersPostedByTheContract) {
  BotRun r;
  r.startSubscribed();
  r.sim.chat("Alice", "hello there");
  r.sim.gift("Bob", "LEMON");
  r.sim.chat("Carol", "!pepes");
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  EXPECT_TRUE(r.bot->waitForLine("Alice: hello there", kRunWait));
  EXPECT_TRUE(r.bot->waitForLine("Bob send a LEMON", kRunWait));
  EXPECT_TRUE(r.bot->waitForLine("Bob received 10 for donating a LEMON", kRunWait));
  auto posts = r.sim.posts();
  // Of the three events only the command is answered with a post; the plain line and the gift show
  // up on the console alone.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].text, r.sim.origin() + "/pepes.html");
  EXPECT_TRUE(posts[0].valid) << ::testing::PrintToString(posts[0].problems);
  // The body is compared as text, not as parsed JSON, so key order and spacing count too.
  EXPECT_EQ(
      posts[0].body,
      R"({"operationName": "SendStreamChatMessage", "variables": {"input": {"streamer": "streamer", "message": ")" +
          r.sim.origin() +
          R"(/pepes.html", "roomRole": "Moderator", "subscribing": true}}, "extensions": {"persistedQuery": {"version": 1, "sha256Hash": ")" +
          kSimPersistedQuery + R"("}}})");
}

TEST(Feed, HostileTextIsEscapedInPostsAndHarmlessOnTheConsole) {
  BotRun r;
  r.startSubscribed();
  // Holds a quote, a backslash, two control characters (0x01 and the escape that begins a
  // clear-screen sequence), a right-to-left override and a four-byte emoji.
  std::string nasty = "q\"b\\s\x01\x1b[2J\u202e\xF0\x9F\x98\x80 end";
  r.sim.control("POST", "/_control/chat", {{"sender", "op"}, {"text", "!cmd add echo " + nasty}});
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  r.sim.chat("Viewer", "!echo");
  ASSERT_TRUE(r.sim.waitForPosts(2, kRunWait)) << r.bot->output();
  auto posts = r.sim.posts();
  // posts[0] confirms the new command; posts[1] is its answer to Viewer. There the two control
  // characters have become two blanks, leaving "[2J" as plain text.
  EXPECT_TRUE(posts[1].valid) << ::testing::PrintToString(posts[1].problems);
  // Control characters go out as blanks (a post stays one line); the rest as written.
  EXPECT_EQ(posts[1].text, "@Viewer q\"b\\s  [2J\u202e\xF0\x9F\x98\x80 end");
  EXPECT_EQ(r.bot->output().find('\x1b'), std::string::npos);
  // A 1 MB line is handled like any other.
  r.sim.chat("Big", std::string(1 << 20, 'x') + " !pepes");
  // The command stands after 1,048,576 x's, so a third post shows that the line was read to its
  // end.
  EXPECT_TRUE(r.sim.waitForPosts(3, kRunWait));
}

TEST(Feed, MalformedFramesReconnectWithoutStopping) {
  BotRun r;
  r.startSubscribed();
  // Broken in different ways: no JSON at all, a payload of the wrong type, a cut-off array, an
  // object without fields, and a lone surrogate escape.
  for (const char* raw : {"not json", "{\"payload\": 5}", "[1,2", "{}", "{\"a\": \"\\ud800\"}"})
    r.sim.rawFrame(raw);
  EXPECT_TRUE(r.sayAcrossReconnects("Alice", "!pepes", "pepes.html")) << r.bot->output();
  EXPECT_TRUE(r.bot->running());
}

TEST(Feed, ReconnectsAfterTheFeedClosesAndWhileItIsRefused) {
  BotRun r;
  r.startSubscribed();
  // Both faults go in one call, so the bot finds the feed refused when it comes back after the
  // drop.
  r.sim.faults({{"refuseForMs", 2500}, {"dropFeed", true}});
  // The first connection, the one that was dropped, and at least one refused.
  ASSERT_TRUE(eventually([&] { return r.bot->countLines("Creating connection") >= 3; }))
      << r.bot->output();
  EXPECT_TRUE(r.sayAcrossReconnects("Alice", "!pepes", "pepes.html")) << r.bot->output();
  EXPECT_GE(r.bot->countLines("Creating connection"), 3u) << r.bot->output();
  EXPECT_TRUE(r.bot->running());
}

TEST(Feed, OwnPostsEchoedBackAreNotAnswered) {
  BotRun r;
  r.startSubscribed();
  // "lots" is no amount, and the error answer itself contains "!gamble". If the bot reacted to its
  // own echo, each answer would set off another without end.
  r.sim.chat("Alice", "!gamble lots");
  ASSERT_TRUE(r.sim.waitForPostText("Invalid format! !gamble [AMOUNT]", kRunWait));
  // The echo arrives and is printed, but is not answered again.
  ASSERT_TRUE(r.bot->waitForLine(std::string(kSimBotName) + ": @Alice Invalid format!", kRunWait));
  // Lets the bot finish the lines it was sent, so that a second answer would already be among the
  // posts counted.
  r.settle();
  EXPECT_EQ(r.sim.posts().size(), 1u);
}

TEST(State, SurvivesARestart) {
  BotRun r;
  r.startSubscribed();
  r.sim.gift("Dana", "DIAMOND");
  r.sim.control("POST", "/_control/chat", {{"sender", "op"}, {"text", "!cmd add hi Hello!"}});
  ASSERT_TRUE(r.sim.waitForPostText("Added command !hi", kRunWait)) << r.bot->output();
  // The save follows the confirmation; wait for it before stopping the bot.
  ASSERT_TRUE(eventually([&] { return r.dir.exists("commands.txt"); }));
  r.restart();
  EXPECT_TRUE(r.bot->waitForLine("Points loaded!", kRunWait));
  EXPECT_TRUE(r.bot->waitForLine("Commands loaded!", kRunWait));
  // Removes the confirmation posted before the restart, which would otherwise count towards the
  // two posts awaited below.
  r.sim.clearPosts();
  r.sim.chat("Dana", "!points !hi");
  ASSERT_TRUE(r.sim.waitForPosts(2, kRunWait)) << r.bot->output();
  auto posts = r.sim.posts();
  std::vector<std::string> texts;
  for (auto& p : posts) texts.push_back(p.text);
  // One chat line with two commands gives two posts, the custom command's first although !points
  // was typed first. The 100 comes from the DIAMOND sent before the restart.
  EXPECT_EQ(texts, (std::vector<std::string>{"@Dana Hello!", "@Dana You have 100 Points"}));
  // Names are keys in lower case here, while the answers address the viewer as "@Dana".
  EXPECT_EQ(r.dir.read("points.txt"), R"({"quenwick": 100, "dana": 100})");
}

}  // namespace
}  // namespace sk::e2e
