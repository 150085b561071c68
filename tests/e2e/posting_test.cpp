// The [posting] limits through the real bot and the simulator: a long answer or timed message
// arrives as several posts within maxPostLength, a burst of answers keeps to postsPer30Seconds,
// in order, and an operator's answer is not kept behind a viewers' flood. A paid answer the
// service refuses costs nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using Texts = std::vector<std::string>;

TEST(Posting, ALongAnswerArrivesInPiecesWithinTheLength) {
  BotRun r(Overrides{{"posting.maxPostLength", "60"}});
  r.startSubscribed();
  for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"})
    ASSERT_EQ(r.answersTo("op", std::string("!cmd add ") + name + " x"),
              Texts{std::string("@op Added command !") + name});
  const std::string help =
      "Commands are: !pepes, !uptime, !alpha, !bravo, !charlie, !delta, !echo, !foxtrot";
  r.sim.clearPosts();
  r.deliver("Viewer", "!help");
  // Each piece after the first starts with the continuation mark "… ".
  const auto joined = [&] {
    std::string all;
    for (const std::string& text : postTexts(r.sim)) {
      if (all.empty()) {
        all = text;
        continue;
      }
      EXPECT_EQ(text.rfind("\u2026 ", 0), 0u) << text;
      all += " " + text.substr(std::string("\u2026 ").size());
    }
    return all;
  };
  ASSERT_TRUE(eventually([&] { return joined() == help; })) << joined() << "\n" << r.bot->output();
  const std::vector<SimPost> posts = r.sim.posts();
  EXPECT_EQ(posts.size(), 2u);
  for (const SimPost& post : posts) {
    EXPECT_TRUE(post.valid) << post.text;
    EXPECT_GT(characters(post.text), 0u);
    EXPECT_LE(characters(post.text), 60u) << post.text;
  }
  // The service echoes each piece back: taken for a viewer's line, the first piece's !pepes and
  // !uptime would be answered.
  const Texts pieces = postTexts(r.sim);
  r.settle();
  EXPECT_EQ(postTexts(r.sim), pieces) << r.bot->output();
}

TEST(Posting, TheTimedMessageIsCutToo) {
  BotRun r(Overrides{{"posting.maxPostLength", "60"},
                     {"testing.tickMillis", "5"}});  // a one-minute interval in 61 ticks of 5 ms
  r.startSubscribed();
  const Texts set =
      r.answersTo("op",
                  "!timedmsg 1 Thanks for watching! Remember to follow the stream and say hello to "
                  "everyone in the chat");
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set.front(), "@op Timed message set!");
  ASSERT_TRUE(r.sim.waitForPosts(5, kRunWait)) << r.bot->output();
  const Texts posts = postTexts(r.sim);
  const Texts firstRound(posts.begin() + 1, posts.begin() + 3);
  EXPECT_EQ(firstRound, (Texts{"Thanks for watching! Remember to follow the stream and say",
                               "\u2026 hello to everyone in the chat"}));
}

TEST(Posting, ABurstOfAnswersKeepsToTheRateInOrder) {
  BotRun r(Overrides{{"posting.postsPer30Seconds", "3"}});
  r.dir.write("commands.txt", R"({"!hi": "hello"})");
  r.startSubscribed();
  Texts expected;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 6; ++i) {
    const std::string viewer = "Viewer" + std::to_string(i);
    r.deliver(viewer, "!hi");
    expected.push_back("@" + viewer + " hello");
  }
  ASSERT_TRUE(r.sim.waitForPosts(3, kRunWait)) << r.bot->output();
  // The other three wait for the window: nothing more within the next seconds.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(postTexts(r.sim), Texts(expected.begin(), expected.begin() + 3));
  ASSERT_TRUE(r.sim.waitForPosts(6, Millis(45000))) << r.bot->output();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(postTexts(r.sim), expected);
  EXPECT_GE(elapsed, std::chrono::seconds(29));
}

