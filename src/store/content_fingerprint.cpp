/*
 * Hashes content and counts its bytes in one pass, so a big file can be fingerprinted in pieces
 * without being held whole.
 */
#include "store/content_fingerprint.h"

#include <openssl/evp.h>

#include <new>

namespace sk {

struct Fingerprinter::Digest {
  Digest() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
      throw std::bad_alloc();
  }
  ~Digest() { EVP_MD_CTX_free(context); }
  EVP_MD_CTX* context;
};

Fingerprinter::Fingerprinter() : digest_(std::make_unique<Digest>()) {}
// Defaulted here, where Digest is complete, because unique_ptr needs the full type to delete it.
Fingerprinter::~Fingerprinter() = default;

void Fingerprinter::add(std::string_view piece) {
  EVP_DigestUpdate(digest_->context, piece.data(), piece.size());
  size_ += piece.size();
}

ContentFingerprint Fingerprinter::finish() {
  ContentFingerprint out;
  out.size = size_;
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest_->context, out.digest.data(), &length);
  return out;
}

ContentFingerprint fingerprintOf(std::string_view content) {
  Fingerprinter fingerprint;
  fingerprint.add(content);
  return fingerprint.finish();
}

FileStatus FingerprintingFile::append(std::string_view piece) {
  FileStatus status = out_.append(piece);
  // A piece the file refused is left out of both digest and size.
  if (status.ok()) fingerprint_.add(piece);
  return status;
}

}  // namespace sk
