// The control room through the real bot and the simulator: the two addresses in the start-up
// report, a taken port, a change from the page that runs at once in a quiet chat and answers in
// the chat, and an overlay address that stays the same from run to run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A loopback port that was free a moment ago.
int freePort() {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

Answer call(int port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers = {},
            const std::string& body = {}) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  http::request<http::string_body> req{method == "POST" ? http::verb::post : http::verb::get,
                                       target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  Answer out;
  out.status = res.result_int();
  for (const auto& field : res)
    out.headers[std::string(field.name_string())] = std::string(field.value());
  out.body = res.body();
  return out;
}

// The CPU time the process has used, user and system, from /proc.
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields counted here come after its closing bracket.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stoll(field);  // utime, stime
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

struct Addresses {
  std::string token;
  std::string key;
};

// The two lines of the report, read with the exact form they must have.
Addresses printedAddresses(const Bot& bot, int port) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::regex dashboard("Dashboard: " + origin + "/\\?token=([0-9a-f]{64})");
  const std::regex overlays("Overlays: " + origin + "/overlay/\\?key=([0-9a-f]{64})");
  Addresses out;
  for (const std::string& line : bot.lines()) {
    std::smatch m;
    if (std::regex_match(line, m, dashboard)) out.token = m[1];
    if (std::regex_match(line, m, overlays)) out.key = m[1];
  }
  return out;
}

Overrides dashboardOn(int port) {
  return {{"dashboard.enableDashboard", "true"}, {"dashboard.dashboardPort", std::to_string(port)}};
}

class ControlRoom : public ::testing::Test {
 protected:
  ControlRoom() : port(freePort()), run(dashboardOn(port)) {}

  // Signs in with the printed token as the dashboard page does and returns the session.
  std::string signIn(const Addresses& printed) {
    Answer answer = call(port, "POST", "/api/session", {{"Content-Type", "application/json"}},
                         R"({"token": ")" + printed.token + R"("})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    if (answer.status != 200) return {};
    return nlohmann::json::parse(answer.body)["session"];
  }

  Answer change(const std::string& session, const std::string& path, const std::string& body) {
    return call(port, "POST", path,
                {{"X-Streamkeeper-Session", session},
                 {"Content-Type", "application/json"},
                 {"Origin", "http://127.0.0.1:" + std::to_string(port)}},
                body);
  }

  int port;
  BotRun run;
};

TEST_F(ControlRoom, TheAddressesArePrintedAfterTheTtsLinesAndBeforeConnecting) {
  run.startSubscribed();
  const auto lines = run.bot->lines();
  const auto at = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
           lines.begin();
  };
  const auto tts = at("TTS Voice: "), dashboard = at("Dashboard: "), overlays = at("Overlays: "),
             connecting = at("Creating connection");
  ASSERT_LT(connecting, static_cast<long>(lines.size())) << run.bot->output();
  EXPECT_LT(tts, dashboard);
  EXPECT_EQ(dashboard + 1, overlays);
  EXPECT_LT(overlays, connecting);
  const Addresses printed = printedAddresses(*run.bot, port);
  ASSERT_FALSE(printed.token.empty()) << run.bot->output();
  ASSERT_FALSE(printed.key.empty()) << run.bot->output();
  EXPECT_NE(printed.token, printed.key);
  // Neither secret is shown anywhere else.
  const std::string output = run.bot->output();
  for (const std::string& secret : {printed.token, printed.key}) {
    size_t count = 0;
    for (size_t at = output.find(secret); at != std::string::npos; at = output.find(secret, at + 1))
      ++count;
    EXPECT_EQ(count, 1u);
  }
}

