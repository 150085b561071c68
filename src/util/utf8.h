#pragma once
// UTF-8 decoding shared by the text helpers and the JSON writer. Ill-formed input is reported one
// maximal ill-formed subpart at a time, so callers can keep or replace exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sk::utf8 {

inline bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Decodes the code point at s[i] and advances i past it. On ill-formed input returns -1 and
// advances i past the maximal ill-formed subpart (at least one byte).
inline std::int32_t next(std::string_view s, std::size_t& i) {
  const std::size_t n = s.size();
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 < 0xC2 || b0 > 0xF4) {
    ++i;
    return -1;
  }
  if (b0 < 0xE0) {
    if (i + 1 < n && isContinuation(at(i + 1))) {
      std::int32_t cp = ((b0 & 0x1F) << 6) | (at(i + 1) & 0x3F);
      i += 2;
      return cp;
    }
    ++i;
    return -1;
  }
  // Second byte ranges exclude overlong forms, surrogates and code points beyond U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  const std::size_t need = b0 < 0xF0 ? 3 : 4;
  if (i + 1 >= n || at(i + 1) < lo || at(i + 1) > hi) {
    ++i;
    return -1;
  }
  std::int32_t cp = (b0 & (need == 3 ? 0x0F : 0x07));
  cp = (cp << 6) | (at(i + 1) & 0x3F);
  for (std::size_t k = 2; k < need; ++k) {
    if (i + k >= n || !isContinuation(at(i + k))) {
      i += k;
      return -1;
    }
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  i += need;
  return cp;
}

inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace sk::utf8
