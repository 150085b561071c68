// The real bot against the simulator: start-up report, exit codes, the feed, posts, reconnects,
// the echo guard and state surviving a restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness/harness.h"

namespace sk::e2e {
namespace {

constexpr Millis kWait{15000};

struct Running {
  Sim sim;
  WorkDir dir;
  std::unique_ptr<Bot> bot;

  explicit Running(const std::map<std::string, std::string>& overrides = {},
                   std::vector<std::string> simArgs = {})
      : sim(simArgs) {
    dir.write("config.ini", sampleConfig(sim, overrides));
  }
  void start() { bot = std::make_unique<Bot>(dir.path()); }
  // Starts the bot and waits until the simulator has its subscription.
  void startSubscribed() {
    start();
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sim.state().value("subscribed", 0) > 0) return;
      std::this_thread::sleep_for(Millis(20));
    }
    FAIL() << "no subscription; bot said:\n" << bot->output();
  }
  // Lines sent while the bot reconnects reach no connection; resend until answered.
  bool chatUntilAnswered(const std::string& sender, const std::string& text,
                         const std::string& answer) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sim.state().value("subscribed", 0) > 0) {
        sim.chat(sender, text);
        if (sim.waitForPostText(answer, Millis(1000))) return true;
      } else {
        std::this_thread::sleep_for(Millis(50));
      }
    }
    return false;
  }
  // The simulator must have dropped the stopped bot's subscription before the new one is awaited.
  void restart() {
    bot.reset();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (sim.state().value("subscribed", 0) > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(Millis(20));
    startSubscribed();
  }
};

TEST(Startup, PrintsTheReportInOrderAndSubscribes) {
  Running r;
  r.startSubscribed();
  ASSERT_TRUE(r.bot->waitForLine("Creating connection", kWait));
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
  ASSERT_GE(lines.size(), expected.size()) << r.bot->output();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  auto state = r.sim.state();
  EXPECT_EQ(state["initFrame"], R"({"type": "connection_init", "payload": {}})");
  std::string start = state["startFrame"];
  EXPECT_EQ(
      start.rfind(
          R"({"id": "1", "type": "start", "payload": {"variables": {"streamer": "streamer"}, "extensions": {}, "operationName": "StreamMessageSubscription", "query": "subscription StreamMessageSubscription($streamer: String!) {\n  streamMessageReceived(streamer: $streamer) {\n    type\n)",
          0),
      0u)
      << start;
}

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
    Running r(c.overrides);
    r.start();
    auto status = r.bot->waitExit(kWait);
    ASSERT_TRUE(status.has_value()) << c.expected;
    EXPECT_NE(*status, 0) << c.expected;
    EXPECT_NE(r.bot->output().find(c.expected), std::string::npos) << r.bot->output();
    EXPECT_EQ(r.sim.state().value("connectionsAccepted", 0), 0) << c.expected;
  }
}

TEST(Startup, PointsOffNeedsNoPointsKeys) {
  Running r(std::map<std::string, std::string>{{"extras.", ""}, {"extras.enablePoints", "True"}});
  r.startSubscribed();
  EXPECT_TRUE(r.bot->waitForLine("Points System Enabled: False", kWait));
  EXPECT_TRUE(r.bot->waitForLine("Gambling System Enabled: False", kWait));
}

TEST(Startup, FirstConnectionFailureEndsTheProgram) {
  Running r;
  r.sim.faults({{"refuseConnections", true}});
  r.start();
  auto status = r.bot->waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << r.bot->output();
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(r.bot->waitForLine("Creating connection", Millis(100)));
}

TEST(Feed, ChatLinesArePrintedAndAnswersPostedByTheContract) {
  Running r;
  r.startSubscribed();
  r.sim.chat("Alice", "hello there");
  r.sim.gift("Bob", "LEMON");
  r.sim.chat("Carol", "!pepes");
  ASSERT_TRUE(r.sim.waitForPosts(1, kWait)) << r.bot->output();
  EXPECT_TRUE(r.bot->waitForLine("Alice: hello there", kWait));
  EXPECT_TRUE(r.bot->waitForLine("Bob send a LEMON", kWait));
  EXPECT_TRUE(r.bot->waitForLine("Bob received 10 for donating a LEMON", kWait));
  auto posts = r.sim.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].text, r.sim.origin() + "/pepes.html");
  EXPECT_TRUE(posts[0].valid) << ::testing::PrintToString(posts[0].problems);
  EXPECT_EQ(
      posts[0].body,
      R"({"operationName": "SendStreamChatMessage", "variables": {"input": {"streamer": "streamer", "message": ")" +
          r.sim.origin() +
          R"(/pepes.html", "roomRole": "Moderator", "subscribing": true}}, "extensions": {"persistedQuery": {"version": 1, "sha256Hash": ")" +
          kSimPersistedQuery + R"("}}})");
}

