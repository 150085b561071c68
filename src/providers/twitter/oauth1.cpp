/*
 * Signs a request in three steps: the method, URL and parameters become one canonical string, an
 * HMAC over it becomes the signature, and the signature joins the oauth_* fields in the header.
 * The server rebuilds the same string from the request it receives, so encoding, sorting and
 * joining must happen in exactly this order. authorizationHeader runs the chain, with the nonce
 * and timestamp passed in by its caller, which keeps its result repeatable. Nothing is stored
 * between calls.
 */
#include "providers/twitter/oauth1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "util/ascii.h"
#include "util/percent_encoding.h"

namespace sk::oauth1 {
namespace {

// query is a view into the text given to splitUrl and lives only as long as that text, while
// baseUri is a copy of its own.
struct SplitUrl {
  std::string baseUri;
  std::string_view query;
};

SplitUrl splitUrl(std::string_view url) {
  // The fragment goes first, so that a '?' inside it is not taken for the start of a query.
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  std::string_view query;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    query = url.substr(q + 1);
    url = url.substr(0, q);
  }
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) throw std::invalid_argument("URL has no scheme");
  std::string scheme = asciiLower(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  auto pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  // A URL without a path is signed with "/", so both spellings give the same base string.
  std::string_view path = pathStart == std::string_view::npos ? "/" : rest.substr(pathStart);
  // A user name and password before the host are not part of the base URI.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  // The port follows the last ':' unless that ':' sits inside an IPv6 literal.
  std::string_view host = authority;
  std::string_view port;
  // In "[::1]:8080" the last ':' comes after the bracket and splits off port 8080; in "[::1]" it
  // lies inside, so the port stays empty.
  auto colon = authority.rfind(':');
  auto bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  bool defaultPort =
      port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  std::string base = scheme + "://" + asciiLower(host);
  if (!defaultPort) {
    base += ':';
    base += port;
  }
  base += path;
  return {std::move(base), query};
}

}  // namespace

std::string signatureBaseString(std::string_view method, std::string_view url,
                                const Params& params) {
  SplitUrl split = splitUrl(url);
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size() + 4);
  std::string_view query = split.query;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Query text arrives already escaped. Decoding it first keeps it from being escaped twice and
    // brings it to the same form as params.
    encoded.emplace_back(percentEncode(formDecode(name)), percentEncode(formDecode(value)));
  }
  for (const auto& [name, value] : params) {
    encoded.emplace_back(percentEncode(name), percentEncode(value));
  }
  // Sorting comes after encoding because the order is defined on the encoded bytes. Pairs compare
  // by name and then by value, and repeated names are all kept.
  std::sort(encoded.begin(), encoded.end());

  std::string normalized;
  for (const auto& [name, value] : encoded) {
    if (!normalized.empty()) normalized += '&';
    normalized += name;
    normalized += '=';
    normalized += value;
  }
  std::string base(method);
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  base += '&';
  base += percentEncode(split.baseUri);
  base += '&';
  // The joined parameters are encoded once more as a whole, so '=' turns into %3D and a %20 inside
  // a value into %2520.
  base += percentEncode(normalized);
  return base;
}

std::string hmacSha1Signature(std::string_view baseString, std::string_view consumerSecret,
                              std::string_view tokenSecret) {
  // The '&' stays even when a secret is empty.
  std::string key = percentEncode(consumerSecret) + "&" + percentEncode(tokenSecret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(baseString.data()), baseString.size(), digest,
           &digestLength) == nullptr) {
    // The key is made of both secrets, so its memory is wiped on this path too, before the throw
    // leaves the function.
    OPENSSL_cleanse(key.data(), key.size());
    throw std::runtime_error("HMAC-SHA1 failed");
  }
  OPENSSL_cleanse(key.data(), key.size());
  // Base64 turns every started group of 3 bytes into 4 characters: the 20-byte SHA-1 digest gives
  // 4 * (22 / 3) = 28. EVP_EncodeBlock also writes a closing zero, which falls on the string's own
  // terminator.
  std::string out(4 * ((digestLength + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                static_cast<int>(digestLength));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string authorizationHeader(std::string_view method, std::string_view url, const Params& params,
                                const Credentials& creds, std::string_view nonce,
                                std::int64_t timestamp) {
  Params oauthParams = {
      {"oauth_consumer_key", creds.consumerKey},
      {"oauth_nonce", std::string(nonce)},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_timestamp", std::to_string(timestamp)},
      {"oauth_token", creds.token},
      {"oauth_version", "1.0"},
  };
  Params signedParams = params;
  signedParams.insert(signedParams.end(), oauthParams.begin(), oauthParams.end());
  std::string signature = hmacSha1Signature(signatureBaseString(method, url, signedParams),
                                            creds.consumerSecret, creds.tokenSecret);
  // The signature is added only after signing, since it cannot cover itself. The request's own
  // parameters were signed through signedParams but stay out of the header.
  oauthParams.emplace_back("oauth_signature", std::move(signature));
  std::sort(oauthParams.begin(), oauthParams.end());

  std::string header = "OAuth ";
  bool first = true;
  for (const auto& [name, value] : oauthParams) {
    if (!first) header += ", ";
    first = false;
    header += percentEncode(name);
    header += "=\"";
    // Encoding matters for the signature above all: base64 may hold '+', '/' and '='.
    header += percentEncode(value);
    header += '"';
  }
  return header;
}

std::string makeNonce() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;  // 62
  // Bytes from 248 up are dropped so that every character is equally likely (248 = 4 * 62).
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  std::string nonce;
  nonce.reserve(32);
  unsigned char buffer[64];
  // One round of 64 bytes normally suffices; if too many were dropped, another is drawn. Bytes
  // left over after 32 characters are ignored.
  while (nonce.size() < 32) {
    if (RAND_bytes(buffer, sizeof(buffer)) != 1) {
      throw std::runtime_error("the system's random source failed");
    }
    for (unsigned char b : buffer) {
      if (b < kLimit && nonce.size() < 32) nonce += kAlphabet[b % kAlphabetSize];
    }
  }
  return nonce;
}

}  // namespace sk::oauth1
