// Speech: which lines are read aloud and as what, how failures reach the streamer, what the
// switches load at start-up, the voice mapping, and the espeak-ng engine writing real utterance
// files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "config/settings.h"
#include "core/chat_line.h"
#include "util/errors.h"
#ifndef _WIN32
#include "speech/engines/espeak_engine.h"
#endif
#include "speech/engines/speech_engine_factory.h"
#include "speech/reported_speech.h"
#include "speech/speech_rules.h"
#include "speech/speech_setup.h"
#include "support/fakes.h"

namespace sk {
namespace {

using test::CapturingConsole;
using test::RecordingSpeech;
using test::TempDir;

// A "!" at the start or the end silences a line, and so does ":emote" in any letter case wherever
// it stands. The colon must touch the word: ": emote" is read aloud. Nothing is trimmed, so three
// blanks count as text while an empty line does not.
TEST(SpeechRules, WhichChatLinesAreSpoken) {
  struct Case {
    const char* text;
    bool spoken;
  };
  const Case cases[] = {
      {"", false},
      {"hello", true},
      {"!gamble 10", false},
      {"nice stream!", false},
      {"look :EMOTE/pepe:", false},
      {"look :eMoTe", false},
      {"an emote without colon", true},
      {": emote", true},
      {"Zo\xC3\xAB says h\xC3\xA9llo \xE2\x98\x83", true},
      {"\xC4\xB0:EMOTE", false},  // İ lower-cases to two code points; the rest still matches
      {"   ", true},
  };
  for (const Case& c : cases) {
    // The quotes in the message make the empty and the blank text visible when a case fails.
    EXPECT_EQ(shouldSpeakChatLine(c.text), c.spoken) << '"' << c.text << '"';
  }
}

// Chat keeps the sender's name and the letter case of the text, joined by "says". A gift name goes
// out as it came, even an unfamiliar one; an empty gift name, or an event without a gift, says
// nothing.
TEST(SpeechRules, WhatIsSaid) {
  struct Case {
    ChatEvent event;
    std::vector<std::string> spoken;
  };
  const Case chatCases[] = {
      {test::textEvent("alice", "hello"), {"alice says hello"}},
      {test::textEvent("Zo\xC3\xAB", "HI THERE"), {"Zo\xC3\xAB says HI THERE"}},
      {test::textEvent("alice", "!help"), {}},
      {test::textEvent("alice", ":Emote:"), {}},
      {test::textEvent("alice", ""), {}},
  };
  for (const Case& c : chatCases) {
    RecordingSpeech speech;
    // ChatLine::make takes the text first and the sender second, the reverse of test::textEvent.
    speakChatLine(speech, ChatLine::make(*c.event.text, c.event.sender));
    EXPECT_EQ(speech.spoken, c.spoken) << *c.event.text;
  }
  const Case giftCases[] = {
      {test::giftEvent("bob", "LEMON"), {"bob sent a LEMON"}},
      {test::giftEvent("bob", "NINJAGHINI"), {"bob sent a NINJAGHINI"}},
      {test::giftEvent("bob", "SOMETHING_NEW!"), {"bob sent a SOMETHING_NEW!"}},
      {test::giftEvent("bob", ""), {}},
      {test::textEvent("bob", "no gift"), {}},
  };
  for (const Case& c : giftCases) {
    RecordingSpeech speech;
    speakDonation(speech, c.event);
    EXPECT_EQ(speech.spoken, c.spoken) << c.event.gift.value_or("(none)");
  }
}

// Both rules let the engine's exception through instead of swallowing it, which is what allows a
// caller to drop the line.
TEST(SpeechRules, EngineFailuresReachTheCaller) {
  RecordingSpeech speech;
  speech.failSpeak = true;
  EXPECT_THROW(speakChatLine(speech, ChatLine::make("hello", "alice")), SpeechFailure);
  EXPECT_THROW(speakDonation(speech, test::giftEvent("bob", "LEMON")), SpeechFailure);
}

// A streamer whose speech broke mid-stream must see why chatters stopped earning points, without
// one line per chat line.
TEST(ReportedSpeech, FailuresAreToldAtMostOnceAMinuteForTheSameReason) {
  RecordingSpeech engine;
  CapturingConsole console;
  // The clock lambda below captures this by reference, so assigning to it moves the time the
  // reporter sees and the test never has to wait.
  std::chrono::steady_clock::time_point now{};
  ReportedSpeech speech(engine, console, [&] { return now; });

  speech.speak("alice says hello");
  EXPECT_EQ(engine.spoken, std::vector<std::string>{"alice says hello"});
  EXPECT_EQ(console.text(), "");

  struct Step {
    int atSecond;
    const char* reason;
    std::vector<std::string> linesSoFar;
  };
  const std::string folderGone = "Speech failed: Could not write /tts/000002.wav.part";
  const std::string noDevice = "Speech failed: Could not speak: no device";
  // Each reason has its own minute, counted from its last printed line. The folder line of second
  // 0 is muted at 59 and returns at 60, so the muted failure did not restart the wait. The device
  // line of second 59 stays muted at 61 although the folder line came in between; remembering only
  // the latest reason would print it again.
  const Step steps[] = {
      {0, "Could not write /tts/000002.wav.part", {folderGone}},
      {59, "Could not write /tts/000002.wav.part", {folderGone}},
      {59, "Could not speak: no device", {folderGone, noDevice}},
      {60, "Could not write /tts/000002.wav.part", {folderGone, noDevice, folderGone}},
      {61, "Could not speak: no device", {folderGone, noDevice, folderGone}},
  };
  engine.failSpeak = true;
  for (const Step& step : steps) {
    // Steps hold absolute seconds, so the time is built from the clock's zero point and not added
    // to the previous step.
    now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(step.atSecond);
    engine.speakFailure = step.reason;
    // The failure still reaches the event loop, which then drops the line.
    EXPECT_THROW(speech.speak("bob says hi"), SpeechFailure) << step.atSecond;
    EXPECT_EQ(console.lines(), step.linesSoFar) << step.atSecond << " " << step.reason;
  }
  // The one recorded text is from before failSpeak was set; none of the five failed attempts was
  // recorded as spoken.
  EXPECT_EQ(engine.spoken.size(), 1u);
}

TEST(ReportedSpeech, ReasonIsPrintedOnOneLine) {
  RecordingSpeech engine;
  CapturingConsole console;
  ReportedSpeech speech(engine, console);
  engine.failSpeak = true;
  engine.speakFailure = "Could not write /tts\nfake line/000001.wav.part";
  EXPECT_THROW(speech.speak("alice says hello"), SpeechFailure);
  const std::vector<std::string> lines = console.lines();
  ASSERT_EQ(lines.size(), 1u) << console.text();
  // Given position 0, rfind can match only at the start, so this is a prefix test. It leaves open
  // what stands in place of the line break.
  EXPECT_EQ(lines[0].rfind("Speech failed: Could not write /tts", 0), 0u) << lines[0];
}

// Either switch is enough to load speech, while a folder without a switch loads nothing. Where a
// folder is set it must reach the engine before open, and without one no output call is made.
TEST(SpeechSetup, TheSwitchesDecideWhetherSpeechIsLoaded) {
  struct Case {
    const char* name;
    bool tts;
    bool ttsForDonations;
    std::optional<std::string> ttsOutput;
    std::vector<std::string> setup;  // the engine calls, in order
  };
  const Case cases[] = {
      {"speech off", false, false, std::nullopt, {}},
      {"speech off, folder set", false, false, "/out", {}},
      {"chat speech to the sound device", true, false, std::nullopt, {"open"}},
      {"donations to a folder", false, true, "/out", {"output /out", "open"}},
      {"both to a folder", true, true, "/out", {"output /out", "open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSpeech engine;
    CapturingConsole console;
    Settings settings;
    settings.tts = c.tts;
    settings.ttsForDonations = c.ttsForDonations;
    settings.ttsOutput = c.ttsOutput;
    // The speaker passes its text on to the engine, so it is declared after the engine and the
    // console and is destroyed before them.
    std::unique_ptr<SpeechEngine> speaker = readySpeech(engine, settings, console);
    EXPECT_EQ(engine.setup, c.setup);
    if (c.setup.empty()) {
      EXPECT_EQ(speaker, nullptr);
      continue;
    }
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(speaker, nullptr);
    speaker->speak("alice says hello");
    EXPECT_EQ(engine.spoken, std::vector<std::string>{"alice says hello"});
    engine.failSpeak = true;
    EXPECT_THROW(speaker->speak("alice says hello"), SpeechFailure);
    // The printed line shows that the speaker handed back is the reporting one: the exception
    // alone would also come from the bare engine.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Speech failed: speech failed (test)"});
  }
}

TEST(SpeechSetup, AnEngineThatCannotOpenStopsTheStartUpWithItsReason) {
  RecordingSpeech engine;
  CapturingConsole console;
  engine.openFailure = "espeak-ng could not open the sound device: no card";
  Settings settings;
  settings.ttsForDonations = true;
  try {
    readySpeech(engine, settings, console);
    // Reached only when nothing was thrown; without it a start-up that ignores the failure would
    // pass.
    ADD_FAILURE() << "the start-up went on";
  } catch (const StartupError& e) {
    EXPECT_NE(std::string(e.what()).find("could not open the sound device: no card"),
              std::string::npos)
        << e.what();
  }
}

// The espeak-ng engine: every system but Windows, which speaks through SAPI.
#ifndef _WIN32
TEST(EspeakVoices, IdentifierMapping) {
  EXPECT_EQ(espeakVoiceFor(kFemaleVoiceId), "en-us+f3");
  // Pins the identifier's exact text, so that changing the constant cannot go unnoticed by the
  // mapping check above.
  EXPECT_EQ(
      std::string(kFemaleVoiceId),
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\TTS_MS_EN-US_ZIRA_11.0");
  // Identifiers are not passed through: even espeak's own name for the female voice yields
  // nullopt.
  for (const char* other : {"female", "", "en-us+f3",
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\"
                            "TTS_MS_EN-US_DAVID_11.0"}) {
    EXPECT_EQ(espeakVoiceFor(other), std::nullopt) << other;
  }
}

struct WavInfo {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

// Goes from the highest byte down, shifting as it goes: 22 56 00 00 in hex gives 0x5622, which is
// 22050. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. The caller
// must make sure that the bytes exist, and four is the largest size that fits.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Expects the plain 44-byte header, with "data" directly after a 16-byte format block. It does not
// search for chunks, so a file with an extra chunk before the sound fails here.
WavInfo readWav(const std::string& bytes) {
  WavInfo info;
  EXPECT_GE(bytes.size(), 44u);
  // EXPECT_GE does not stop the function, so this return keeps the reads below inside the string.
  if (bytes.size() < 44) return info;
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, hence the 8.
  EXPECT_EQ(littleEndian(bytes, 4, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  info.format = static_cast<std::uint16_t>(littleEndian(bytes, 20, 2));
  info.channels = static_cast<std::uint16_t>(littleEndian(bytes, 22, 2));
  info.rate = littleEndian(bytes, 24, 4);
  info.bits = static_cast<std::uint16_t>(littleEndian(bytes, 34, 2));
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(littleEndian(bytes, 40, 4), bytes.size() - 44);
  // The bound needs two whole bytes, so an odd byte at the end is left out.
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    info.samples.push_back(static_cast<std::int16_t>(littleEndian(bytes, at, 2)));
  }
  return info;
}

TEST(EspeakEngine, WritesNumberedSoundAndTextFiles) {
  TempDir dir;
  const std::string out = (dir.path() / "tts").string();  // created by the engine
  auto engine = createSpeechEngine(out);
  engine->speak("alice says hello");
  engine->speak("Zo\xC3\xAB says h\xC3\xA9llo \xE2\x98\x83");

  namespace fs = std::filesystem;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  // A directory iterator promises no order. The exact list below also rules out leftover files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"000001.txt", "000001.wav", "000002.txt", "000002.wav"}));
  EXPECT_EQ(dir.read("tts/000001.txt"), "alice says hello");
  EXPECT_EQ(dir.read("tts/000002.txt"), "Zo\xC3\xAB says h\xC3\xA9llo \xE2\x98\x83");

  WavInfo wav = readWav(dir.read("tts/000001.wav"));
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.rate, 22050u);
  // "alice says hello" lasts about a second; it is sound, not silence.
  EXPECT_GT(wav.samples.size(), 22050u / 2);
  // At 22050 samples a second the two bounds are 11025 samples, half a second, and 88200, four
  // seconds.
  EXPECT_LT(wav.samples.size(), 22050u * 4);
  int loudest = 0;
  // Widened to int first, as the magnitude of -32768 does not fit in 16 bits.
  for (std::int16_t s : wav.samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  EXPECT_GT(loudest, 1000);
}

// Numbering goes on from the highest numbered file, 41 to 42, even where only its text file is
// there. Names that are not numbers do not disturb it.
TEST(EspeakEngine, NumbersOnFromEarlierFiles) {
  TempDir dir;
  dir.write("000041.txt", "an earlier run");
  dir.write("notes.txt", "not an utterance");
  auto engine = createSpeechEngine(dir.path().string());
  engine->speak("hello");
  EXPECT_EQ(dir.read("000042.txt"), "hello");
  EXPECT_EQ(dir.read("000041.txt"), "an earlier run");
}

// Opening must use up no number either, so the first utterance is still 000001.
TEST(EspeakEngine, OpeningAFolderSpeaksNothing) {
  TempDir dir;
  auto engine = createSpeechEngine(dir.path().string());
  engine->open();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  engine->speak("hello");
  EXPECT_EQ(dir.read("000001.txt"), "hello");
}

// The folder is not made again behind the streamer's back; the reason names it, and speech comes
// back once it is there again.
TEST(EspeakEngine, OutputFolderRemovedMidStream) {
  TempDir dir;
  const std::string out = dir.file("tts");
  auto engine = createSpeechEngine(out);
  engine->open();
  engine->speak("one");
  std::filesystem::remove_all(out);
  try {
    engine->speak("two");
    ADD_FAILURE() << "spoke into a removed folder";
  } catch (const SpeechFailure& e) {
    const std::string reason = e.what();
    EXPECT_NE(reason.find(out), std::string::npos) << reason;
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
  }
  // The engine makes the folder at its creation but not while speaking.
  EXPECT_FALSE(std::filesystem::exists(out));
  std::filesystem::create_directory(out);
  engine->speak("three");
  // The number is 2 although the new folder is empty: the engine keeps its own count, and the
  // failed "two" did not use one up.
  EXPECT_EQ(dir.read("tts/000002.txt"), "three");
}

TEST(EspeakEngine, OutputFolderChosenAfterCreation) {
  TempDir dir;
  auto engine = createSpeechEngine(std::nullopt);  // start-up step 1, before config.ini
  engine->setOutputDirectory(dir.path().string());
  engine->speak("hello");
  EXPECT_EQ(dir.read("000001.txt"), "hello");
}

// The female voice changes the sound whether it is chosen before espeak-ng is loaded (start-up)
// or after.
TEST(EspeakEngine, FemaleVoiceBeforeAndAfterLoading) {
  TempDir dir;
  // The engine lives only inside the lambda, so each is gone before the next is made; espeak-ng
  // allows one per process. The warm-up takes number 1, which moves the compared utterance to
  // 000002.
  auto soundOf = [&](const std::string& folder, bool female, bool loadFirst) {
    auto engine = createSpeechEngine(dir.file(folder));
    if (loadFirst) engine->speak("warm up");
    if (female) engine->setVoice(kFemaleVoiceId);
    engine->speak("hello there");
    return dir.read(folder + (loadFirst ? "/000002.wav" : "/000001.wav"));
  };
  for (bool loadFirst : {false, true}) {
    const std::string standard = soundOf("default" + std::to_string(loadFirst), false, loadFirst);
    const std::string female = soundOf("female" + std::to_string(loadFirst), true, loadFirst);
    ASSERT_GT(standard.size(), 44u);
    ASSERT_GT(female.size(), 44u);
    // A plain truth check, so that a failure does not print two whole sound files.
    EXPECT_TRUE(female != standard)
        << "the female voice sounds like the default, loadFirst " << loadFirst;
  }
}

TEST(EspeakEngine, UnknownVoiceFails) {
  auto engine = createSpeechEngine(std::nullopt);
  EXPECT_THROW(engine->setVoice("female"), SpeechFailure);
  EXPECT_THROW(engine->setVoice("TTS_MS_EN-US_DAVID_11.0"), SpeechFailure);
}

TEST(EspeakEngine, CreationFailures) {
  TempDir dir;
  {
    // The inner scope ends this engine before the cases below. Were it still alive, they would
    // fail for being a second engine and not for their own reason.
    auto first = createSpeechEngine(std::nullopt);
    EXPECT_THROW(createSpeechEngine(std::nullopt), StartupError) << "espeak-ng is one per process";
  }
  dir.write("plain-file", "x");
  EXPECT_THROW(createSpeechEngine(dir.file("plain-file") + "/tts"), StartupError);

  // espeak-ng itself honours ESPEAK_DATA_PATH: an empty folder there is a machine without data.
  ::setenv("ESPEAK_DATA_PATH", dir.path().c_str(), 1);
  EXPECT_THROW(createSpeechEngine(std::nullopt), StartupError);
  ::unsetenv("ESPEAK_DATA_PATH");
  // The failed creations must leave nothing claimed, or this one would be refused as a second
  // engine.
  EXPECT_NO_THROW(createSpeechEngine(std::nullopt));
}

TEST(EspeakEngine, PlaybackWithoutASoundDeviceFails) {
  namespace fs = std::filesystem;
  // May be null, and is tested before a path is built from it.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (fs::exists("/dev/snd") || std::getenv("PULSE_SERVER") != nullptr ||
      (runtime != nullptr && fs::exists(fs::path(runtime) / "pulse"))) {
    GTEST_SKIP() << "this machine has a sound device; speaking would play aloud";
  }
  auto engine = createSpeechEngine(std::nullopt);
  try {
    engine->open();
    ADD_FAILURE() << "opened a sound device this machine does not have";
  } catch (const SpeechFailure& e) {
    EXPECT_NE(std::string(e.what()).find("sound device"), std::string::npos) << e.what();
  }
  // Speaking after a failed open must fail as well, and the second attempt shows that the first
  // did not leave the engine seeming open.
  EXPECT_THROW(engine->speak("hello"), SpeechFailure);
  EXPECT_THROW(engine->speak("hello again"), SpeechFailure);
}

#endif  // _WIN32

}  // namespace
}  // namespace sk
