/*
 * Runs tables of inputs and expected results through the text helpers: user keys, word and line
 * splitting, number reading and writing, the cleaning of console and chat text, and ChatLine,
 * which keeps lower-cased forms of a line and its sender. Each test stands alone and shares no
 * state with the others. Text beyond ASCII is written as UTF-8 byte escapes, and a literal is cut
 * in two where the next letter would otherwise be read as a further hex digit. The split results
 * are views, so the string that was split must outlive them.
 */
#include "util/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cmath>
#include <limits>

#include "core/chat_line.h"

namespace sk {
namespace {

using Pieces = std::vector<std::string_view>;

// A key can be longer than its name: İ is two bytes (C4 B0) and lowers to three (69 CC 87), so
// lowering in place or into a buffer of the same size does not work. The mapping also looks at the
// neighbours: the first sigma of ΣΑΣ ends as CF 83, the last as CF 82.
TEST(UserKey, LowersLikeFullUnicodeMapping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Alice_99", "alice_99"},
      {"", ""},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // İ becomes i + combining dot
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},                             // ß has no lower form to change
      {"\xC3\x89MILE", "\xC3\xA9mile"},  // ÉMILE
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\x9D", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"},  // ИваН
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret capital long I, beyond U+FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(userKey(c.in), c.want) << c.in;
}

// Bytes that are not UTF-8 are copied as they stand while the letters around them are still
// lowered. In C3 89 C3 the first two bytes are É and become C3 A9; the lone C3 after them stays.
TEST(UserKey, KeepsIllFormedBytesAndLowersTheRest) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"AB\xFF"
       "CD",
       "ab\xFF"
       "cd"},
      {"\xC3\x89\xC3", "\xC3\xA9\xC3"},    // truncated sequence at the end
      {"\xED\xA0\x80X", "\xED\xA0\x80x"},  // an encoded surrogate
      {"\xC0\xAFZ", "\xC0\xAFz"},          // overlong "/"
  };
  for (const auto& c : cases) EXPECT_EQ(userKey(c.in), c.want);
  // Different ill-formed names stay different.
  EXPECT_NE(userKey("Bob\xFF"), userKey("Bob\xFE"));
  // Putting one common mark in place of bad bytes would pass this check but not the one above;
  // dropping them would fail both.
  EXPECT_NE(userKey("Bob\xFF"), userKey("Bob"));
}

TEST(WordSpace, MatchesUnicodeWhiteSpacePlusInformationSeparators) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Unicode does not count U+001C to U+001F as white space, so they are added to ICU's answer
    // here.
    bool want = u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1C && c <= 0x1F);
    // An assert, so that one wrong rule stops at its first code point instead of reporting up to a
    // million.
    ASSERT_EQ(isWordSpace(c), want) << std::hex << static_cast<unsigned>(c);
  }
}

