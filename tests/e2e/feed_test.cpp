// The bot's chat feed against the simulator: the opening handshake and frames byte for byte, long
// chat lines, a new connection after a frame that is not JSON, and the console lines that say
// when the bot follows the chat and why the service refused the subscription.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

// The subscription as the service's web client sends it.
const char* const kQuery = R"(subscription StreamMessageSubscription($streamer: String!) {
  streamMessageReceived(streamer: $streamer) {
    type
    ... on ChatGift {
      id
      gift
      amount
      recentCount
      expireDuration
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatHost {
      id
      viewer
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatSubscription {
      id
      month
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatChangeMode {
      mode
    }
    ... on ChatText {
      id
      content
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatFollow {
      id
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatDelete {
      ids
    }
    ... on ChatBan {
      id
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatModerator {
      id
      ...VStreamChatSenderInfoFrag
      add
    }
    ... on ChatEmoteAdd {
      id
      ...VStreamChatSenderInfoFrag
      emote
    }
  }
}

fragment VStreamChatSenderInfoFrag on SenderInfo {
  subscribing
  role
  roomRole
  sender {
    id
    username
    displayname
    avatar
    partnerStatus
  }
}
)";

// Waits until the bot's `connections`-th connection is the one open and subscribed (an earlier
// one may take a moment to be seen closed).
bool onConnection(BotRun& r, int connections) {
  return eventually([&] {
    const json state = r.sim.state();
    return state.value("connectionsAccepted", 0) >= connections &&
           state.value("openConnections", 0) == 1 && state.value("subscribed", 0) == 1;
  });
}

TEST(ChatFeed, OpensWithTheExactInitAndStartFramesAndNoOriginOrSubProtocol) {
  BotRun r;
  r.start();
  ASSERT_TRUE(onConnection(r, 1)) << r.bot->output();
  const json state = r.sim.state();
  EXPECT_EQ(state["initFrame"], R"({"type": "connection_init", "payload": {}})");
  EXPECT_EQ(state["startFrame"],
            std::string(R"({"id": "1", "type": "start", "payload": {"variables": {"streamer": )") +
                R"("streamer"}, "extensions": {}, "operationName": "StreamMessageSubscription", )" +
                R"("query": )" + json(kQuery).dump() + "}}");
  EXPECT_TRUE(state["startProblems"].empty()) << state["startProblems"];
  EXPECT_EQ(state["lastUpgrade"]["target"], "/");
  EXPECT_EQ(state["lastUpgrade"]["origin"], nullptr);
  EXPECT_EQ(state["lastUpgrade"]["subProtocol"], nullptr);
}

TEST(ChatFeed, DeliversAChatLineOfAMegabyte) {
  BotRun r;
  r.start();
  ASSERT_TRUE(onConnection(r, 1)) << r.bot->output();
  const std::string line = std::string(1 << 20, 'a') + " end";
  ASSERT_EQ(r.sim.chat("Alice", line), 1);
  EXPECT_TRUE(r.bot->waitForLine("Alice: " + line, kRunWait));
  EXPECT_EQ(r.sim.state()["connectionsAccepted"], 1);
}

TEST(ChatFeed, FrameThatIsNotJsonOpensANewConnection) {
  BotRun r;
  r.start();
  ASSERT_TRUE(onConnection(r, 1)) << r.bot->output();
  ASSERT_EQ(r.sim.rawFrame("{\"type\":\"data\",\"payload\":"), 1);
  ASSERT_TRUE(onConnection(r, 2)) << r.bot->output();
  EXPECT_TRUE(r.bot->running());
  ASSERT_EQ(r.sim.chat("Bob", "still here"), 1);
  EXPECT_TRUE(r.bot->waitForLine("Bob: still here", kRunWait)) << r.bot->output();
}

const std::string kRefusalHint =
    " Check streamerBlockchainUsername in config.ini (the name in your channel's address).";

// Where a whole line first stands in the bot's output, from `from` on; lines.size() when it is
// not there.
std::size_t lineAt(const std::vector<std::string>& lines, const std::string& line,
                   std::size_t from = 0) {
  from = std::min(from, lines.size());
  return static_cast<std::size_t>(
      std::find(lines.begin() + static_cast<long>(from), lines.end(), line) - lines.begin());
}

TEST(ChatFeed, SaysWhenItFollowsTheChatAndWhenItIsBackAfterAReconnect) {
  BotRun r;
  r.start();
  const std::string following = "Connected: following the chat of streamer";
  const std::string again = "Connected again: following the chat of streamer";
  ASSERT_TRUE(r.bot->waitForLine(following, kRunWait)) << r.bot->output();
  r.sim.faults({{"dropFeed", true}});
  ASSERT_TRUE(r.bot->waitForLine(again, kRunWait)) << r.bot->output();
  r.deliver("Alice", "back again");
  ASSERT_TRUE(r.bot->waitForLine("Alice: back again", kRunWait)) << r.bot->output();

  const std::vector<std::string> lines = r.bot->lines();
  const std::size_t creating = lineAt(lines, "Creating connection");
  const std::size_t connected = lineAt(lines, following);
  const std::size_t creatingAgain = lineAt(lines, "Creating connection", connected);
  const std::size_t connectedAgain = lineAt(lines, again);
  EXPECT_LT(creating, connected) << r.bot->output();
  EXPECT_LT(connected, creatingAgain) << r.bot->output();
  EXPECT_LT(creatingAgain, connectedAgain) << r.bot->output();
  EXPECT_LT(connectedAgain, lines.size()) << r.bot->output();
  EXPECT_EQ(r.bot->countLines("following the chat of"), 2u) << r.bot->output();
}

TEST(ChatFeed, AWrongChannelNameIsReportedOnceAMinuteWithTheSettingToCheck) {
  BotRun r(Overrides{{"variables.streamerBlockchainUsername", "streamr"}});
  r.start();
  const std::string refusal =
      R"(The chat service refused the subscription: payload.variables.streamer is not "streamer".)" +
      kRefusalHint;
  ASSERT_TRUE(r.bot->waitForLine(refusal, kRunWait)) << r.bot->output();
  EXPECT_LT(lineAt(r.bot->lines(), refusal), r.bot->lines().size()) << "a line of its own";

  // Each new connection is refused alike; the refusals of the next two come within the minute.
  for (int refused = 2; refused <= 3; ++refused) {
    r.sim.faults({{"dropFeed", true}});
    ASSERT_TRUE(eventually([&] {
      return r.sim.state().value("subscriptionsRefused", 0) >= refused;
    })) << r.bot->output();
  }
  // Once the bot opens its fourth connection it has read everything the third one sent.
  r.sim.faults({{"dropFeed", true}});
  ASSERT_TRUE(r.bot->waitForLineCount("Creating connection", 4, kRunWait)) << r.bot->output();
  EXPECT_EQ(r.bot->countLines("refused the subscription"), 1u) << r.bot->output();
  EXPECT_TRUE(r.sim.posts().empty());
  EXPECT_TRUE(r.bot->running());
}

TEST(ChatFeed, ErrorFramesChangeNothingElse) {
  BotRun r;
  r.startSubscribed();
  const std::string pointsBefore = r.dir.read("points.txt");
  // The service's message is shown made safe: it cannot clear the screen or fake a line.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(r.sim.rawFrame(R"({"id":"1","type":"error","payload":{"message":)"
                             R"("Stream ended\u001b[2J\nBob: a fake line"}})"),
              1);
  r.settle();
  const std::string refusal =
      R"(The chat service refused the subscription: Stream ended\x1b[2J\x0aBob: a fake line.)" +
      kRefusalHint;
  EXPECT_EQ(r.bot->countLines("refused the subscription"), 1u) << r.bot->output();
  EXPECT_LT(lineAt(r.bot->lines(), refusal), r.bot->lines().size()) << r.bot->output();
  EXPECT_EQ(r.bot->countLines("Bob: a fake line"), 1u) << "only inside the refusal's line";
  // No new connection, no post, no points, and the chat goes on.
  const json state = r.sim.state();
  EXPECT_EQ(state["connectionsAccepted"], 1);
  EXPECT_EQ(state["subscribed"], 1);
  EXPECT_TRUE(r.sim.posts().empty());
  EXPECT_EQ(r.dir.read("points.txt"), pointsBefore);
  EXPECT_TRUE(r.say("Alice", "!pepes", "pepes.html")) << r.bot->output();
}

}  // namespace
}  // namespace sk::e2e
