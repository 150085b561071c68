/*
 * Turns an amount into the fixed decimal text of a token and compares such texts without floating
 * point. quantityText checks the precision, then sends a double to numberQuantity and a string to
 * textQuantity; both split it into whole and fraction digits and meet in fixedText, which cuts,
 * pads and refuses zero. Numbers may lose digits beyond the precision, but texts that have them
 * are refused. isPlainDecimal sets the form that decimalLess relies on.
 */
#include "providers/steem/quantity.h"

#include <charconv>
#include <cmath>
#include <string>

#include "util/errors.h"

namespace sk::steem {
namespace {

constexpr int kMaxPrecision = 18;

// True for empty text, so callers test for that themselves.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Joins an integer part and a fraction, cut or padded to the precision; fails on zero.
std::string fixedText(std::string_view intPart, std::string_view fraction, int precision,
                      std::string_view symbol, const std::string& shown) {
  std::string out(withoutLeadingZeros(intPart.empty() ? "0" : intPart));
  if (precision > 0) {
    out += '.';
    // Cuts without rounding: at a precision of 3, 0.9999 becomes "0.999".
    std::string frac(fraction.substr(0, std::min<std::size_t>(fraction.size(), precision)));
    frac.resize(static_cast<std::size_t>(precision), '0');
    out += frac;
  }
  // Only zeros and the point are left, as for 0.0004 at 3, which became "0.000".
  if (out.find_first_not_of("0.") == std::string::npos) {
    throw TransferFailure(shown + " " + std::string(symbol) +
                          " is zero at the token's precision of " + std::to_string(precision) +
                          " decimals");
  }
  return out;
}

std::string numberQuantity(double value, int precision, std::string_view symbol) {
  // Infinity and NaN have no digits to split, and the code below handles no sign.
  if (!std::isfinite(value) || value <= 0) {
    throw TransferFailure("cannot transfer a quantity of " + std::string(symbol) +
                          " that is not a positive number");
  }
  // Shortest round-trip text in exponent form: d[.ddd]e±xx.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  // The decimal point stands after `point` digits (may be <= 0 or past the end).
  long point = static_cast<long>(exponent) + 1;
  // Three cases: 1.23e-03 has point -2 and fraction "00123"; 1.5e+03 has point 4 and whole part
  // "1500"; 1.25e+01 has point 2 and splits into "12" and "5".
  std::string intPart, fraction;
  if (point <= 0) {
    intPart = "0";
    fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    intPart = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    intPart = digits.substr(0, static_cast<std::size_t>(point));
    fraction = digits.substr(static_cast<std::size_t>(point));
  }
  return fixedText(intPart, fraction, precision, symbol, std::string(sci));
}

std::string textQuantity(const std::string& text, int precision, std::string_view symbol) {
  std::size_t dot = text.find('.');
  std::string_view whole(text), intPart = whole.substr(0, dot), fraction;
  if (dot != std::string::npos) fraction = whole.substr(dot + 1);
  bool wellFormed = !intPart.empty() && allDigits(intPart) &&
                    (dot == std::string::npos || (!fraction.empty() && allDigits(fraction)));
  // Trailing zeros count too: "1.50" is refused at a precision of 1.
  if (!wellFormed || fraction.size() > static_cast<std::size_t>(precision)) {
    throw TransferFailure("\"" + text + "\" is not a positive quantity of " + std::string(symbol) +
                          " with at most " + std::to_string(precision) + " decimals");
  }
  return fixedText(intPart, fraction, precision, symbol, "\"" + text + "\"");
}

}  // namespace

std::string quantityText(const TokenAmount& amount, int precision, std::string_view symbol) {
  // Must come first, as the helpers cast the precision to an unsigned size.
  if (precision < 0 || precision > kMaxPrecision) {
    throw TransferFailure("unexpected precision " + std::to_string(precision) + " for " +
                          std::string(symbol));
  }
  if (const double* number = std::get_if<double>(&amount)) {
    return numberQuantity(*number, precision, symbol);
  }
  return textQuantity(std::get<std::string>(amount), precision, symbol);
}

bool isPlainDecimal(std::string_view text) {
  std::size_t dot = text.find('.');
  std::string_view intPart = text.substr(0, dot);
  if (intPart.empty() || !allDigits(intPart)) return false;
  if (dot == std::string_view::npos) return true;
  // A second point lands in the fraction and fails the digit test there.
  std::string_view fraction = text.substr(dot + 1);
  return !fraction.empty() && allDigits(fraction);
}

bool decimalLess(std::string_view a, std::string_view b) {
  std::size_t da = a.find('.'), db = b.find('.');
  std::string_view ia = withoutLeadingZeros(a.substr(0, da));
  std::string_view ib = withoutLeadingZeros(b.substr(0, db));
  // With leading zeros gone, the longer whole part is the larger number, so "9" is below "10"; at
  // equal length, text order is number order.
  if (ia.size() != ib.size()) return ia.size() < ib.size();
  if (ia != ib) return ia < ib;
  std::string fa(da == std::string_view::npos ? "" : a.substr(da + 1));
  std::string fb(db == std::string_view::npos ? "" : b.substr(db + 1));
  // Padding to one width makes text order match value: "5" against "25" becomes "50" against "25".
  std::size_t width = std::max(fa.size(), fb.size());
  fa.resize(width, '0');
  fb.resize(width, '0');
  return fa < fb;
}

}  // namespace sk::steem
