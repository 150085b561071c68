// Text typed by anyone on the internet, as chat text and as display names: quotes, backslashes,
// control characters, terminal escapes, C1 controls, NUL, line breaks, astral-plane characters,
// bidirectional marks, broken UTF-8 and escapes of lone surrogates, and megabyte lines. Every post
// must be valid JSON carrying the text exactly but for its control characters, which go out as
// blanks (a post stays one line), every state file must stay ASCII JSON, the console must show
// control characters in a visible form, and the bot must keep answering.
#include <gtest/gtest.h>

#include <algorithm>

#include "bot_run.h"

namespace sk::e2e {
namespace {

struct Hostile {
  const char* what;
  std::string text;  // begins and ends with a visible character
};

const std::vector<Hostile>& hostileTexts() {
  static const std::vector<Hostile> texts = {
      {"quotes and backslashes", R"(<say "hi" \ back\\slash \" \u0041 '{}'>)"},
      {"C0 controls and DEL", std::string("<\x01\x02\x07\x08\x0b\x0c\x0e\x1f\x7f\ttab>")},
      {"terminal escapes", "<\x1b]0;pwned\x07\x1b[2J\x1b[31mred\x1b[0m>"},
      {"C1 controls",
       "<\xc2\x85\xc2\x9b"
       "31m\xc2\x9d>"},
      {"line breaks that fake a console line", "<one\nFake: console line\r\nand\rmore>"},
      {"NUL", std::string("<a\0b>", 5)},
      {"astral plane",
       "<\xf0\x9f\x98\x80\xf0\x9d\x84\x9e\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb>"},
      {"bidirectional marks",
       "<\xe2\x80\x8f\xe2\x80\xae"
       "evil\xe2\x81\xa6\xe2\x80\xac>"},
  };
  return texts;
}

// True when the bytes could move the cursor or fake a line: C0 other than tab, DEL, C1 as UTF-8.
bool hasRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// The text as a post carries it: C0 controls, DEL, C1 controls and line separators as blanks.
std::string asPosted(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      out += ' ';
      ++i;
    } else if (c == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {
      out += ' ';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every post so far: valid, and its body a JSON document whose message is the recorded text.
void expectPostsRoundTrip(Sim& sim) {
  for (const auto& p : sim.posts()) {
    EXPECT_TRUE(p.valid) << ::testing::PrintToString(p.problems);
    const json body = json::parse(p.body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << p.body.substr(0, 200);
    EXPECT_EQ(body["variables"]["input"]["message"], p.text);
  }
}

void expectStateFilesAsciiJson(const WorkDir& dir) {
  for (const char* name : {"points.txt", "commands.txt", "steemAccounts.txt", "giveaway.txt"}) {
    if (!dir.exists(name)) continue;
    const std::string text = dir.read(name);
    EXPECT_TRUE(isAscii(text)) << name;
    EXPECT_EQ(text.find('\n'), std::string::npos) << name;
    EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << name;
  }
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A chat frame as the service sends it, written by hand so that it may hold anything.
std::string rawChatFrame(const std::string& sender, const std::string& content) {
  return R"({"id":"1","type":"data","payload":{"data":{"streamMessageReceived":[{"type":"Message","id":"x1","content":")" +
         content +
         R"(","createdAt":"1","subLength":0,"sender":{"id":"s","username":"u","displayname":")" +
         sender +
         R"(","avatar":"","partnerStatus":"NONE"},"role":"None","roomRole":"Member","subscribing":false}]}}})";
}

TEST(HostileInput, ChatTextIsPostedExactlyAndShownHarmlessly) {
  BotRun run;
  run.startSubscribed();
  const auto& texts = hostileTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "h" + std::to_string(i);
    ASSERT_TRUE(run.say("op", "!cmd add " + name + " " + texts[i].text, "Added command !" + name))
        << texts[i].what << "\n"
        << run.bot->output();
    EXPECT_TRUE(run.say("Viewer", "!" + name, "@Viewer " + asPosted(texts[i].text)))
        << texts[i].what;
  }
  const json commands = json::parse(run.dir.read("commands.txt"));
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(commands["!h" + std::to_string(i)], texts[i].text) << texts[i].what;

  expectPostsRoundTrip(run.sim);
  expectStateFilesAsciiJson(run.dir);
  // The console shows the controls escaped; no line was forged by a line break in chat.
  for (const auto& line : run.bot->lines()) {
    EXPECT_FALSE(hasRawControl(line)) << line;
    EXPECT_NE(line.rfind("Fake: console line", 0), 0u) << line;
  }
  EXPECT_TRUE(run.bot->waitForLine("\\x1b]0;pwned\\x07\\x1b[2J", Millis(100))) << run.bot->output();
  EXPECT_TRUE(run.bot->waitForLine("\\u0085\\u009b31m", Millis(100))) << run.bot->output();
}

