// Tables generated from the Unicode database by tools/gen_unicode_tables.py (see
// util/unicode_tables.cpp). Internal to util/text.cpp and its tests; no logic here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tll::unicode {

// An inclusive range of code points.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Code points first, first + step, ..., last (step 1 or 2) lower-case to themselves plus delta.
// The runs are sorted by first and do not overlap.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t step;
  std::int32_t delta;
};

extern const CodeRange kWhiteSpace[];
extern const std::size_t kWhiteSpaceCount;
extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;

}  // namespace tll::unicode
