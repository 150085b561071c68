#include "util/fit_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace sk {
namespace {

using Pieces = std::vector<std::string>;

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) utf8::next(text, i);
  return n;
}

TEST(SplitToFit, CutsBetweenWordsWithinTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    Pieces pieces;
  };
  const std::string e = "\xC3\xA9";              // é, two bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  const Case cases[] = {
      {"fits: unchanged", "  one two  ", 11, {"  one two  "}},
      {"empty", "", 5, {""}},
      {"at the last space in reach", "one two three four", 9, {"one two", "three", "four"}},
      {"a space just past the limit", "abcde fgh", 5, {"abcde", "fgh"}},
      {"the space around a cut is left out", "one   two\t\tthree", 6, {"one", "two", "three"}},
      {"outer space of a long text", "   one two   ", 4, {"one", "two"}},
      {"a word longer than the limit", "abcdefghij kl", 4, {"abcd", "efgh", "ij", "kl"}},
      {"characters, not bytes", e + e + e + " " + e + e, 3, {e + e + e, e + e}},
      {"a long word cut at whole characters",
       smile + smile + smile + e + e,
       2,
       {smile + smile, smile + e, e}},
      {"other white space: no-break space",
       "ab\xC2\xA0"
       "cd",
       2,
       {"ab", "cd"}},
      {"only space, over the limit", "       ", 3, {}},
      {"limit 0 is 1", "ab", 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    Pieces got;
    for (std::string_view piece : splitToFit(c.text, c.max)) got.emplace_back(piece);
    EXPECT_EQ(got, c.pieces) << c.name;
    if (got.size() < 2) continue;
    for (const std::string& piece : got) {
      EXPECT_FALSE(piece.empty()) << c.name;
      EXPECT_LE(chars(piece), std::max<std::size_t>(c.max, 1)) << c.name;
      EXPECT_TRUE(isValidUtf8(piece)) << c.name;
    }
  }
}

TEST(SplitToFit, JoinedWithOneSpaceThePiecesAreTheText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "!command" + std::to_string(i) + ", ";
  text += "!last";
  for (std::size_t max : {12, 60, 140, 500}) {  // no word longer than the limit
    std::string joined;
    for (std::string_view piece : splitToFit(text, max)) {
      EXPECT_LE(piece.size(), max);
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
    EXPECT_EQ(joined, text) << max;
  }
}

}  // namespace
}  // namespace sk
