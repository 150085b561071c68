/*
 * Makes a short-lived self-signed certificate and lets a test both serve it and trust it. The PEM
 * texts from makeCertificate go to LoopbackTlsListener, and the certificate alone goes to
 * TrustOnly, which points OpenSSL's default trust file at it. TrustOnly has to exist before the
 * client loads its default trust store.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "store/file_env.h"

namespace sk {

Credentials makeCertificate(const char* altNames) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past tolerates small clock differences; the end is a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test server"), -1, -1, 0);
  // Issuer equals subject, so the certificate can act as its own trust anchor.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altNames);
  X509_add_ext(cert, san, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers everything set above.
  X509_sign(cert, key, EVP_sha256());

  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's memory, so the text is copied before the BIO is freed.
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
  };
  Credentials out{pem([&](BIO* b) { PEM_write_bio_X509(b, cert); }), pem([&](BIO* b) {
                    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
                  })};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

LoopbackTlsListener::LoopbackTlsListener(const Credentials& credentials) {
  namespace asio = boost::asio;
  tls.use_certificate_chain(asio::buffer(credentials.certPem));
  tls.use_private_key(asio::buffer(credentials.keyPem), asio::ssl::context::pem);
  acceptor.open(asio::ip::tcp::v4());
  // Port 0 lets the system choose a free port, which is read back once bound.
  acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
  acceptor.listen();
  port = acceptor.local_endpoint().port();
}

namespace {

// Sets (or with nullopt removes) a variable of this process's environment, where OpenSSL reads it.
void setEnvironment(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable.
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
#endif
}

}  // namespace

TrustOnly::TrustOnly(const std::string& certPem) {
  path_ = std::filesystem::temp_directory_path() /
          ("sk-test-ca-" + std::to_string(systemFileEnv().processId()) + ".pem");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // variable names it.
  std::ofstream(path_) << certPem;
  setEnvironment("SSL_CERT_FILE", path_.string());
}

TrustOnly::~TrustOnly() {
  setEnvironment("SSL_CERT_FILE", std::nullopt);
  std::filesystem::remove(path_);
}

}  // namespace sk
