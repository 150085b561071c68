// Speech that breaks, end to end: at start-up it stops the bot with the reason; mid-stream the
// reason is printed (once for a recurring one) and the lines that could not be spoken earn
// nothing, while the bot runs on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "bot_run.h"

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

bool machineHasSoundDevice() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return fs::exists("/dev/snd") || std::getenv("PULSE_SERVER") != nullptr ||
         (runtime != nullptr && fs::exists(fs::path(runtime) / "pulse"));
}

// Sets an environment variable for the children started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool mapsLibrary(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

TEST(SpeechFailure, SpeechThatCannotWorkStopsTheStartUpWithTheReason) {
  struct Case {
    const char* name;
    Overrides tts;
    bool needsNoSoundDevice;
    bool unloadableLibrary;
    const char* reason;
  };
  const std::vector<Case> linuxCases = {
      {"no sound device", {{"tts.tts", "true"}}, true, false, "sound device"},
      {"espeak-ng cannot be loaded",
       {{"tts.ttsForDonations", "true"}, {"tts.ttsOutput", "speech"}},
       false,
       true,
       "Could not load espeak-ng"},
  };
  // Wine's speech system lists voices but can neither speak nor write a sound file: the Windows
  // engine's failures, as a machine without working speech shows them.
  const std::vector<Case> wineCases = {
      {"Wine's speech to the speakers", {{"tts.tts", "true"}}, false, false, "SAPI error 0x"},
      {"Wine's speech into the output folder",
       {{"tts.ttsForDonations", "true"}, {"tts.ttsOutput", "speech"}},
       false,
       false,
       "Could not speak into a file: SAPI error 0x"},
  };
  for (const Case& c : botIsWindowsBuild() ? wineCases : linuxCases) {
    SCOPED_TRACE(c.name);
    if (c.needsNoSoundDevice && machineHasSoundDevice()) continue;  // it would open and play
    BotRun run(c.tts);
    // The dynamic loader finds this broken copy before the real library.
    fs::create_directory(run.dir.path() / "broken-lib");
    run.dir.write("broken-lib/libespeak-ng.so.1", "not a library");
    std::optional<ScopedEnv> env;
    if (c.unloadableLibrary)
      env.emplace("LD_LIBRARY_PATH", (run.dir.path() / "broken-lib").string());
    run.start();
    env.reset();
    const auto exit = run.bot->waitExit(kRunWait);
    ASSERT_TRUE(exit.has_value()) << run.bot->output();
    EXPECT_NE(*exit, 0);
    const std::string output = run.bot->output();
    const auto voiceLine = output.find("TTS Voice: default");
    const auto failure = output.find("Could not start speech: ");
    ASSERT_NE(voiceLine, std::string::npos) << output;
    ASSERT_NE(failure, std::string::npos) << output;
    EXPECT_LT(voiceLine, failure) << output;
    EXPECT_NE(output.find(c.reason, failure), std::string::npos) << output;
    EXPECT_EQ(output.find("Creating connection"), std::string::npos) << output;
  }
}

// Speech is loaded at start-up when a switch is on, and never when both are off.
TEST(SpeechFailure, OnlyASpeechSwitchLoadsTheSpeechLibrary) {
  SK_SKIP_FOR_WINDOWS_BUILD(
      "Wine's speech cannot speak, so a bot with speech on stops at start-up");
  struct Case {
    const char* name;
    Overrides tts;
    bool loaded;
  };
  const Case cases[] = {
      {"speech off", {}, false},
      {"chat speech", {{"tts.tts", "true"}, {"tts.ttsOutput", "speech"}}, true},
      {"donation speech", {{"tts.ttsForDonations", "true"}, {"tts.ttsOutput", "speech"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BotRun run(c.tts);
    run.startSubscribed();
    EXPECT_EQ(mapsLibrary(run.bot->pid(), "libespeak-ng"), c.loaded) << run.bot->output();
    EXPECT_TRUE(run.bot->running()) << run.bot->output();
  }
}

TEST(SpeechFailure, AnOutputFolderRemovedMidStreamIsToldAndItsLinesEarnNothing) {
  SK_SKIP_FOR_WINDOWS_BUILD(
      "Wine's speech cannot speak, so a bot with speech on stops at start-up");
  BotRun run({{"tts.tts", "true"}, {"tts.ttsOutput", "speech"}, {"testing.tickMillis", "1"}});
  const fs::path folder = run.dir.path() / "speech";
  auto pointsOf = [&](const std::string& key) -> std::optional<long long> {
    const json points = json::parse(run.dir.read("points.txt"), nullptr, false);
    if (!points.is_object() || !points.contains(key)) return std::nullopt;
    return points[key].get<long long>();
  };
  run.startSubscribed();

  run.deliver("alice", "hello");
  ASSERT_TRUE(eventually([&] { return run.dir.read("speech/000001.txt") == "alice says hello"; }))
      << run.bot->output();
  ASSERT_TRUE(eventually([&] { return pointsOf("alice").has_value(); })) << run.bot->output();

  fs::remove_all(folder);
  run.deliver("carol", "hello there");
  run.deliver("carol", "are you there?");
  // Not speakable, so untouched by the failure: it is answered and earns points.
  ASSERT_TRUE(run.say("dave", "!help", "Commands are: ")) << run.bot->output();
  ASSERT_TRUE(eventually([&] { return pointsOf("dave").has_value(); })) << run.bot->output();

  EXPECT_EQ(run.bot->countLines("Speech failed: "), 1u) << run.bot->output();
  // The reason names the folder as the streamer wrote it in config.ini.
  EXPECT_EQ(run.bot->countLines("Speech failed: Could not write speech/000002.wav.part: No such "
                                "file or directory"),
            1u)
      << run.bot->output();
  EXPECT_EQ(run.bot->countLines("carol: are you there?"), 1u) << run.bot->output();
  EXPECT_EQ(pointsOf("carol"), std::nullopt) << run.dir.read("points.txt");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(run.bot->running()) << run.bot->output();
}

}  // namespace
}  // namespace sk::e2e
