#include "net/wake_signal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace sk {
namespace {

using NativeSocket = WakeSignal::NativeSocket;
constexpr NativeSocket kNoSocket = -1;

[[noreturn]] void fail(const char* step) {
  throw StartupError(std::string("Could not make the control room's wake-up sockets (") + step +
                     "): " + std::strerror(errno));
}

NativeSocket openTcp() {
  const NativeSocket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s == kNoSocket) fail("socket");
  return s;
}

void closeSocket(NativeSocket s) {
  if (s != kNoSocket) ::close(s);
}

void makeNonBlocking(NativeSocket s) {
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) fail("non-blocking");
}

sockaddr_in addressOf(NativeSocket s, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int got = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&address), &size)
                       : ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  if (got != 0) fail("address");
  return address;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

WakeSignal::WakeSignal() {
  // A listener on a free loopback port, connected to once and then closed.
  const NativeSocket listener = openTcp();
  try {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    loopback.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0)
      fail("bind");
    if (::listen(listener, 1) != 0) fail("listen");
    const sockaddr_in listening = addressOf(listener, false);
    writer_ = openTcp();
    if (::connect(writer_, reinterpret_cast<const sockaddr*>(&listening), sizeof listening) != 0)
      fail("connect");
    const sockaddr_in ours = addressOf(writer_, false);
    // Another local program could connect in between: only our own connection is taken.
    for (;;) {
      reader_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (reader_ == kNoSocket) fail("accept");
      if (sameAddress(addressOf(reader_, true), ours)) break;
      closeSocket(reader_);
      reader_ = kNoSocket;
    }
    makeNonBlocking(reader_);
    makeNonBlocking(writer_);
    const int on = 1;
    ::setsockopt(writer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } catch (...) {
    closeSocket(listener);
    closeSocket(reader_);
    closeSocket(writer_);
    throw;
  }
  closeSocket(listener);
}

WakeSignal::~WakeSignal() {
  closeSocket(reader_);
  closeSocket(writer_);
}

void WakeSignal::raise() {
  if (raised_.exchange(true)) return;
  const char byte = 1;
  // A full socket buffer already makes the reader readable; nothing is lost then.
  while (::send(writer_, &byte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void WakeSignal::drain() {
  char bytes[64];
  for (;;) {
    const auto got = ::recv(reader_, bytes, sizeof bytes, 0);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  // Lowered only after reading: a raise() that came in between found the signal still raised and
  // wrote nothing, and its work is already visible to the caller's next look.
  raised_.store(false);
}

bool WakeSignal::waitFor(std::chrono::milliseconds timeout) const {
  pollfd wake{reader_, POLLIN, 0};
  const auto ms = std::min<long long>(timeout.count(), INT_MAX);
  return ::poll(&wake, 1, static_cast<int>(ms)) > 0;
}

}  // namespace sk
