// The bot's chat feed against the simulator: the opening handshake and frames byte for byte, long
// chat lines, and a new connection after a frame that is not JSON.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace sk::e2e
