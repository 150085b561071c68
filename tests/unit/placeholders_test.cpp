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
    testing::Values(
        FillCase{"none", "Thanks for the follow!", "Thanks for the follow!"},
        FillCase{"one", "Thanks $(user)!", "Thanks Zoë $(months)!"},
        FillCase{"twoAndRepeated", "$(months) months, $(months)!", "3 months, 3!"},
        FillCase{"atBothEnds", "$(user)$(months)", "Zoë $(months)3"},
        FillCase{"unknownKept", "Hi $(viewers) and $(User)", "Hi $(viewers) and $(User)"},
        FillCase{"notAName", "$( user) $() $(us er) $(user", "$( user) $() $(us er) $(user"},
        FillCase{"dollarsAlone", "$5 $$ $", "$5 $$ $"},
        FillCase{"dollarBeforeAPlaceholder", "$$(months)", "$3"}, FillCase{"empty", "", ""}),
    [](const testing::TestParamInfo<FillCase>& info) { return info.param.name; });

TEST(UnknownPlaceholders, NamesEachUnknownOnceInOrder) {
  const std::array<std::string_view, 2> known = {"user", "months"};
  EXPECT_EQ(unknownPlaceholders("$(user) $(montsh) $(viewers) $(montsh) $(User) $(a b)", known),
            (std::vector<std::string>{"$(montsh)", "$(viewers)", "$(User)"}));
  EXPECT_TRUE(unknownPlaceholders("Thanks $(user), $(months) months", known).empty());
}

}  // namespace
}  // namespace sk
