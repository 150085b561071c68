#pragma once
// Certificates for tests of TLS clients: a self-signed certificate and a trust store that holds
// only it, for this process.
#include <filesystem>
#include <string>

namespace sk {

struct Credentials {
  std::string certPem;
  std::string keyPem;
};

// A self-signed certificate for the given subjectAltName ("IP:127.0.0.1", "DNS:localhost").
Credentials makeCertificate(const char* altNames);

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
