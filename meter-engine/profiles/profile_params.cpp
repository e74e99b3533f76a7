/*
 * Picks the block parameters for a meter from a table of rows keyed by type name and inclusive
 * version ranges. SetProfileReadParams walks every row in order. Each matching row overwrites the
 * records per request and the block count, and may set MustGetVI, so the last match wins. A row's
 * block count is either fixed or looked up by a key taken from the configuration word C4. The
 * type's request size is kept in MaxReadG before MaxRead is cut for a slow link.
 */
#include "meter-engine/profiles/profile_params.h"

#include <climits>
#include <vector>

namespace profiles {
namespace {

struct TypeVersions {
  const char* typek;
  // INT_MIN as lo leaves the range open below.
  std::int32_t lo, hi;  // inclusive
};

struct C4Block {
  std::uint16_t key;
  std::uint8_t blocks;
};

enum class BlocksBy { Fixed, C4Low3, C4Bits8to10 };

struct ParamRow {
  std::vector<TypeVersions> when;
  bool setsVI;  // false: MustGetVI unchanged
  std::int32_t maxRead;
  BlocksBy by;
  std::uint8_t fixedBlocks;
  std::vector<C4Block> byC4;
};

// Used as hi, kAny leaves the range open above.
constexpr std::int32_t kAny = INT_MAX;

// Applied in order; a later matching row overwrites an earlier one.
const ParamRow kRows[] = {
    {{{"ZRW", INT_MIN, 201}, {"ZRW", 203, kAny}, {"XUR", INT_MIN, 299}, {"UQR", INT_MIN, 187},
      {"UQR", 190, 195}, {"UQR", 197, 197}},
     false, 15, BlocksBy::Fixed, 1, {}},
    {{{"UQR", 188, 189}}, false, 15, BlocksBy::Fixed, 16, {}},
    {{{"UQR", 196, 196}, {"UQR", 198, 299}, {"ZRW", 202, 202}},
     false, 15, BlocksBy::C4Low3, 0, {{1, 4}, {2, 8}, {3, 16}}},
    {{{"UQR", 300, kAny}, {"XUR", 300, kAny}},
     true, 255, BlocksBy::C4Low3, 0, {{1, 2}, {2, 4}, {3, 16}, {4, 16}}},
    {{{"UDIRX", INT_MIN, 114}, {"XDIRX", INT_MIN, 114}}, true, 15, BlocksBy::Fixed, 8, {}},
    {{{"UDIRX", 115, 129}, {"XDIRX", 115, 129}}, true, 255, BlocksBy::Fixed, 8, {}},
    {{{"UDIRX", 130, 299}, {"XDIRX", 130, 299}}, true, 255, BlocksBy::C4Low3, 0, {{3, 8}, {4, 16}}},
    {{{"UDIRX", 300, kAny}, {"XDIRX", 300, kAny}},
     true, 255, BlocksBy::C4Low3, 0, {{1, 1}, {2, 2}, {3, 8}, {4, 16}}},
    {{{"zUQ", INT_MIN, 199}}, true, 255, BlocksBy::C4Low3, 0, {{3, 16}}},
    {{{"zUQ", 200, kAny}, {"zOVU", INT_MIN, kAny}}, true, 255, BlocksBy::C4Low3, 0, {{3, 10}, {6, 40}}},
    {{{"UDV", INT_MIN, 106}}, true, 255, BlocksBy::C4Bits8to10, 0, {{3, 6}, {4, 12}}},
    {{{"UDV", 107, kAny}}, true, 255, BlocksBy::C4Bits8to10, 0, {{3, 3}, {4, 6}}},
};

bool Matches(const ParamRow& row, const std::string& typek, std::int32_t v) {
  for (const TypeVersions& t : row.when)
    if (typek == t.typek && v >= t.lo && v <= t.hi) return true;
  return false;
}

}  // namespace

ProfileParams SetProfileReadParams(const std::string& typek, std::int32_t version,
                                   std::uint16_t C4, bool slowLink) {
  ProfileParams p;
  for (const ParamRow& row : kRows) {
    if (!Matches(row, typek, version)) continue;
    if (row.setsVI) p.MustGetVI = true;
    p.MaxRead = row.maxRead;
    if (row.by == BlocksBy::Fixed) {
      p.Blocks = row.fixedBlocks;
      continue;
    }
    // For C4 0x0312, the low three bits give key 2 and bits 8 to 10 give key 3. For UDV 107 or
    // later, that means 3 blocks.
    const std::uint16_t key =
        row.by == BlocksBy::C4Low3 ? (C4 & 7) : static_cast<std::uint16_t>((C4 & 0x700) >> 8);
    // A key missing from byC4 leaves Blocks as an earlier row set it, or 0.
    for (const C4Block& b : row.byC4)
      if (b.key == key) p.Blocks = b.blocks;
  }
  // MaxReadG keeps the type's size, so request texts keep its digit width while MaxRead asks for
  // fewer records.
  p.MaxReadG = p.MaxRead;
  if (slowLink && p.MaxRead != 0) p.MaxRead = p.MaxReadG == 255 ? 32 : 15;
  return p;
}

bool ProfileParamsUsable(const ProfileParams& p) {
  // Only 15 and 255 have a request text form in MakeIndexQuery and MakeBlockRequest.
  return p.Blocks > 0 && p.MaxRead > 0 && (p.MaxReadG == 15 || p.MaxReadG == 255);
}

}  // namespace profiles
