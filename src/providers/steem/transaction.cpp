/*
 * Turns one transaction into two forms that must agree: the bytes that are hashed for signing, and
 * the JSON that carries the signature to the node. serialize feeds transactionDigest, while
 * transactionJson writes the same fields again, so a field changed in one has to change in the
 * other. The time and block id helpers convert between a node's text and the integers a
 * Transaction holds. Text they cannot read gives nullopt, not an exception.
 */
#include "providers/steem/transaction.h"

#include <cstdio>

#include "util/json_text.h"

namespace sk::steem {
namespace {

constexpr std::uint8_t kCustomJsonOperation = 18;

void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// Seven bits per byte, lowest first, with the high bit set while more bytes follow: 300 becomes
// 0xAC 0x02. The loop tests at its end so that 0 still writes one byte, which empty lists and the
// extensions count rely on.
void putVarint(std::string& out, std::uint64_t v) {
  do {
    std::uint8_t byte = v & 0x7f;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (v != 0);
}
void putString(std::string& out, std::string_view s) {
  putVarint(out, s.size());
  out += s;
}
void putStrings(std::string& out, const std::vector<std::string>& list) {
  putVarint(out, list.size());
  for (const auto& s : list) putString(out, s);
}

void writeStrings(JsonWriter& w, const std::vector<std::string>& list) {
  w.beginArray();
  for (const auto& s : list) w.value(s);
  w.endArray();
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  // Integer division rounds toward zero, so a negative year is shifted first to land in the
  // 400-year block below it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The fraction yields the days before a month counted from March: April is 1, and (153 + 2) / 5
  // = 31, the length of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based year until the last three lines turn it
// back.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days before dividing by 365. Day 1460, the leap day ending the
  // first four years, gives (1460 - 1) / 365 = 3 and so stays in year 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Does not check bounds: the caller must know that pos + count lies within the text, as
// parseChainTime does through its length test.
std::optional<unsigned> digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string serialize(const Transaction& tx) {
  const CustomJsonOperation& op = tx.operation;
  std::string out;
  out.reserve(32 + op.id.size() + op.json.size());
  putU16(out, tx.refBlockNum);
  putU32(out, tx.refBlockPrefix);
  putU32(out, tx.expiration);
  putVarint(out, 1);  // operations
  putVarint(out, kCustomJsonOperation);
  putStrings(out, op.requiredAuths);
  putStrings(out, op.requiredPostingAuths);
  putString(out, op.id);
  putString(out, op.json);
  putVarint(out, 0);  // extensions
  return out;
}

Sha256 transactionDigest(const Transaction& tx) {
  // The chain id goes into the hash only. It is not part of serialize or of the JSON, so a
  // signature made for another chain does not match here.
  std::string bytes(32, '\0');  // the main network's chain id
  bytes += serialize(tx);
  return sha256(bytes);
}

std::string transactionJson(const Transaction& tx, const std::string& signatureHex) {
  const CustomJsonOperation& op = tx.operation;
  JsonWriter w;
  w.beginObject();
  w.key("ref_block_num").value(static_cast<std::int64_t>(tx.refBlockNum));
  w.key("ref_block_prefix").value(static_cast<std::int64_t>(tx.refBlockPrefix));
  w.key("expiration").value(chainTimeText(tx.expiration));
  w.key("operations").beginArray().beginArray().value("custom_json").beginObject();
  w.key("required_auths");
  writeStrings(w, op.requiredAuths);
  w.key("required_posting_auths");
  writeStrings(w, op.requiredPostingAuths);
  w.key("id").value(op.id);
  // The payload goes out as a string, not as a nested object, because serialize signs it as that
  // exact text.
  w.key("json").value(op.json);
  w.endObject().endArray().endArray();
  w.key("extensions").beginArray().endArray();
  w.key("signatures").beginArray().value(signatureHex).endArray();
  w.endObject();
  return w.take();
}

std::string tokenTransferJson(std::string_view symbol, std::string_view to,
                              std::string_view quantity, std::string_view memo) {
  JsonWriter w(true);
  w.beginObject();
  w.key("contractName").value("tokens");
  w.key("contractAction").value("transfer");
  w.key("contractPayload").beginObject();
  w.key("symbol").value(symbol);
  w.key("to").value(to);
  w.key("quantity").value(quantity);
  w.key("memo").value(memo);
  w.endObject();
  w.endObject();
  return w.take();
}

std::optional<std::uint32_t> parseChainTime(std::string_view text) {
  // Nodes may add fractional seconds or a zone letter; only the first 19 characters count.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto y = digitsAt(text, 0, 4), mo = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
  auto h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), s = digitsAt(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 ||
      *mi > 59 || *s > 59) {
    return std::nullopt;
  }
  std::int64_t seconds = daysFromCivil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
  // Dates before 1970 come out negative and those after early 2106 exceed 32 bits; both are
  // refused rather than wrapped.
  if (seconds < 0 || seconds > 0xffffffffLL) return std::nullopt;
  return static_cast<std::uint32_t>(seconds);
}

std::string chainTimeText(std::uint32_t seconds) {
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(seconds / 86400, y, m, d);
  unsigned rest = seconds % 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(y), m, d,
                rest / 3600, rest / 60 % 60, rest % 60);
  return buf;
}

std::optional<std::uint32_t> refBlockPrefixOf(std::string_view id) {
  if (id.size() < 16) return std::nullopt;
  std::uint32_t prefix = 0;
  // Characters 8 to 15 hold bytes 4 to 7, and the first of them becomes the lowest: "01020304"
  // there gives 0x04030201. Characters after these are not looked at.
  for (int i = 0; i < 4; ++i) {
    int hi = hexDigit(id[8 + 2 * i]), lo = hexDigit(id[9 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    prefix |= static_cast<std::uint32_t>(hi * 16 + lo) << (8 * i);
  }
  return prefix;
}

}  // namespace sk::steem
