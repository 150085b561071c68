/*
 * Lowers, splits, parses, formats and escapes text without keeping state between calls. The word
 * helpers walk the text one code point at a time through isSpaceAt, which moves the caller's
 * index, so each loop saves the start position first. Ill-formed bytes decode as -1 and count as
 * part of a word. Splitting and trimming return views into the caller's text, which must outlive
 * them, while lowering and escaping build new strings.
 */
#include "util/text.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "util/ascii.h"
#include "util/utf8.h"

namespace sk {

namespace {

// The OR of the bytes has its top bit set as soon as one byte does; empty text counts as ASCII.
bool isAscii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Lower-cases one run of well-formed text given as UTF-16 and appends it as UTF-8.
void appendLowered(std::u16string& run, std::string& out) {
  if (run.empty()) return;
  // Lowering can lengthen text (U+0130 becomes two units), so the first try gets some slack.
  std::u16string lowered(run.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), run.data(),
                                static_cast<int32_t>(run.size()), "", &status);
  // On overflow ICU still reports the length it needs, so the second call has exactly enough room.
  // The missing terminator is then only a warning, which U_FAILURE does not count.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = u_strToLower(lowered.data(), length, run.data(), static_cast<int32_t>(run.size()), "",
                          &status);
  }
  if (U_FAILURE(status)) {
    // Cannot happen for well-formed input; keep the run as it was rather than lose it.
    lowered = run;
    length = static_cast<int32_t>(run.size());
  }
  // Only the first length units are text; the rest of the buffer is padding.
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(lowered.data(), i, length, cp);
    utf8::append(out, static_cast<char32_t>(cp));
  }
  // The caller goes on filling the same run after a flush, so it must be empty here.
  run.clear();
}

// 0xD7C0 is 0xD800 less 0x10000 >> 10, which takes the plane offset off in one step: U+1F600 gives
// 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00. The code point must be valid, not -1.
void appendUtf16(std::u16string& run, std::int32_t cp) {
  if (cp < 0x10000) {
    run.push_back(static_cast<char16_t>(cp));
  } else {
    run.push_back(static_cast<char16_t>(0xD7C0 + (cp >> 10)));
    run.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

// Decodes the code point at text[i] (advancing i); ill-formed bytes come back as -1.
std::int32_t nextCodePoint(std::string_view text, std::size_t& i) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return utf8::next(text, i);
}

bool isBidiControl(std::int32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool isSpaceAt(std::string_view text, std::size_t& i) {
  std::int32_t cp = nextCodePoint(text, i);
  return cp >= 0 && isWordSpace(static_cast<char32_t>(cp));
}

}  // namespace

std::string userKey(std::string_view displayName) {
  if (isAscii(displayName)) {
    return asciiLower(displayName);
  }
  // Well-formed runs are lowered as a whole (final sigma needs its neighbours); ill-formed bytes
  // are kept as they are and split the runs, so no two distinct byte strings lose their difference.
  std::string out;
  out.reserve(displayName.size() + 8);
  std::u16string run;
  for (std::size_t i = 0; i < displayName.size();) {
    std::size_t start = i;
    std::int32_t cp = utf8::next(displayName, i);
    if (cp < 0) {
      // The run before the bad bytes is written first, or the output would change its order.
      appendLowered(run, out);
      out.append(displayName.substr(start, i - start));
    } else {
      appendUtf16(run, cp);
    }
  }
  appendLowered(run, out);
  return out;
}

bool isWordSpace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  // begin equal to text.size() means that no other character than space was seen yet. end moves
  // past each such character, so " a b " ends with begin 1 and end 4, and text of only space gives
  // an empty view.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    if (!isSpaceAt(text, i)) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t wordStart = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    bool space = isSpaceAt(text, i);
    if (space && wordStart != std::string_view::npos) {
      words.push_back(text.substr(wordStart, start - wordStart));
      wordStart = std::string_view::npos;
    } else if (!space && wordStart == std::string_view::npos) {
      wordStart = start;
    }
  }
  // The last word has no space after it to close it in the loop.
  if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
  return words;
}

