// Secrets and transport. The bot runs with recognisable canary secrets through start-up, tweets,
// transfers, failed broadcasts, refused and unreadable posts and reconnects, and through start-ups
// that fail; no canary may appear on its console or in any file it wrote. TLS endpoints served
// with a self-signed certificate must be refused, and plain http:// or ws:// is only for loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bot_run.h"
#include "harness/process.h"

namespace sk::e2e {
namespace {

// The bot is configured with this key and the simulator started with it, so posts are accepted
// while the value stays easy to recognise in any output.
constexpr const char* kAuthCanary = "CagxjvXabzVsw-5d0v7q9k2f7f";
// Keys are setting names: canaryConfig puts "twitter." before each, and simOptions looks the
// values up by the same keys, so a renamed key has to change in both places.
const std::map<std::string, std::string> kTweetCanaries = {
    {"consumerKey", "CanaryConsumerKey4821"},
    {"consumerSecret", "CanaryConsumerSecret+9ab/3=Zq"},
    {"accessToken", "370773112-CanaryAccessToken77"},
    {"accessTokenSecet", "CanaryAccessTokenSecret~!5c0e"},
};

// The private key's 32 bytes in hex, as a careless log line of the signing code might print them.
std::string wifKeyHex(const std::string& wif) {
  static const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // Grows at the front as the number outgrows its bytes. A leading '1' adds no byte, which does no
  // harm here because the first byte of such a key is 0x80.
  std::vector<unsigned char> bytes;  // big-endian
  for (char c : wif) {
    // The text must consist of base58 characters; the position in the alphabet is the digit's
    // value and starts as the carry.
    int carry = static_cast<int>(alphabet.find(c));
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
      // Multiplies the number so far by 58 and adds the digit, from the lowest byte up. For "zz"
      // the bytes are {57}, then 57 + 58 * 57 = 3363, which leaves 35 here and carries 13.
      carry += 58 * *it;
      *it = static_cast<unsigned char>(carry & 0xff);
      carry >>= 8;
    }
    // What is left becomes new high bytes: the 13 of the example goes in front, giving {13, 35},
    // since 13 * 256 + 35 = 3363.
    while (carry > 0) {
      bytes.insert(bytes.begin(), static_cast<unsigned char>(carry & 0xff));
      carry >>= 8;
    }
  }
  // 0x80, the key, a four-byte checksum.
  std::string hex;
  static const char* digits = "0123456789abcdef";
  // Byte 0 is the 0x80 and bytes 1 to 32 are the key; the checksum after them is left out. The
  // size check covers a text that decodes to fewer bytes.
  for (size_t i = 1; i < 33 && i < bytes.size(); ++i) {
    // High half first, so 0x3f becomes "3f".
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// The strings to search for. The private key is listed whole, as a 16-character slice from its
// middle so that a shortened print is noticed too, and in hex in both letter cases.
std::vector<std::string> canaries() {
  std::vector<std::string> out = {kAuthCanary, kTestWif, std::string(kTestWif).substr(8, 16),
                                  wifKeyHex(kTestWif)};
  const std::string hex = wifKeyHex(kTestWif);
  std::string upper = hex;
  // toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.push_back(upper);
  for (const auto& [key, value] : kTweetCanaries) out.push_back(value);
  return out;
}

// Gives the simulator the same secrets that canaryConfig gives the bot. A test that wants a
// mismatch changes one side: FailedStartUpsNameNoSecret appends another consumer secret to this
// list.
std::vector<std::string> simOptions() {
  return {"--auth-key", kAuthCanary,
          "--option",   std::string("steemActivePublicKey=") + kTestPublicKey,
          "--option",   "twitterConsumerKey=" + kTweetCanaries.at("consumerKey"),
          "--option",   "twitterConsumerSecret=" + kTweetCanaries.at("consumerSecret"),
          "--option",   "twitterAccessToken=" + kTweetCanaries.at("accessToken"),
          "--option",   "twitterAccessTokenSecret=" + kTweetCanaries.at("accessTokenSecet")};
}

// Needs a running simulator, because the two Steem endpoints are built from its origin; so the
// tests construct the BotRun first and configure it afterwards.
std::map<std::string, std::string> canaryConfig(const Sim& sim,
                                                const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> overrides = {
      {"variables.botAccountAuthKey", kAuthCanary},
      {"based.enableBased", "true"},
      {"based.activeKey", kTestWif},
      {"based.steemUsername", "botaccount"},
      {"based.autoLinoToBased", "true"},
      {"endpoints.steemNode", sim.origin() + "/steem"},
      {"endpoints.steemEngineApi", sim.origin() + "/steem-engine"},
      {"twitter.tweetOnStreamStart", "true"},
  };
  for (const auto& [key, value] : kTweetCanaries) overrides["twitter." + key] = value;
  // Applied last, so a case can replace a default such as based.activeKey.
  for (const auto& [key, value] : changes) overrides[key] = value;
  return overrides;
}

// The console and every file in the folder but config.ini.
void expectNoCanary(const BotRun& run) {
  // The console text is taken once, here, so call this after the last step whose output matters.
  std::vector<std::pair<std::string, std::string>> places = {{"console", run.bot->output()}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir.path())) {
    // The canaries reach the bot as settings, so finding them in config.ini would say nothing
    // about a leak.
    if (!entry.is_regular_file() || entry.path().filename() == "config.ini") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    places.emplace_back(entry.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (const auto& [where, text] : places)
    for (const auto& canary : canaries())
      EXPECT_EQ(text.find(canary), std::string::npos) << canary << " found in " << where;
}

TEST(Secrets, NoCanaryOnTheConsoleOrInFilesAlongEveryPath) {
  BotRun run({}, simOptions());
  run.configure(canaryConfig(run.sim, {}));
  run.startSubscribed();
  // The tweet goes out during start-up, signed with the four tweet canaries, so its path has run
  // before the chat steps begin.
  ASSERT_TRUE(run.bot->waitForLine("Tweet posted!", kRunWait)) << run.bot->output();

  // Transfers, a refused broadcast, a gift from a viewer with no link.
  ASSERT_TRUE(run.say("Ann", "!link annacct", "Ann has been linked to annacct"));
  // Ann is linked by now, so her gift leads to a transfer; Nolink's gift below takes the branch
  // where nothing can be sent.
  run.sim.gift("Ann", "LEMON");
  ASSERT_TRUE(run.bot->waitForLine("Ann just got 0.1 BASED!", kRunWait)) << run.bot->output();
  run.sim.gift("Nolink", "LEMON");
  ASSERT_TRUE(run.bot->waitForLine("Nolink needs to link their steem!", kRunWait));
  // One broadcast is to fail: the one that Ann's next gift causes. The airdrop afterwards has to
  // succeed again.
  run.sim.control("POST", "/_control/steem/faults",
                  {{"failBroadcasts", 1}, {"message", "missing required active authority"}});
  run.sim.gift("Ann", "ICE_CREAM");
  ASSERT_TRUE(run.bot->waitForLine("missing required active authority", kRunWait))
      << run.bot->output();
  ASSERT_TRUE(run.say("op", "!airdrop start 4", "Airdrop now started"));
  ASSERT_TRUE(run.say("Ann", "!airdrop join", "Welcome to the airdrop!"));
  ASSERT_TRUE(run.say("op", "!airdrop draw", "Everyone has just been given 4.0 BASED!"));

  // Refused and unreadable posts, then reconnects.
  for (const json& faults :
       {json{{"postStatus", 401}}, json{{"postStatus", 0}, {"postNonJson", true}}}) {
    // The second set puts postStatus back to 0, so that the reply is a 200 that is not JSON rather
    // than another 401.
    run.sim.faults(faults);
    ASSERT_TRUE(run.say("Viewer", "!pepes", "pepes.html"));
  }
  ASSERT_TRUE(eventually([&] { return run.bot->countLines("Chat post failed") > 0; }));
  // Ends the unreadable replies and cuts the feed in one call; the answer to the next !pepes shows
  // that the bot is back on a feed.
  run.sim.faults({{"postNonJson", false}, {"dropFeed", true}});
  ASSERT_TRUE(run.say("Viewer", "!pepes", "pepes.html")) << run.bot->output();
  // One for the start-up and at least one for the reconnect.
  EXPECT_GE(run.bot->countLines("Creating connection"), 2u);
  // The two are Ann's 0.1 for the LEMON and the 4.0 of the draw, which she alone joined. Nolink's
  // gift and the refused ICE_CREAM broadcast add none.
  EXPECT_EQ(run.sim.control("GET", "/_control/steem/transfers")["transfers"].size(), 2u);
  expectNoCanary(run);
}

TEST(Secrets, FailedStartUpsNameNoSecret) {
  // The changes go over canaryConfig on the bot's side, and simArgs set up the simulator's side.
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;
    std::vector<std::string> simArgs;
  };
  std::vector<std::string> wrongTwitter = simOptions();
  wrongTwitter.push_back("--option");
  wrongTwitter.push_back("twitterConsumerSecret=SomethingElse");
  // The first case leaves the bot's settings alone and makes the simulator disagree. The second
  // cuts the key to 50 characters and adds a different ending; the third appends the four
  // characters base58 lacks.
  const Case cases[] = {
      {"tweet refused for a wrong secret", {}, wrongTwitter},
      {"active key with a broken checksum",
       {{"based.activeKey", std::string(kTestWif).substr(0, 50) + "4"}},
       simOptions()},
      {"active key that is not base58",
       {{"based.activeKey", std::string(kTestWif) + "0OIl"}},
       simOptions()},
  };
  for (const Case& c : cases) {
    BotRun run({}, c.simArgs);
    run.configure(canaryConfig(run.sim, c.changes));
    run.start();
    const auto status = run.bot->waitExit(kRunWait);
    // No value means the bot was still running when the wait ended, so this must stop the test
    // before *status is read.
    ASSERT_TRUE(status.has_value()) << c.what;
    EXPECT_NE(*status, 0) << c.what << "\n" << run.bot->output();
    expectNoCanary(run);
    // A spoilt key is not itself a canary, so 20 characters of it, from the fifth on, are searched
    // for. The first case changes no setting and skips this loop.
    for (const auto& [key, value] : c.changes)
      EXPECT_EQ(run.bot->output().find(value.substr(4, 20)), std::string::npos) << c.what;
  }
}

TEST(Secrets, AWrongAuthKeyIsReportedWithoutTheKey) {
  BotRun run(
      Overrides{{"variables.botAccountAuthKey", kAuthCanary}});  // the simulator expects another
  run.startSubscribed();
  // The simulator records posts that it refuses too, so the answer is seen here although the key
  // is wrong.
  ASSERT_TRUE(run.say("Viewer", "!pepes", "pepes.html"));
  EXPECT_TRUE(run.bot->waitForLine("Chat post refused by the service: ", kRunWait))
      << run.bot->output();
  expectNoCanary(run);
}

// ---- TLS ----------------------------------------------------------------------------------------

int freeLoopbackPort() {
  // The port is left 0 in the bind, so the kernel picks a free one; getsockname reads it back and
  // the socket is closed to let the server take it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Probes with a real connection: on loopback it is refused at once while nobody listens.
bool accepting(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// openssl s_server on loopback with a certificate made for 127.0.0.1 that nobody signed: right
// name, right dates, no trust.
class SelfSignedServer {
 public:
  // The order matters: the certificate files must exist before s_server starts, and the port must
  // be chosen before it is put on the command line.
  explicit SelfSignedServer(const std::filesystem::path& dir) {
    const std::string key = (dir / "tls-key.pem").string(), cert = (dir / "tls-cert.pem").string();
    const ProcessResult made = runProcess(
        {openssl(), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1,DNS:localhost"},
        dir, Millis(20000));
    if (made.exitCode != 0) throw std::runtime_error("openssl req failed: " + made.output);
    port_ = freeLoopbackPort();
    child_ = spawnProcess({openssl(), "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                           "-cert", cert, "-key", key, "-www", "-quiet"},
                          dir, ChildOutput::Inherited);
    // Without this wait a test could meet a refused connection instead of the certificate error it
    // is about.
    if (!eventually([&] { return accepting(port_); }))
      throw std::runtime_error("openssl s_server did not start");
  }
  // Killing is followed by waitpid so that no zombie process is left behind.
  ~SelfSignedServer() {
    ::kill(child_.pid, SIGKILL);
    ::waitpid(child_.pid, nullptr, 0);
  }
  // One server serves both uses: the scheme is "wss" for the feed and "https" for the services.
  std::string url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  static std::string openssl() {
    auto path = findOnPath("openssl");
    if (!path) throw std::runtime_error("openssl is not installed");
    return *path;
  }
  int port_ = 0;
  Spawned child_;
};

// Accepts either word in any letter case, so the tests do not hang on the exact wording of the TLS
// error.
bool mentionsCertificate(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("certificate") != std::string::npos ||
         lower.find("verify") != std::string::npos;
}

TEST(Transport, SelfSignedFeedEndsTheStartUp) {
  // Declared before the server so that it is destroyed after it: the folder with the key and
  // certificate outlives the process using them.
  WorkDir tlsDir;
  SelfSignedServer server(tlsDir.path());
  BotRun run;
  run.configure({{"endpoints.chatStreamEndpoint", server.url("wss")}});
  run.start();
  const auto status = run.bot->waitExit(kRunWait);
  ASSERT_TRUE(status.has_value()) << run.bot->output();
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(mentionsCertificate(run.bot->output())) << run.bot->output();
}

TEST(Transport, SelfSignedServicesAreRefused) {
  WorkDir tlsDir;
  SelfSignedServer server(tlsDir.path());
  BotRun run;
  run.configure({{"endpoints.chatApiEndpoint", server.url("https")}});
  // Start-up succeeds because the feed still comes from the simulator; the address changed here is
  // the one posts go to.
  run.startSubscribed();
  run.deliver("Viewer", "!pepes");
  ASSERT_TRUE(run.bot->waitForLine("Chat post failed", kRunWait)) << run.bot->output();
  // Keeps the last matching line, so the check below looks at the post failure itself and not at
  // the rest of the console.
  std::string failure;
  for (const auto& line : run.bot->lines())
    if (line.find("Chat post failed") != std::string::npos) failure = line;
  EXPECT_TRUE(mentionsCertificate(failure)) << failure;
  EXPECT_TRUE(run.sim.posts().empty());

  // The tweet, over TLS to the same server, stops the start-up.
  BotRun tweeting;
  std::map<std::string, std::string> tweetConfig = {{"twitter.tweetOnStreamStart", "true"},
                                                    {"endpoints.twitterApi", server.url("https")}};
  for (const auto& [key, value] : kTweetCanaries) tweetConfig["twitter." + key] = value;
  tweeting.configure(tweetConfig);
  tweeting.start();
  const auto status = tweeting.bot->waitExit(kRunWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(mentionsCertificate(tweeting.bot->output())) << tweeting.bot->output();
  // The bot stopped at the tweet, before it had opened the feed.
  EXPECT_EQ(tweeting.sim.state().value("connectionsAccepted", 0), 0);
}

TEST(Transport, PlainAddressesOffLoopbackAreRefusedAtStartUp) {
  // Addresses that stay on this machine even if the check were missing.
  const char* endpoints[] = {"livePlaylistBase", "twitterApi", "steemNode", "steemEngineApi",
                             "chatApiEndpoint"};
  for (const char* endpoint : endpoints) {
    for (const char* address : {"http://0.0.0.0:9/", "http://[::]:9/"}) {
      // The unspecified addresses of IPv4 and IPv6 are not loopback addresses, so both must be
      // refused, for each setting by itself.
      BotRun run(Overrides{{std::string("endpoints.") + endpoint, address}});
      run.start();
      const auto status = run.bot->waitExit(kRunWait);
      ASSERT_TRUE(status.has_value()) << endpoint << " " << address;
      EXPECT_NE(*status, 0) << endpoint << " " << address;
      // The message has to name the setting, so that the operator knows which line to correct.
      EXPECT_NE(run.bot->output().find(endpoint), std::string::npos) << run.bot->output();
      EXPECT_EQ(run.sim.state().value("connectionsAccepted", 0), 0);
    }
  }
  // The feed is checked apart from the others because its address has a ws scheme rather than
  // http.
  BotRun feed(Overrides{{"endpoints.chatStreamEndpoint", "ws://0.0.0.0:9/"}});
  feed.start();
  const auto status = feed.bot->waitExit(kRunWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(feed.bot->output().find("chatStreamEndpoint"), std::string::npos) << feed.bot->output();
}

}  // namespace
}  // namespace sk::e2e
