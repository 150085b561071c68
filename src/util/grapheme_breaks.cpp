/*
 * Decides, one code point at a time, whether a text may be cut before it. kindOf sorts the code
 * point into a break class, asking ICU and, for pictographs, a built-in table when ICU has no
 * emoji data. breaksBefore then looks up the pair of previous and current class in an ordered rule
 * table. Two rules need more than the pair, so the object also carries the length of a regional
 * indicator run and whether a pictograph precedes a ZWJ. That memory is never reset, so each text
 * needs a fresh object.
 */
#include "util/grapheme_breaks.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>

namespace sk {

namespace {

using Kind = GraphemeBreaks::Kind;

// Extended_Pictographic as Unicode 15 gives it (it reserves whole blocks for emoji to come). ICU
// keeps the emoji properties in a data file, which a build with stub data lacks.
struct Range {
  // Both ends are inclusive.
  std::int32_t first, last;
};
// Must stay in ascending order without overlaps, because pictographicByTable searches it by
// halving.
constexpr Range kPictographic[] = {
    {0xA9, 0xA9},       {0xAE, 0xAE},       {0x203C, 0x203C},   {0x2049, 0x2049},
    {0x2122, 0x2122},   {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},
    {0x231A, 0x231B},   {0x2328, 0x2328},   {0x2388, 0x2388},   {0x23CF, 0x23CF},
    {0x23E9, 0x23F3},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FE},   {0x2600, 0x2605},
    {0x2607, 0x2612},   {0x2614, 0x2685},   {0x2690, 0x2705},   {0x2708, 0x2712},
    {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},   {0x2721, 0x2721},
    {0x2728, 0x2728},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},
    {0x2763, 0x2767},   {0x2795, 0x2797},   {0x27A1, 0x27A1},   {0x27B0, 0x27B0},
    {0x27BF, 0x27BF},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x2B1B, 0x2B1C},
    {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F000, 0x1F0FF}, {0x1F10D, 0x1F10F},
    {0x1F12F, 0x1F12F}, {0x1F16C, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F1AD, 0x1F1E5}, {0x1F201, 0x1F20F}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F23A}, {0x1F23C, 0x1F23F}, {0x1F249, 0x1F3FA},
    {0x1F400, 0x1F53D}, {0x1F546, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F774, 0x1F77F},
    {0x1F7D5, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F},
    {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8FF}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1FAFF}, {0x1FC00, 0x1FFFD},
};

// Probes with U+1F600, a code point that surely has the property: a "no" means the data is absent.
// The answer is kept in a static, so ICU is probed once per process.
bool icuKnowsPictographs() {
  static const bool knows = u_hasBinaryProperty(0x1F600, UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
  return knows;
}

}  // namespace

// Finds the first range starting beyond cp and tests the one before it. For 0x2195 that is the
// range from 0x21A9, and its predecessor 0x2194 to 0x2199 holds the value; 0x219A gets the same
// predecessor but lies past its end. A cp below 0xA9 has no predecessor, which the first test
// catches before std::prev.
bool pictographicByTable(std::int32_t cp) {
  const auto after = std::upper_bound(std::begin(kPictographic), std::end(kPictographic), cp,
                                      [](std::int32_t c, const Range& r) { return c < r.first; });
  return after != std::begin(kPictographic) && cp <= std::prev(after)->last;
}

bool isExtendedPictographic(std::int32_t cp) {
  if (icuKnowsPictographs()) return u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
  return pictographicByTable(cp);
}

