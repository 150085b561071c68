#pragma once
// The connected TCP socket under the chat feed, driven with plain system calls: non-blocking,
// waiting with poll() (WSAPoll() on Windows) only up to a deadline. The feed reads through it only
// what has already arrived, so a busy chat costs one recv() per 64 KB instead of an event-loop
// round per frame.
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>

#include "net/socket_calls.h"
#include "net/throwing_stream_calls.h"

namespace sk {

class PolledSocket : public ThrowingStreamCalls<PolledSocket> {
 public:
  using ThrowingStreamCalls::read_some;
  using ThrowingStreamCalls::write_some;
  using Clock = std::chrono::steady_clock;
  using lowest_layer_type = boost::asio::ip::tcp::socket;
  using executor_type = lowest_layer_type::executor_type;

  explicit PolledSocket(lowest_layer_type socket);

  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_; }
  const lowest_layer_type& lowest_layer() const { return socket_; }
  SocketHandle fd() { return socket_.native_handle(); }

  // Until `deadline`, a read or write that finds the socket not ready waits for it; then it fails
  // with timed_out.
  void waitUntil(Clock::time_point deadline) {
    readsWait_ = true;
    deadline_ = deadline;
  }
  // A read that finds nothing fails at once with would_block; writes still wait until `deadline`.
  void readWithoutWaiting(Clock::time_point writeDeadline) {
    readsWait_ = false;
    deadline_ = writeDeadline;
  }
  // Waits until something can be read or `until` passes; false when it passed.
  bool waitReadable(Clock::time_point until, boost::system::error_code& ec);
  // True when a read would not wait: something arrived, the peer closed, or an error waits.
  bool readableNow();

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    const auto b = firstNonEmpty<boost::asio::mutable_buffer>(buffers);
    return receive(b.data(), b.size(), ec);
  }
  // Gathers the pieces (a frame's header and payload, an HTTP request's lines) into one send.
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    SendPiece pieces[kMaxPieces];
    std::size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() > 0) pieces[count++] = sendPiece(b.data(), b.size());
    }
    return send(pieces, count, ec);
  }

  void shutdown();

 private:
  template <class Buffer, class Buffers>
  static Buffer firstNonEmpty(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }

  std::size_t receive(void* data, std::size_t size, boost::system::error_code& ec);
  static constexpr std::size_t kMaxPieces = 16;
  std::size_t send(SendPiece* pieces, std::size_t count, boost::system::error_code& ec);
  bool waitFor(short events, Clock::time_point until, boost::system::error_code& ec);

  lowest_layer_type socket_;
  bool readsWait_ = true;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// Waits with poll() until `fd` is ready for `events` (or has an error to report); false with
// timed_out once `until` passes, or with poll()'s own error.
bool waitUntilReady(SocketHandle fd, short events, std::chrono::steady_clock::time_point until,
                    boost::system::error_code& ec);

// Waits until `fd` or `other` is readable or `until` passes: 1 for fd, 2 for other (other wins
// when both are), 0 when the time passed or poll() failed (its error in ec).
int waitForEither(SocketHandle fd, SocketHandle other, std::chrono::steady_clock::time_point until,
                  boost::system::error_code& ec);

// Closing the WebSocket connection ends with the socket.
void teardown(boost::beast::role_type role, PolledSocket& socket, boost::system::error_code& ec);

}  // namespace sk