TEST_F(ControlRoom, WithoutTheSectionNothingListensAndNoKeyIsMade) {
  BotRun off;
  off.startSubscribed();
  for (const std::string& line : off.bot->lines()) {
    EXPECT_NE(line.rfind("Dashboard: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("Overlays: ", 0), 0u) << line;
  }
  EXPECT_FALSE(off.dir.exists("overlayKey.txt"));
}

TEST_F(ControlRoom, ATakenPortStopsTheStartUpNamingTheSetting) {
  asio::io_context ioc;
  tcp::acceptor taken(ioc,
                      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  run.start();
  const auto status = run.bot->waitExit(kRunWait);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(run.bot->waitForLine("dashboardPort", Millis(1000))) << run.bot->output();
  EXPECT_TRUE(run.bot->waitForLine("already in use", Millis(1000))) << run.bot->output();
  EXPECT_FALSE(run.bot->waitForLine("Creating connection", Millis(0)));
  for (const std::string& line : run.bot->lines()) EXPECT_NE(line.rfind("Dashboard: ", 0), 0u);
}

// Files that do not load are told on the console, why and where, and stand on the dashboard:
// steemAccounts.txt is read before the control room exists, points.txt after it is opened.
TEST_F(ControlRoom, UnreadableStateFilesStandAsWarningsOnTheDashboard) {
  run.dir.write("steemAccounts.txt", "{\"bob\": \"bobsteem\",\n \"amy\": 7}");
  run.dir.write("points.txt", "{\"bob\": 5,}");
  run.startSubscribed();
  const std::vector<std::string> warnings = {
      "steemAccounts.txt could not be read: line 2, column 9: the value of \"amy\" must be a text "
      "in quotes; this stream runs on an empty table of linked accounts until the file is mended "
      "and the bot restarted",
      "points.txt could not be read: line 1, column 11: syntax error while parsing object key - "
      "unexpected '}'; expected string literal; this stream runs on a new ledger holding only "
      "quenwick's 100 until the file is mended and the bot restarted"};
  for (const std::string& warning : warnings)
    EXPECT_TRUE(run.bot->waitForLine(warning, kRunWait)) << run.bot->output();

  const std::string session = signIn(printedAddresses(*run.bot, port));
  const Answer state = call(port, "GET", "/api/state", {{"X-Streamkeeper-Session", session}});
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(nlohmann::json::parse(state.body)["status"]["warnings"], nlohmann::json(warnings))
      << state.body;
}

TEST_F(ControlRoom, AChangeFromThePageRunsAtOnceInAQuietChat) {
  run.startSubscribed();
  const std::string cookie = signIn(printedAddresses(*run.bot, port));
  ASSERT_FALSE(cookie.empty());

  // Nothing is typed in the chat: only the page's change can wake the loop. A clear posts
  // nothing, so the time is the wake-up and the run alone.
  std::vector<long long> millis;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = change(cookie, "/api/timedmsg", R"({"clear": true})");
    millis.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count());
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("\"ok\": true"), std::string::npos) << answer.body;
  }
  std::sort(millis.begin(), millis.end());
  EXPECT_LT(millis[2], 100) << "median of five round trips";
  EXPECT_TRUE(run.bot->waitForLine("Dashboard: timed message cleared", kRunWait));
}

