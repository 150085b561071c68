#pragma once
// Pages of the bot's control room for the benchmarks: a client that opens a live stream
// (server-sent events) the way a browser does and reads everything it is sent, until closed.
#include <atomic>
#include <string>
#include <thread>

namespace sk::bench {

// A loopback port that was free a moment ago.
int freeLoopbackPort();

// Signs in with the token (POST /api/session) and returns the new session.
std::string controlRoomSession(int port, const std::string& token);

class StreamPage {
 public:
  // Opens `target` on 127.0.0.1:port with the given extra header line (may be empty).
  StreamPage(int port, const std::string& target, const std::string& header);
  ~StreamPage();
  StreamPage(const StreamPage&) = delete;
  StreamPage& operator=(const StreamPage&) = delete;

  long long bytes() const { return bytes_.load(); }
  bool open() const { return open_.load(); }

 private:
  int fd_ = -1;
  std::atomic<long long> bytes_{0};
  std::atomic<bool> open_{true};
  std::thread reader_;
};

}  // namespace sk::bench
