#pragma once
// Where a text may be cut without tearing a user-perceived character apart: the extended
// grapheme cluster boundaries of Unicode's text segmentation (UAX #29), so that a cut never
// separates a flag's two regional indicators, the parts of an emoji ZWJ sequence, a skin-tone
// modifier or a combining mark from what it belongs to, or the jamo of one Hangul syllable.
// Built from ICU's character properties (Grapheme_Cluster_Break, compiled into ICU's common
// library, and Extended_Pictographic, with a table of its own where ICU's data file is missing)
// rather than a break iterator, whose rule data a build with ICU's stub data lacks.
// The Indic conjunct rule (GB9c) is left out: the property it needs is not in every ICU version.
#include <cstdint>

namespace sk {

// Extended_Pictographic: ICU's answer when its emoji data is there, else the table built in
// (pictographicByTable, which tests hold to ICU's answer where both exist).
bool isExtendedPictographic(std::int32_t cp);
bool pictographicByTable(std::int32_t cp);

// Fed a text's code points in order; tells for each whether a cluster boundary lies before it.
class GraphemeBreaks {
 public:
  // `cp` is the next code point, or -1 for an ill-formed byte (a cluster of its own). True when a
  // boundary lies before it; the start of the text counts as one.
  bool breaksBefore(std::int32_t cp);

  // The kinds the rules tell apart: the property's values, with Extended_Pictographic as a kind of
  // its own.
  enum Kind : std::uint8_t {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT,
    Pictographic,
  };

 private:
  bool started_ = false;
  Kind previous_ = Other;
  std::uint32_t regionalRun_ = 0;  // regional indicators in a row, ending with the previous one
  bool inPictographic_ = false;    // the previous is an Extended_Pictographic and Extend* after it
  bool pictographicZwj_ = false;   // the previous is a ZWJ right after such a run
};

}  // namespace sk
