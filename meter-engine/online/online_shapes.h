#pragma once
// The decoding framework of an online reading: the row form of the code
// tables, the line shapes, and the branch table by meter type word.
//
// How a meter family is added:
//  1. Write its code tables as arrays of CodeRow, one per version range, in
//     the order the codes are tested (online_families_<family>.cpp). Each row
//     names the code literal, a Shape, its targets in the record, the divisor
//     (none, the maker's rule, or a fixed 1000) and the shape's options.
//  2. Describe the family as a Branch: its type word(s), where its version
//     comes from, and its version ranges each with a table. A family whose
//     answers are not cut at CR LF, or that closes its last answer itself,
//     gives its own LoopRules.
//  3. Declare the Branch in online_families.h and add it to the list in
//     online_branches.cpp, in the dispatch order.
// A rule that no shape here covers goes into one small function of the
// family's own, named in its rows as Shape::Own.
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "meter-engine/online/online_record.h"

namespace online {

// Where a parsed value goes in the record. The demand fields name the pair
// (period number and value); the arrays take the index of the target.
enum class Field : std::uint8_t {
  None,  // cut out and parsed, not stored
  Skip,  // cut out so that what follows keeps its place; neither parsed nor stored
  P, Q, S, U, I, Thd,
  StatePP, StatePM, StateQP, StateQM,
  PPN, PMN, QPN, QMN,
  CzuM, CzuP,
};

struct Target {
  Field field = Field::None;
  int index = 0;
};

enum class Shape : std::uint8_t {
  DateDayFirst,     // dd?mm?yy after the code, added to DT (date guard)
  DateYearFirst,    // yy?mm?dd after the code, added to DT (date guard)
  TimeHourFirst,    // hh?mm?ss after the code, added to DT (date guard)
  ParenValue,       // value up to ")"
  StarValue,        // value up to "*"
  TariffEnergy,     // C.8.T( register: ParenValue or StarValue (kStarEnd), never divided
  ColonValue,       // after the first ":" when there is one, value up to ")"
  PhaseList,        // [":" ] L1;L2;L3;total) into targets 0..3
  TripleList,       // list from seven characters after the code's start: L1;L2;L3
  DemandPair,       // NN:value) or NN:v1;v2;v3;v4) into demand pairs, after the ":" behind the code
  PeriodFlagsHex2,  // two hexadecimal characters: CzuM and CzuP from bits 0-1 and 2-3
  PeriodFlagsHex4,  // four hexadecimal characters: CzuM from bits 14-15 (3: unchanged), CzuP := CzuM
  TwoCharInteger,   // the two characters after the code, decimal, into the integer targets
  IntegerValue,     // the text after the code up to ")", decimal, into the integer targets
  DemandObis,       // value*unit)(NN): value up to "*", period in the next bracket pair
  SignedPair,       // import line anchored, the next line its export line (CodeRow::exportCode)
  Own,              // the family's own rule (CodeRow::own)
};

enum class Divisor : std::uint8_t { None, Rule, Fixed1000 };

// Shape options.
enum Option : unsigned {
  kNoOption = 0,
  kThirdEndsAtSemicolon = 1u << 0,  // TripleList: the voltage list, its third item ends at ";"
  kFirstItemOnly = 1u << 1,         // TripleList: only item 1 is cut and stored
  kFourPairs = 1u << 2,             // DemandPair: four values with one period number
  kStarEnd = 1u << 3,               // TariffEnergy and DemandPair: the value ends at "*"
  kFourCharYear = 1u << 4,          // DateDayFirst: the year is characters 7-10 as they stand
  kAfterSemicolon = 1u << 5,        // ParenValue: cut once after the first ";" when there is one
  kFourFlagChars = 1u << 6,         // PeriodFlagsHex2: four characters, only the low bits count
  kNoColonSkip = 1u << 7,           // PhaseList: the list starts right after the code
  kAdds = 1u << 8,                  // DemandObis: the value adds to the demand value
  kNotReadOnBadNumber = 1u << 9,    // StarValue: a value that is no number stores not read
  kOnlyWithStar = 1u << 10,         // TariffEnergy: the value is taken only when a "*" follows
  kColonOrStxAnchor = 1u << 11,     // SignedPair: the code stands behind ":" or STX, any column
};

struct CodeRow;
struct LineState;

// Items of a list that a version leaves unstored: bit n for item n (1-based).
using UnstoredItems = unsigned (*)(int version);
// A family's own shape: runs on the line after the code fired; may rewrite it.
using OwnShape = void (*)(const CodeRow& row, std::string& line, LineState& state);

struct CodeRow {
  std::string_view code;
  Shape shape;
  std::array<Target, 4> targets{};
  Divisor divisor = Divisor::None;
  unsigned options = kNoOption;
  UnstoredItems unstored = nullptr;
  OwnShape own = nullptr;
  std::string_view exportCode{};  // SignedPair: the code of the export line
};

// What one decoding carries from line to line.
struct LineState {
  TOnlineRec& rec;
  int version = 0;
  std::string& rest;   // the text not yet cut into lines
  bool haveDate = false;
  bool haveTime = false;
};

// Cutting the text into the pieces the tables run on.
struct LoopRules {
  // Cuts the next piece off the remaining text.
  std::string (*cut)(std::string& rest);
  // The loop goes on while this holds for the remaining text.
  bool (*goesOn)(const std::string& rest);
  // Runs after each cut, before the tests: a family's rule on the remaining text.
  void (*afterCut)(std::string& rest) = nullptr;
};

// The line at its first CR LF; with no CR LF left, an empty line, and the
// remaining text loses its first character.
std::string CutAtCrLf(std::string& rest);
bool HoldsCrLf(const std::string& rest);
inline constexpr LoopRules kCrLfLines{&CutAtCrLf, &HoldsCrLf, nullptr};

enum class VersionSource : std::uint8_t { None, QVNSoft, SoftByte };

inline constexpr int kAnyLow = std::numeric_limits<int>::min();
inline constexpr int kAnyHigh = std::numeric_limits<int>::max();

struct VersionRange {
  int low, high;  // inclusive
  std::span<const CodeRow> rows;
};

struct Branch {
  std::array<std::string_view, 2> words;  // the second may be empty
  VersionSource source;
  std::span<const VersionRange> ranges;
  LoopRules loop = kCrLfLines;
};

// The branches in dispatch order.
std::span<const Branch* const> Branches();
const Branch* FindBranch(const std::string& typek);

// Runs one table over the whole text: the line loop with the date guard and
// the code tests in table order.
void RunLineLoop(const Branch& branch, std::span<const CodeRow> rows, LineState& state);

// Runs one row on a line: when its code occurs, the shape parses what follows
// and the line becomes the remnant the shape worked on. False when the code
// does not occur.
bool RunRow(const CodeRow& row, std::string& line, LineState& state);

// The stored value of a parsed number under a row's divisor.
double Divide(const CodeRow& row, const std::string& text);
// The record slot of a target (nullptr for Field::None and the integer fields).
double* Slot(TOnlineRec& rec, const Target& t);

// Text helpers of the shapes, with the clamped 1-based cuts of the platform.
// The text from the character behind the code's first occurrence to the end.
// Every search for a delimiter of a value starts there: from the second answer
// of a reading on, a line begins with ETX and the block check of the answer
// before, and that check may be any byte, ":", ")" or "*" among them.
std::string AfterCode(const std::string& line, std::string_view code);
// Up to, not including, the first `x`; empty when `x` does not occur.
std::string UpTo(const std::string& s, const char* x);

}  // namespace online
