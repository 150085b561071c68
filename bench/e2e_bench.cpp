// End-to-end benchmarks: the real bot binary against the real simulator on loopback, with the
// references measured in the same run. Every loop is bounded in count and time.
//   bench_e2e [--lines N] [--samples N] [--posts N] [--rounds N] [--out FILE]
// Prints the figures as one JSON object (to FILE when given).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control_pages.h"
#include "e2e_line_counter.h"
#include "feed_reader.h"
#include "harness/harness.h"
#include "harness/process.h"

namespace sk::bench {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::ChildOutput;
using e2e::HttpSession;

// The run's files go to the disk the benchmark runs on, not to /tmp.
struct RunFolder : e2e::WorkDir {
  RunFolder() : WorkDir(std::filesystem::current_path()) {}
};

// Resident set size in kB from /proc/PID/status; nullopt when it cannot be read.
std::optional<long> residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
}

constexpr const char* kStreamer = "streamer";
constexpr const char* kBotName = "streamkeeper_bot";
constexpr const char* kAuthKey = "sim-auth-key";
constexpr const char* kPersistedQuery =
    "3a1f6c9e0b7d42e58c1a9f3b6d0e7c2a5b8f1d4e7a0c3b6f9e2d5a8c1b4e7f0a";
constexpr const char* kFloodText = "hello everyone, how is the stream going?";

double millisSince(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The harness's simulator, with the control calls on one kept-alive connection: the round trips
// measured below include a control request.
class SimProcess {
 public:
  unsigned short port() const { return static_cast<unsigned short>(sim_.port()); }
  std::string origin() const { return sim_.origin(); }
  json control(const std::string& method, const std::string& path, const json& payload = nullptr) {
    return http_.control(origin(), method, path, payload);
  }
  long long subscribed() { return control("GET", "/_control/state")["subscribed"]; }
  // Polls the state until `n` connections are subscribed; returns when that was first seen.
  Clock::time_point waitSubscribed(long long n, std::chrono::milliseconds timeout,
                                   Child* watched = nullptr) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (subscribed() >= n) return Clock::now();
      if (watched && !watched->running()) throw std::runtime_error("the bot exited at start-up");
      std::this_thread::sleep_for(200us);
    }
    throw std::runtime_error("no subscription within the time limit");
  }

 private:
  e2e::Sim sim_;
  HttpSession http_;
};

// The control room's token in the benchmark's config (no secret: a throwaway bot on loopback).
constexpr const char* kDashboardToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kOverlayKey =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

std::string configFor(const SimProcess& sim, bool freshConnections, int dashboardPort = 0) {
  const std::string origin = sim.origin();
  std::string ini;
  ini += "[variables]\nbotAccountAuthKey = " + std::string(kAuthKey) +
         "\nstreamerBlockchainUsername = " + kStreamer +
         "\nstreamerDLiveDisplayName = Streamer\npersistedQuery = " + kPersistedQuery +
         "\nopList =\n  op\n  streamer\n";
  ini +=
      "[extras]\nenablePoints = true\npointsSystemName = Points\nenableGambling = true\n"
      "pointsPerMinute = 5\npointsForLemon = 10\npointsForIceCream = 20\npointsForDiamond = 100\n"
      "pointsForNinjaghini = 1000\npointsForNinjet = 10000\n";
  ini += "[based]\nenableBased = false\n[twitter]\ntweetOnStreamStart = false\n";
  ini += "[tts]\nttsForDonations = false\ntts = false\nttsVoice = default\n";
  ini += "[endpoints]\nchatApiEndpoint = " + origin +
         "/\nchatStreamEndpoint = ws://127.0.0.1:" + std::to_string(sim.port()) +
         "/\nsiteOrigin = " + origin + "\nlivePlaylistBase = " + origin +
         "\npepesPageUrl = " + origin + "/pepes.html\ntwitterApi = " + origin +
         "\nsteemNode = " + origin + "\nsteemEngineApi = " + origin + "\n";
  if (freshConnections) ini += "[testing]\nfreshConnections = true\n";
  if (dashboardPort)
    ini += "[dashboard]\nenableDashboard = true\ndashboardPort = " + std::to_string(dashboardPort) +
           "\ndashboardToken = " + kDashboardToken + "\noverlayKey = " + kOverlayKey + "\n";
  return ini;
}

