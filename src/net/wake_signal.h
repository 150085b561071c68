#pragma once
// Wakes the main thread out of a wait on sockets (the chat feed's poll, a reconnection pause)
// from any thread. It is a connected pair of loopback TCP sockets, made once at start-up: one
// byte is written when the signal is raised, and the waiting side drains it on every wake, so the
// socket is never left readable. A socket pair rather than an eventfd, so that the same code
// (Asio's sockets) serves every system the bot runs on.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "net/socket_calls.h"

namespace sk {

class WakeSignal {
 public:
  WakeSignal();  // throws StartupError when the pair cannot be made
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Any thread. Writes the byte only when the signal is not already raised, so a burst of
  // signals before the next wake costs one write and makes one wake.
  void raise();
  // The waiting thread, each time it wakes on the socket: reads everything and lowers the
  // signal. Work whose signal comes after this call is seen by whoever looks for work next.
  void drain();
  // Waits up to `timeout` for the signal; true when it is raised (still to be drained).
  bool waitFor(std::chrono::milliseconds timeout);
  // The end to watch for reading.
  SocketHandle socket() { return reader_.native_handle(); }

 private:
  // Only for making the sockets: nothing runs on it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket reader_{io_};
  boost::asio::ip::tcp::socket writer_{io_};
  std::atomic<bool> raised_{false};
};

}  // namespace sk