namespace {

Kind kindOf(std::int32_t cp) {
  // An ill-formed byte counts as a control, so GB4 and GB5 put a boundary on both sides of it.
  if (cp < 0) return Kind::Control;
  // ASCII is settled here without a call to ICU.
  if (cp < 0x80) {
    if (cp == '\r') return Kind::CR;
    if (cp == '\n') return Kind::LF;
    return cp < 0x20 || cp == 0x7F ? Kind::Control : Kind::Other;
  }
  switch (u_getIntPropertyValue(cp, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_CR:
      return Kind::CR;
    case U_GCB_LF:
      return Kind::LF;
    case U_GCB_CONTROL:
      return Kind::Control;
    case U_GCB_EXTEND:
    case U_GCB_E_MODIFIER:  // skin tones, Extend since Unicode 11; older data named them apart
      return Kind::Extend;
    case U_GCB_ZWJ:
      return Kind::ZWJ;
    case U_GCB_REGIONAL_INDICATOR:
      return Kind::RegionalIndicator;
    case U_GCB_PREPEND:
      return Kind::Prepend;
    case U_GCB_SPACING_MARK:
      return Kind::SpacingMark;
    case U_GCB_L:
      return Kind::L;
    case U_GCB_V:
      return Kind::V;
    case U_GCB_T:
      return Kind::T;
    case U_GCB_LV:
      return Kind::LV;
    case U_GCB_LVT:
      return Kind::LVT;
    // The pictograph question comes last, so a code point with a break class of its own keeps that
    // class.
    default:
      return isExtendedPictographic(cp) ? Kind::Pictographic : Kind::Other;
  }
}

// Gives each kind its own bit, so one mask can name a set of kinds; kind values must stay below
// 32.
constexpr std::uint32_t bit(Kind kind) {
  return std::uint32_t{1} << kind;
}
constexpr std::uint32_t kAny = ~std::uint32_t{0};
constexpr std::uint32_t kBreakers = bit(Kind::CR) | bit(Kind::LF) | bit(Kind::Control);

// What must hold of the text before the pair, besides the pair's kinds.
enum class When : std::uint8_t { always, afterPictographicZwj, oddRegionalRun };

// Matches when the previous kind is in `before`, the current one is in `after` and `when` holds;
// `joins` then means no boundary.
struct Rule {
  std::uint32_t before, after;
  When when;
  bool joins;
};

// UAX #29's rules for extended grapheme clusters, in their order: the first that matches the pair
// decides; none matching is a boundary (GB999).
constexpr Rule kRules[] = {
    {bit(Kind::CR), bit(Kind::LF), When::always, true},  // GB3
    {kBreakers, kAny, When::always, false},              // GB4
    {kAny, kBreakers, When::always, false},              // GB5
    {bit(Kind::L), bit(Kind::L) | bit(Kind::V) | bit(Kind::LV) | bit(Kind::LVT), When::always,
     true},                                                                           // GB6
    {bit(Kind::LV) | bit(Kind::V), bit(Kind::V) | bit(Kind::T), When::always, true},  // GB7
    {bit(Kind::LVT) | bit(Kind::T), bit(Kind::T), When::always, true},                // GB8
    {kAny, bit(Kind::Extend) | bit(Kind::ZWJ), When::always, true},                   // GB9
    {kAny, bit(Kind::SpacingMark), When::always, true},                               // GB9a
    {bit(Kind::Prepend), kAny, When::always, true},                                   // GB9b
    {bit(Kind::ZWJ), bit(Kind::Pictographic), When::afterPictographicZwj, true},      // GB11
    {bit(Kind::RegionalIndicator), bit(Kind::RegionalIndicator), When::oddRegionalRun,
     true},  // GB12, GB13
};

}  // namespace

bool GraphemeBreaks::breaksBefore(std::int32_t cp) {
  const Kind kind = kindOf(cp);
  bool breaks = true;  // GB1: the start of the text
  // At the first code point previous_ holds no real kind yet, so the rules are skipped.
  if (started_) {
    for (const Rule& rule : kRules) {
      if (!(rule.before & bit(previous_)) || !(rule.after & bit(kind))) continue;
      // A rule whose condition fails is passed over, not taken as a boundary: later rules still
      // get their turn.
      if (rule.when == When::afterPictographicZwj && !pictographicZwj_) continue;
      // regionalRun_ counts the indicators before this one. Of four in a row, the second sees 1
      // and joins, the third sees 2 and starts a new flag, the fourth sees 3 and joins.
      if (rule.when == When::oddRegionalRun && regionalRun_ % 2 == 0) continue;
      breaks = !rule.joins;
      break;
    }
  }
  started_ = true;
  // Must be set before inPictographic_ is overwritten, as it asks about the text before the ZWJ.
  // With pictograph, skin tone, ZWJ, pictograph, the tone keeps the run alive, the ZWJ sets this
  // flag, and the last pictograph joins by GB11.
  pictographicZwj_ = kind == Kind::ZWJ && inPictographic_;
  inPictographic_ = kind == Kind::Pictographic || (inPictographic_ && kind == Kind::Extend);
  regionalRun_ = kind == Kind::RegionalIndicator ? regionalRun_ + 1 : 0;
  previous_ = kind;
  return breaks;
}

}  // namespace sk
