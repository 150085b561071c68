// A fake of the tweet API (POST /2/tweets): it verifies the OAuth 1.0a signature with the secrets
// given by --option twitterConsumerKey=... twitterConsumerSecret=... twitterAccessToken=...
// twitterAccessTokenSecret=..., refuses a bad one with 401 as the real service does, and records
// the text of each accepted tweet. Written apart from the bot's own signer (own percent-encoding,
// own parameter normalization) so that a fault in one does not hide behind the same fault here.
//
// Control: GET /_control/tweets -> {"tweets": [text, ...], "refused": n, "lastRefusal": why}
//          POST /_control/tweets/faults {"status": 503} answers every tweet with that status
//          until {"status": 0}.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "extension.h"

namespace {

using json = nlohmann::json;

// Applies in both directions: a timestamp exactly 300 seconds old or early still passes, 301 is
// refused.
constexpr long kClockSkewSeconds = 300;

// RFC 3986 unreserved characters stay, every other byte becomes %XX with upper-case hex.
std::string oauthEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c / 16];
      out += hex[c % 16];
    }
  }
  return out;
}

// %XX to bytes; with plusIsSpace, "+" as in form data. Returns false on a broken escape.
bool unescape(const std::string& text, bool plusIsSpace, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text and be hex before stoi sees them; "%4" at the end or
      // "%G1" makes the whole call fail, leaving in out what was decoded so far.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return true;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// `OAuth name="value", name="value"` -> decoded pairs; nullopt when it is not of that form.
std::optional<std::map<std::string, std::string>> parseAuthorization(const std::string& header) {
  std::string rest = trimmed(header);
  // The scheme name is matched without regard to case. Since the header was trimmed first, a bare
  // "OAuth" has only five characters left and is rejected here.
  if (lowerAscii(rest.substr(0, 6)) != "oauth ") return std::nullopt;
  rest = rest.substr(6);
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && (rest[at] == ' ' || rest[at] == ',')) ++at;
    if (at >= rest.size()) break;
    size_t eq = rest.find('=', at);
    // The value must open with a quote directly after "=", and the bounds test comes first so that
    // rest[eq + 1] is never read past the end.
    if (eq == std::string::npos || eq + 1 >= rest.size() || rest[eq + 1] != '"') {
      return std::nullopt;
    }
    size_t close = rest.find('"', eq + 2);
    if (close == std::string::npos) return std::nullopt;
    std::string name, value;
    // Names and values arrive percent-encoded. They are decoded here and escaped again when the
    // base string is built, and "+" stays a plus because this is not form data.
    if (!unescape(trimmed(rest.substr(at, eq - at)), false, name) ||
        !unescape(rest.substr(eq + 2, close - eq - 2), false, value)) {
      return std::nullopt;
    }
    if (!fields.emplace(name, value).second) return std::nullopt;  // a field given twice
    at = close + 1;
  }
  return fields;
}

