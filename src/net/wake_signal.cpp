#include "net/wake_signal.h"

#include <algorithm>
#include <climits>
#include <string>

#include "util/errors.h"

namespace sk {
namespace asio = boost::asio;
using asio::ip::tcp;

WakeSignal::WakeSignal() {
  try {
    // A listener on a free loopback port, connected to once and then closed.
    tcp::acceptor listener(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    writer_.connect(listener.local_endpoint());
    // Another local program could connect in between: only our own connection is taken.
    for (;;) {
      listener.accept(reader_);
      if (reader_.remote_endpoint() == writer_.local_endpoint()) break;
      reader_.close();
    }
    reader_.non_blocking(true);
    writer_.non_blocking(true);
    writer_.set_option(tcp::no_delay(true));
  } catch (const boost::system::system_error& e) {
    throw StartupError(std::string("Could not make the control room's wake-up sockets: ") +
                       e.code().message());
  }
}

void WakeSignal::raise() {
  if (raised_.exchange(true)) return;
  const char byte = 1;
  boost::system::error_code ec;
  // A full socket buffer already makes the reader readable; nothing is lost then. Asio sends
  // without raising SIGPIPE.
  do {
    writer_.send(asio::buffer(&byte, 1), 0, ec);
  } while (ec == asio::error::interrupted);
}

void WakeSignal::drain() {
  char bytes[64];
  boost::system::error_code ec;
  for (;;) {
    const std::size_t got = reader_.receive(asio::buffer(bytes), 0, ec);
    if (ec == asio::error::interrupted) continue;
    if (ec || got == 0) break;
  }
  // Lowered only after reading: a raise() that came in between found the signal still raised and
  // wrote nothing, and its work is already visible to the caller's next look.
  raised_.store(false);
}

bool WakeSignal::waitFor(std::chrono::milliseconds timeout) {
  PollEntry wake{socket(), POLLIN, 0};
  const auto ms = std::clamp<long long>(timeout.count(), 0, INT_MAX);
  return pollSockets(&wake, 1, static_cast<int>(ms)) > 0;
}

}  // namespace sk