TEST(HostileInput, DisplayNamesAreAddressedExactlyAndStoredAsAscii) {
  BotRun run;
  run.startSubscribed();
  for (const auto& h : hostileTexts()) {
    run.sim.gift(h.text, "LEMON");
    EXPECT_TRUE(run.say(h.text, "!points", "@" + asPosted(h.text) + " You have 10 Points"))
        << h.what << "\n"
        << run.bot->output();
  }
  // Each name has its own balance in points.txt, which reads back to the same keys.
  ASSERT_TRUE(eventually([&] {
    const json points = json::parse(run.dir.read("points.txt"), nullptr, false);
    return points.is_object() && points.size() == hostileTexts().size() + 1;
  })) << run.dir.read("points.txt");
  expectPostsRoundTrip(run.sim);
  expectStateFilesAsciiJson(run.dir);
  for (const auto& line : run.bot->lines()) EXPECT_FALSE(hasRawControl(line)) << line;
}

TEST(HostileInput, BrokenUtf8AndLoneSurrogatesDoNotStopTheBot) {
  BotRun run;
  run.startSubscribed();
  struct Frame {
    const char* what;
    std::string sender, content;
  };
  const Frame frames[] = {
      {"broken UTF-8 in the text", "Viewer", "bad \xff\xfe\xc3 !pepes"},
      {"broken UTF-8 in the name", "Vi\xc3\x28", "!pepes"},
      {"overlong encoding", "Viewer", "\xc0\xaf !pepes"},
      {"encoded surrogate", "Viewer", "\xed\xa0\x80 !pepes"},
      {"lone surrogate escape", "Viewer", "\\ud800 !pepes"},
      {"reversed surrogate pair", "\\udc00\\ud800", "!pepes"},
      {"escaped NUL in the name", "a\\u0000b", "!points"},
  };
  for (const Frame& f : frames) {
    run.sim.control("POST", "/_control/frame", {{"hex", hex(rawChatFrame(f.sender, f.content))}});
    // Whatever the bot made of that frame, it answers the next line. A frame it refuses costs
    // the connection, and a line sent while the old one closes may go with it: send again.
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
      const size_t before = run.postsWith("Commands are:");
      run.deliver("After", "!help");
      answered = eventually([&] { return run.postsWith("Commands are:") > before; }, Millis(4000));
    }
    EXPECT_TRUE(answered) << f.what << "\n" << run.bot->output();
  }
  EXPECT_TRUE(run.bot->running());
  expectPostsRoundTrip(run.sim);
  expectStateFilesAsciiJson(run.dir);
  for (const auto& line : run.bot->lines()) EXPECT_FALSE(hasRawControl(line)) << line;
}

TEST(HostileInput, MegabyteLinesNamesAndAnswers) {
  BotRun run;
  run.startSubscribed();
  // Waiting on the post count: fetching megabyte posts over and over would be the slow part.
  auto answered = [&](long long n) {
    return eventually([&] { return run.sim.state().value("postsReceived", 0LL) >= n; });
  };
  std::string big;
  while (big.size() < (1u << 20)) big += "\"\\\xf0\x9f\x98\x80\xe2\x80\xae\x1b[2J ";
  const std::string answer = "<" + big + ">";
  run.deliver("op", "!cmd add huge " + answer);
  ASSERT_TRUE(answered(1)) << run.bot->output();
  run.deliver("Viewer", big + " !huge " + big);
  ASSERT_TRUE(answered(2)) << run.bot->output();
  const std::string bigName = std::string(1 << 20, 'N') + "\xe2\x80\xae";
  run.sim.gift(bigName, "LEMON");
  run.deliver(bigName, "!points");
  ASSERT_TRUE(answered(3)) << run.bot->output();

  const auto posts = run.sim.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[1].text, "@Viewer " + asPosted(answer));
  EXPECT_EQ(posts[2].text, "@" + bigName + " You have 10 Points");
  expectPostsRoundTrip(run.sim);
  expectStateFilesAsciiJson(run.dir);
  EXPECT_EQ(json::parse(run.dir.read("commands.txt"))["!huge"], answer);
  for (const auto& line : run.bot->lines()) EXPECT_FALSE(hasRawControl(line));
}

}  // namespace
}  // namespace sk::e2e
