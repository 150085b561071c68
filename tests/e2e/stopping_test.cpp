// Stopping the bot as a streamer does, from its console: Ctrl-C (SIGINT; under Wine it reaches the
// Windows build as the console's Ctrl-C event) or SIGTERM. The bot ends at once, every state file
// is whole, and a new bot in the same folder starts with the balances and the folder lock free.
#include <gtest/gtest.h>
#include <signal.h>

#include "bot_run.h"

namespace sk::e2e {
namespace {

// The Linux build ends by the signal's default action. Under Wine, Ctrl-C reaches the Windows
// build as the console's Ctrl-C event, which ends it with STATUS_CONTROL_C_EXIT (0xC000013A), of
// which Wine passes on the low byte; SIGTERM has no Windows event, and Wine ends the process by it.
int stoppedStatus(int signal) {
  return botIsWindowsBuild() && signal == SIGINT ? 0x3A : 128 + signal;
}

// The sample configuration's streamer starts with 100; a LEMON gives ten.
constexpr const char* kPoints = R"({"quenwick": 100, "ann": 10})";

TEST(Stopping, ASignalFromTheConsoleEndsTheBotWithItsStateWholeAndItsFolderFree) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BotRun run;
    run.startSubscribed();
    run.sim.gift("Ann", "LEMON");
    ASSERT_TRUE(run.waitForFile("points.txt", kPoints)) << run.dir.read("points.txt");

    run.bot->kill(c.signal);
    const auto status = run.bot->waitExit(kRunWait);
    ASSERT_TRUE(status.has_value()) << "still running after " << c.name;
    EXPECT_EQ(*status, stoppedStatus(c.signal)) << run.bot->output();
    EXPECT_EQ(run.dir.read("points.txt"), kPoints);

    run.restart();
    EXPECT_TRUE(run.say("ann", "!points", "@ann You have 10 Points")) << run.bot->output();
  }
}

}  // namespace
}  // namespace sk::e2e