TEST_F(ControlRoom, ACommandAddedOnThePageIsSavedAndAnsweredInTheChat) {
  run.startSubscribed();
  const std::string cookie = signIn(printedAddresses(*run.bot, port));
  const Answer added =
      change(cookie, "/api/commands", R"({"op": "add", "name": "!discord", "text": "Join us!"})");
  EXPECT_EQ(added.status, 200);
  EXPECT_NE(added.body.find("@Streamer Added command!discord"), std::string::npos) << added.body;
  EXPECT_TRUE(run.waitForFile("commands.txt", R"({"!discord": "Join us!"})"));
  EXPECT_EQ(run.answersTo("Viewer", "!discord"), std::vector<std::string>{"@Viewer Join us!"});

  // Points given on the page are saved as !gift saves them and shown on the console.
  for (const char* name : {"viewer", "other"}) {
    const Answer given =
        change(cookie, "/api/points", std::string(R"({"name": ")") + name + R"(", "amount": 10})");
    EXPECT_NE(given.body.find(std::string("@") + name + " now has 10 Points!"), std::string::npos)
        << given.body;
  }
  EXPECT_TRUE(run.waitForFile("points.txt", R"({"quenwick": 100, "viewer": 10, "other": 10})"));
  EXPECT_TRUE(run.bot->waitForLine("Dashboard: gift of 10 Points to viewer", kRunWait));

  // A giveaway started and drawn with the buttons makes the chat commands' posts.
  EXPECT_NE(change(cookie, "/api/event", R"({"event": "giveaway", "op": "start", "arg": "0"})")
                .body.find("Giveaway now started! Tickets are 0 each. (!buy)"),
            std::string::npos);
  EXPECT_TRUE(run.say("Viewer", "!buy", "Thank you for buying a ticket!"));
  EXPECT_TRUE(run.say("Other", "!buy", "There are currently 2 tickets."));
  const Answer drawn = change(cookie, "/api/event", R"({"event": "giveaway", "op": "draw"})");
  EXPECT_NE(drawn.body.find(" for winning the giveaway!"), std::string::npos) << drawn.body;
  EXPECT_TRUE(run.sim.waitForPostText(" for winning the giveaway!", kRunWait));
}

// A setting or timer the page asks for and the row refuses is the page's error, never a post in
// the channel's chat; the change the row makes is answered there as before.
TEST_F(ControlRoom, RefusedSettingsAndTimersStayOnThePage) {
  run.startSubscribed();
  const std::string cookie = signIn(printedAddresses(*run.bot, port));
  const struct {
    const char* path;
    const char* body;
    const char* error;
  } refused[] = {
      {"/api/commands", R"({"op": "set", "name": "!nope", "settings": {"cost": 5}})",
       R"({"ok": false, "error": "Could not find a command by that name"})"},
      {"/api/timers", R"({"op": "off", "name": "nope"})",
       R"({"ok": false, "error": "There is no timer named nope"})"},
      {"/api/timers", R"({"op": "add", "name": "t", "minutes": 0, "lines": 1, "text": "Hi"})",
       R"({"ok": false, "error": "!timer MINUTES must be a whole number of at least 1"})"},
  };
  for (const auto& c : refused) {
    const Answer answer = change(cookie, c.path, c.body);
    EXPECT_EQ(answer.status, 200) << c.body;
    EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json::parse(c.error)) << c.body;
  }
  const Answer added =
      change(cookie, "/api/timers",
             R"({"op": "add", "name": "t", "minutes": 5, "lines": 1, "text": "Hi"})");
  EXPECT_NE(added.body.find(R"("ok": true)"), std::string::npos) << added.body;
  // Posts go out in order: once the change's answer is in the chat, a refusal posted before it
  // would be there too.
  EXPECT_TRUE(run.sim.waitForPostText("@Streamer Timer t added", kRunWait));
  for (const SimPost& post : run.sim.posts()) {
    EXPECT_EQ(post.text.find("Could not find"), std::string::npos) << post.text;
    EXPECT_EQ(post.text.find("no timer"), std::string::npos) << post.text;
    EXPECT_EQ(post.text.find("MINUTES"), std::string::npos) << post.text;
  }
}

// Lines that change what the pages show, close together, leave the last change to a wake-up
// after the snapshot interval; once it has run, the loop must wait quietly again.
TEST_F(ControlRoom, ChangesCloseTogetherLeaveTheLoopIdleWithNoPageOpen) {
  run.startSubscribed();
  for (const char* viewer : {"Ann", "Ben", "Cid", "Dee"}) run.sim.chat(viewer, "!lottery join");
  run.settle();
  const auto before = cpuTime(run.bot->pid());
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const auto used = cpuTime(run.bot->pid()) - before;
  std::printf("CPU used over 4 s: %lld ms\n", static_cast<long long>(used.count()));
  EXPECT_LT(used.count(), 400) << "CPU over 4 s, in ms: the loop must not spin";
  EXPECT_TRUE(run.say("Viewer", "!pepes", "pepes")) << run.bot->output();
}

