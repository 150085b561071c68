#include "net/polled_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sk {

namespace asio = boost::asio;
using boost::system::error_code;

PolledSocket::PolledSocket(lowest_layer_type socket) : socket_(std::move(socket)) {
  socket_.non_blocking(true);
}

std::size_t PolledSocket::receive(void* data, std::size_t size, error_code& ec) {
  ec = {};
  if (size == 0) return 0;
  for (;;) {
    const ssize_t got = ::recv(fd(), data, size, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
    if (!readsWait_) {
      ec = asio::error::would_block;
      return 0;
    }
    if (!waitFor(POLLIN, deadline_, ec)) return 0;
  }
}

std::size_t PolledSocket::send(iovec* pieces, std::size_t count, error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t put = ::sendmsg(fd(), &message, MSG_NOSIGNAL);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
    if (!waitFor(POLLOUT, deadline_, ec)) return 0;
  }
}

bool PolledSocket::waitReadable(Clock::time_point until, error_code& ec) {
  ec = {};
  if (waitFor(POLLIN, until, ec)) return true;
  if (ec == asio::error::timed_out) ec = {};
  return false;
}

bool PolledSocket::waitFor(short events, Clock::time_point until, error_code& ec) {
  return waitUntilReady(fd(), events, until, ec);
}

bool waitUntilReady(int fd, short events, std::chrono::steady_clock::time_point until,
                    error_code& ec) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) {
      ec = asio::error::timed_out;
      return false;
    }
    // Rounded up, so a wait never ends just short of the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd one{fd, events, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
    if (ready > 0) return true;  // readiness, or an error the next call reports
    if (ready < 0 && errno != EINTR) {
      ec = error_code(errno, boost::system::system_category());
      return false;
    }
  }
}

int waitForEither(int fd, int other, std::chrono::steady_clock::time_point until, error_code& ec) {
  using Clock = std::chrono::steady_clock;
  ec = {};
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd both[2] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
    const int ready = ::poll(both, 2, static_cast<int>(std::min<long long>(ms, INT_MAX)));
    if (ready > 0) return both[1].revents != 0 ? 2 : 1;
    if (ready < 0 && errno != EINTR) {
      ec = error_code(errno, boost::system::system_category());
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
