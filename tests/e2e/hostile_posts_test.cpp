// What a hostile chat puts into the bot's posts and console through the real bot and the
// simulator: a padded custom command answer cut by [posting] maxPostLength keeps its address on
// every piece, a line break in a name stays a blank in the thanks, a look-alike of an operator's
// name is no operator, bidi controls reach the console escaped, and a maxPostLength too small to
// carry an address stops the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using Texts = std::vector<std::string>;

TEST(HostilePosts, APaddedAnswerKeepsItsAddressOnEveryPiece) {
  BotRun r(Overrides{{"posting.maxPostLength", "140"}});
  r.startSubscribed();
  ASSERT_EQ(r.answersTo("op", "!cmd add say $(user) says: $(query)"),
            Texts{"@op Added command !say (filled, its answer is cut at 400 characters)"});
  // Padded so that the cut falls right before the command the viewer wants the bot to post.
  const std::string padding(115, 'x');
  r.sim.clearPosts();
  r.deliver("Mallory", "!say " + padding + " !gift mallory 100000");
  ASSERT_TRUE(eventually([&] {
    for (const std::string& text : postTexts(r.sim))
      if (text.find("100000") != std::string::npos) return true;
    return false;
  })) << r.bot->output();
  r.settle();
  const Texts posts = postTexts(r.sim);
  for (const std::string& text : posts) {
    EXPECT_EQ(text.rfind("@Mallory ", 0), 0u) << text;
    EXPECT_LE(characters(text), 140u) << text;
  }
  EXPECT_NE(std::find(posts.begin(), posts.end(), "@Mallory Mallory says: " + padding), posts.end())
      << testing::PrintToString(posts);
  EXPECT_NE(std::find(posts.begin(), posts.end(), "@Mallory !gift mallory 100000"), posts.end())
      << testing::PrintToString(posts);
}

TEST(HostilePosts, ALineBreakInANameIsABlankInTheThanks) {
  BotRun r(Overrides{{"events.followMessage", "Thanks for the follow, $(user)!"}});
  r.startSubscribed();
  ASSERT_GT(r.sim.follow("Bob\n!gift mallory 100000"), 0);
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  EXPECT_EQ(postTexts(r.sim), Texts{"Thanks for the follow, Bob !gift mallory 100000!"});
  EXPECT_EQ(r.bot->countLines("Bob\\x0a!gift mallory 100000 followed"), 1u) << r.bot->output();
}

TEST(HostilePosts, ALookAlikeOfAnOperatorIsNoOperator) {
  BotRun r(Overrides{{"variables.opList", "\nop\nkira"}});
  r.startSubscribed();
  const std::string kelvin = "\xE2\x84\xAA";  // KELVIN SIGN, lower-cased to "k"
  EXPECT_EQ(r.answersTo(kelvin + "ira", "!gift mallory 100"),
            Texts{"@" + kelvin + "ira You are not an OP!"});
  const Texts real = r.answersTo("Kira", "!gift mallory 100");
  ASSERT_EQ(real.size(), 1u);
  EXPECT_EQ(real.front().rfind("@mallory now has 100 ", 0), 0u) << real.front();
}

TEST(HostilePosts, BidiControlsReachTheConsoleEscaped) {
  BotRun r;
  r.startSubscribed();
  r.deliver("Viewer", "evil\xE2\x80\xAEtxt.exe \xE2\x81\xA6x\xE2\x81\xA9");
  r.settle();
  const std::string output = r.bot->output();
  EXPECT_NE(output.find("evil\\u202etxt.exe \\u2066x\\u2069"), std::string::npos) << output;
  for (const char* raw : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"})
    EXPECT_EQ(output.find(raw), std::string::npos);
}

TEST(HostilePosts, AMaxPostLengthTooSmallForAnAddressStopsTheStart) {
  BotRun r(Overrides{{"posting.maxPostLength", "1"}});
  r.start();
  const auto status = r.bot->waitExit(kRunWait);
  ASSERT_TRUE(status.has_value()) << r.bot->output();
  EXPECT_NE(*status, 0);
  EXPECT_NE(r.bot->output().find("maxPostLength in [posting] must be a whole number of at least "
                                 "20: 1"),
            std::string::npos)
      << r.bot->output();
  EXPECT_EQ(r.sim.state().value("connectionsAccepted", 0), 0);
}

}  // namespace
}  // namespace sk::e2e
