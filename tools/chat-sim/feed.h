// The chat feed: WebSocket connections speaking the GraphQL subscription protocol, and the
// delivery of chat lines, gifts, raw frames and floods to every subscribed connection.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

class FeedConnection {
 public:
  FeedConnection(boost::asio::ip::tcp::socket socket, long long id);

  long long id() const { return id_; }
  bool subscribed() const { return subscribed_; }
  bool acked() const { return acked_; }
  void setAcked() { acked_ = true; }
  void setSubscribed(bool on) { subscribed_ = on; }

  // Writes one text frame (ack, ka, errors); false once the connection is gone.
  bool sendText(std::string_view text);
  bool sendPong(std::string_view payload);
  // Writes `count` copies of an encoded data frame in large batches, stopping at the
  // close-after limit (0 = none); returns how many went out.
  long long sendData(const std::string& encodedFrame, long long count, long long closeAfter);
  // Sends a close frame and shuts the socket down; the reader then ends the connection.
  void close(unsigned short code);
  // Shuts the socket down without a goodbye, unblocking any reader or writer.
  void abort();
  // Called once by the connection's own thread after its read loop has ended.
  void release();

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  bool sendFrame(unsigned char opcode, std::string_view payload);
  bool writeLocked(const char* data, size_t size);
  void closeLocked(unsigned short code);
  void shutdownSocket();

  boost::asio::ip::tcp::socket socket_;
  const long long id_;
  std::atomic<bool> acked_{false}, subscribed_{false};
  std::mutex writeMu_;        // one writer at a time
  std::mutex lifeMu_;         // guards the descriptor's lifetime against abort() from other threads
  bool dead_ = false;         // under writeMu_
  bool released_ = false;     // under lifeMu_
  long long dataFrames_ = 0;  // under writeMu_
};

struct FloodResult {
  long long sent = 0;  // frames written, over all connections
  int connections = 0;
  double seconds = 0;
};

class FeedHub {
 public:
  FeedHub(std::string streamer, double kaSeconds, std::function<void(const std::string&)> log);

  // The life of one feed connection, on the calling thread, from its upgrade request on.
  void serve(boost::asio::ip::tcp::socket socket, const UpgradeRequest& request,
             std::string alreadyRead);

  int deliver(const std::string& frameText);
  FloodResult flood(const std::string& frameText, long long count);
  // `count` frames taken from `frameTexts` in turn (many viewers' lines): sent frame by frame,
  // for floods of thousands, where one frame repeated goes in big batches.
  FloodResult floodInTurn(const std::vector<std::string>& frameTexts, long long count);
  void dropAll();

  void setCloseAfterFrames(long long n) { closeAfterFrames_ = n; }
  void setRefuse(bool on) { refuse_ = on; }
  void refuseFor(std::chrono::milliseconds ms);
  nlohmann::ordered_json faultState() const;
  nlohmann::ordered_json state() const;

  // Sends {"type":"ka"} to every acknowledged connection, forever; run on its own thread.
  void keepAliveLoop();

 private:
  bool refusing() const;
  void handleText(FeedConnection& c, const std::string& text);
  std::vector<std::shared_ptr<FeedConnection>> snapshot() const;
  void remove(const std::shared_ptr<FeedConnection>& c);

  const std::string streamer_;
  const double kaSeconds_;
  std::function<void(const std::string&)> log_;

  // Guards connections_, the frames, startProblems_, lastUpgrade_ and refuseUntil_.
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FeedConnection>> connections_;
  std::string initFrame_, startFrame_;
  std::vector<std::string> startProblems_;
  nlohmann::ordered_json lastUpgrade_ = nullptr;
  std::chrono::steady_clock::time_point refuseUntil_{};

  // refused_ counts upgrades refused; subscriptionsRefused_ start frames answered with an error.
  std::atomic<long long> accepted_{0}, refused_{0}, framesSent_{0}, nextId_{1};
  std::atomic<long long> subscriptionsRefused_{0};
  std::atomic<long long> closeAfterFrames_{0};
  std::atomic<bool> refuse_{false};
};

}  // namespace sim
