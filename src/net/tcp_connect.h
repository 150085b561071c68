#pragma once
// Opening a client connection within a time limit, shared by the chat feed and the HTTP client:
// a non-blocking connect waited for with poll(), after a lookup on Asio's resolver thread; TLS is
// set up to check the certificate against the system's store and the host name, always.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "net/endpoint.h"

namespace sk {

// Where opening a connection stopped and why; `error` is timed_out when the deadline cut it off.
struct ConnectFailure {
  const char* step;  // "resolving the host", "connecting"
  boost::system::error_code error;
  bool notLoopback = false;  // a plain connection reached an address that is not loopback
};

// Resolves `url`'s host (unless it is an address) and connects `socket` to the first address
// that answers, with no delay on small writes, all before `deadline`. The socket is left
// non-blocking. Plain (ws://, http://) connections must have reached a loopback address, whatever
// the name resolved to: otherwise the socket is closed and the failure says notLoopback.
std::optional<ConnectFailure> connectWithin(boost::asio::ip::tcp::socket& socket, const Url& url,
                                            std::chrono::steady_clock::time_point deadline);

// A TLS client context trusting the system's certificate store, TLS 1.2 or later. Throws
// std::runtime_error naming what failed.
boost::asio::ssl::context makeTlsClientContext();

// Makes `stream` verify the peer's certificate and its name against `host`, and sends the name
// for server name indication (host names only, never an address). An error text, or "".
template <class NextLayer>
std::string verifyPeerAs(boost::asio::ssl::stream<NextLayer>& stream, const std::string& host);

// The untemplated part of verifyPeerAs.
std::string verifyPeerAs(SSL* ssl, const std::string& host);

template <class NextLayer>
std::string verifyPeerAs(boost::asio::ssl::stream<NextLayer>& stream, const std::string& host) {
  return verifyPeerAs(stream.native_handle(), host);
}

}  // namespace sk
