/*
 * Turns bytes into base 58 text and back by converting between number bases. Both directions count
 * the leading zeros first, since these have no weight in the number: a zero byte stands as one '1'
 * in the text. The rest is built least significant digit first, by multiply and add, and reversed
 * at the end.
 */
#include "providers/steem/base58.h"

#include <array>

namespace sk::steem {
namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Runs at compile time; characters outside the alphabet keep -1, which base58Decode takes as a
// refusal.
constexpr std::array<std::int8_t, 128> makeDigitTable() {
  std::array<std::int8_t, 128> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 58; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDigit = makeDigitTable();

}  // namespace

std::string base58Encode(const std::uint8_t* data, std::size_t size) {
  std::size_t zeros = 0;
  while (zeros < size && data[zeros] == 0) ++zeros;
  // Base 58 digits, least significant first.
  std::vector<std::uint8_t> digits;
  digits.reserve(size * 138 / 100 + 1);
  for (std::size_t i = zeros; i < size; ++i) {
    unsigned carry = data[i];
    for (auto& d : digits) {
      // Multiplies the number so far by 256 and adds the new byte: bytes 01 00 give 1, then 256 =
      // 4 * 58 + 24, so the text is "5R".
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += kAlphabet[*it];
  return out;
}

std::optional<SecretBytes> base58Decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes, least significant first; wiped on every way out.
  SecretBytes work(text.size());
  std::size_t used = 0;
  for (std::size_t i = ones; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 128 || kDigit[c] < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(kDigit[c]);
    for (std::size_t j = 0; j < used; ++j) {
      carry += static_cast<unsigned>(work[j]) * 58;
      work[j] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    // The carry is below 58 here, so a character adds at most one byte and work, with one byte per
    // character, cannot overflow.
    while (carry > 0) {
      work[used++] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
  }
  SecretBytes out(ones + used);
  for (std::size_t j = 0; j < used; ++j) out[ones + j] = work[used - 1 - j];
  return out;
}

}  // namespace sk::steem