TEST(Feed, HostileTextIsEscapedInPostsAndHarmlessOnTheConsole) {
  Running r;
  r.startSubscribed();
  std::string nasty = "q\"b\\s\x01\x1b[2J\u202e\xF0\x9F\x98\x80 end";
  r.sim.control("POST", "/_control/chat", {{"sender", "op"}, {"text", "!cmd add echo " + nasty}});
  ASSERT_TRUE(r.sim.waitForPosts(1, kWait)) << r.bot->output();
  r.sim.chat("Viewer", "!echo");
  ASSERT_TRUE(r.sim.waitForPosts(2, kWait)) << r.bot->output();
  auto posts = r.sim.posts();
  EXPECT_TRUE(posts[1].valid) << ::testing::PrintToString(posts[1].problems);
  EXPECT_EQ(posts[1].text, "@Viewer " + nasty);
  EXPECT_EQ(r.bot->output().find('\x1b'), std::string::npos);
  // A 1 MB line is handled like any other.
  r.sim.chat("Big", std::string(1 << 20, 'x') + " !pepes");
  EXPECT_TRUE(r.sim.waitForPosts(3, kWait));
}

TEST(Feed, MalformedFramesReconnectWithoutStopping) {
  Running r;
  r.startSubscribed();
  for (const char* raw : {"not json", "{\"payload\": 5}", "[1,2", "{}", "{\"a\": \"\\ud800\"}"})
    r.sim.rawFrame(raw);
  EXPECT_TRUE(r.chatUntilAnswered("Alice", "!pepes", "pepes.html")) << r.bot->output();
  EXPECT_TRUE(r.bot->running());
}

TEST(Feed, ReconnectsAfterTheFeedClosesAndWhileItIsRefused) {
  Running r;
  r.startSubscribed();
  r.sim.faults({{"refuseForMs", 2500}, {"dropFeed", true}});
  std::this_thread::sleep_for(Millis(3000));
  EXPECT_TRUE(r.chatUntilAnswered("Alice", "!pepes", "pepes.html")) << r.bot->output();
  EXPECT_GE(r.bot->countLines("Creating connection"), 3u) << r.bot->output();
  EXPECT_TRUE(r.bot->running());
}

TEST(Feed, OwnPostsEchoedBackAreNotAnswered) {
  Running r;
  r.startSubscribed();
  r.sim.chat("Alice", "!gamble lots");
  ASSERT_TRUE(r.sim.waitForPostText("Invalid format! !gamble [AMOUNT]", kWait));
  // The echo arrives and is printed, but is not answered again.
  EXPECT_TRUE(r.bot->waitForLine(std::string(kSimBotName) + ": @Alice Invalid format!", kWait));
  std::this_thread::sleep_for(Millis(700));
  EXPECT_EQ(r.sim.posts().size(), 1u);
}

TEST(State, SurvivesARestart) {
  Running r;
  r.startSubscribed();
  r.sim.gift("Dana", "DIAMOND");
  r.sim.control("POST", "/_control/chat", {{"sender", "op"}, {"text", "!cmd add hi Hello!"}});
  ASSERT_TRUE(r.sim.waitForPostText("Added command !hi", kWait)) << r.bot->output();
  // The save follows the confirmation; wait for it before stopping the bot.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!r.dir.exists("commands.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(Millis(20));
  r.restart();
  EXPECT_TRUE(r.bot->waitForLine("Points loaded!", kWait));
  EXPECT_TRUE(r.bot->waitForLine("Commands loaded!", kWait));
  r.sim.clearPosts();
  r.sim.chat("Dana", "!points !hi");
  ASSERT_TRUE(r.sim.waitForPosts(2, kWait)) << r.bot->output();
  auto posts = r.sim.posts();
  std::vector<std::string> texts;
  for (auto& p : posts) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"@Dana Hello!", "@Dana You have 100 Points"}));
  EXPECT_EQ(r.dir.read("points.txt"), R"({"quenwick": 100, "dana": 100})");
}

}  // namespace
}  // namespace sk::e2e
