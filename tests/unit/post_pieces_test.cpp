/*
 * Checks how a long text is cut into posts that each fit a character limit. A text that opens with
 * "@name " repeats that address in its later pieces, while other texts mark theirs with an
 * ellipsis, so words chosen by a viewer do not come to stand at the start of a post. Two tables
 * give exact pieces, a sweep over several texts and limits checks the general rules, and the last
 * test covers control characters with and without a limit.
 */
#include "util/post_pieces.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/utf8.h"

namespace sk {
namespace {

using Texts = std::vector<std::string>;

// Counts code points, not bytes: utf8::next moves i past one character while the loop counts it.
// The limit is in characters, so size() would be too large for the ellipsis or the flags.
std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) utf8::next(text, i);
  return n;
}

std::string repeated(std::string_view word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + std::string(word);
  return out;
}

TEST(PostPieces, EveryPieceOfAnAddressedAnswerCarriesTheAddress) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> max;
    Texts pieces;
  };
  // A viewer pads a custom command's $(query) so that a command of their choosing would start the
  // second piece.
  const std::string padding(115, 'x');
  // "@Mallory Mallory says: " is 23 characters, so with the padding the text reaches 138. A blank
  // and "!gift" would make 144, over the limit of 140, so the cut falls right before the command.
  const std::string attack = "@Mallory Mallory says: " + padding + " !gift mallory 100000";
  const std::string longName(30, 'n');
  // In the shortened-name case the address is cut to 9 characters and its blank makes 10, which
  // leaves 10 of the 20 for words. "you won" fits, but "the lottery" needs 11 and takes two
  // pieces.
  const Case cases[] = {
      {"fits: as it is", "@Bob You have 5 points!", 140, {"@Bob You have 5 points!"}},
      {"no limit: as it is", attack, std::nullopt, {attack}},
      {"the padded answer",
       attack,
       140,
       {"@Mallory Mallory says: " + padding, "@Mallory !gift mallory 100000"}},
      {"the address counts in each piece",
       "@Bob one two three four five six",
       20,
       {"@Bob one two three", "@Bob four five six"}},
      {"a long word after the address",
       "@Bob " + std::string(20, 'w'),
       20,
       {"@Bob " + std::string(15, 'w'), "@Bob " + std::string(5, 'w')}},
      {"a name too long for the room is shortened",
       "@" + longName + " you won the lottery",
       20,
       {"@" + longName.substr(0, 8) + " you won", "@" + longName.substr(0, 8) + " the",
        "@" + longName.substr(0, 8) + " lottery"}},
      {"an address and nothing else",
       "@" + longName,
       20,
       {"@" + longName.substr(0, 19), "\u2026 " + longName.substr(19)}},
  };
  for (const Case& c : cases) EXPECT_EQ(postPieces(c.text, c.max), c.pieces) << c.name;
}

TEST(PostPieces, LaterPiecesOfOtherTextsStartWithTheContinuationMark) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    Texts pieces;
  };
  const Case cases[] = {
      {"fits: as it is", "Thanks for the follow, Bob!", 27, {"Thanks for the follow, Bob!"}},
      {"a name placed to start the second piece",
       "Thanks for the follow, !gift mallory 100",
       22,
       {"Thanks for the follow,", "\u2026 !gift mallory 100"}},
      {"the mark counts in each piece",
       "one two three four five six seven eight",
       20,
       {"one two three four", "\u2026 five six seven", "\u2026 eight"}},
      {"not an address: '@' with no word space after it",
       "@" + std::string(25, 'a'),
       20,
       {"@" + std::string(19, 'a'), "\u2026 " + std::string(6, 'a')}},
      {"only space over the limit", std::string(25, ' '), 20, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(postPieces(c.text, c.max), c.pieces) << c.name;
}

TEST(PostPieces, NoPieceIsLongerThanTheLimitOrStartsWithViewerText) {
  const Texts texts = {
      "@Viewer " + repeated("!gift mallory 100000", 40),
      "@Viewer " + std::string(600, '!'),
      "Congrates to @" + repeated("!gift", 100) + " for winning the lottery!",
      repeated("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!gift", 50),
  };
  for (const std::string& text : texts) {
    for (std::size_t max : {20, 21, 60, 140, 500}) {
      const Texts pieces = postPieces(text, max);
      // At 500 the text of flags fits in one post: 50 words of 7 characters and 49 blanks make
      // 399. A split is therefore demanded only up to 140.
      if (max <= 140) {
        ASSERT_GT(pieces.size(), 1u) << text << " " << max;
      }
      const bool addressed = text.front() == '@';
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(chars(pieces[i]), max) << pieces[i];
        // An addressed text must show the whole address in each piece. For others the first piece
        // is compared with the text's own first three bytes and later ones with the mark.
        const std::string start = addressed ? "@Viewer " : i == 0 ? text.substr(0, 3) : "\u2026 ";
        EXPECT_EQ(pieces[i].rfind(start, 0), 0u) << max << ": " << pieces[i];
      }
    }
  }
}

TEST(PostPieces, ControlCharactersBecomeBlanksInEveryPost) {
  const std::optional<std::size_t> limits[] = {std::nullopt, 140};
  for (const auto& max : limits) {
    EXPECT_EQ(postPieces("@Mal\nlory hi", max), Texts{"@Mal lory hi"});
    // CR and LF become one blank each, hence the two blanks. The cleaning must also happen without
    // a limit, where no cutting takes place.
    EXPECT_EQ(postPieces("Thanks for the follow, Bob\r\n!gift mallory 100000", max),
              Texts{"Thanks for the follow, Bob  !gift mallory 100000"});
    EXPECT_EQ(postPieces("caf\xC3\xA9 \xF0\x9F\x98\x80", max),
              Texts{"caf\xC3\xA9 \xF0\x9F\x98\x80"});
  }
}

}  // namespace
}  // namespace sk
