// End-to-end harness: the simulator and the bot as child processes, a work folder for the bot,
// a sample config.ini pointing at the simulator, and a small feed client for the simulator's tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"

namespace sk::e2e {

using json = nlohmann::json;
using Millis = std::chrono::milliseconds;

// The one time limit for anything the bot or the simulator is awaited to do: generous, because
// the tests share a loaded machine, and only ever reached by a failing test.
inline constexpr Millis kRunWait{15000};

// Polls until the condition holds or the time runs out; every 20 ms, as a condition here usually
// asks the bot or the simulator over HTTP.
inline bool eventually(const std::function<bool()>& condition, Millis timeout = kRunWait) {
  return test::eventually(condition, timeout, Millis(20));
}

// The simulator's defaults; sampleConfig writes these.
inline constexpr const char* kSimAuthKey = "sim-auth-key";
inline constexpr const char* kSimStreamer = "streamer";
inline constexpr const char* kSimDisplayName = "Streamer";
inline constexpr const char* kSimBotName = "streamkeeper_bot";
inline constexpr const char* kSimPersistedQuery =
    "3a1f6c9e0b7d42e58c1a9f3b6d0e7c2a5b8f1d4e7a0c3b6f9e2d5a8c1b4e7f0a";
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/73.0.3683.86 Safari/537.36";

struct HttpResult {
  long status = 0;  // 0 when the request could not be made
  std::string body;
  std::string error;  // libcurl's description when status is 0
  std::string effectiveUrl;
};

// One libcurl handle kept between requests, so that they share a kept-alive connection. For one
// thread at a time.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // headers are "Name: value" lines ("Name;" sends an empty value).
  HttpResult request(const std::string& method, const std::string& url,
                     const std::vector<std::string>& headers = {}, const std::string& body = {},
                     bool followRedirects = false, Millis timeout = Millis(30000));
  // A call to the simulator's control API at origin, with a JSON body (null: none). Throws
  // std::runtime_error when the call fails or answers other than 2xx.
  json control(const std::string& origin, const std::string& method, const std::string& path,
               const json& body = nullptr);

 private:
  void* curl_;
};

// One request on a connection of its own.
HttpResult httpRequest(const std::string& method, const std::string& url,
                       const std::vector<std::string>& headers = {}, const std::string& body = {},
                       bool followRedirects = false, Millis timeout = Millis(30000));

struct SimPost {
  std::string text;
  bool valid = false;
  std::vector<std::string> problems;
  std::string body;
  std::map<std::string, std::string> headers;
};

// streamkeeper-sim as a child process on a free loopback port.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& extraArgs = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // http://127.0.0.1:PORT
  std::string wsUrl() const;   // ws://127.0.0.1:PORT/
  pid_t pid() const { return pid_; }

  // Throws std::runtime_error when the call fails or answers other than 2xx.
  json control(const std::string& method, const std::string& path, const json& body = nullptr);
  int chat(const std::string& sender, const std::string& text);  // connections reached
  // The id of the line sent, empty when no connection was reached.
  std::string chatWithId(const std::string& sender, const std::string& text);
  int gift(const std::string& sender, const std::string& code);
  // Channel events, each returning the connections reached. The sender of a ban is the banned
  // viewer, of a moderator change the viewer who gains or loses the standing.
  int follow(const std::string& name);
  int subscribe(const std::string& name, int months);
  int host(const std::string& name, int viewers);
  int deleteMessages(const std::vector<std::string>& ids);
  int ban(const std::string& name);
  int moderator(const std::string& name, bool add);
  int chatMode(const std::string& mode);
  int rawFrame(const std::string& raw);
  json flood(const std::string& sender, const std::string& text, long long count);
  std::vector<SimPost> posts();
  bool waitForPosts(size_t n, Millis timeout);
  bool waitForPostText(const std::string& substr, Millis timeout);
  json state();
  json faults(const json& settings);
  json uptime(const json& settings);
  void clearPosts();

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The bot binary in a working folder, its standard output and error collected line by line.
class Bot {
 public:
  explicit Bot(const std::filesystem::path& workDir);
  ~Bot();
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  bool waitForLine(const std::string& substr, Millis timeout);
  bool waitForLineCount(const std::string& substr, size_t n, Millis timeout);
  size_t countLines(const std::string& substr) const;
  std::vector<std::string> lines() const;
  std::string output() const;
  bool running();
  // The exit status (128 + signal for a killed process), or nullopt if still running. Once it
  // returns a status, everything the process wrote has been collected.
  std::optional<int> waitExit(Millis timeout);
  void kill(int signal);
  pid_t pid() const { return pid_; }

 private:
  void readOutput();
  bool reap(bool block);

  pid_t pid_ = -1;
  int outFd_ = -1;
  std::optional<int> exitStatus_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;  // guards lines_, partial_ and outputEnded_, which the reader fills
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string partial_;
  bool outputEnded_ = false;  // the reader saw the end of the pipe
};

// A temporary folder, removed with everything in it at destruction.
class WorkDir {
 public:
  explicit WorkDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;  // empty when missing
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A full config.ini for the bot against this simulator. Overrides are "section.key" -> value:
// a new key is added (creating its section), an empty value removes the key, and "section."
// with an empty value removes the whole section. A value holding line feeds is written as
// indented continuation lines.
std::string sampleConfig(const Sim& sim, const std::map<std::string, std::string>& overrides = {});

std::optional<std::string> findOnPath(const std::string& name);

// The program that starts the bot: SK_E2E_BOT_RUNNER (when set) with the bot's path after it.
std::vector<std::string> botCommand();

// The bot under test is the Windows build, run under Wine (SK_E2E_BOT_RUNNER set). It sees the
// test's folders as Z:\..., has its own process ids, and the system's texts are Windows' own.
bool botIsWindowsBuild();

// A folder as the bot names it in its lines: the canonical path, on Windows as Wine maps it.
std::string folderAsBotNamesIt(const std::filesystem::path& folder);

// For a test that shows something the Windows build under Wine cannot: skips it there, saying why.
#define SK_SKIP_FOR_WINDOWS_BUILD(why) \
  if (::sk::e2e::botIsWindowsBuild()) GTEST_SKIP() << "not under Wine: " << why

struct ProcessResult {
  int exitCode = -1;   // 128 + signal for a killed process
  std::string output;  // standard output and error together
  bool timedOut = false;
};
// Runs a program without a shell; killed when the time runs out.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         Millis timeout);

// A plain WebSocket client of the simulator's feed; frames are gathered while waiting.
class FeedClient {
 public:
  explicit FeedClient(int port);  // throws when the upgrade fails
  void send(const std::string& text);
  std::optional<std::string> receive(Millis timeout);
  // Waits for a frame that is not a keep-alive.
  std::optional<std::string> receiveData(Millis timeout);
  // True once the server has closed the connection.
  bool waitClosed(Millis timeout);
  // init + start, as the bot does; consumes the ack and returns once the simulator has
  // taken the start frame.
  void subscribe(Sim& sim, const std::string& streamer = kSimStreamer);

 private:
  void readNext();
  bool runUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
};

}  // namespace sk::e2e
