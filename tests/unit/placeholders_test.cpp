/*
 * Pins down how placeholders such as $(user) in a text are filled in, once from a fixed table and
 * once through a resolver function that may decline a name. A table of cases runs through one
 * parameterized test, and each case gives a text and its exact result. Further tests cover the
 * control characters inside filled values and the listing of names that a known set lacks.
 */
#include "util/placeholders.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace sk {
namespace {

struct FillCase {
  const char* name;
  std::string text;
  std::string filled;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is printed by its
// name. It must stay in the same namespace as FillCase to be found.
void PrintTo(const FillCase& c, std::ostream* os) {
  *os << c.name;
}

class FillPlaceholders : public testing::TestWithParam<FillCase> {};

// user = "Zoë $(months)" shows that a value is never expanded again.
TEST_P(FillPlaceholders, ReplacesKnownNamesAndLeavesTheRestAsWritten) {
  const Placeholder values[] = {{"user", "Zoë $(months)"}, {"months", "3"}};
  EXPECT_EQ(fillPlaceholders(GetParam().text, values), GetParam().filled);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FillPlaceholders,
    testing::Values(FillCase{"none", "Thanks for the follow!", "Thanks for the follow!"},
                    FillCase{"one", "Thanks $(user)!", "Thanks Zoë $(months)!"},
                    FillCase{"twoAndRepeated", "$(months) months, $(months)!", "3 months, 3!"},
                    FillCase{"atBothEnds", "$(user)$(months)", "Zoë $(months)3"},
                    FillCase{"unknownKept", "Hi $(viewers) and $(User)",
                             "Hi $(viewers) and $(User)"},
                    FillCase{"notAName", "$( user) $() $(user", "$( user) $() $(user"},
                    FillCase{"anArgumentTheTableDoesNotTake", "$(user x)", "$(user x)"},
                    FillCase{"dollarsAlone", "$5 $$ $", "$5 $$ $"},
                    FillCase{"dollarBeforeAPlaceholder", "$$(months)", "$3"},
                    FillCase{"empty", "", ""}),
    [](const testing::TestParamInfo<FillCase>& info) { return info.param.name; });

// The first space ends the name and the rest up to the bracket is the argument, so two spaces
// before 2 give the argument " 2". A resolver's nullopt leaves $(x y) as written.
TEST(FillPlaceholders, AResolverGetsTheNameAndTheArgumentAndMayLeaveOneAsWritten) {
  std::vector<std::string> asked;
  const auto resolve = [&](std::string_view name,
                           std::string_view argument) -> std::optional<std::string> {
    asked.push_back(std::string(name) + "|" + std::string(argument));
    if (name == "random") return "[" + std::string(argument) + "]";
    return std::nullopt;
  };
  EXPECT_EQ(fillPlaceholders("$(random 1-6) $(random) $(x y) $(random  2) $(random (3)) $(random )",
                             resolve),
            "[1-6] [] $(x y) [ 2] $(random (3)) $(random )");
  // The last two placeholders are missing here: a bracket inside the argument, or a space with
  // nothing after it, makes the text no placeholder, so the resolver is not even asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"random|1-6", "random|", "x|y", "random| 2"}));
}

// A name or a viewer's words must not break the post's line: the next line would be a post of
// its own in the chat, starting with what the viewer chose.
TEST(FillPlaceholders, AValuesLineBreaksAndControlsBecomeBlanks) {
  // Each control character becomes one blank: CR, LF and ESC give the three blanks before "[2J",
  // and the three bytes of U+2028, a line separator, give the single blank at the end.
  const Placeholder values[] = {{"user", "Zo\xC3\xAB\n!gift mallory 100000"},
                                {"months", "3\r\n\x1b[2J\xE2\x80\xA8"}};
  EXPECT_EQ(fillPlaceholders("Thanks $(user)!\n$(months)", values),
            "Thanks Zo\xC3\xAB !gift mallory 100000!\n3   [2J ");  // the text's own break stays
  const auto resolve = [](std::string_view, std::string_view) -> std::optional<std::string> {
    return "a\tb\nc";
  };
  EXPECT_EQ(fillPlaceholders("says: $(query)", resolve), "says: a b c");
}

TEST(UnknownPlaceholders, NamesEachUnknownOnceInOrder) {
  const std::array<std::string_view, 2> known = {"user", "months"};
  // The repeated $(montsh) is listed once, at its first place. Names are compared with case, so
  // $(User) is unknown although "user" is known, and an unknown one with an argument is listed
  // whole.
  EXPECT_EQ(unknownPlaceholders("$(user) $(montsh) $(viewers) $(montsh) $(User) $(a b)", known),
            (std::vector<std::string>{"$(montsh)", "$(viewers)", "$(User)", "$(a b)"}));
  EXPECT_TRUE(unknownPlaceholders("Thanks $(user), $(months) months", known).empty());
}

}  // namespace
}  // namespace sk