// The command of the custom-command flood.
constexpr const char* kFloodCommand = "!hi";
constexpr const char* kFloodAnswer = "Hello $(user), welcome! You are number $(count)";

// 50 stored custom commands, as in the in-process line benchmark, and the flood's.
std::string commandsFile() {
  std::string text = "{\"" + std::string(kFloodCommand) + "\": \"" + kFloodAnswer + "\"";
  for (int i = 0; i < 50; ++i) {
    text += ", ";
    text += "\"!custom" + std::to_string(i) + "\": \"answer number " + std::to_string(i) + "\"";
  }
  return text + "}";
}

std::string ledgerFile(std::size_t names) {
  std::string text;
  text.reserve(names * 28);
  text += "{";
  for (std::size_t i = 0; i < names; ++i) {
    if (i) text += ", ";
    text += "\"viewer_" + std::to_string(i) + static_cast<char>('a' + i % 26) +
            static_cast<char>('a' + (i / 26) % 26) + "\": " + std::to_string((i * 7919) % 1000003);
  }
  return text + "}";
}

// The bot under measurement: this build's, or another given with --bot (to compare builds).
std::string botBinary = SK_BOT_BIN;

// A bot in its own folder against a simulator.
struct BotRun {
  RunFolder folder;
  std::optional<Child> bot;

  BotRun(const SimProcess& sim, bool freshConnections, std::size_t ledgerNames = 0,
         int dashboardPort = 0) {
    folder.write("config.ini", configFor(sim, freshConnections, dashboardPort));
    folder.write("commands.txt", commandsFile());
    if (ledgerNames) folder.write("points.txt", ledgerFile(ledgerNames));
  }
  Clock::time_point start(bool pipeOut) {
    const auto t0 = Clock::now();
    bot.emplace(std::vector<std::string>{botBinary}, folder.path(),
                pipeOut ? ChildOutput::StdoutPiped : ChildOutput::StdoutDiscarded);
    return t0;
  }
};

// Start-up to the subscription, then the resident memory once settled.
void startupAndMemory(json& out, int runs) {
  std::vector<double> times, rss;
  for (int i = 0; i < runs; ++i) {
    SimProcess sim;
    BotRun run(sim, false);
    const auto t0 = run.start(false);
    const auto t1 = sim.waitSubscribed(1, 20s, &*run.bot);
    times.push_back(millisSince(t0, t1));
    std::this_thread::sleep_for(300ms);
    if (auto kb = residentKb(run.bot->pid())) rss.push_back(static_cast<double>(*kb) / 1024.0);
  }
  out["startup_ms"] = percentile(times, 50);
  out["startup_ms_all"] = times;
  out["rss_idle_mb"] = percentile(rss, 50);
}

void memoryWithLedger(json& out, std::size_t names) {
  SimProcess sim;
  BotRun run(sim, false, names);
  const auto t0 = run.start(false);
  const auto t1 = sim.waitSubscribed(1, 60s, &*run.bot);
  out["startup_1m_ms"] = millisSince(t0, t1);
  std::this_thread::sleep_for(300ms);
  if (auto kb = residentKb(run.bot->pid())) out["rss_1m_mb"] = static_cast<double>(*kb) / 1024.0;
}

// Floods `count` identical chat lines and times them until the last is printed.
double floodRate(SimProcess& sim, LineCounter& counter, long long count) {
  counter.expect(count);
  const auto t0 = Clock::now();
  std::thread flood([&] {
    sim.control("POST", "/_control/flood",
                {{"sender", "Flooder"}, {"text", kFloodText}, {"count", count}});
  });
  const auto t1 = counter.wait(120s);
  flood.join();
  if (!t1)
    throw std::runtime_error("only " + std::to_string(counter.count()) + " of " +
                             std::to_string(count) + " lines printed in time");
  return static_cast<double>(count) / (millisSince(t0, *t1) / 1000.0);
}

