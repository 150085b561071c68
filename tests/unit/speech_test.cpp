// Speech: which lines are read aloud and as what, the voice mapping, and the espeak-ng engine
// writing real utterance files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/chat_line.h"
#include "core/errors.h"
#include "speech/espeak_engine.h"
#include "speech/speech_engine_factory.h"
#include "speech/speech_rules.h"
#include "support/fakes.h"

namespace sk {
namespace {

using test::RecordingSpeech;
using test::TempDir;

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
    EXPECT_EQ(shouldSpeakChatLine(c.text), c.spoken) << '"' << c.text << '"';
  }
}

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

TEST(SpeechRules, EngineFailuresReachTheCaller) {
  RecordingSpeech speech;
  speech.failSpeak = true;
  EXPECT_THROW(speakChatLine(speech, ChatLine::make("hello", "alice")), SpeechFailure);
  EXPECT_THROW(speakDonation(speech, test::giftEvent("bob", "LEMON")), SpeechFailure);
}

TEST(EspeakVoices, IdentifierMapping) {
  EXPECT_EQ(espeakVoiceFor(kFemaleVoiceId), "en-us+f3");
  EXPECT_EQ(
      std::string(kFemaleVoiceId),
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\TTS_MS_EN-US_ZIRA_11.0");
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

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

WavInfo readWav(const std::string& bytes) {
  WavInfo info;
  EXPECT_GE(bytes.size(), 44u);
  if (bytes.size() < 44) return info;
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(littleEndian(bytes, 4, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  info.format = static_cast<std::uint16_t>(littleEndian(bytes, 20, 2));
  info.channels = static_cast<std::uint16_t>(littleEndian(bytes, 22, 2));
  info.rate = littleEndian(bytes, 24, 4);
  info.bits = static_cast<std::uint16_t>(littleEndian(bytes, 34, 2));
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(littleEndian(bytes, 40, 4), bytes.size() - 44);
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
  EXPECT_LT(wav.samples.size(), 22050u * 4);
  int loudest = 0;
  for (std::int16_t s : wav.samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  EXPECT_GT(loudest, 1000);
}

TEST(EspeakEngine, NumbersOnFromEarlierFiles) {
  TempDir dir;
  dir.write("000041.txt", "an earlier run");
  dir.write("notes.txt", "not an utterance");
  auto engine = createSpeechEngine(dir.path().string());
  engine->speak("hello");
  EXPECT_EQ(dir.read("000042.txt"), "hello");
  EXPECT_EQ(dir.read("000041.txt"), "an earlier run");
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
    auto first = createSpeechEngine(std::nullopt);
    EXPECT_THROW(createSpeechEngine(std::nullopt), StartupError) << "espeak-ng is one per process";
  }
  dir.write("plain-file", "x");
  EXPECT_THROW(createSpeechEngine(dir.file("plain-file") + "/tts"), StartupError);

  // espeak-ng itself honours ESPEAK_DATA_PATH: an empty folder there is a machine without data.
  ::setenv("ESPEAK_DATA_PATH", dir.path().c_str(), 1);
  EXPECT_THROW(createSpeechEngine(std::nullopt), StartupError);
  ::unsetenv("ESPEAK_DATA_PATH");
  EXPECT_NO_THROW(createSpeechEngine(std::nullopt));
}

TEST(EspeakEngine, PlaybackWithoutASoundDeviceFails) {
  namespace fs = std::filesystem;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (fs::exists("/dev/snd") || std::getenv("PULSE_SERVER") != nullptr ||
      (runtime != nullptr && fs::exists(fs::path(runtime) / "pulse"))) {
    GTEST_SKIP() << "this machine has a sound device; speaking would play aloud";
  }
  auto engine = createSpeechEngine(std::nullopt);
  EXPECT_THROW(engine->speak("hello"), SpeechFailure);
  EXPECT_THROW(engine->speak("hello again"), SpeechFailure);
}

}  // namespace
}  // namespace sk
