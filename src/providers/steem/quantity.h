#pragma once
// Token quantities as Steem Engine takes them: plain decimal text with exactly `precision`
// fraction digits, rounded down, never in exponent form.
#include <string>
#include <string_view>

#include "core/seams.h"

namespace sk::steem {

// A number is rounded down to the precision after converting its shortest round-trip decimal
// text, so 3.3333333333333335 at 8 is "3.33333333" and 0.1 at 3 is "0.100". A text must be a
// positive decimal with no more fraction digits than the precision. Throws TransferFailure for
// anything that does not make a positive quantity.
std::string quantityText(const TokenAmount& amount, int precision, std::string_view symbol);

// Digits with an optional fraction: "12", "0.5", "1000.00000000".
bool isPlainDecimal(std::string_view text);
// a < b for two texts that pass isPlainDecimal; exact at any length.
bool decimalLess(std::string_view a, std::string_view b);

}  // namespace sk::steem
