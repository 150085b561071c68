/*
 * Computes SHA-256 and RIPEMD-160 through OpenSSL and writes bytes as lowercase hex. Both hashes
 * go through one digest template, which takes its output size from the caller and throws when
 * OpenSSL fails. An algorithm is fetched on its first use and kept for the rest of the process, so
 * later calls pay only for the hashing.
 */
#include "providers/steem/digests.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace sk::steem {
namespace {

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched once: RIPEMD-160 lives in the default provider from OpenSSL 3.0.7 on.
EVP_MD* fetchDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) throw std::runtime_error(std::string("OpenSSL has no ") + name + " digest");
  return md;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  // A length other than N is an error too, so no partly filled array is returned.
  if (EVP_Digest(data, size, out.data(), &len, md, nullptr) != 1 || len != N) {
    throw std::runtime_error("digest failed");
  }
  return out;
}

}  // namespace

Sha256 sha256(const std::uint8_t* data, std::size_t size) {
  // Initialised once even with several threads; if the fetch throws, nothing is stored and the
  // next call tries again.
  static const std::unique_ptr<EVP_MD, MdFree> md(fetchDigest("SHA256"));
  return digest<32>(md.get(), data, size);
}

Sha256 sha256(std::string_view bytes) {
  return sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Sha256 doubleSha256(const std::uint8_t* data, std::size_t size) {
  Sha256 once = sha256(data, size);
  return sha256(once.data(), once.size());
}

Ripemd160 ripemd160(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<EVP_MD, MdFree> md(fetchDigest("RIPEMD160"));
  return digest<20>(md.get(), data, size);
}

std::string hexText(const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first, so 0x1f gives "1f".
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0x0f];
  }
  return out;
}

}  // namespace sk::steem
