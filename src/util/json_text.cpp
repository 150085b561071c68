/*
 * Writes JSON text into a string: the escaping of single strings, and a writer that puts the
 * separators between members. appendJsonString copies plain runs whole and escapes what stops
 * them; keys and text values go through it. The writer keeps no stack of open containers, just two
 * flags that separate() reads before each item. Callers must therefore balance begin and end calls
 * and follow each key with one value themselves.
 */
#include "util/json_text.h"

#include <charconv>
#include <cstring>

#include "util/utf8.h"

namespace sk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned unit) {
  char buf[6] = {'\\',
                 'u',
                 kHex[(unit >> 12) & 0xF],
                 kHex[(unit >> 8) & 0xF],
                 kHex[(unit >> 4) & 0xF],
                 kHex[unit & 0xF]};
  out.append(buf, sizeof buf);
}

bool passesUnescaped(unsigned char c) {
  return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
}

// The end of the run of bytes that pass unescaped, from i on. Eight bytes are tested at a time:
// a state file is mostly plain names.
std::size_t plainRunEnd(std::string_view text, std::size_t i) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const char* p = text.data();
  const std::size_t n = text.size();
  while (i + 8 <= n) {
    // memcpy reads the eight bytes at whatever alignment they have.
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    // A borrow can also mark a neighbour of a matching byte, so the mask tells only whether the
    // block holds a special byte, not where; the byte loop below finds the place.
    std::uint64_t special = ((v - ones * 0x20) & ~v & highs)  // a byte below 0x20
                            | (v & highs)                     // a byte from 0x80 up
                            | hasZeroByte(v ^ (ones * 0x7F)) | hasZeroByte(v ^ (ones * '"')) |
                            hasZeroByte(v ^ (ones * '\\'));
    if (special) break;
    i += 8;
  }
  while (i < n && passesUnescaped(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Plain runs go in with one append: names are nearly always plain ASCII.
    std::size_t run = plainRunEnd(text, i);
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      // The run may reach the end of the text, and text[i] below must not be read there.
      if (i == n) break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        ++i;
        continue;
      case '\\':
        out.append("\\\\");
        ++i;
        continue;
      case '\n':
        out.append("\\n");
        ++i;
        continue;
      case '\r':
        out.append("\\r");
        ++i;
        continue;
      case '\t':
        out.append("\\t");
        ++i;
        continue;
      case '\b':
        out.append("\\b");
        ++i;
        continue;
      case '\f':
        out.append("\\f");
        ++i;
        continue;
      default:
        break;
    }
    // Left over here are the control characters without a short escape, and 0x7F.
    if (c < 0x80) {
      appendUnicodeEscape(out, c);
      ++i;
      continue;
    }
    std::int32_t cp = utf8::next(text, i);
    if (cp < 0) {
      appendUnicodeEscape(out, 0xFFFD);
    } else if (cp < 0x10000) {
      appendUnicodeEscape(out, static_cast<unsigned>(cp));
    } else {
      unsigned v = static_cast<unsigned>(cp) - 0x10000;
      appendUnicodeEscape(out, 0xD800 | (v >> 10));
      appendUnicodeEscape(out, 0xDC00 | (v & 0x3FF));
    }
  }
  out.push_back('"');
}

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendJsonString(out, text);
  return out;
}

// Called before each key, value and opening bracket. A value right after its key takes no comma,
// even when needComma_ is still true from the member before; the key has already written it.
void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (needComma_) out_.append(compact_ ? "," : ", ");
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_.push_back('{');
  // The first item inside a container takes no comma; closing sets the flag again, because the
  // container is itself an item of its parent.
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_.push_back('}');
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_.push_back(']');
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(out_, name);
  out_.append(compact_ ? ":" : ": ");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  appendJsonString(out_, text);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
  separate();
  // The longest 64-bit number, sign included, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, result.ptr);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  out_.append(flag ? "true" : "false");
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::rawValue(std::string_view json) {
  separate();
  // Goes in unchecked and unescaped, so it must be one complete JSON value.
  out_.append(json);
  needComma_ = true;
  return *this;
}

}  // namespace sk
