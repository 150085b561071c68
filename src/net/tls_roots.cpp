#include "net/tls_roots.h"

#include <openssl/x509.h>

#include <stdexcept>
#include <string>

#ifdef _WIN32
// wincrypt.h uses windows.h's types.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#endif

namespace sk {

namespace {

#ifdef _WIN32
// Adds every certificate of the system's ROOT store; one OpenSSL cannot read is skipped.
void importWindowsRoots(X509_STORE* store) {
  HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) {
    throw std::runtime_error("the system's certificate store: cannot open ROOT (error " +
                             std::to_string(::GetLastError()) + ")");
  }
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(roots, nullptr); cert != nullptr;
       cert = ::CertEnumCertificatesInStore(roots, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;
    X509_STORE_add_cert(store, x509);  // one already there is no failure
    X509_free(x509);
  }
  ::CertCloseStore(roots, 0);
}
#endif

}  // namespace

void trustSystemRoots(boost::asio::ssl::context& tls) {
  boost::system::error_code ec;
  tls.set_default_verify_paths(ec);
  if (ec) throw std::runtime_error("the system's certificate store: " + ec.message());
#ifdef _WIN32
  importWindowsRoots(SSL_CTX_get_cert_store(tls.native_handle()));
#endif
}

}  // namespace sk