// A SHA-1 MAC is 20 bytes, which Base64 turns into 28 characters, so the 64-byte buffer also has
// room for the terminating NUL that EVP_EncodeBlock writes but does not count in n.
std::string hmacSha1Base64(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
  unsigned char encoded[64];
  int n = EVP_EncodeBlock(encoded, mac, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
}

SimResponse jsonResponse(int status, const json& body) {
  return SimResponse{status, "application/json", body.dump()};
}

SimResponse problem(int status, const std::string& title, const std::string& detail) {
  return jsonResponse(
      status, {{"title", title}, {"type", "about:blank"}, {"status", status}, {"detail", detail}});
}

class TweetFake : public SimExtension {
 public:
  void configure(const std::map<std::string, std::string>& options) override {
    std::lock_guard lock(mu_);
    // An option that is absent leaves the member as it was, so a setting is only replaced when it
    // is given.
    auto take = [&](const char* name, std::string& into) {
      if (auto it = options.find(name); it != options.end()) into = it->second;
    };
    take("twitterConsumerKey", consumerKey_);
    take("twitterConsumerSecret", consumerSecret_);
    take("twitterAccessToken", accessToken_);
    take("twitterAccessTokenSecret", accessTokenSecret_);
  }

  // Returns nullopt for any other path. For a POST the order of checks matters: a set fault
  // answers first, so such a request is neither counted as refused nor uses up its nonce; then the
  // signature is checked; only then the body. A request answered with 400 has therefore already
  // spent its nonce.
  std::optional<SimResponse> handle(const SimRequest& req) override {
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path != "/2/tweets") return std::nullopt;
    if (req.method != "POST") return problem(405, "Method Not Allowed", "POST only");
    std::lock_guard lock(mu_);
    if (faultStatus_ != 0) {
      return problem(faultStatus_, faultStatus_ == 503 ? "Service Unavailable" : "Error",
                     "simulated failure");
    }
    // refusal() reads and changes members without locking, so it has to be called with mu_ held;
    // locking again inside it would deadlock on this non-recursive mutex.
    if (std::string why = refusal(req); !why.empty()) {
      ++refused_;
      lastRefusal_ = why;
      simLog("tweet refused: " + why);
      // The client gets only a generic 401; the actual reason goes to the log and to lastRefusal.
      return problem(401, "Unauthorized", "Unauthorized");
    }
    // With exceptions turned off, malformed JSON yields a discarded value, which fails is_object()
    // below and so ends in a 400.
    json body = json::parse(req.body, nullptr, false);
    auto contentType = req.headers.find("content-type");
    // The media type is compared as a prefix, so "application/json; charset=utf-8" is accepted
    // too.
    if (contentType == req.headers.end() ||
        lowerAscii(contentType->second).rfind("application/json", 0) != 0 || !body.is_object() ||
        !body.contains("text") || !body["text"].is_string()) {
      return problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
    }
    std::string text = body["text"].get<std::string>();
    tweets_.push_back(text);
    // The size is read after the push, so the first id ends in 193 and each later tweet gets the
    // next number.
    std::string id = std::to_string(1445880548472328192ULL + tweets_.size());
    simLog("tweet posted: " + text);
    return jsonResponse(201, {{"data", {{"id", id}, {"text", text}}}});
  }

  std::optional<SimResponse> control(const SimRequest& req) override {
    const std::string path = req.target.substr(0, req.target.find('?'));
    std::lock_guard lock(mu_);
    if (req.method == "GET" && path == "/_control/tweets") {
      return jsonResponse(
          200, {{"tweets", tweets_}, {"refused", refused_}, {"lastRefusal", lastRefusal_}});
    }
    if (req.method == "POST" && path == "/_control/tweets/faults") {
      // An empty body counts as {}, and a missing status as 0, so either one clears the fault.
      json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
      // The type is checked on a json value first, because reading a string such as "503" as an
      // int further down would throw.
      if (!body.is_object() || !body.value("status", json(0)).is_number_integer()) {
        return jsonResponse(400, {{"error", "faults wants {\"status\": N}"}});
      }
      faultStatus_ = body.value("status", 0);
      return jsonResponse(200, {{"status", faultStatus_}});
    }
    return std::nullopt;
  }

 private:
  // Why the request's OAuth 1.0a signature does not hold; empty when it does.
  std::string refusal(const SimRequest& req) {
    if (consumerSecret_.empty() || accessTokenSecret_.empty()) {
      return "no Twitter secrets configured (--option twitterConsumerSecret=...)";
    }
    auto header = req.headers.find("authorization");
    if (header == req.headers.end()) return "no Authorization header";
    auto fields = parseAuthorization(header->second);
    if (!fields) return "Authorization is not an OAuth header";
    // Presence is checked up front because operator[] on the map would otherwise quietly insert an
    // empty field.
    for (const char* name : {"oauth_consumer_key", "oauth_nonce", "oauth_signature",
                             "oauth_signature_method", "oauth_timestamp", "oauth_token"}) {
      if (!fields->count(name)) return std::string("missing ") + name;
    }
    auto& f = *fields;
    if (f["oauth_signature_method"] != "HMAC-SHA1") return "signature method is not HMAC-SHA1";
    // The count() test also keeps f unchanged: looking up an absent oauth_version with [] would
    // add it to the map, and the loop below would then sign a parameter the client never sent.
    if (f.count("oauth_version") && f["oauth_version"] != "1.0") return "oauth_version is not 1.0";
    if (f["oauth_consumer_key"] != consumerKey_) return "unknown consumer key";
    if (f["oauth_token"] != accessToken_) return "unknown access token";
    const std::string& stamp = f["oauth_timestamp"];
    // The empty test is needed because all_of is true for an empty string, on which stol would
    // throw.
    if (stamp.empty() || stamp.size() > 12 ||
        !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return "timestamp is not a number";
    }
    if (std::labs(std::stol(stamp) - static_cast<long>(std::time(nullptr))) > kClockSkewSeconds) {
      return "timestamp more than 5 minutes away";
    }

    // Signature base string: the query's parameters and the oauth_* fields but the signature.
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto& [name, value] : f) {
      if (name != "oauth_signature" && name != "realm") {
        params.emplace_back(oauthEscape(name), oauthEscape(value));
      }
    }
    if (size_t q = req.target.find('?'); q != std::string::npos) {
      std::string query = req.target.substr(q + 1);
      size_t start = 0;
      // The last piece sets end to query.size(), so start becomes size + 1 and the loop ends.
      // Empty pieces, as in "a=1&&b=2", are skipped, and "a" without "=" is signed as "a=".
      while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(start, end - start);
        if (!piece.empty()) {
          size_t eq = piece.find('=');
          std::string name, value;
          unescape(piece.substr(0, eq), true, name);
          if (eq != std::string::npos) unescape(piece.substr(eq + 1), true, value);
          params.emplace_back(oauthEscape(name), oauthEscape(value));
        }
        start = end + 1;
      }
    }
    // Sorting happens after escaping and compares name, then value, so "a=2&a=1" normalizes to
    // "a=1&a=2" whatever order the client sent.
    std::sort(params.begin(), params.end());
    std::string normalized;
    for (const auto& [name, value] : params) {
      normalized += (normalized.empty() ? "" : "&") + name + "=" + value;
    }
    auto host = req.headers.find("host");
    // The Host header is used as sent apart from case, including any port, so the client must have
    // signed the same authority; without one, the part of req.origin after "://" serves.
    std::string authority = host != req.headers.end()
                                ? lowerAscii(host->second)
                                : req.origin.substr(req.origin.find("://") + 3);
    std::string baseUri = "http://" + authority + req.target.substr(0, req.target.find('?'));
    // The parameters are escaped a second time as a whole: "=" becomes "%3D", "&" becomes "%26",
    // and a space already written as "%20" becomes "%2520". The JSON body is not part of the base
    // string, since OAuth 1.0a covers only form-encoded bodies.
    std::string base = "POST&" + oauthEscape(baseUri) + "&" + oauthEscape(normalized);
    std::string expected =
        hmacSha1Base64(oauthEscape(consumerSecret_) + "&" + oauthEscape(accessTokenSecret_), base);
    const std::string& given = f["oauth_signature"];
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths have to be
    // equal before it runs.
    if (given.size() != expected.size() ||
        CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
      return "signature does not match";
    }
    // Only a request that verified uses up its nonce.
    if (!nonces_.insert(f["oauth_consumer_key"] + "\n" + stamp + "\n" + f["oauth_nonce"]).second) {
      // The entry combines consumer key, timestamp and nonce, so the same nonce with a different
      // timestamp counts as new. Entries are kept for the life of the object.
      return "nonce used before";
    }
    return {};
  }

  std::mutex mu_;  // guards every member below
  std::string consumerKey_, consumerSecret_, accessToken_, accessTokenSecret_;
  std::vector<std::string> tweets_;
  std::set<std::string> nonces_;
  // Counts only the 401 answers from refusal(); simulated faults and 400 or 405 replies leave it
  // alone.
  long refused_ = 0;
  // Stays set after later tweets succeed, so it tells of the latest refusal, not of the latest
  // request.
  std::string lastRefusal_;
  // Zero means no fault; any other value is the status sent for every POST to the tweet path until
  // it is changed.
  int faultStatus_ = 0;
};

// The flag exists for its initializer, which hands over the one TweetFake during static
// initialization; the class sits in an unnamed namespace, so no other file could create it.
const bool registered = [] {
  registerSimExtension(std::make_unique<TweetFake>());
  return true;
}();

}  // namespace
