/*
 * Reads and writes try the system call first and poll only when it would block, so a ready socket
 * costs no extra call. After a successful poll the call is made again, because readiness may also
 * mean an error that only the call can name. Both directions share one deadline, set beforehand by
 * waitUntil or readWithoutWaiting. It is a fixed point in time, so retries after an interruption
 * cannot stretch it.
 */
#include "net/polled_socket.h"

#include <algorithm>
#include <climits>

namespace sk {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

error_code socketError(int err) {
  return error_code(err, boost::system::system_category());
}

// Rounded up, so a wait never ends just short of the deadline and spins.
int millisecondsUntil(std::chrono::steady_clock::time_point until) {
  const auto left = until - std::chrono::steady_clock::now();
  // With 0.2 ms left this gives 1. A deadline that has passed gives zero or less and is clamped to
  // 0; a very distant one is cut to INT_MAX, and the waiting loops then work out the rest anew.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

}  // namespace

PolledSocket::PolledSocket(lowest_layer_type socket) : socket_(std::move(socket)) {
  socket_.non_blocking(true);
}

std::size_t PolledSocket::receive(void* data, std::size_t size, error_code& ec) {
  ec = {};
  // A recv() of zero bytes may return 0, which the loop below would take for the end of the
  // stream.
  if (size == 0) return 0;
  for (;;) {
    const long long got = receiveSome(fd(), data, size);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      ec = asio::error::eof;
      return 0;
    }
    const int err = lastSocketError();
    if (interrupted(err)) continue;
    if (!wouldBlock(err)) {
      ec = socketError(err);
      return 0;
    }
    if (!readsWait_) {
      ec = asio::error::would_block;
      return 0;
    }
    if (!waitFor(POLLIN, deadline_, ec)) return 0;
  }
}

std::size_t PolledSocket::send(SendPiece* pieces, std::size_t count, error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  for (;;) {
    const long long put = sendPieces(fd(), pieces, count);
    // This may be less than the pieces hold; the caller has to send the rest.
    if (put >= 0) return static_cast<std::size_t>(put);
    const int err = lastSocketError();
    if (interrupted(err)) continue;
    if (!wouldBlock(err)) {
      ec = socketError(err);
      return 0;
    }
    if (!waitFor(POLLOUT, deadline_, ec)) return 0;
  }
}

bool PolledSocket::waitReadable(Clock::time_point until, error_code& ec) {
  ec = {};
  if (waitFor(POLLIN, until, ec)) return true;
  // Running out of time is an ordinary answer here: false with ec clear means the time passed,
  // false with ec set means poll() failed.
  if (ec == asio::error::timed_out) ec = {};
  return false;
}

bool PolledSocket::readableNow() {
  PollEntry one{fd(), POLLIN, 0};
  // A timeout of 0 only looks. A failed poll() returns -1 and counts as readable, which leaves the
  // next read to meet the error.
  return pollSockets(&one, 1, 0) != 0;
}

bool PolledSocket::waitFor(short events, Clock::time_point until, error_code& ec) {
  return waitUntilReady(fd(), events, until, ec);
}

bool waitUntilReady(SocketHandle fd, short events, std::chrono::steady_clock::time_point until,
                    error_code& ec) {
  for (;;) {
    const int ms = millisecondsUntil(until);
    if (ms <= 0) {
      ec = asio::error::timed_out;
      return false;
    }
    PollEntry one{fd, events, 0};
    const int ready = pollSockets(&one, 1, ms);
    if (ready > 0) return true;  // readiness, or an error the next call reports
    if (ready < 0 && !interrupted(lastSocketError())) {
      ec = socketError(lastSocketError());
      return false;
    }
  }
}

int waitForEither(SocketHandle fd, SocketHandle other, std::chrono::steady_clock::time_point until,
                  error_code& ec) {
  ec = {};
  for (;;) {
    const int ms = millisecondsUntil(until);
    if (ms <= 0) return 0;
    PollEntry both[2] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
    const int ready = pollSockets(both, 2, ms);
    // An error or hang-up sets revents too, so it counts as readable.
    if (ready > 0) return both[1].revents != 0 ? 2 : 1;
    if (ready < 0 && !interrupted(lastSocketError())) {
      ec = socketError(lastSocketError());
      return 0;
    }
  }
}

void PolledSocket::shutdown() {
  error_code ignored;
  socket_.shutdown(lowest_layer_type::shutdown_both, ignored);
  socket_.close(ignored);
}

void teardown(boost::beast::role_type, PolledSocket& socket, error_code& ec) {
  ec = {};
  socket.shutdown();
}

}  // namespace sk