// 30 viewers' answers wait while the service hangs; the operator's !gift, given last, is the first
// to go once it answers again, and the viewers' identical !help is posted once.
TEST(Posting, AnOperatorsAnswerGoesBeforeAViewersFlood) {
  BotRun r(Overrides{{"posting.postsPer30Seconds", "20"}, {"extras.pointsPerMinute", "0"}});
  r.dir.write("commands.txt", R"({"!hi": "hello"})");
  r.startSubscribed();
  r.sim.faults({{"postHang", true}});
  r.deliver("Viewer0", "!hi");
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();  // held by the service
  for (int i = 1; i <= 30; ++i) {
    r.deliver("Viewer" + std::to_string(i), "!hi");
    r.deliver("Viewer" + std::to_string(i), "!help");
  }
  r.deliver("op", "!gift bob 10");
  ASSERT_TRUE(r.bot->waitForLine("op: !gift bob 10", kRunWait)) << r.bot->output();
  r.settle();
  r.sim.faults({{"postHang", false}});
  ASSERT_TRUE(r.sim.waitForPosts(3, kRunWait)) << r.bot->output();
  const Texts posts = postTexts(r.sim);
  EXPECT_EQ(posts.at(0), "@Viewer0 hello");
  EXPECT_EQ(posts.at(1), "@bob now has 10 Points!") << r.bot->output();
  ASSERT_TRUE(r.sim.waitForPosts(20, Millis(10000))) << r.bot->output();
  std::size_t helps = 0;
  for (const std::string& text : postTexts(r.sim))
    helps += text.starts_with("Commands are") ? 1 : 0;
  EXPECT_EQ(helps, 1u);
}

// With the service hanging, a flood's answers are dropped after their minute: one line says so,
// not one line per post.
TEST(Posting, DroppedPostsAreToldInOneLineNotOnePerPost) {
  BotRun r(Overrides{{"posting.postsPer30Seconds", "20"}});
  r.dir.write("commands.txt", R"({"!hi": "hello"})");
  r.startSubscribed();
  r.sim.faults({{"postHang", true}});
  for (int i = 0; i < 100; ++i) r.deliver("Viewer" + std::to_string(i), "!hi");
  ASSERT_TRUE(r.bot->waitForLine("Viewer99: !hi", kRunWait)) << r.bot->output();
  ASSERT_TRUE(r.bot->waitForLine("Dropped a post held back over a minute", Millis(90000)))
      << r.bot->output();
  // The sender drops what waited too long between its hung requests (20 s each): past the next
  // one, every answer of the flood has been dropped.
  std::this_thread::sleep_for(std::chrono::seconds(25));
  EXPECT_EQ(r.bot->countLines("Dropped a"), 1u) << r.bot->output();
  r.sim.faults({{"postHang", false}});
}

// Carl's 150 points buy an answer for 100 only when the service takes it.
TEST(Posting, APaidAnswerTheServiceRefusedCostsNothing) {
  for (const char* rate : {"", "20"}) {
    BotRun r(Overrides{{"posting.postsPer30Seconds", rate}, {"extras.pointsPerMinute", "0"}});
    r.dir.write("points.txt", R"({"carl": 150})");
    r.startSubscribed();
    ASSERT_TRUE(r.say("op", "!cmd add secret the answer", "Added command !secret"));
    ASSERT_TRUE(r.say("op", "!cmd set secret cost 100", "Set !secret")) << r.bot->output();
    r.sim.faults({{"postStatus", 500}});
    r.sim.clearPosts();
    r.deliver("Carl", "!secret");
    ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
    ASSERT_TRUE(
        r.bot->waitForLine("Chat post refused by the service: 500 simulated failure", kRunWait))
        << r.bot->output();
    r.settle();
    EXPECT_EQ(r.dir.read("points.txt"), R"({"carl": 150})") << rate << "\n" << r.bot->output();
    // Taken: charged.
    r.sim.faults({{"postStatus", 0}});
    ASSERT_TRUE(r.say("Carl", "!secret", "@Carl the answer")) << r.bot->output();
    r.settle();
    EXPECT_TRUE(r.waitForFile("points.txt", R"({"carl": 50})")) << rate << "\n"
                                                                << r.dir.read("points.txt");
  }
}

}  // namespace
}  // namespace sk::e2e