std::vector<std::string_view> splitPieces(std::string_view text, std::size_t maxPieces) {
  // Zero means no limit, not zero pieces.
  if (maxPieces == 0) return splitWords(text);
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size()) {
      std::size_t at = i;
      if (!isSpaceAt(text, i)) {
        // isSpaceAt has already moved past the first character of the word, so the index is set
        // back.
        i = at;
        return;
      }
    }
  };
  skipSpace();
  while (i < text.size()) {
    // The last allowed piece takes the rest unsplit: "a b  c" with a limit of 2 gives "a" and "b
    // c".
    if (pieces.size() + 1 == maxPieces) {
      pieces.push_back(text.substr(i));
      break;
    }
    std::size_t start = i, end = text.size();
    while (i < text.size()) {
      std::size_t at = i;
      if (isSpaceAt(text, i)) {
        end = at;
        break;
      }
    }
    pieces.push_back(text.substr(start, end - start));
    skipSpace();
  }
  return pieces;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  std::string_view digits = trimSpace(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // Only one sign is removed and no space is skipped after it, so "--5" and "- 5" fail at the
    // digit check.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // The negative side reaches one further, which lets the smallest 64-bit value be parsed.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so magnitude cannot pass the limit. With 922337203685477580 so
    // far and the positive limit, a next digit 7 is accepted and 8 is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Negated while unsigned, because 2^63 has no positive signed counterpart to negate.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::string wholeNumberText(std::int64_t value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminator, so result.ptr marks the end; the longest value takes 20
  // characters.
  return std::string(buf, result.ptr);
}

std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // The builtin reports overflow instead of running into the undefined behaviour of a signed sum.
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::optional<std::int64_t> checkedSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}

std::string fractionText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also sees the sign of negative zero, which comes out as "-0.0".
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";

  // Shortest round-trip digits and their decimal exponent, e.g. "1.2345e+02" -> "12345", 2.
  char buf[64];
  auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view expText = sci.substr(e + 1);
  // from_chars accepts a minus but no plus.
  if (expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    char expBuf[16];
    // The exponent has at least two digits, as in "1e-05".
    std::snprintf(expBuf, sizeof expBuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out.append(expBuf);
  } else if (exponent < 0) {
    out.append("0.");
    // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else {
    std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    // 1200 has digits "12" and exponent 3: whole is 4, two zeros are added and the result is
    // "1200.0".
    if (digits.size() <= whole) {
      out.append(digits);
      out.append(whole - digits.size(), '0');
      out.append(".0");
    } else {
      // 123.45 has digits "12345" and exponent 2, so the point goes after the third digit.
      out.append(digits, 0, whole);
      out.push_back('.');
      out.append(digits, whole);
    }
  }
  return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // The LF of a CRLF is skipped, or it would add an empty line. "a", CRLF, LF, "b" gives "a", an
    // empty line and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string consoleSafe(std::string_view text) {
  auto plain = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; };
  bool clean = true;
  for (char c : text) clean &= plain(static_cast<unsigned char>(c));
  if (clean) return std::string(text);

  std::string out;
  out.reserve(text.size() + 16);
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (plain(b)) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::int32_t cp = nextCodePoint(text, i);
    if (cp < 0) {
      // Each ill-formed byte is shown on its own, so a stray 0xFF reads as \xff.
      for (std::size_t k = start; k < i; ++k) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[k]));
        out.append(buf);
      }
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out.append(buf);
    } else if ((cp >= 0x80 && cp <= 0x9F) || isBidiControl(cp)) {
      // The code points that get here end at U+2069, so four digits are enough.
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out.append(buf);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string blankControls(std::string_view text) {
  // Tab is not plain here, unlike in consoleSafe, so it reaches the loop and is blanked.
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
  if (std::all_of(text.begin(), text.end(), [&](char c) { return plain(c); }))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::int32_t cp = nextCodePoint(text, i);
    // Ill-formed bytes (-1) match none of these ranges and are copied. A control of several bytes
    // becomes a single blank, so the result can be shorter than the text.
    const bool control =
        (cp >= 0 && cp < 0x20) || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    if (control)
      out.push_back(' ');
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (utf8::next(text, i) < 0) return false;
  }
  return true;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // A sequence is at most four bytes: step back over at most three continuation bytes.
  std::size_t end = maxBytes;
  // Looks at the first byte left out; the size check above guarantees that it exists.
  const auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  // A continuation byte at end means the cut falls inside a sequence. With "a" and a two-byte
  // letter cut at 2, end steps back to 1 and only "a" remains.
  for (int step = 0; step < 3 && end > 0 && continues(end); ++step) --end;
  return text.substr(0, end);
}

}  // namespace sk
