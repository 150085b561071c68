#pragma once
// The account's active key, held in memory only and wiped when the wallet goes away. Nothing here
// ever prints, returns or reports the secret.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "providers/steem/digests.h"
#include "providers/steem/secret_bytes.h"

namespace sk::steem {

// 65 bytes: header (31 + recovery id), r, s.
using CompactSignature = std::array<std::uint8_t, 65>;

class PrivateKey {
 public:
  // Decodes a WIF text (base58, version 0x80, double-SHA-256 checksum). Throws StartupError whose
  // description names the fault, never the text.
  static PrivateKey fromWif(std::string_view wif);

  PrivateKey(PrivateKey&&) = default;
  PrivateKey& operator=(PrivateKey&&) = default;

  // "STM" + base58(compressed public key + first 4 bytes of its RIPEMD-160).
  const std::string& publicKeyText() const { return publicKeyText_; }

  // A signature that Steem nodes accept as canonical: RFC 6979 nonces with extra data
  // sha256(digest ‖ attempt), attempt counting from 1 until both r and s pass the byte tests.
  CompactSignature sign(const Sha256& digest) const;

 private:
  explicit PrivateKey(SecretBytes secret);
  SecretBytes secret_;
  std::string publicKeyText_;
};

// WIF text of 32 raw key bytes; used to round-trip published test keys.
std::string encodeWif(const std::uint8_t* key32);

// The byte tests on r and s that Steem nodes enforce.
bool isCanonical(const std::uint8_t* compact64);

}  // namespace sk::steem
