// Arbitrary bytes through the text helpers: none may crash, and each keeps its promise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json_text.h"
#include "util/text.h"

namespace {

// Unlike assert, the trap stays in builds that define NDEBUG, so a broken promise ends the run as
// a crash the fuzzer records.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Leaves it to splitWords to say what a space is and compares addresses: the first word must begin
// at the piece's first byte and the last must end at its last. For "a " the word ends one byte
// early, so the answer is true, as it is for an empty piece.
bool startsOrEndsWithSpace(std::string_view piece) {
  auto words = sk::splitWords(piece);
  return words.empty() || words.front().data() != piece.data() ||
         words.back().data() + words.back().size() != piece.data() + piece.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = sk::isValidUtf8(text);

  std::string key = sk::userKey(text);
  if (valid) check(sk::isValidUtf8(key));

  for (std::string_view word : sk::splitWords(text)) {
    check(!word.empty());
    check(!startsOrEndsWithSpace(word) && sk::splitWords(word).size() == 1);
  }
  // With "a b c d" and a max of 3 there must be min(4, 3) = 3 pieces: "a", "b" and a last one that
  // runs to the very end of the text.
  for (std::size_t max : {1u, 3u, 4u}) {
    auto pieces = sk::splitPieces(text, max);
    check(pieces.size() <= max);
    auto words = sk::splitWords(text);
    check(pieces.size() == std::min(words.size(), max));
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) check(pieces[i] == words[i]);
    if (pieces.size() == max)
      check(pieces.back().data() + pieces.back().size() == text.data() + size);
  }

  // Compares numbers and not spellings, so the text written back may differ from the input.
  if (auto number = sk::parseWholeNumber(text))
    check(sk::parseWholeNumber(sk::wholeNumberText(*number)) == number);

  std::string safe = sk::consoleSafe(text);
  check(sk::isValidUtf8(safe));
  // Read as unsigned, the bytes of multi-byte UTF-8 are 0x80 or more and pass; as signed chars
  // they would be negative and fail.
  for (unsigned char c : safe) check((c >= 0x20 && c != 0x7F) || c == '\t');

  std::string json = sk::jsonString(text);
  for (unsigned char c : json) check(c >= 0x20 && c <= 0x7E);
  // Text that is not JSON makes parse throw, and nothing here catches it, so that too ends the
  // run.
  std::string back = nlohmann::json::parse(json).get<std::string>();
  if (valid) check(back == text);

  for (std::string_view line : sk::splitLines(text))
    check(line.find_first_of("\r\n") == std::string_view::npos);

  if (size >= sizeof(double)) {
    double value;
    // Copied because the input need not be aligned for a double. The comparison below is exact, so
    // the text must carry enough digits to give back the same value; NaN is left out because it
    // never equals itself.
    std::memcpy(&value, data, sizeof value);
    if (std::isfinite(value)) check(std::strtod(sk::fractionText(value).c_str(), nullptr) == value);
  }
  return 0;
}