void linesPerSecond(json& out, long long count) {
  {
    SimProcess sim;
    BotRun run(sim, false);
    run.start(true);
    LineCounter counter(run.bot->outFd(), "Flooder: ");
    sim.waitSubscribed(1, 20s, &*run.bot);
    floodRate(sim, counter, 10'000);  // warm-up
    out["e2e_lines_per_s"] = floodRate(sim, counter, count);
    run.bot->stop();
  }
  {
    SimProcess sim;
    Child reader({SK_MIN_READER_BIN, std::to_string(sim.port()), kStreamer, "0"},
                 std::filesystem::current_path(), ChildOutput::StdoutPiped);
    LineCounter counter(reader.outFd(), "Flooder: ");
    sim.waitSubscribed(1, 20s, &reader);
    floodRate(sim, counter, 10'000);
    out["min_reader_lines_per_s"] = floodRate(sim, counter, count);
    reader.stop();
  }
}

// The control room's cost: idle memory and lines per second with it off, and on with two pages
// open (the dashboard's stream and the chat overlay's), measured side by side in turns.
void dashboardCost(json& out, long long count) {
  std::vector<double> rate[2], rss[2];
  for (int round = 0; round < 2; ++round) {
    for (int on = 0; on < 2; ++on) {
      SimProcess sim;
      const int port = on ? freeLoopbackPort() : 0;
      BotRun run(sim, false, 0, port);
      run.start(true);
      LineCounter counter(run.bot->outFd(), "Flooder: ");
      sim.waitSubscribed(1, 20s, &*run.bot);
      std::optional<StreamPage> dashboard, overlay;
      if (on) {
        const std::string session = controlRoomSession(port, kDashboardToken);
        dashboard.emplace(port, "/api/stream?session=" + session, "");
        overlay.emplace(port, std::string("/overlay/stream?view=chat&key=") + kOverlayKey, "");
      }
      std::this_thread::sleep_for(300ms);
      if (auto kb = residentKb(run.bot->pid()))
        rss[on].push_back(static_cast<double>(*kb) / 1024.0);
      floodRate(sim, counter, 10'000);  // warm-up
      rate[on].push_back(floodRate(sim, counter, count));
      if (on && (!dashboard->open() || !overlay->open() || dashboard->bytes() == 0 ||
                 overlay->bytes() == 0))
        throw std::runtime_error("a control room page was dropped or got nothing during the flood");
      run.bot->stop();
    }
  }
  const auto best = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
  };
  out["dash_off_lines_per_s"] = best(rate[0]);
  out["dash_on_lines_per_s"] = best(rate[1]);
  out["dash_off_rss_idle_mb"] = percentile(rss[0], 50);
  out["dash_on_rss_idle_mb"] = percentile(rss[1], 50);
}

// Counts the bot's posts as the simulator echoes them into the feed.
class EchoWatcher {
 public:
  explicit EchoWatcher(unsigned short port) : feed_(port, kStreamer), thread_([this] { run(); }) {}
  ~EchoWatcher() {
    feed_.close();
    thread_.join();
  }
  long long count() {
    std::lock_guard lock(mu_);
    return echoes_;
  }
  // Waits until at least n echoes have arrived; returns when the n-th did.
  std::optional<Clock::time_point> waitFor(long long n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return echoes_ >= n; })) return std::nullopt;
    return last_;
  }

 private:
  void run() {
    const std::string mark = std::string("\"displayname\":\"") + kBotName + "\"";
    try {
      for (;;) {
        const std::string_view frame = feed_.next();
        if (frame.find(mark) == std::string_view::npos) continue;
        const auto now = Clock::now();
        std::lock_guard lock(mu_);
        ++echoes_;
        last_ = now;
        cv_.notify_all();
      }
    } catch (const std::exception&) {
    }
  }
  FeedReader feed_;
  std::mutex mu_;  // guards echoes_ and last_
  std::condition_variable cv_;
  long long echoes_ = 0;
  Clock::time_point last_{};
  std::thread thread_;
};

