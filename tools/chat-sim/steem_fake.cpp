// A Steem node and a Steem Engine RPC for the simulator. The node hands out a head block that
// advances with the clock, and checks each broadcast the way a node does: it rebuilds the
// transaction's bytes on its own, recovers the signer from the signature and compares it with
// the configured account key, checks the reference block and the expiration window, and refuses
// a transaction id it holds until that transaction expires. Refusals are shaped like steemd's.
// Accepted Steem Engine transfers are recorded for the tests, with the raw JSON the bot sent so
// that an outside library can check them too.
//
//   service   POST /steem                    condenser_api.* (JSON-RPC 2.0)
//             POST /steem-engine/contracts   findOne on tokens/tokens and tokens/balances
//   control   GET  /_control/steem/transfers   transfers, raw transactions and their digests
//             POST /_control/steem/faults    {"failBroadcasts": N} | {"failAfter": K}, "message":
//                                            refuse broadcasts;
//                                            {"dropAnswers": N, "dropAfter": K}: after K more
//                                            accepted broadcasts, apply the next N but answer
//                                            each with 502 Bad Gateway, as a gateway whose node
//                                            took too long would. Each call replaces every switch.
//             POST /_control/steem/engine    {"precision": 8, "balance": "1000.00000000"}
//   options   steemActivePublicKey=STM...   or   steemActiveWif=5...   (the key to verify with)
//             steemBlockSeconds=3
#include <openssl/evp.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "extension.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The limit is inclusive: broadcast accepts an expiration exactly this far past the head block's
// time.
constexpr std::uint32_t kMaxExpirationSeconds = 3600;

// ---- hashing and key texts -------------------------------------------------------------------

Bytes digestOf(const char* name, const Bytes& data) {
  // The fetched digest is owned here and must be freed. Null means that the loaded OpenSSL
  // providers do not offer the algorithm.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) throw std::runtime_error(std::string("no digest ") + name);
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned len = 0;
  int ok = EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  // Freed before the result is tested, so the throw below does not leak it.
  EVP_MD_free(md);
  if (ok != 1) throw std::runtime_error("digest failed");
  return out;
}

