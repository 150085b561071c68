#pragma once
// OAuth 1.0a request signing (RFC 5849, HMAC-SHA1), as the tweet API expects it. Pure functions,
// so the signature can be checked against published examples.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/percent_encoding.h"

namespace sk::oauth1 {

struct Credentials {
  std::string consumerKey;
  std::string consumerSecret;
  std::string token;
  std::string tokenSecret;
};

// Name/value pairs, unencoded.
using Params = std::vector<std::pair<std::string, std::string>>;

// RFC 3986 percent-encoding, byte by byte (core/percent_encoding.h).
using ::sk::percentEncode;

// The signature base string: method, base string URI (lower-cased scheme and host, default port
// dropped, no query) and the normalized parameters: the URL's query parameters plus `params`
// (oauth_* and form-body parameters; never a JSON body).
std::string signatureBaseString(std::string_view method, std::string_view url,
                                const Params& params);

// base64(HMAC-SHA1(key = enc(consumerSecret) & enc(tokenSecret), baseString)).
std::string hmacSha1Signature(std::string_view baseString, std::string_view consumerSecret,
                              std::string_view tokenSecret);

// The Authorization header value ("OAuth oauth_consumer_key=..., ...") for one request. `params`
// are the request's own parameters beyond the URL's query (form-body fields), signed but not sent
// in the header.
std::string authorizationHeader(std::string_view method, std::string_view url, const Params& params,
                                const Credentials& creds, std::string_view nonce,
                                std::int64_t timestamp);

// 32 letters and digits from the system's cryptographic random source.
std::string makeNonce();

}  // namespace sk::oauth1