// A run of separators counts as one and those at the ends are dropped, so no piece is ever empty,
// and a blank line gives no pieces at all.
TEST(SplitWords, SplitsAtRunsOfAnyWordSpace) {
  struct Case {
    std::string in;
    Pieces want;
  } cases[] = {
      {"!give bob 10", {"!give", "bob", "10"}},
      {"  a \t b  ", {"a", "b"}},
      {"a\xC2\xA0"
       "b",
       {"a", "b"}},  // U+00A0
      {"a\xE2\x80\xA8"
       "b",
       {"a", "b"}},  // U+2028
      {"a\xE3\x80\x80\xE3\x80\x80"
       "b",
       {"a", "b"}},  // U+3000 twice
      {"a\x1F"
       "b",
       {"a", "b"}},
      {"a\xC2\x85"
       "b",
       {"a", "b"}},  // U+0085
      {"@bob,", {"@bob,"}},
      {"a\xE2\x80\x8B"
       "b",
       {"a\xE2\x80\x8B"
        "b"}},  // zero-width space is not white space
      {"x\xFF y", {"x\xFF", "y"}},
      {"", {}},
      {" \xC2\xA0 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWords(c.in), c.want) << c.in;
}

// All pieces but the last are cut as words; the last takes the rest of the line, without the space
// before it but with the space inside and after it. With max 1, "  lone  " gives "lone  ".
TEST(SplitPieces, LastPieceKeepsItsSpacing) {
  struct Case {
    std::string in;
    // The most pieces, not a promised count: "!cmd add hello   " with 4 gives three, since only
    // space is left for the fourth. A caller has to check the size before using a piece.
    std::size_t max;
    Pieces want;
  } cases[] = {
      {"!cmd add hello Hi there,  friend ", 4, {"!cmd", "add", "hello", "Hi there,  friend "}},
      {"   !cmd  add\xC2\xA0hello   Hi", 4, {"!cmd", "add", "hello", "Hi"}},
      {"!cmd del hello", 4, {"!cmd", "del", "hello"}},
      {"!cmd add hello   ", 4, {"!cmd", "add", "hello"}},
      {"!timedmsg 5  every five\tminutes", 3, {"!timedmsg", "5", "every five\tminutes"}},
      {"!timedmsg", 3, {"!timedmsg"}},
      {"  lone  ", 1, {"lone  "}},
      {"", 3, {}},
      {"    ", 3, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitPieces(c.in, c.max), c.want) << c.in;
}

// White space around the number is dropped, one sign is allowed, and the rest must be ASCII digits
// to the end. A value outside the 64-bit range gives nullopt and is not clamped:
// 9223372036854775807 is read, one more is refused.
TEST(WholeNumber, ReadsSignedDecimalInRange) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"42", 42},
      {" -7 ", -7},
      {"+3", 3},
      {"007", 7},
      {"\xC2\xA0"
       "12\t",
       12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // Arabic-Indic digit three
      {"10abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseWholeNumber(c.in), c.want) << '"' << c.in << '"';
}

TEST(WholeNumber, TextAndCheckedArithmetic) {
  EXPECT_EQ(wholeNumberText(-12), "-12");
  // The lowest value has no positive counterpart in 64 bits, so text made by negating first would
  // overflow.
  EXPECT_EQ(wholeNumberText(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(checkedAdd(INT64_MAX - 1, 1), INT64_MAX);
  EXPECT_EQ(checkedAdd(INT64_MAX, 1), std::nullopt);
  EXPECT_EQ(checkedAdd(INT64_MIN, -1), std::nullopt);
  EXPECT_EQ(checkedSub(INT64_MIN, 1), std::nullopt);
  // The result would be 2^63, one more than INT64_MAX. Subtraction therefore cannot be done as
  // adding the negated value, which overflows by itself here.
  EXPECT_EQ(checkedSub(0, INT64_MIN), std::nullopt);
  EXPECT_EQ(checkedSub(5, 7), -2);
}

// Plain digits are used from 0.0001 up to just below 1e16, an exponent of at least two digits
// outside that range. A whole value in plain digits keeps ".0", and negative zero keeps its sign.
TEST(FractionText, ShortestRoundTripInPythonStyle) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {5.0, "5.0"},
      {0.1, "0.1"},
      {10.0 / 3, "3.3333333333333335"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e20, "1.5e+20"},
      {1.234e-07, "1.234e-07"},
      {1e100, "1e+100"},
      {123456789012345.6, "123456789012345.6"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(fractionText(c.in), c.want);
  double samples[] = {0.3, 2.0 / 3, 1e-300, 123.456, 1.7976931348623157e308, 7e15};
  // Exact comparison is meant: the text must read back as the very same double. std::stod may
  // throw for subnormal values such as 5e-324, so those do not belong among the samples.
  for (double v : samples) EXPECT_EQ(std::stod(fractionText(v)), v) << fractionText(v);
}

// A break ends a line and does not separate two, so "a\n" is one line and the empty text none.
// "\r\n" counts once: in "a\n\r\nb" the "\n" ends "a", the "\r\n" ends an empty line, and "b" is
// the third.
TEST(SplitLines, EachBreakKindEndsOneLine) {
  struct Case {
    std::string in;
    Pieces want;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"a\r\rb\n", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitLines(c.in), c.want);
}

TEST(ConsoleSafe, ShowsControlsAndBadBytesVisibly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text\twith tab", "plain text\twith tab"},
      {"red\x1b[31m", "red\\x1b[31m"},
      {"fake\nline\r", "fake\\x0aline\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"nel\xC2\x85", "nel\\u0085"},
      {"csi\xC2\x9B", "csi\\u009b"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // Bidi controls would turn the rest of the console line around ("evil\u202Etxt.exe").
      {"rtl mark\xE2\x80\x8F", "rtl mark\\u200f"},
      {"ltr mark\xE2\x80\x8E", "ltr mark\\u200e"},
      {"override\xE2\x80\xAEtxt.exe", "override\\u202etxt.exe"},
      {"embeds\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "embeds\\u202a\\u202b\\u202c\\u202d"},
      {"isolates\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "isolates\\u2066\\u2067\\u2068\\u2069"},
      {"arabic mark\xD8\x9C", "arabic mark\\u061c"},
      // Their neighbours are text: joiners and the Hebrew and Arabic letters themselves.
      {"zwj\xE2\x80\x8D \xD7\x90 \xD8\xA8 \xE2\x81\xA5 \xE2\x80\xAF",
       "zwj\xE2\x80\x8D \xD7\x90 \xD8\xA8 \xE2\x81\xA5 \xE2\x80\xAF"},
  };
  for (const auto& c : cases) EXPECT_EQ(consoleSafe(c.in), c.want);
}

// One space stands for each control character, not for each byte or run: "\r\n" gives two spaces,
// C2 85 gives one. Unlike consoleSafe, this blanks tabs and lets bidi marks and ill-formed bytes
// through.
TEST(BlankControls, KeepsAPostOnOneLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain name_1", "plain name_1"},
      {"line\nbreak", "line break"},
      {"crlf\r\n!gift", "crlf  !gift"},
      {"tab\tesc\x1b del\x7f", "tab esc  del "},
      {"nel\xC2\x85 csi\xC2\x9B", "nel  csi "},
      {"separators\xE2\x80\xA8\xE2\x80\xA9", "separators  "},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xAE bad\xFF",
       "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xAE bad\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(blankControls(c.in), c.want) << c.in;
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(isValidUtf8("plain \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF"));
  // The bad forms are a lone continuation byte, a cut sequence, two overlong zeros, a surrogate
  // (U+D800), the first value past U+10FFFF, a five-byte form, and a four-byte character without
  // its last byte.
  for (std::string bad : {"\x80", "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xF0\x9F\x98"})
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

// The word is looked for as plain text, not as a whole word, so "give" is found inside "!give". It
// is compared as given: the caller must pass it lower-cased, or "Öl" is missed in a line that
// holds "öl". An empty word is held.
TEST(ChatLine, HoldsAWordAnywhereInTheLowerCasedLine) {
  const ChatLine line = ChatLine::make("Hi !GIVE \xC3\x96l", "A");
  const struct {
    const char* word;
    bool held;
  } cases[] = {{"!give", true},      {"give", true},     {"!gift", false},
               {"", true},           {"hi !give", true}, {"\xC3\xB6l", true},
               {"\xC3\x96l", false}, {"x", false},       {"!giveaway", false}};
  for (const auto& c : cases) EXPECT_EQ(line.holds(c.word), c.held) << c.word;
  // A line put together by hand has no byte table and is searched.
  ChatLine byHand;
  byHand.lower = "!give b 10";
  EXPECT_TRUE(byHand.holds("!give"));
  EXPECT_FALSE(byHand.holds("!gift"));
}

TEST(ChatLine, DerivedFormsSurviveCopies) {
  ChatLine line = ChatLine::make(
      "!Give  B\xC3\x96"
      "B 10",
      "Zo\xC3\x8B");
  EXPECT_EQ(line.lower,
            "!give  b\xC3\xB6"
            "b 10");
  EXPECT_EQ(line.senderKey, "zo\xC3\xAB");
  EXPECT_EQ(line.words(), (Pieces{"!give",
                                  "b\xC3\xB6"
                                  "b",
                                  "10"}));
  ChatLine copy = line;
  // Changes the original after the copy is taken: the copy's words must come from its own text,
  // not from views into the line it was copied from.
  line.lower = "changed";
  EXPECT_EQ(copy.words(), (Pieces{"!give",
                                  "b\xC3\xB6"
                                  "b",
                                  "10"}));
  // A reply addresses the sender as typed, with the capital Ë, not by the lower-cased key.
  EXPECT_EQ(addressed(copy, "Hi"), "@Zo\xC3\x8B Hi");
}

}  // namespace
}  // namespace sk
