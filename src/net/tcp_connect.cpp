/*
 * Connecting works against one deadline: the host is taken as an address or looked up, each
 * address is tried with a non-blocking connect, and a plain connection is then held to loopback by
 * the peer it really reached. TLS is set up apart from that. One context can serve many
 * connections, but verifyPeerAs has to run on each of them before its handshake, since it sets
 * what the handshake checks and sends.
 */
#include "net/tcp_connect.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <stdexcept>
#include <vector>

#include "net/polled_socket.h"
#include "net/socket_calls.h"
#include "net/tls_roots.h"

namespace sk {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

bool isIpAddress(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The addresses a host name stands for, looked up on Asio's resolver thread. The deadline cancels
// a lookup that has not started; one under way ends within the system resolver's own limits.
error_code resolve(const Url& url, Clock::time_point deadline,
                   std::vector<tcp::endpoint>& addresses) {
  // This context serves one lookup. run() returns once both the timer and the lookup have called
  // back, so the handlers' references to these locals stay valid.
  asio::io_context context;
  tcp::resolver resolver(context);
  asio::steady_timer timer(context);
  bool timedOut = false, finished = false;
  error_code result;
  timer.expires_at(deadline);
  timer.async_wait([&](error_code ec) {
    // An error here means the lookup finished first and cancelled the timer.
    if (ec) return;
    timedOut = true;
    resolver.cancel();
  });
  resolver.async_resolve(url.host, std::to_string(url.port),
                         [&](error_code ec, const tcp::resolver::results_type& results) {
                           finished = true;
                           result = ec;
                           // Without this, run() would last until the deadline even after a quick
                           // answer.
                           timer.cancel();
                           for (const auto& entry : results) addresses.push_back(entry.endpoint());
                         });
  context.run();
  // Checked first, because a lookup the timer cancelled reports operation_aborted, which would
  // hide the real reason.
  if (timedOut) return asio::error::timed_out;
  return finished ? result : error_code(asio::error::operation_aborted);
}

// SO_ERROR, read through Asio's socket options: the outcome of a connect that was under way.
class PendingError {
 public:
  // Asio's get_option asks these members for the option's level, name and buffer; the system then
  // writes the error into value_.
  template <class Protocol>
  int level(const Protocol&) const {
    return SOL_SOCKET;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return SO_ERROR;
  }
  template <class Protocol>
  int* data(const Protocol&) {
    return &value_;
  }
  template <class Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof value_;
  }
  template <class Protocol>
  void resize(const Protocol&, std::size_t) {}
  int value() const { return value_; }

 private:
  int value_ = 0;
};

// A non-blocking connect, waited for with poll() until the deadline.
error_code connectTo(tcp::socket& socket, const tcp::endpoint& address,
                     Clock::time_point deadline) {
  error_code ec;
  // Each attempt starts on a new socket, as the next address may be of another family (IPv4 after
  // IPv6).
  if (socket.is_open()) socket.close(ec);
  socket.open(address.protocol(), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return ec;
  const SocketHandle fd = socket.native_handle();
  if (::connect(fd, address.data(), static_cast<int>(address.size())) == 0) return {};
  if (const int err = lastSocketError(); !connectUnderWay(err))
    return error_code(err, boost::system::system_category());
  if (!waitUntilReady(fd, POLLOUT, deadline, ec)) return ec;
  // Writable only means the attempt is over: a refused connection ends the wait too, and this
  // error value tells the two apart.
  PendingError pending;
  socket.get_option(pending, ec);
  if (ec) return ec;
  return pending.value() == 0 ? error_code()
                              : error_code(pending.value(), boost::system::system_category());
}

}  // namespace

std::optional<ConnectFailure> connectWithin(tcp::socket& socket, const Url& url,
                                            Clock::time_point deadline) {
  std::vector<tcp::endpoint> addresses;
  error_code ec;
  const auto literal = asio::ip::make_address(url.host, ec);
  if (!ec) {
    addresses.emplace_back(literal, url.port);  // an address needs no lookup
  } else {
    ec = resolve(url, deadline, addresses);
    // An empty answer without an error would skip the loop below with ec clear and pass for a
    // connection.
    if (!ec && addresses.empty()) ec = asio::error::host_not_found;
    if (ec) return ConnectFailure{"resolving the host", ec};
  }
  // Each address in turn, as long as time is left.
  for (const tcp::endpoint& address : addresses) {
    ec = connectTo(socket, address, deadline);
    if (!ec || ec == asio::error::timed_out) break;
  }
  if (ec) {
    error_code ignored;
    socket.close(ignored);
    return ConnectFailure{"connecting", ec};
  }
  // The result is not looked at: a connection that keeps the delay still works.
  socket.set_option(tcp::no_delay(true), ec);
  if (!url.isTls()) {
    const auto peer = socket.remote_endpoint(ec);
    // A peer address that cannot be read is treated like one outside loopback.
    if (ec || !peer.address().is_loopback()) {
      socket.close(ec);
      return ConnectFailure{"connecting", asio::error::access_denied, true};
    }
  }
  return std::nullopt;
}

asio::ssl::context makeTlsClientContext() {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  trustSystemRoots(tls);
  return tls;
}

std::string verifyPeerAs(SSL* ssl, const std::string& host) {
  // With this mode a client handshake fails when the certificate does not verify; the null
  // callback leaves OpenSSL's own verdict in force.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  if (isIpAddress(host)) {
    // An address is matched against the certificate's IP entries, not its host names, and this
    // branch returns before a server name is set.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      return "setting up TLS: the address to verify was refused";
    return "";
  }
  // A wildcard that is only part of a label, as in w*.host.tld, matches nothing; one that fills
  // the whole label still can.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, host.c_str()) != 1)
    return "setting up TLS: the host name to verify was refused";
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return "setting up TLS: the server name was refused";
  return "";
}

}  // namespace sk