// "!points" round trips one at a time (frame sent until the post reaches the simulator and
// comes back on the feed), then a flood of them for posts per second.
void commandRoundTrip(json& out, const std::string& name, bool fresh, int samples, int posts) {
  SimProcess sim;
  BotRun run(sim, fresh);
  run.start(false);
  sim.waitSubscribed(1, 20s, &*run.bot);
  EchoWatcher echoes(sim.port());
  sim.waitSubscribed(2, 20s, &*run.bot);
  std::vector<double> times;
  const int warmup = 20;
  for (int i = 0; i < samples + warmup; ++i) {
    const long long before = echoes.count();
    const auto t0 = Clock::now();
    sim.control("POST", "/_control/chat", {{"sender", "Viewer7"}, {"text", "!points"}});
    const auto t1 = echoes.waitFor(before + 1, 5s);
    if (!t1) throw std::runtime_error("no answer to !points within 5 s");
    if (i >= warmup) times.push_back(millisSince(t0, *t1));
  }
  out["rtt_" + name + "_p50_ms"] = percentile(times, 50);
  out["rtt_" + name + "_p99_ms"] = percentile(times, 99);

  const long long before = echoes.count();
  const auto t0 = Clock::now();
  sim.control("POST", "/_control/flood",
              {{"sender", "Flooder"}, {"text", "!points"}, {"count", posts}});
  const auto t1 = echoes.waitFor(before + posts, 120s);
  if (!t1) throw std::runtime_error("the flood of !points was not all answered in time");
  out["posts_per_s_" + name] = posts / (millisSince(t0, *t1) / 1000.0);
}

// The texts of every post the simulator took, sorted; a post it found malformed says so.
std::vector<std::string> postedTexts(SimProcess& sim) {
  std::vector<std::string> texts;
  for (const json& post : sim.control("GET", "/_control/posts")["posts"])
    texts.push_back(
        (post["valid"].get<bool>() ? "" : "malformed " + post["problems"].dump() + ": ") +
        post["text"].get<std::string>());
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A flood of one custom command: kFloodCommand from 500 viewers, four times each, all sent at
// once, timed until the last answer reaches the simulator (seen as its echo). Beside it, in turns
// on fresh simulators, the scripted reference (custom_commands_reference.py) answering the same
// commands; its posts must be the bot's, or the figures would compare different work.
void customCommandFlood(json& out, int rounds) {
  constexpr long long kLines = 2000;
  constexpr long long kViewers = 500;
  std::vector<double> rate[2];
  std::vector<std::string> posted[2];
  for (int round = 0; round < rounds; ++round) {
    for (int reference = 0; reference < 2; ++reference) {
      SimProcess sim;
      BotRun run(sim, false);
      std::optional<Child> child;
      if (reference) {
        child.emplace(
            std::vector<std::string>{SK_PYTHON, SK_REFERENCE_SCRIPT, std::to_string(sim.port()),
                                     kStreamer, kAuthKey, kPersistedQuery,
                                     (run.folder.path() / "commands.txt").string()},
            run.folder.path(), ChildOutput::StdoutDiscarded);
      } else {
        run.start(false);
      }
      Child& answering = reference ? *child : *run.bot;
      sim.waitSubscribed(1, 20s, &answering);
      EchoWatcher echoes(sim.port());
      sim.waitSubscribed(2, 20s, &answering);
      const auto t0 = Clock::now();
      sim.control("POST", "/_control/flood",
                  {{"sender", "Viewer"},
                   {"text", kFloodCommand},
                   {"count", kLines},
                   {"senders", kViewers}});
      const auto t1 = echoes.waitFor(kLines, 120s);
      if (!t1)
        throw std::runtime_error(std::string(reference ? "the reference" : "the bot") +
                                 " answered " + std::to_string(echoes.count()) + " of " +
                                 std::to_string(kLines) + " lines in time");
      rate[reference].push_back(static_cast<double>(kLines) / (millisSince(t0, *t1) / 1000.0));
      if (round == 0) posted[reference] = postedTexts(sim);
      answering.stop();
    }
  }
  if (posted[0] != posted[1])
    throw std::runtime_error("the reference's answers are not the bot's: " +
                             (posted[0].empty() ? "" : posted[0].front()) + " against " +
                             (posted[1].empty() ? "" : posted[1].front()));
  out["flood_answers_per_s"] = percentile(rate[0], 50);
  out["flood_ref_answers_per_s"] = percentile(rate[1], 50);
  out["flood_answers_per_s_all"] = rate[0];
  out["flood_ref_answers_per_s_all"] = rate[1];
}

// The reference: a bare libcurl client posting the same chat post to the simulator.
void referencePost(json& out, int samples) {
  SimProcess sim;
  HttpSession http;
  const std::string origin = sim.origin();
  // The bot's own form: one line, ", " and ": ", members in this order.
  const std::string body =
      std::string(R"({"operationName": "SendStreamChatMessage", "variables": {"input": )") +
      R"({"streamer": ")" + kStreamer +
      R"(", "message": "@Viewer7 You have no Points", "roomRole": "Moderator", )"
      R"("subscribing": true}}, "extensions": {"persistedQuery": {"version": 1, )"
      R"("sha256Hash": ")" +
      kPersistedQuery + R"("}}})";
  const std::vector<std::string> headers = {
      "accept: */*",
      std::string("authorization: ") + kAuthKey,
      "content-type: application/json",
      "fingerprint;",
      "gacid: undefined",
      "Origin: " + origin,
      "Referer: " + origin + "/Streamer",
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
      "Gecko) Chrome/73.0.3683.86 Safari/537.36"};
  std::vector<double> times;
  for (int i = 0; i < samples + 20; ++i) {
    const auto t0 = Clock::now();
    const e2e::HttpResult answer =
        http.request("POST", origin + "/", headers, body, false, e2e::Millis(120000));
    const auto t1 = Clock::now();
    if (answer.status != 200)
      throw std::runtime_error("the reference post answered " + std::to_string(answer.status) +
                               ": " + answer.body);
    if (i >= 20) times.push_back(millisSince(t0, t1));
  }
  const json posts = sim.control("GET", "/_control/posts");
  if (posts["posts"].empty() || !posts["posts"][0]["valid"].get<bool>())
    throw std::runtime_error("the simulator found the reference post invalid: " +
                             posts["posts"][0]["problems"].dump());
  out["ref_post_p50_ms"] = percentile(times, 50);
  out["ref_post_p99_ms"] = percentile(times, 99);
}

}  // namespace
}  // namespace sk::bench

