#include "util/fit_words.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/grapheme_breaks.h"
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

// Cutting reads a text a bounded number of times however many pieces it makes: a megabyte in
// pieces of 20 took minutes when each cut trimmed the whole rest again.
TEST(SplitToFit, ALongTextIsCutInLinearTime) {
  std::string text;
  while (text.size() < (1u << 20)) text += "word \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA ";
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string_view> pieces = splitToFit(text, 20);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(pieces.size(), 20000u);
  EXPECT_LT(took, std::chrono::seconds(10));  // well under a second unloaded
}

// A word longer than the limit is cut between user-perceived characters, never inside one; only a
// single cluster longer than the limit is cut after maxChars code points.
TEST(SplitToFit, ALongWordIsCutBetweenGraphemeClusters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    Pieces pieces;
  };
  const std::string zwj = "\xE2\x80\x8D";
  const std::string man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9", girl = "\xF0\x9F\x91\xA7";
  const std::string family = man + zwj + woman + zwj + girl;  // 5 code points, one cluster
  const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // regional indicators D E
  const std::string fr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // F R
  const std::string thumb = "\xF0\x9F\x91\x8D", medium = "\xF0\x9F\x8F\xBD";  // skin tone
  const std::string acute = "\xCC\x81";                                       // combining
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::string hangul = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";  // L V T jamo of one syllable
  const std::string ki = "\xE0\xA4\x95\xE0\xA4\xBF";                  // KA + vowel sign I
  const Case cases[] = {
      {"a ZWJ family stays whole", "ab" + family + "cd", 6, {"ab", family + "c", "d"}},
      {"flags stay pairs", de + fr + "x", 3, {de, fr + "x"}},
      {"flag pairs counted from the run's start", "a" + de + fr, 4, {"a" + de, fr}},
      {"a skin tone stays with its emoji",
       thumb + medium + thumb + medium,
       3,
       {thumb + medium, thumb + medium}},
      {"a combining mark stays with its letter",
       "e" + acute + "e" + acute + "e" + acute,
       3,
       {"e" + acute, "e" + acute, "e" + acute}},
      {"a spacing mark stays with its letter", ki + ki, 3, {ki, ki}},
      {"Hangul jamo of one syllable", hangul + hangul, 4, {hangul, hangul}},
      {"a ZWJ joins pictographs", "x" + smile + zwj + smile, 3, {"x", smile + zwj + smile}},
      {"a ZWJ after a letter joins nothing after it", "xa" + zwj + smile, 3, {"xa" + zwj, smile}},
      {"one cluster over the limit: whole code points", family, 3, {man + zwj + woman, zwj + girl}},
      {"a bad byte is a cluster of its own", "ab\xFF" + acute, 3, {"ab\xFF", acute}},
  };
  for (const Case& c : cases) {
    Pieces got;
    for (std::string_view piece : splitToFit(c.text, c.max)) got.emplace_back(piece);
    EXPECT_EQ(got, c.pieces) << c.name;
    for (const std::string& piece : got) EXPECT_LE(chars(piece), c.max) << c.name;
  }
}

// The table used where ICU lacks its emoji data answers as ICU does where it has it.
TEST(GraphemeBreaks, ThePictographTableIsIcusProperty) {
  ASSERT_TRUE(isExtendedPictographic(0x1F600));
  for (std::int32_t cp = 0; cp <= 0x10FFFF; ++cp)
    ASSERT_EQ(pictographicByTable(cp), isExtendedPictographic(cp)) << std::hex << cp;
}

}  // namespace
}  // namespace sk
