#pragma once
// The certificates a TLS client trusts: OpenSSL's default locations (which honour SSL_CERT_FILE
// and SSL_CERT_DIR), and on Windows, where OpenSSL has no store of its own, the roots the system
// trusts (its ROOT certificate store), imported once per context.
#include <boost/asio/ssl/context.hpp>

namespace sk {

// Throws std::runtime_error naming what failed.
void trustSystemRoots(boost::asio::ssl::context& tls);

}  // namespace sk