std::string toHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Bytes> fromHex(const std::string& hex) {
  // An odd length cannot form whole bytes. Empty text is accepted and gives an empty result, so
  // callers check the size they need.
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

const std::string kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Reads the text as one large base-58 number: each character multiplies the bytes so far by 58 and
// adds its own value. For "21", the digit 1 becomes 1 * 58 + 0 = 58, the single byte 0x3A.
std::optional<Bytes> base58Decode(const std::string& text) {
  Bytes number;  // big-endian
  for (char c : text) {
    auto pos = kBase58.find(c);
    if (pos == std::string::npos) return std::nullopt;
    unsigned carry = static_cast<unsigned>(pos);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      // The sum is at most 255 * 58 + 57 = 14847, which carries 57 at most into the next byte, so
      // it cannot overflow.
      carry += *it * 58u;
      *it = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    // What remains after the top byte extends the number at its front.
    while (carry) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  // Leading '1' characters have the value zero and leave no byte behind in the sum above, so they
  // are counted and put back as zero bytes: "1121" gives 00 00 3A.
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  number.insert(number.begin(), zeros, 0);
  return number;
}

// Created on the first call, once even with several threads, and then shared by all key operations
// for the life of the process.
secp256k1_context* curve() {
  static secp256k1_context* ctx =
      secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  return ctx;
}

// Compressed public key bytes from "STM" + base58(key ‖ ripemd160(key)[0..4]).
std::optional<Bytes> publicKeyFromText(const std::string& text) {
  if (text.rfind("STM", 0) != 0) return std::nullopt;
  auto raw = base58Decode(text.substr(3));
  // 33 bytes of compressed key and 4 bytes of checksum.
  if (!raw || raw->size() != 37) return std::nullopt;
  Bytes key(raw->begin(), raw->begin() + 33);
  Bytes check = digestOf("RIPEMD160", key);
  // A mistyped key almost surely fails here, since its checksum no longer matches the first four
  // digest bytes.
  if (!std::equal(check.begin(), check.begin() + 4, raw->begin() + 33)) return std::nullopt;
  return key;
}

std::optional<Bytes> publicKeyFromWif(const std::string& wif) {
  auto raw = base58Decode(wif);
  // One version byte 0x80, 32 bytes of secret and 4 of checksum make 37. The longer WIF form with
  // a trailing compression flag has 38 and is refused.
  if (!raw || raw->size() != 37 || (*raw)[0] != 0x80) return std::nullopt;
  Bytes body(raw->begin(), raw->begin() + 33);
  // The checksum covers the version byte too, and is the start of a double SHA-256, unlike the
  // RIPEMD-160 checksum of the public key text.
  Bytes check = digestOf("SHA256", digestOf("SHA256", body));
  if (!std::equal(check.begin(), check.begin() + 4, raw->begin() + 33)) return std::nullopt;
  secp256k1_pubkey pub;
  // Fails for a secret that is zero or not below the order of the curve.
  if (!secp256k1_ec_pubkey_create(curve(), &pub, raw->data() + 1)) return std::nullopt;
  Bytes out(33);
  // Carries the buffer's capacity in and the written length out.
  std::size_t len = 33;
  secp256k1_ec_pubkey_serialize(curve(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

// The reverse of publicKeyFromText, used to name a signer in refusals and in transfer records.
std::string publicKeyText(const Bytes& compressed) {
  Bytes check = digestOf("RIPEMD160", compressed);
  Bytes all = compressed;
  all.insert(all.end(), check.begin(), check.begin() + 4);
  // base58 encode
  Bytes digits;
  // The digits are kept lowest first, and each byte multiplies the number by 256. The byte 58
  // gives the digits 0, 1, read backwards as "21". A leading zero byte would add no digit, but a
  // compressed key starts with 02 or 03.
  for (auto byte : all) {
    unsigned carry = byte;
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) * 256;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out = "STM";
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += kBase58[*it];
  return out;
}

// ---- chain time ------------------------------------------------------------------------------

// Chain times are UTC, "2024-01-31T12:00:00", on the civil calendar of <chrono>, the same on
// every system.
std::string timeText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // floor rounds towards the past even for negative values, so the time of day below never comes
  // out negative. 1706702400 gives 2024-01-31T12:00:00.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss clock(at - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

std::optional<std::int64_t> parseTime(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS exactly, each field in its range; a day past the month's end runs on
  // into the next month.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  // Yields -1 for any character that is not a digit; the range tests below turn that into a failed
  // parse.
  auto field = [&](std::size_t at, std::size_t width) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  // Second 60 is let through, and the sum below carries it into the next minute.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  using namespace std::chrono;
  // Counts days from the first of the month instead of building the date directly, so February 30,
  // 2024 becomes March 1.
  const sys_days date =
      sys_days(std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) / 1) +
      days(day - 1);
  const sys_seconds at = date + hours(hour) + minutes(minute) + seconds(second);
  return static_cast<std::int64_t>(at.time_since_epoch().count());
}

// ---- the transaction's bytes, rebuilt from its JSON -----------------------------------------

struct BadTransaction : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 is written as AC
// 02.
void varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length prefix counts bytes, not characters, so UTF-8 text is measured by its encoded size.
// "abc" becomes 03 61 62 63.
void text(Bytes& out, const json& s) {
  if (!s.is_string()) throw BadTransaction("expected a string");
  const std::string& v = s.get_ref<const std::string&>();
  varint(out, v.size());
  out.insert(out.end(), v.begin(), v.end());
}

// An empty list is valid and becomes a single zero byte; a missing one arrives here as null and is
// refused.
void textArray(Bytes& out, const json& list) {
  if (!list.is_array()) throw BadTransaction("expected an array of account names");
  varint(out, list.size());
  for (const auto& s : list) text(out, s);
}

template <typename T>
void little(Bytes& out, T v) {
  // Lowest byte first whatever the machine's own order: 0x1234 as 16 bits gives 34 12.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Field order and widths must match what the signer serialised. One differing byte changes the
// digest, and recovery then yields some other key instead of a clear error.
Bytes transactionBytes(const json& tx) {
  Bytes out;
  if (!tx.is_object()) throw BadTransaction("the transaction is not an object");
  // A missing field becomes null and fails the type tests below, so absence and a wrong type share
  // one refusal.
  auto num = tx.value("ref_block_num", json());
  auto prefix = tx.value("ref_block_prefix", json());
  auto expiration = parseTime(tx.value("expiration", std::string()));
  // Also rejects negative and fractional numbers. These ranges are what makes the narrowing casts
  // below lossless.
  if (!num.is_number_unsigned() || num.get<std::uint64_t>() > 0xffff ||
      !prefix.is_number_unsigned() || prefix.get<std::uint64_t>() > 0xffffffffu || !expiration) {
    throw BadTransaction("bad ref_block_num, ref_block_prefix or expiration");
  }
  little<std::uint16_t>(out, static_cast<std::uint16_t>(num.get<std::uint64_t>()));
  little<std::uint32_t>(out, static_cast<std::uint32_t>(prefix.get<std::uint64_t>()));
  little<std::uint32_t>(out, static_cast<std::uint32_t>(*expiration));
  const json& ops = tx.value("operations", json());
  if (!ops.is_array() || ops.empty()) throw BadTransaction("no operations");
  varint(out, ops.size());
  for (const auto& op : ops) {
    // Each operation is a pair of its name and its body. Any other operation type would need its
    // own layout here.
    if (!op.is_array() || op.size() != 2 || op[0] != "custom_json" || !op[1].is_object()) {
      throw BadTransaction("only custom_json operations are understood here");
    }
    const json& body = op[1];
    // The operation's type number precedes its fields. It can be a constant because only
    // custom_json passes the test above.
    varint(out, 18);
    textArray(out, body.value("required_auths", json()));
    textArray(out, body.value("required_posting_auths", json()));
    text(out, body.value("id", json()));
    text(out, body.value("json", json()));
  }
  // An absent list counts as an empty one, and both are written as a zero count.
  const json& ext = tx.value("extensions", json::array());
  if (!ext.is_array() || !ext.empty()) throw BadTransaction("extensions are not supported");
  varint(out, 0);
  return out;
}

// c points at 64 bytes, r followed by s. Each half must have its top bit clear and no needless
// leading zero: a half starting 00 7F is refused, one starting 00 80 passes.
bool canonical(const std::uint8_t* c) {
  return !(c[0] & 0x80) && !(c[0] == 0 && !(c[1] & 0x80)) && !(c[32] & 0x80) &&
         !(c[32] == 0 && !(c[33] & 0x80));
}

// The compressed public key that made the signature over digest.
Bytes recoverSigner(const std::string& signatureHex, const Bytes& digest) {
  auto sig = fromHex(signatureHex);
  // One header byte, then 32 bytes each for r and s.
  if (!sig || sig->size() != 65) throw BadTransaction("a signature is not 65 bytes of hex");
  int header = (*sig)[0];
  // The header is 31 plus a recovery id from 0 to 3, which the parse call below gets back by
  // subtracting 31.
  if (header < 31 || header > 34) throw BadTransaction("unexpected signature header byte");
  if (!canonical(sig->data() + 1)) throw BadTransaction("signature is not canonical");
  secp256k1_ecdsa_recoverable_signature parsed;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(curve(), &parsed, sig->data() + 1,
                                                           header - 31)) {
    throw BadTransaction("unreadable signature");
  }
  secp256k1_pubkey pub;
  // The library reads 32 bytes from the digest, so callers must pass a SHA-256 result.
  if (!secp256k1_ecdsa_recover(curve(), &pub, &parsed, digest.data())) {
    throw BadTransaction("the signature recovers no key");
  }
  Bytes out(33);
  std::size_t len = 33;
  secp256k1_ec_pubkey_serialize(curve(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

// ---- decimal quantities at the token's precision --------------------------------------------

// Units of 10^-precision, or nullopt when the text is not a plain decimal within the precision.
std::optional<__int128> units(const std::string& text, int precision) {
  auto dot = text.find('.');
  // Without a dot, the position is npos and the whole text is taken.
  std::string whole = text.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  // Refuses ".5", "5." and more decimals than the token has, instead of rounding. Twenty whole
  // digits with 18 decimals make 38 digits, which still fit in __int128.
  if (whole.empty() || whole.size() > 20 || (dot != std::string::npos && frac.empty()) ||
      frac.size() > static_cast<std::size_t>(precision)) {
    return std::nullopt;
  }
  // Padding makes the joined digits a count of the smallest unit: "1.5" at precision 8 becomes
  // 150000000.
  frac.resize(static_cast<std::size_t>(precision), '0');
  __int128 v = 0;
  for (char c : whole + frac) {
    // A sign, an exponent or a second dot ends up here, so negative amounts are never parsed.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string unitsText(__int128 v, int precision) {
  std::string digits;
  // Runs at least once so that zero gives "0". Expects a value that is not negative.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v > 0);
  if (precision == 0) return digits;
  // Keeps one digit before the dot: 5 units at precision 8 are padded to 000000005 and come out as
  // 0.00000005.
  if (digits.size() <= static_cast<std::size_t>(precision)) {
    digits.insert(0, static_cast<std::size_t>(precision) + 1 - digits.size(), '0');
  }
  digits.insert(digits.end() - precision, '.');
  return digits;
}

// ---- the fake ---------------------------------------------------------------------------------

SimResponse jsonResponse(int status, const json& body) {
  SimResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// Describes a failure inside the JSON-RPC body; rpc still sends it with HTTP status 200.
json rpcError(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string pathOf(const std::string& target) {
  return target.substr(0, target.find('?'));
}

// A key the fake cannot read would leave every broadcast unverified: stop instead.
[[noreturn]] void refuseOption(const std::string& why) {
  std::fprintf(stderr, "streamkeeper-sim: %s\n", why.c_str());
  std::exit(2);
}

// One lock covers a whole call, so a broadcast cannot interleave with a control request or another
// broadcast. configure, control and rpc take it; the private methods below rpc rely on it being
// held and must not lock it again.
class SteemFake : public SimExtension {
 public:
  // The steady clock drives the head block, so changes to the system clock cannot move it back.
  // The wall clock is read once, to give block times a realistic base.
  SteemFake() : start_(std::chrono::steady_clock::now()), startTime_(std::time(nullptr)) {}

  void configure(const std::map<std::string, std::string>& options) override {
    std::lock_guard lock(mu_);
    if (auto it = options.find("steemActivePublicKey"); it != options.end()) {
      expectedKey_ = publicKeyFromText(it->second);
      if (!expectedKey_) refuseOption("steemActivePublicKey is not an STM public key");
    }
    // Read after the public key option, so it wins when both are given. With neither, expectedKey_
    // stays empty and a signature by any key is accepted.
    if (auto it = options.find("steemActiveWif"); it != options.end()) {
      expectedKey_ = publicKeyFromWif(it->second);
      if (!expectedKey_) refuseOption("steemActiveWif is not a WIF private key");
    }
    if (auto it = options.find("steemBlockSeconds"); it != options.end()) {
      // At least 1, because headNumber divides by it.
      blockSeconds_ = std::max(1, std::stoi(it->second));
    }
  }

  // An empty result tells the server that the request is not for this extension. The method
  // pointer picks which API answers, while rpc does the shared JSON-RPC work.
  std::optional<SimResponse> handle(const SimRequest& req) override {
    std::string path = pathOf(req.target);
    if (req.method != "POST") return std::nullopt;
    if (path == "/steem" || path == "/steem/") return rpc(req, &SteemFake::nodeCall);
    if (path == "/steem-engine/contracts") return rpc(req, &SteemFake::engineCall);
    return std::nullopt;
  }

  std::optional<SimResponse> control(const SimRequest& req) override {
    std::string path = pathOf(req.target);
    std::lock_guard lock(mu_);
    if (req.method == "GET" && path == "/_control/steem/transfers") {
      return jsonResponse(200, {{"transfers", transfers_},
                                {"transactions", transactions_},
                                {"digests", digests_},
                                {"rejections", rejections_},
                                {"answersDropped", answersDropped_},
                                {"balance", balance_},
                                {"precision", precision_},
                                {"precisionReads", precisionReads_}});
    }
    if (req.method == "POST" && path == "/_control/steem/faults") {
      // Parsing without exceptions turns malformed text into a value that is not an object, which
      // gets the 400 below. An empty body counts as {} and so resets every switch.
      json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
      if (!body.is_object()) return jsonResponse(400, {{"error", "faults wants a JSON object"}});
      failBroadcasts_ = body.value("failBroadcasts", 0);
      // Absent and 0 differ: absent switches the fault off, while 0 refuses from the next
      // broadcast on.
      failAfter_ = body.contains("failAfter") ? std::optional<int>(body.value("failAfter", 0))
                                              : std::nullopt;
      faultMessage_ = body.value("message", std::string("simulated broadcast failure"));
      dropAnswers_ = body.value("dropAnswers", 0);
      dropAfter_ = body.value("dropAfter", 0);
      return jsonResponse(200, {{"ok", true}});
    }
    if (req.method == "POST" && path == "/_control/steem/engine") {
      json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
      if (!body.is_object()) return jsonResponse(400, {{"error", "engine wants a JSON object"}});
      int precision = body.value("precision", precision_);
      // Without a balance in the request, the current one is written at the old precision and read
      // at the new. Going from 8 to 2 decimals therefore fails unless a fitting balance is sent
      // along.
      std::string balance = body.value("balance", unitsText(balanceUnits_, precision_));
      auto parsed = units(balance, precision);
      if (precision < 0 || precision > 18 || !parsed) {
        return jsonResponse(400, {{"error", "balance must be a plain decimal within precision"}});
      }
      // Stored only after the checks, so a refused request changes nothing. The text is then
      // rebuilt from the units: "1000" at precision 8 becomes "1000.00000000".
      precision_ = precision;
      balanceUnits_ = *parsed;
      balance_ = unitsText(balanceUnits_, precision_);
      return jsonResponse(200, {{"ok", true}});
    }
    return std::nullopt;
  }

 private:
  using Call = json (SteemFake::*)(const std::string& method, const json& params, const json& id);

  SimResponse rpc(const SimRequest& req, Call call) {
    json request = json::parse(req.body, nullptr, false);
    if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
      return jsonResponse(200, rpcError(nullptr, -32600, "Invalid Request"));
    }
    json id = request.value("id", json());
    std::lock_guard lock(mu_);
    // Reset for each call, or one dropped broadcast would turn all later answers into a 502 as
    // well.
    dropAnswer_ = false;
    json answer = (this->*call)(request["method"], request.value("params", json()), id);
    // The call has already taken effect; only its answer is replaced, so the client cannot tell
    // success from failure.
    if (dropAnswer_) {
      SimResponse lost;
      lost.status = 502;
      lost.contentType = "text/html";
      lost.body =
          "<html><head><title>502 Bad Gateway</title></head><body>502 Bad Gateway</body></html>\n";
      return lost;
    }
    return jsonResponse(200, answer);
  }

  // The head block advances every blockSeconds_ from the simulator's start.
  std::int64_t headNumber() const {
    // Whole blocks only: 10 seconds at 3 seconds a block give 50000003.
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    return 50000000 + elapsed / blockSeconds_;
  }
  std::int64_t blockTime(std::int64_t number) const {
    // Derived from the number and not from the clock, so a block keeps its time: 50000003 lies 9
    // seconds after the start.
    return startTime_ + (number - 50000000) * blockSeconds_;
  }
  // A block id starts with the block number (big-endian); the rest is a hash of it.
  Bytes blockId(std::int64_t number) const {
    // The id depends on the number alone, so the id of any earlier block can be computed again
    // without storing a chain.
    Bytes seed(8);
    for (int i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(number >> (8 * i));
    Bytes id = digestOf("SHA256", seed);
    id.resize(20);
    // Overwrites the first four hash bytes: 50000003 is 0x02FAF083, so its id starts 02 fa f0 83.
    for (int i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(number >> (8 * (3 - i)));
    return id;
  }
  static std::uint32_t prefixOf(const Bytes& id) {
    // Takes the four bytes after the block number, lowest first, as the value a transaction must
    // carry in ref_block_prefix.
    return static_cast<std::uint32_t>(id[4]) | static_cast<std::uint32_t>(id[5]) << 8 |
           static_cast<std::uint32_t>(id[6]) << 16 | static_cast<std::uint32_t>(id[7]) << 24;
  }

  json nodeCall(const std::string& method, const json& params, const json& id) {
    if (method == "condenser_api.get_dynamic_global_properties") {
      // Read once, so that the number, id and time in the answer describe the same block even if
      // the clock ticks on meanwhile.
      std::int64_t head = headNumber();
      return {{"jsonrpc", "2.0"},
              {"id", id},
              {"result",
               {{"head_block_number", head},
                {"head_block_id", toHex(blockId(head))},
                {"time", timeText(blockTime(head))},
                {"current_witness", "sim-witness"},
                {"last_irreversible_block_num", head - 15}}}};
    }
    if (method == "condenser_api.broadcast_transaction_synchronous") {
      if (!params.is_array() || params.size() != 1) {
        return rpcError(id, -32602, "broadcast_transaction_synchronous wants [transaction]");
      }
      return broadcast(params[0], id);
    }
    return rpcError(id, -32601, "method not found: " + method);
  }

  json broadcast(const json& tx, const json& id) {
    // Comes before the transaction is even read, so a broadcast refused here leaves no held id and
    // may be sent again unchanged. failBroadcasts counts itself down; a used-up failAfter keeps
    // refusing until the switches are set anew.
    if (failBroadcasts_ > 0 || (failAfter_ && *failAfter_ <= 0)) {
      if (failBroadcasts_ > 0) --failBroadcasts_;
      return reject(id, faultMessage_);
    }
    Bytes bytes;
    Bytes digest;
    try {
      bytes = transactionBytes(tx);
      // The signed digest covers a 32-byte chain prefix and then the transaction, whereas the
      // transaction id further down hashes the transaction's bytes alone.
      Bytes chained(32, 0);
      chained.insert(chained.end(), bytes.begin(), bytes.end());
      digest = digestOf("SHA256", chained);
    } catch (const BadTransaction& e) {
      return reject(id, std::string("could not read the transaction: ") + e.what());
    }
    // In steemd's order: the duplicate check, the signature, the reference block, the expiration.
    std::int64_t head = headNumber();
    // Time here is the head block's, not the wall clock's, so it stands still between blocks.
    std::int64_t now = blockTime(head);
    // Has to run before the duplicate check, so that ids which have run out no longer count as
    // held.
    forgetExpired(now);
    // The dereference cannot fail, because transactionBytes has already parsed the same text.
    std::int64_t expiration = *parseTime(tx["expiration"].get<std::string>());
    // The signature is not part of these bytes, so signing the same transaction again gives the
    // same id and still counts as a duplicate.
    Bytes txHash = digestOf("SHA256", bytes);
    std::string txId = toHex(Bytes(txHash.begin(), txHash.begin() + 20));
    if (held_.count(txId) != 0) {
      return refuse(id, "assert_exception", "Assert Exception",
                    "(skip & skip_transaction_dupe_check) || "
                    "trx_idx.indices().get<by_trx_id>().find(trx_id) == "
                    "trx_idx.indices().get<by_trx_id>().end(): Duplicate transaction check failed",
                    {{"trx_ix", txId}});
    }
    const json& signatures = tx.value("signatures", json());
    if (!signatures.is_array() || signatures.size() != 1 || !signatures[0].is_string()) {
      return reject(id, "expected exactly one signature");
    }
    Bytes signer;
    try {
      signer = recoverSigner(signatures[0], digest);
    } catch (const BadTransaction& e) {
      return reject(id, e.what());
    }
    // Recovery yields some key for nearly any well-formed signature, so this comparison is the
    // real proof of authority.
    if (expectedKey_ && signer != *expectedKey_) {
      return reject(id, "missing required active authority: signed by " + publicKeyText(signer));
    }
    // Reference block: the latest block up to the head whose number has these low 16 bits.
    std::int64_t refNum = tx["ref_block_num"].get<std::int64_t>();
    // With the head at 50000003, whose low bits are 61571, the number 61568 lies 3 blocks back and
    // gives 50000000. The number 61572 is taken as 65535 blocks back, never as a future block.
    std::int64_t refBlock = head - ((head - refNum) & 0xffff);
    if (prefixOf(blockId(refBlock)) != tx["ref_block_prefix"].get<std::uint32_t>()) {
      return reject(id, "transaction tapos exception: the reference block is not on this chain");
    }
    json times = {{"now", timeText(now)}, {"trx.exp", timeText(expiration)}};
    if (expiration > now + kMaxExpirationSeconds) {
      return refuse(
          id, "transaction_expiration_exception", "transaction expiration exception",
          "trx.expiration <= now + fc::seconds(STEEM_MAX_TIME_UNTIL_EXPIRATION): ", times);
    }
    // An expiration equal to the head's time is already too late.
    if (expiration <= now) {
      return refuse(id, "transaction_expiration_exception", "transaction expiration exception",
                    "now < trx.expiration: ", times);
    }
    // Reached only once every check has passed, so a refused transaction can be corrected or
    // resent without being called a duplicate.
    held_[txId] = expiration;

    // Only accepted broadcasts count: with failAfter 1, one goes through and the next is refused.
    if (failAfter_) --*failAfter_;
    transactions_.push_back(tx);
    digests_.push_back(toHex(digest));
    recordTransfers(tx, publicKeyText(signer));
    // By now the transaction is held and recorded. With dropAfter 1 and dropAnswers 1, the first
    // accepted broadcast is answered, the second is applied but gets the 502, and the third is
    // answered again.
    if (dropAnswers_ > 0) {
      if (dropAfter_ > 0) {
        --dropAfter_;
      } else {
        --dropAnswers_;
        ++answersDropped_;
        dropAnswer_ = true;
        simLog("steem: applied, but the answer is dropped");
      }
    }
    // Reports the block after the head, as the one that would include the transaction.
    return {
        {"jsonrpc", "2.0"},
        {"id", id},
        {"result", {{"id", txId}, {"block_num", head + 1}, {"trx_num", 0}, {"expired", false}}}};
  }

  // The same text goes to the rejection list, the log and the client, so a test can match what the
  // bot saw.
  json reject(const json& id, const std::string& message) {
    rejections_.push_back({{"message", message}});
    simLog("steem: broadcast refused: " + message);
    return rpcError(id, -32000, message);
  }

  // A failed check inside the node, as steemd answers it: code -32003, the exception's text as
  // the message, and the exception under data with the check that failed and its values.
  json refuse(const json& id, const std::string& name, const std::string& what,
              const std::string& format, const json& values) {
    // The values are appended to the message as JSON, so the client finds them in the text as well
    // as under data.
    std::string message = what + ":" + format + values.dump();
    json frame = {{"context",
                   {{"level", "error"},
                    {"file", "database.cpp"},
                    {"line", 3650},
                    {"method", "_apply_transaction"},
                    {"hostname", ""},
                    {"thread_name", "th_a"}}},
                  {"format", format},
                  {"data", values}};
    json data = {{"name", name}, {"message", what}, {"stack", json::array({frame})}};
    if (name == "assert_exception") data["code"] = 10;
    rejections_.push_back({{"message", message}});
    simLog("steem: broadcast refused: " + message);
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"error", {{"code", -32003}, {"message", message}, {"data", data}}}};
  }

  // The node holds an applied transaction's id until the head block passes its expiration.
  void forgetExpired(std::int64_t now) {
    for (auto it = held_.begin(); it != held_.end();) {
      // An id whose expiration equals the head's time is still held. erase returns the following
      // element, which keeps the iterator valid.
      it = it->second < now ? held_.erase(it) : std::next(it);
    }
  }

  // Only operations that are token transfers on the sidechain are recorded; the rest stand as
  // accepted broadcasts without an entry here.
  void recordTransfers(const json& tx, const std::string& signer) {
    for (const auto& op : tx["operations"]) {
      const json& body = op[1];
      if (body.value("id", std::string()) != "ssc-mainnet1") continue;
      // The chain takes any string in this field, so a payload that does not parse is passed over
      // and does not fail the broadcast.
      json payload = json::parse(body.value("json", std::string()), nullptr, false);
      if (!payload.is_object() || payload.value("contractName", json()) != "tokens" ||
          payload.value("contractAction", json()) != "transfer") {
        continue;
      }
      json p = payload.value("contractPayload", json::object());
      json record = {{"from", body["required_auths"].empty() ? json() : body["required_auths"][0]},
                     {"to", p.value("to", json())},
                     {"symbol", p.value("symbol", json())},
                     {"quantity", p.value("quantity", json())},
                     {"memo", p.value("memo", json())},
                     {"signer", signer},
                     {"transaction", tx}};
      // The sidechain refuses what the account cannot cover; the broadcast itself stands.
      auto amount = p["quantity"].is_string() ? units(p["quantity"].get<std::string>(), precision_)
                                              : std::nullopt;
      // Covers malformed text, zero and amounts above the balance. The record is kept with a mark,
      // and the balance stays as it was.
      if (!amount || *amount <= 0 || *amount > balanceUnits_) {
        record["engineRefused"] = true;
      } else {
        balanceUnits_ -= *amount;
        // The text is what balance queries return, so it must be rebuilt whenever the units
        // change.
        balance_ = unitsText(balanceUnits_, precision_);
      }
      simLog("steem: " + record["quantity"].dump() + " " + record["symbol"].dump() + " to " +
             record["to"].dump() + " (" + record["memo"].dump() + ")");
      transfers_.push_back(std::move(record));
    }
  }

  // Unknown contracts and tables get a null result, as for a record that was not found, and not an
  // error.
  json engineCall(const std::string& method, const json& params, const json& id) {
    if (method != "findOne" || !params.is_object()) return rpcError(id, -32601, "method not found");
    std::string table = params.value("table", std::string());
    json query = params.value("query", json::object());
    if (params.value("contract", std::string()) != "tokens" || !query.is_object()) {
      return {{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}};
    }
    json symbol = query.value("symbol", json());
    if (table == "tokens") {
      // The count is shown by the transfers control, so a test can see how often the bot asked for
      // the precision.
      ++precisionReads_;
      return {{"jsonrpc", "2.0"},
              {"id", id},
              {"result", {{"symbol", symbol}, {"precision", precision_}, {"issuer", "sim"}}}};
    }
    // The account and symbol are only repeated from the query; there is one balance, whoever asks.
    if (table == "balances") {
      return {{"jsonrpc", "2.0"},
              {"id", id},
              {"result",
               {{"account", query.value("account", json())},
                {"symbol", symbol},
                {"balance", balance_},
                {"stake", "0"}}}};
    }
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}};
  }

  std::mutex mu_;  // guards the fake chain: every member below
  std::chrono::steady_clock::time_point start_;
  std::int64_t startTime_;
  int blockSeconds_ = 3;
  std::optional<Bytes> expectedKey_;
  int precision_ = 8;
  // Has to agree with balance_ and precision_: 100000 tokens at 8 decimals, in the smallest unit.
  __int128 balanceUnits_ = static_cast<__int128>(100000) * 100000000;
  std::string balance_ = "100000.00000000";
  int precisionReads_ = 0;
  int failBroadcasts_ = 0;
  std::optional<int> failAfter_;
  std::string faultMessage_ = "simulated broadcast failure";
  std::map<std::string, std::int64_t> held_;  // applied transaction id -> its expiration
  int dropAnswers_ = 0;
  int dropAfter_ = 0;
  int answersDropped_ = 0;
  bool dropAnswer_ = false;  // the current call's answer is lost
  json transfers_ = json::array();
  json transactions_ = json::array();
  json digests_ = json::array();  // as this fake computed them, for outside cross-checks
  json rejections_ = json::array();
};

// Initialising this constant runs the lambda during static initialisation, which registers the
// fake without any other code naming it. The value itself is never read.
[[maybe_unused]] const bool registered = [] {
  registerSimExtension(std::make_unique<SteemFake>());
  return true;
}();

}  // namespace
