/*
 * Opens a TCP connection before a deadline and sets up the TLS checks that go with it.
 * connectWithin resolves the host and then connects, running the caller's context on the calling
 * thread, and reports a failure as the step's name and its error. A plain connection is kept only
 * when the peer is loopback. verifyPeerAs ties one TLS connection to the host it should reach, so
 * it has to run before the handshake.
 */
#include "service/tcp_connect.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <stdexcept>

namespace sk {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

bool isIpAddress(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Starts an asynchronous operation whose handler takes an error code (and maybe more), and runs
// the context until it completes.
template <class Initiate>
error_code await(net::io_context& context, Initiate&& initiate) {
  bool finished = false;
  error_code result;
  initiate([&finished, &result](error_code ec, auto&&...) {
    result = ec;
    finished = true;
  });
  // A context that ran out of work stays stopped, and run_one() would return 0 at once without
  // this restart.
  context.restart();
  while (!finished && context.run_one() > 0) {
  }
  return finished ? result : error_code(net::error::operation_aborted);
}

}  // namespace

std::optional<ConnectFailure> connectWithin(net::io_context& context, tcp::socket& socket,
                                            const Url& url,
                                            std::chrono::steady_clock::time_point deadline) {
  tcp::resolver resolver(context);
  bool timedOut = false;
  net::steady_timer timer(context);
  timer.expires_at(deadline);
  // One timer covers both steps, so a slow lookup leaves less time for connecting. Cancelling the
  // resolver and closing the socket makes whichever step is pending complete, which ends the wait
  // in await.
  timer.async_wait([&](error_code ec) {
    if (ec) return;
    timedOut = true;
    resolver.cancel();
    error_code ignored;
    socket.close(ignored);
  });
  // The timer's cancellation shows as an aborted step: it is reported as the time limit it was.
  auto failed = [&](const char* step, error_code ec) -> std::optional<ConnectFailure> {
    timer.cancel();
    context.restart();
    context.poll();  // lets the cancelled timer's handler run before the timer goes
    return ConnectFailure{step, timedOut ? error_code(net::error::timed_out) : ec};
  };

  tcp::resolver::results_type endpoints;
  error_code ec = await(context, [&](auto done) {
    resolver.async_resolve(
        url.host, std::to_string(url.port),
        [&endpoints, done](error_code ec, tcp::resolver::results_type results) mutable {
          endpoints = std::move(results);
          done(ec);
        });
  });
  if (ec || timedOut) return failed("resolving the host", ec);
  ec = await(context, [&](auto done) { net::async_connect(socket, endpoints, done); });
  if (ec || timedOut) return failed("connecting", ec);
  // The timer's handler refers to locals of this function, so it is cancelled and run here, before
  // they go.
  timer.cancel();
  context.restart();
  context.poll();

  socket.set_option(tcp::no_delay(true), ec);
  // Judged by the address reached, not by the name, because a name can resolve to any address.
  if (!url.isTls()) {
    const auto peer = socket.remote_endpoint(ec);
    if (ec || !peer.address().is_loopback()) {
      socket.close(ec);
      return ConnectFailure{"connecting", net::error::access_denied, true};
    }
  }
  return std::nullopt;
}

net::ssl::context makeTlsClientContext() {
  net::ssl::context tls(net::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  error_code ec;
  tls.set_default_verify_paths(ec);
  if (ec) throw std::runtime_error("the system's certificate store: " + ec.message());
  return tls;
}

std::string verifyPeerAs(SSL* ssl, const std::string& host) {
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  // An address is matched against the IP entries of the certificate. This branch returns before
  // the server name indication, which is defined for host names only.
  if (isIpAddress(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      return "setting up TLS: the address to verify was refused";
    return "";
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, host.c_str()) != 1)
    return "setting up TLS: the host name to verify was refused";
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return "setting up TLS: the server name was refused";
  return "";
}

}  // namespace sk
