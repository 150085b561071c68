// The simulator's shared state: options, recorded posts, faults, playlists and the feed.
#pragma once

#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chat_frames.h"
#include "feed.h"
#include "numbered_lines.h"
#include "playlists.h"
#include "sim_options.h"

namespace sim {

struct RecordedPost {
  std::string text;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-cased names, as received
  bool valid = false;
  std::vector<std::string> problems;
  long long receivedAtMs = 0;  // wall clock, ms since the epoch, when the post arrived
  // How it was answered: "pending" while held (a hang or a delay), then "taken" (the service's
  // data answer) or "refused" (a status, a non-JSON page or a GraphQL error).
  std::string outcome = "pending";
};

struct PostFaults {
  int status = 0;        // 0: answer normally
  bool nonJson = false;  // answer "<html>oops</html>"
  int delayMs = 0;
  bool hang = false;  // hold every answer until turned off
  bool echo = true;   // deliver valid posts into the feed, as the live service does
};

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A response plus work to do once it has been written (echoes, shutdown).
struct Reply {
  HttpResponse res;
  std::function<void()> after;
};

Reply makeReply(int status, const std::string& contentType, std::string body);
Reply jsonReply(int status, const nlohmann::ordered_json& body);

struct SentLine {
  int delivered = 0;  // connections reached
  std::string id;     // the element's id
};

class Sim {
 public:
  Sim(SimOptions options, unsigned short port);

  const SimOptions& options() const { return opts_; }
  unsigned short port() const { return port_; }
  const std::string& origin() const { return origin_; }
  FeedHub& feed() { return feed_; }
  const NumberedLines& numberedLines() const { return lines_; }

  // Sends a chat line to every subscribed connection. A line that reached one is numbered, and
  // the interactive console shows it with its number and id.
  SentLine sendChatLine(const std::string& displayName, const std::string& text,
                        const SenderStanding& standing = {});

  void log(const std::string& line) const;
  // Prints a bot post on the interactive console.
  void showPost(const RecordedPost& post) const;

  // Posts, faults and playlist settings share one lock; hung posts wait on `changed`.
  std::mutex mu;
  std::condition_variable changed;
  std::vector<RecordedPost> posts;
  long long postsReceived = 0;
  long long nextMessageId = 1;
  PostFaults postFaults;
  UptimeSettings uptime;

 private:
  SimOptions opts_;
  unsigned short port_;
  std::string origin_;
  FeedHub feed_;
  NumberedLines lines_;
};

// Route handlers, each in its own file.
Reply handlePost(Sim& sim, const HttpRequest& req);
Reply handleControl(Sim& sim, const HttpRequest& req, const std::string& path);
Reply handleHttp(Sim& sim, const HttpRequest& req);

// Writes the port file (atomically), then accepts connections forever, one thread each.
void runServer(Sim& sim, boost::asio::ip::tcp::acceptor& acceptor);
// Flushes the console and ends the process.
[[noreturn]] void shutdownNow();

}  // namespace sim
