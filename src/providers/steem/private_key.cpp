/*
 * Reads a WIF key, derives its public key text and signs digests with libsecp256k1. fromWif is the
 * way to a PrivateKey: it checks length, version, checksum and range in turn, and the constructor
 * then derives the public text once. sign repeats with a new nonce until isCanonical accepts the
 * bytes. encodeWif goes the other way, from raw key to text.
 */
#include "providers/steem/private_key.h"

#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>
#include <stdexcept>

#include "providers/steem/base58.h"
#include "util/errors.h"

namespace sk::steem {
namespace {

constexpr std::uint8_t kWifVersion = 0x80;
constexpr std::size_t kWifSize = 1 + 32 + 4;

// One context for the process; signing with a const context is safe from several threads.
const secp256k1_context* context() {
  static secp256k1_context* ctx = [] {
    secp256k1_context* c =
        secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    unsigned char seed[32];
    // Blinding against side channels; signing stays correct if it cannot be seeded.
    if (RAND_bytes(seed, sizeof seed) == 1) {
      [[maybe_unused]] int blinded = secp256k1_context_randomize(c, seed);
    }
    OPENSSL_cleanse(seed, sizeof seed);
    return c;
  }();
  return ctx;
}

std::string publicKeyTextOf(const SecretBytes& secret) {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(context(), &pub, secret.data()) != 1) {
    throw StartupError("activeKey is not a valid Steem private key (outside the curve's range)");
  }
  std::uint8_t compressed[33];
  std::size_t len = sizeof compressed;
  secp256k1_ec_pubkey_serialize(context(), compressed, &len, &pub, SECP256K1_EC_COMPRESSED);
  Ripemd160 check = ripemd160(compressed, len);
  std::uint8_t withCheck[37];
  std::memcpy(withCheck, compressed, 33);
  std::memcpy(withCheck + 33, check.data(), 4);
  return "STM" + base58Encode(withCheck, sizeof withCheck);
}

}  // namespace

bool isCanonical(const std::uint8_t* c) {
  const std::uint8_t* r = c;
  const std::uint8_t* s = c + 32;
  // Both 32 byte numbers need a clear top bit and no needless leading zero byte: a start of 00 7f
  // is refused, while 00 80 passes because the zero keeps the value positive.
  return !(r[0] & 0x80) && !(r[0] == 0 && !(r[1] & 0x80)) && !(s[0] & 0x80) &&
         !(s[0] == 0 && !(s[1] & 0x80));
}

// Member order matters: secret_ is declared first, so it is already filled when publicKeyTextOf
// reads it; the parameter has been moved from by then.
PrivateKey::PrivateKey(SecretBytes secret)
    : secret_(std::move(secret)), publicKeyText_(publicKeyTextOf(secret_)) {}

PrivateKey PrivateKey::fromWif(std::string_view wif) {
  auto decoded = base58Decode(wif);
  if (!decoded) throw StartupError("activeKey is not a valid Steem private key (not base58 text)");
  // Must come before the reads below, which assume 37 bytes.
  if (decoded->size() != kWifSize) {
    throw StartupError("activeKey is not a valid Steem private key (wrong length)");
  }
  if ((*decoded)[0] != kWifVersion) {
    throw StartupError("activeKey is not a valid Steem private key (wrong version byte)");
  }
  Sha256 check = doubleSha256(decoded->data(), 33);
  bool checksumOk = CRYPTO_memcmp(check.data(), decoded->data() + 33, 4) == 0;
  // The digest is derived from the key, so it is wiped before the result is acted on.
  OPENSSL_cleanse(check.data(), check.size());
  if (!checksumOk) throw StartupError("activeKey is not a valid Steem private key (bad checksum)");
  SecretBytes secret(32);
  std::memcpy(secret.data(), decoded->data() + 1, 32);
  // Zero and values from the curve's order upwards are not keys.
  if (secp256k1_ec_seckey_verify(context(), secret.data()) != 1) {
    throw StartupError("activeKey is not a valid Steem private key (outside the curve's range)");
  }
  return PrivateKey(std::move(secret));
}

// No random input goes into the nonce, so the same key and digest give the same signature. About
// half the attempts fail on r's top bit alone, so a second or third round is normal.
CompactSignature PrivateKey::sign(const Sha256& digest) const {
  std::uint8_t seed[33];
  std::memcpy(seed, digest.data(), 32);
  for (int attempt = 1; attempt <= 255; ++attempt) {
    // Changes the extra nonce data; without it the next attempt would repeat the same rejected
    // signature.
    seed[32] = static_cast<std::uint8_t>(attempt);
    Sha256 extra = sha256(seed, sizeof seed);
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), secret_.data(),
                                         secp256k1_nonce_function_rfc6979, extra.data()) != 1) {
      continue;
    }
    CompactSignature out{};
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data() + 1, &recid,
                                                            &sig);
    if (!isCanonical(out.data() + 1)) continue;
    // recid is 0 to 3, so the header byte is 31 to 34.
    out[0] = static_cast<std::uint8_t>(31 + recid);
    return out;
  }
  throw TransferFailure("could not make a canonical signature");
}

// key32 must point to 32 bytes; their range is not checked here.
std::string encodeWif(const std::uint8_t* key32) {
  SecretBytes raw(kWifSize);
  raw[0] = kWifVersion;
  std::memcpy(raw.data() + 1, key32, 32);
  Sha256 check = doubleSha256(raw.data(), 33);
  std::memcpy(raw.data() + 33, check.data(), 4);
  return base58Encode(raw.data(), raw.size());
}

}  // namespace sk::steem