TEST_F(ControlRoom, TheOverlayAddressStaysTheSameFromRunToRun) {
  run.startSubscribed();
  const Addresses first = printedAddresses(*run.bot, port);
  ASSERT_FALSE(first.key.empty());
  if (!botIsWindowsBuild()) {  // on Windows an access list, which the file seam's test checks
    struct stat info {};
    ASSERT_EQ(::stat((run.dir.path() / "overlayKey.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(call(port, "GET", "/overlay/?key=" + first.key).status, 200);

  run.restart();
  ASSERT_TRUE(run.bot->waitForLine("Overlays: ", kRunWait));
  const Addresses second = printedAddresses(*run.bot, port);
  EXPECT_EQ(second.key, first.key);
  EXPECT_NE(second.token, first.token) << "the control token is new each run";
  EXPECT_EQ(call(port, "GET", "/overlay/?key=" + first.key).status, 200);
  EXPECT_EQ(call(port, "POST", "/api/session", {{"Content-Type", "application/json"}},
                 R"({"token": ")" + first.token + R"("})")
                .status,
            403);
}

// The bot's CPU time so far, in clock ticks.
long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

std::size_t openDescriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

TEST_F(ControlRoom, OutOfDescriptorsTheServerWaitsInsteadOfSpinningAndTheChatGoesOn) {
  run.startSubscribed();
  const Addresses printed = printedAddresses(*run.bot, port);
  const pid_t pid = run.bot->pid();
  // A few descriptors to spare, then many connections waiting.
  const rlim_t limit = openDescriptors(pid) + 12;
  const rlimit low{limit, limit};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  asio::io_context ioc;
  std::vector<tcp::socket> waiting;
  for (int i = 0; i < 80; ++i) {
    waiting.emplace_back(ioc);
    waiting.back().connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long long before = cpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double share = static_cast<double>(cpuTicks(pid) - before) /
                       (3.0 * static_cast<double>(::sysconf(_SC_CLK_TCK)));
  std::cout << "bot CPU over 3 s with 80 connections waiting: " << share * 100 << " %\n";
  EXPECT_LT(share, 0.10) << run.bot->output();
  EXPECT_TRUE(run.say("Viewer", "!help", "Commands are:")) << run.bot->output();

  waiting.clear();
  std::string session;
  EXPECT_TRUE(eventually([&] {
    session = signIn(printed);
    return !session.empty();
  }));
  EXPECT_EQ(call(port, "GET", "/api/state", {{"X-Streamkeeper-Session", session}}).status, 200);
  // Under this low limit the server keeps only a connection or two for anyone; each is free
  // again once the one before it has closed.
  EXPECT_TRUE(eventually([&] { return call(port, "GET", "/").status == 200; }));
}

std::size_t residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

TEST_F(ControlRoom, HeadsOfManyTinyFieldsAreRefusedWithoutTakingMemory) {
  run.startSubscribed();
  const pid_t pid = run.bot->pid();
  const std::size_t before = residentKb(pid);
  std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (int i = 0; i < 2000; ++i) head += "a:b\r\n";  // 2,000 one-byte fields
  head += "\r\n";
  asio::io_context ioc;
  std::vector<tcp::socket> held;
  std::vector<std::string> answers;
  for (int i = 0; i < 64; ++i) {
    held.emplace_back(ioc);
    held.back().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  for (tcp::socket& socket : held) {
    beast::error_code ec;  // the server may close before the end
    asio::write(socket, asio::buffer(head), ec);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t after = residentKb(pid);
  std::cout << "bot memory with 64 heads of 2,000 fields: " << before / 1024 << " MB -> "
            << after / 1024 << " MB\n";
  EXPECT_LT(after, before + 16 * 1024);
  std::string first(12, ' ');
  beast::error_code ec;
  asio::read(held.front(), asio::buffer(first), ec);
  EXPECT_EQ(first, "HTTP/1.1 431");
}

}  // namespace
}  // namespace sk::e2e
