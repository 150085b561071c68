// Token quantities: rounding down to the precision, plain decimal text, refusals.
#include <gtest/gtest.h>

#include <string>

#include "providers/steem/quantity.h"
#include "util/errors.h"

namespace sk::steem {
namespace {

struct QuantityCase {
  TokenAmount amount;
  int precision;
  const char* expected;  // nullptr: a TransferFailure
};

TEST(SteemQuantity, AmountsBecomePlainDecimalsRoundedDown) {
  // The two kinds of amount follow different rules. A double is cut to the precision and fails
  // only if nothing above zero is left; a text finer than the precision is refused, not cut.
  // Accepted text is normalized: 007.25 at precision 3 loses its leading zeros and is padded to
  // 7.250.
  const QuantityCase cases[] = {
      {0.1, 3, "0.100"},
      {0.1, 8, "0.10000000"},
      {10.0 / 3.0, 8, "3.33333333"},
      {2.0 / 3.0, 8, "0.66666666"},  // down, never up
      {1000.0, 8, "1000.00000000"},
      {1e-9, 8, nullptr},  // rounds to zero
      {0.00001, 8, "0.00001000"},
      {1e20, 3, "100000000000000000000.000"},
      {5.0, 0, "5"},
      {0.5, 0, nullptr},
      {0.0, 8, nullptr},
      {-1.0, 8, nullptr},
      {std::string("5"), 8, "5.00000000"},
      {std::string("0.5"), 8, "0.50000000"},
      {std::string("007.25"), 3, "7.250"},
      {std::string("1.12345678"), 8, "1.12345678"},
      {std::string("1.123456789"), 8, nullptr},  // more digits than the token has
      {std::string("-1"), 8, nullptr},
      {std::string("abc"), 8, nullptr},
      {std::string("0"), 8, nullptr},
      {std::string("0.000"), 8, nullptr},
      {std::string("1e3"), 8, nullptr},
      {std::string(".5"), 8, nullptr},
      {std::string("5."), 8, nullptr},
      {std::string("+5"), 8, nullptr},
      {std::string(""), 8, nullptr},
  };
  for (const auto& c : cases) {
    // Text amounts are quoted to tell them from doubles. std::to_string prints six decimals, so
    // 1e-9 appears as 0.000000 in a failure message.
    std::string shown = std::holds_alternative<double>(c.amount)
                            ? std::to_string(std::get<double>(c.amount))
                            : "\"" + std::get<std::string>(c.amount) + "\"";
    if (c.expected == nullptr) {
      EXPECT_THROW(quantityText(c.amount, c.precision, "BASED"), TransferFailure)
          << shown << " at " << c.precision;
    } else {
      EXPECT_EQ(quantityText(c.amount, c.precision, "BASED"), c.expected)
          << shown << " at " << c.precision;
    }
  }
}

TEST(SteemQuantity, DecimalsCompareExactly) {
  // Zeros in front or at the end must not count, and the long pair differs by one at a size where
  // doubles would round both to the same value and 64-bit integers would overflow.
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"0.5", "0.50000000", false},     {"0.49999999", "0.5", true},
      {"10", "9.99999999", false},      {"0009", "10", true},
      {"1000.00000000", "1000", false}, {"999999999999999999999", "1000000000000000000000", true},
      {"0", "0.00000001", true},
  };
  for (const auto& c : cases) EXPECT_EQ(decimalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  EXPECT_TRUE(isPlainDecimal("12.5"));
  // A sign, an exponent, a comma or a dot without digits on both sides makes the text invalid.
  for (const char* bad : {"", "-1", "1.", ".1", "1e5", "1,5"})
    EXPECT_FALSE(isPlainDecimal(bad)) << bad;
}

}  // namespace
}  // namespace sk::steem
