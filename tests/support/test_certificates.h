#pragma once
// Certificates for tests of TLS clients: a self-signed certificate and a trust store that holds
// only it, for this process.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <string>

namespace sk {

struct Credentials {
  std::string certPem;
  std::string keyPem;
};

// A self-signed certificate for the given subjectAltName ("IP:127.0.0.1", "DNS:localhost").
Credentials makeCertificate(const char* altNames);

// What a TLS test server needs before it accepts: a server context holding `credentials`, and
// a socket listening on 127.0.0.1 at a port of the system's choice.
struct LoopbackTlsListener {
  explicit LoopbackTlsListener(const Credentials& credentials);

  boost::asio::io_context io;
  boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor{io};
  int port = 0;
};

// While it lives, the system's certificate store, for this process, holds only `certPem`.
class TrustOnly {
 public:
  explicit TrustOnly(const std::string& certPem);
  ~TrustOnly();
  TrustOnly(const TrustOnly&) = delete;
  TrustOnly& operator=(const TrustOnly&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace sk
