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
  EXPECT_EQ(asked, (std::vector<std::string>{"random|1-6", "random|", "x|y", "random| 2"}));
}

TEST(UnknownPlaceholders, NamesEachUnknownOnceInOrder) {
  const std::array<std::string_view, 2> known = {"user", "months"};
  EXPECT_EQ(unknownPlaceholders("$(user) $(montsh) $(viewers) $(montsh) $(User) $(a b)", known),
            (std::vector<std::string>{"$(montsh)", "$(viewers)", "$(User)", "$(a b)"}));
  EXPECT_TRUE(unknownPlaceholders("Thanks $(user), $(months) months", known).empty());
}

}  // namespace
}  // namespace sk