int main(int argc, char** argv) {
  using namespace sk::bench;
  long long lines = 2'000'000;
  int samples = 2000, posts = 5000, rounds = 3;
  std::string outPath, only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--lines")
      lines = std::stoll(v);
    else if (a == "--samples")
      samples = std::stoi(v);
    else if (a == "--posts")
      posts = std::stoi(v);
    else if (a == "--out")
      outPath = v;
    else if (a == "--rounds")
      rounds = std::stoi(v);
    else if (a == "--only")
      only = v;
    else if (a == "--bot")
      botBinary = v;
    else {
      std::cerr << "usage: bench_e2e [--lines N] [--samples N] [--posts N] [--rounds N] "
                   "[--out FILE] [--only startup|memory|lines|rtt|fresh|ref|flood|dashboard] "
                   "[--bot PATH]\n";
      return 2;
    }
  }
  json out;
  try {
    const auto wanted = [&](const char* name) { return only.empty() || only == name; };
    std::cerr << "e2e: start-up and memory\n";
    if (wanted("startup")) startupAndMemory(out, 5);
    if (wanted("memory")) memoryWithLedger(out, 1'000'000);
    std::cerr << "e2e: lines per second\n";
    if (wanted("lines")) linesPerSecond(out, lines);
    std::cerr << "e2e: command round trips\n";
    if (wanted("rtt")) commandRoundTrip(out, "keepalive", false, samples, posts);
    if (wanted("fresh")) commandRoundTrip(out, "fresh", true, samples, posts);
    if (wanted("ref")) referencePost(out, samples);
    std::cerr << "e2e: a custom command's flood\n";
    if (wanted("flood")) customCommandFlood(out, rounds);
    std::cerr << "e2e: the control room's cost\n";
    if (wanted("dashboard")) dashboardCost(out, lines / 2);
  } catch (const std::exception& e) {
    std::cerr << "e2e: " << e.what() << "\n";
    out["error"] = e.what();
  }
  const std::string text = out.dump(2);
  if (outPath.empty()) {
    std::cout << text << "\n";
  } else {
    std::ofstream(outPath) << text << "\n";
  }
  return out.contains("error") ? 1 : 0;
}
