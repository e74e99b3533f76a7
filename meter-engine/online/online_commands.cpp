// The online read commands of every meter type, held as tables: a command (or
// a register code, or a mask bit) with the bits of the two masks that select it.
#include "meter-engine/online/online_commands.h"

#include <limits>
#include <span>

#include "platform/text.h"

namespace online {

namespace {

// Open ends of the version ranges in kBlocks and the default minVersion of a Row, so an unbounded
// side always passes the comparison.
constexpr int kLow = std::numeric_limits<int>::min();
constexpr int kHigh = std::numeric_limits<int>::max();

// Groups of co_online bits.
constexpr std::uint32_t kDateTime = onDate | onTime;
// A command that answers several values is selected when any one bit of its group is asked, e.g.
// R1P() for onPL2 alone.
constexpr std::uint32_t kP = onP | onPL1 | onPL2 | onPL3;
constexpr std::uint32_t kQ = onQ | onQL1 | onQL2 | onQL3;
constexpr std::uint32_t kS = onS | onSL1 | onSL2 | onSL3;
constexpr std::uint32_t kDemand = onPPN | onPMN | onQPN | onQMN;
constexpr std::uint32_t kU = onU1 | onU2 | onU3;
constexpr std::uint32_t kI = onI1 | onI2 | onI3;
constexpr std::uint32_t kThd = onThd1 | onThd2 | onThd3;
constexpr std::uint32_t kCzu = onCzuM | onCzuP;

// A command, or a register code of a list, and what selects it.
struct Row {
  // The command text, or the two- or four-character register code that AddRegisterList appends.
  const char* text;
  // Bits of co_online and co_stany that select the row; a row whose online is 0 is chosen only
  // through co_stany, and the other way round.
  std::uint32_t online = 0;
  std::uint32_t stany = 0;
  // Compared with the block's version in Selected; only R1_REG1F() in kLzqm sets it.
  int minVersion = kLow;  // sent only from this version on
};

// A bit of the "R3MOM(" mask and what sets it.
struct MaskRow {
  // Bits OR-ed into the 16-bit R3MOM( mask when any bit of online is asked; onQPN sets two bits at
  // once (0x000C).
  std::uint16_t value;
  std::uint32_t online;
};

// Only the imported active energy, total and tariffs 1 to 4, so the other co_stany bits select
// nothing in the tables that use it.
#define ENERGY_TOTALS                                                                                 \
  {"R1E0()", 0, stPP0}, {"R1E1()", 0, stPP1}, {"R1E2()", 0, stPP2}, {"R1E3()", 0, stPP3}, \
  {"R1E4()", 0, stPP4}
// One command per co_stany bit, 20 in all, in the order of StanyBits.
#define STATE_COMMANDS                                                                                \
  {"R1EPP0()", 0, stPP0}, {"R1EPP1()", 0, stPP1}, {"R1EPP2()", 0, stPP2}, {"R1EPP3()", 0, stPP3},       \
  {"R1EPP4()", 0, stPP4}, {"R1EPM0()", 0, stPM0}, {"R1EPM1()", 0, stPM1}, {"R1EPM2()", 0, stPM2},       \
  {"R1EPM3()", 0, stPM3}, {"R1EPM4()", 0, stPM4}, {"R1EQP0()", 0, stQP0}, {"R1EQP1()", 0, stQP1},       \
  {"R1EQP2()", 0, stQP2}, {"R1EQP3()", 0, stQP3}, {"R1EQP4()", 0, stQP4}, {"R1EQM0()", 0, stQM0},       \
  {"R1EQM1()", 0, stQM1}, {"R1EQM2()", 0, stQM2}, {"R1EQM3()", 0, stQM3}, {"R1EQM4()", 0, stQM4}
// Register codes of the imported active energy alone; kListB uses only these, and STATE_CODES
// extends them to all four quantities.
#define FIRST_STATE_CODES {"60", 0, stPP0}, {"10", 0, stPP1}, {"11", 0, stPP2}, {"12", 0, stPP3}, {"13", 0, stPP4}
#define STATE_CODES                                                                                   \
  FIRST_STATE_CODES, {"61", 0, stPM0}, {"14", 0, stPM1}, {"15", 0, stPM2}, {"16", 0, stPM3},            \
      {"17", 0, stPM4}, {"62", 0, stQP0}, {"18", 0, stQP1}, {"19", 0, stQP2}, {"1A", 0, stQP3},         \
      {"1B", 0, stQP4}, {"63", 0, stQM0}, {"1C", 0, stQM1}, {"1D", 0, stQM2}, {"1E", 0, stQM3},         \
      {"1F", 0, stQM4}
// Each demand bit selects its own command, unlike kDirx, where any demand bit sends the single
// R1PN().
#define DEMAND_EACH {"R1PPN()", onPPN}, {"R1PMN()", onPMN}, {"R1QPN()", onQPN}, {"R1QMN()", onQMN}

// Single read commands of the maker's meters.
constexpr Row kOldBasic[] = {{"R1T()", kDateTime}, {"R1P()", kP}, {"R1C1()", kCzu}, ENERGY_TOTALS};
// Differs from kOldBasic by the R1PN() demand read and by reading the period through R1C0()
// instead of R1C1().
constexpr Row kBasic[] = {{"R1T()", kDateTime}, {"R1PN()", onPPN}, {"R1P()", kP}, {"R1C0()", kCzu}, ENERGY_TOTALS};
constexpr Row kZrwNew[] = {{"R1T()", kDateTime}, {"R1P()", kP}, {"R1U()", kU}, {"R1I()", kI}, ENERGY_TOTALS};
constexpr Row kDemandEach[] = {{"R1T()", kDateTime}, DEMAND_EACH, {"R1P()", kP}, {"R1Q()", kQ},
                               {"R1U()", kU}, {"R1I()", kI}, {"R1C0()", kCzu}, STATE_COMMANDS};
constexpr Row kZuqOld[] = {{"R1T()", kDateTime}, {"R1PN()", onPPN}, {"R1P()", kP}, {"R1U()", kU},
                           {"R1I()", kI}, {"R1C0()", kCzu}, ENERGY_TOTALS};
constexpr Row kZuqNew[] = {{"R1T()", kDateTime}, {"R1PN()", onPPN}, {"R1P()", kP}, {"R1Q()", kQ}, {"R1U()", kU},
                           {"R1I()", kI}, {"R1C1()", kCzu}, STATE_COMMANDS};
constexpr Row kDirx[] = {{"R1T()", kDateTime}, {"R1PN()", kDemand}, {"R1P()", kP}, {"R1Q()", kQ}, {"R1S()", kS},
                         {"R1U()", kU}, {"R1I()", kI}, {"R1C0()", kCzu}, STATE_COMMANDS};
constexpr Row kUdvPhases[] = {
    {"R1T()", kDateTime}, DEMAND_EACH,
    {"R1P(0)", onP}, {"R1P(1)", onPL1}, {"R1P(2)", onPL2}, {"R1P(3)", onPL3},
    {"R1Q(0)", onQ}, {"R1Q(1)", onQL1}, {"R1Q(2)", onQL2}, {"R1Q(3)", onQL3},
    {"R1S(0)", onS}, {"R1S(1)", onSL1}, {"R1S(2)", onSL2}, {"R1S(3)", onSL3},
    {"R1U(1)", onU1}, {"R1U(2)", onU2}, {"R1U(3)", onU3},
    {"R1I(1)", onI1}, {"R1I(2)", onI2}, {"R1I(3)", onI3},
    {"R1C0()", kCzu}, STATE_COMMANDS};
// Only the period and energy commands, used after R3MOM( for UDV from version 208; kMomMask has no
// date or time bit, so onDate and onTime select nothing there.
constexpr Row kPeriodAndStates[] = {{"R1C0()", kCzu}, STATE_COMMANDS};

// Register lists: two-character codes joined into one hexadecimal text.
constexpr Row kListA[] = {{"0302", kDateTime}, {"70", kDemand}, {"74", kP}, {"75", kQ}, {"7E", kU},
                          {"7F", kI}, {"E4E5", kCzu}, STATE_CODES};
// Date, time and the two period codes are separate entries here, while kListA joins them as 0302
// and E4E5, so a single bit there sends both codes.
constexpr Row kListB[] = {{"02", onDate}, {"03", onTime}, {"74", kP}, {"70", kDemand}, {"7E", kU},
                          {"7F", kI}, {"E4", onCzuM}, {"E5", onCzuP}, FIRST_STATE_CODES};
// With every bit asked, the codes add up to 60 characters, which AddRegisterList sends as two
// commands of 32 and 28 characters.
constexpr Row kListC[] = {{"02", onDate}, {"03", onTime}, {"74", kP}, {"75", kQ}, {"76", kS}, {"70", kDemand},
                          {"7E", kU}, {"7F", kI}, {"E4", onCzuM}, {"E5", onCzuP}, STATE_CODES};

// For example, co_online with onPPN and onQPN gives 0x0001 | 0x000C = 0x000D.
constexpr MaskRow kMomMask[] = {{0x0001, onPPN}, {0x0002, onPMN}, {0x000C, onQPN}, {0x0030, onQMN},
                                {0x0040, kP},    {0x0080, kQ},    {0x0100, kS},    {0x0400, kU},
                                {0x0800, kI},    {0x2000, kThd}};

// The EMH meters' register commands.
constexpr Row kLzqm[] = {
    {"R1_REG03()", onDate}, {"R1_REG02()", onTime},
    {"R1_REG3C()", onPPN}, {"R1_REG4C()", onPMN}, {"R1_REG5C()", onQPN}, {"R1_REG5E()", onQMN},
    {"R1_REGE2()", kP},
    {"R1_REG73()", onQ}, {"R1_REG70()", onQL1}, {"R1_REG71()", onQL2}, {"R1_REG72()", onQL3},
    {"R1_REG77()", onS}, {"R1_REG74()", onSL1}, {"R1_REG75()", onSL2}, {"R1_REG76()", onSL3},
    {"R1_REGE0()", kU}, {"R1_REGE1()", kI},
    {"R1_REG04()", onCzuM}, {"R1_REG1F()", onCzuP, 0, 30},
    {"R1_REG10()", 0, stPP0}, {"R1_REG20()", 0, stPP1}, {"R1_REG21()", 0, stPP2}, {"R1_REG22()", 0, stPP3},
    {"R1_REG23()", 0, stPP4},
    {"R1_REG11()", 0, stPM0}, {"R1_REG24()", 0, stPM1}, {"R1_REG25()", 0, stPM2}, {"R1_REG26()", 0, stPM3},
    {"R1_REG27()", 0, stPM4},
    {"R1_REG12()", 0, stQP0}, {"R1_REG28()", 0, stQP1}, {"R1_REG29()", 0, stQP2}, {"R1_REG2A()", 0, stQP3},
    {"R1_REG2B()", 0, stQP4},
    {"R1_REG13()", 0, stQM0}, {"R1_REG2C()", 0, stQM1}, {"R1_REG2D()", 0, stQM2}, {"R1_REG2E()", 0, stQM3},
    {"R1_REG2F()", 0, stQM4},
};
// The same register numbers stand for other values than in kLzqm; R1_REG3C() is the onQMN demand
// here but onPPN there.
constexpr Row kLzqj[] = {
    {"R1_REG03()", onDate}, {"R1_REG02()", onTime},
    {"R1_REG30()", onPPN}, {"R1_REG34()", onPMN}, {"R1_REG38()", onQPN}, {"R1_REG3C()", onQMN},
    {"R1_REGB1()", kP}, {"R1_REGB2()", kQ}, {"R1_REGB3()", kS},
    {"R1_REGAF()", kU}, {"R1_REGB0()", kI},
    {"R1_REG04()", onCzuM}, {"R1_lp()", onCzuP},
    {"R1_REG18()", 0, stPP0}, {"R1_REG40()", 0, stPP1}, {"R1_REG42()", 0, stPP2}, {"R1_REG44()", 0, stPP3},
    {"R1_REG46()", 0, stPP4},
    {"R1_REG1A()", 0, stPM0}, {"R1_REG48()", 0, stPM1}, {"R1_REG4A()", 0, stPM2}, {"R1_REG4C()", 0, stPM3},
    {"R1_REG4E()", 0, stPM4},
    {"R1_REG1C()", 0, stQP0}, {"R1_REG50()", 0, stQP1}, {"R1_REG52()", 0, stQP2}, {"R1_REG54()", 0, stQP3},
    {"R1_REG56()", 0, stQP4},
    {"R1_REG1E()", 0, stQM0}, {"R1_REG58()", 0, stQM1}, {"R1_REG5A()", 0, stQM2}, {"R1_REG5C()", 0, stQM3},
    {"R1_REG5E()", 0, stQM4},
};
// Only three tariff registers of imported active energy; the co_stany bits for the total and for
// the other quantities select nothing.
constexpr Row kLzm[] = {{"R1_REG03()", onDate}, {"R1_REG02()", onTime}, {"R1_REG07()", onPPN},
                        {"R1_REG12()", kCzu},   {"R1_P()", kP},         {"R1_REG04()", 0, stPP1},
                        {"R1_REG05()", 0, stPP2}, {"R1_REG06()", 0, stPP3}};
// Two commands per phase quantity, e.g. R51.7.0() and R52.7.0() both for onP, and both are sent
// when the bit is asked.
constexpr Row kElster[] = {
    {"R50.9.2()", onDate}, {"R50.9.1()", onTime}, {"R51.4.0()", onPPN}, {"R52.4.0()", onPMN},
    {"R51.7.0()", onP}, {"R52.7.0()", onP}, {"R521.7.0()", onPL1}, {"R522.7.0()", onPL1},
    {"R541.7.0()", onPL2}, {"R542.7.0()", onPL2}, {"R561.7.0()", onPL3}, {"R562.7.0()", onPL3},
    {"R53.7.0()", onQ}, {"R54.7.0()", onQ}, {"R523.7.0()", onQL1}, {"R524.7.0()", onQL1},
    {"R543.7.0()", onQL2}, {"R544.7.0()", onQL2}, {"R563.7.0()", onQL3}, {"R564.7.0()", onQL3},
    {"R59.7.0()", onS}, {"R510.7.0()", onS}, {"R529.7.0()", onSL1}, {"R530.7.0()", onSL1},
    {"R549.7.0()", onSL2}, {"R550.7.0()", onSL2}, {"R569.7.0()", onSL3}, {"R570.7.0()", onSL3},
    {"R532.7.0()", onU1}, {"R552.7.0()", onU2}, {"R572.7.0()", onU3},
    {"R531.7.0()", onI1}, {"R551.7.0()", onI2}, {"R571.7.0()", onI3},
    {"R51.8.0()", 0, stPP0}, {"R51.8.1()", 0, stPP1}, {"R51.8.2()", 0, stPP2}, {"R51.8.3()", 0, stPP3},
    {"R51.8.4()", 0, stPP4},
    {"R52.8.0()", 0, stPM0}, {"R52.8.1()", 0, stPM1}, {"R52.8.2()", 0, stPM2}, {"R52.8.3()", 0, stPM3},
    {"R52.8.4()", 0, stPM4},
    {"R53.8.0()", 0, stQP0}, {"R53.8.1()", 0, stQP1}, {"R53.8.2()", 0, stQP2}, {"R53.8.3()", 0, stQP3},
    {"R53.8.4()", 0, stQP4},
    {"R54.8.0()", 0, stQM0}, {"R54.8.1()", 0, stQM1}, {"R54.8.2()", 0, stQM2}, {"R54.8.3()", 0, stQM3},
    {"R54.8.4()", 0, stQM4},
};

#undef ENERGY_TOTALS
#undef STATE_COMMANDS
#undef FIRST_STATE_CODES
#undef STATE_CODES
#undef DEMAND_EACH

// How a Part becomes commands in BuildOnlineCommands: each selected row, one or more register-list
// commands, or a single R3MOM( command.
enum class Kind : std::uint8_t { Commands, RegisterList, MomMask };

struct Part {
  Kind kind;
  // Left empty for a MomMask part, which reads kMomMask instead.
  std::span<const Row> rows = {};
  // Only a RegisterList part uses it; the others keep nullptr.
  const char* prefix = nullptr;  // of a register list
};

// Where a block's version comes from: None gives 0, and Fixed28 gives 28 whatever the meter
// reports.
enum class Version : std::uint8_t { None, QVNSoft, SoftByte, Fixed28 };

struct Block {
  const char* word;
  Version source;
  int low, high;  // inclusive
  // Run in order, so their commands go out in this order.
  std::span<const Part> parts;
};

constexpr Part kOldBasicP[] = {{Kind::Commands, kOldBasic}};
constexpr Part kBasicP[] = {{Kind::Commands, kBasic}};
constexpr Part kZrwNewP[] = {{Kind::Commands, kZrwNew}};
constexpr Part kDemandEachP[] = {{Kind::Commands, kDemandEach}};
constexpr Part kZuqOldP[] = {{Kind::Commands, kZuqOld}};
constexpr Part kZuqNewP[] = {{Kind::Commands, kZuqNew}};
constexpr Part kDirxP[] = {{Kind::Commands, kDirx}};
constexpr Part kUdvPhasesP[] = {{Kind::Commands, kUdvPhases}};
// The mask command goes first, then the period and energy commands.
constexpr Part kUdvMomP[] = {{Kind::MomMask}, {Kind::Commands, kPeriodAndStates}};
constexpr Part kListA3[] = {{Kind::RegisterList, kListA, "R3REGS("}};
constexpr Part kListB1[] = {{Kind::RegisterList, kListB, "R1REGS("}};
constexpr Part kListC1[] = {{Kind::RegisterList, kListC, "R1REGS("}};
// kListC1 and kListC3 share the rows and differ only in the command prefix.
constexpr Part kListC3[] = {{Kind::RegisterList, kListC, "R3REGS("}};
constexpr Part kLzqmP[] = {{Kind::Commands, kLzqm}};
constexpr Part kLzqjP[] = {{Kind::Commands, kLzqj}};
constexpr Part kLzmP[] = {{Kind::Commands, kLzm}};
constexpr Part kElsterP[] = {{Kind::Commands, kElster}};

// In the order the type words are tested.
constexpr Block kBlocks[] = {
    {"ZRW", Version::QVNSoft, kLow, 119, kOldBasicP},
    {"ZRW", Version::QVNSoft, 120, 499, kBasicP},
    {"ZRW", Version::QVNSoft, 500, kHigh, kZrwNewP},
    {"UQHN", Version::SoftByte, 1, 1, kDemandEachP},
    {"UQHN", Version::SoftByte, 2, kHigh, kListA3},
    {"ZOHN", Version::None, kLow, kHigh, kListA3},
    {"zUQ", Version::QVNSoft, 100, 199, kZuqOldP},
    {"zUQ", Version::QVNSoft, 200, kHigh, kZuqNewP},
    {"zOVU", Version::None, kLow, kHigh, kZuqNewP},
    {"XUR", Version::QVNSoft, 120, 299, kBasicP},
    {"XUR", Version::QVNSoft, 300, 399, kListB1},
    {"UQR", Version::QVNSoft, kLow, 119, kOldBasicP},
    {"UQR", Version::QVNSoft, 120, 299, kBasicP},
    {"UQR", Version::QVNSoft, 300, 399, kListB1},
    {"UQR", Version::QVNSoft, 400, kHigh, kDemandEachP},
    {"UDIRX", Version::QVNSoft, 100, 299, kDirxP},
    {"UDIRX", Version::QVNSoft, 300, 399, kListC1},
    {"UDIRX", Version::QVNSoft, 400, kHigh, kListC3},
    {"XDIRX", Version::QVNSoft, 100, 299, kDirxP},
    {"XDIRX", Version::QVNSoft, 300, 399, kListC1},
    {"XDIRX", Version::QVNSoft, 400, kHigh, kListC3},
    {"LZQM", Version::SoftByte, kLow, kHigh, kLzqmP},
    {"LZQJ(s)", Version::Fixed28, kLow, kHigh, kLzqmP},
    {"LZQJ", Version::None, kLow, kHigh, kLzqjP},
    {"LZM", Version::None, kLow, kHigh, kLzmP},
    {"UDV", Version::QVNSoft, 100, 199, kDirxP},
    {"UDV", Version::QVNSoft, 200, 207, kUdvPhasesP},
    {"UDV", Version::QVNSoft, 208, kHigh, kUdvMomP},
    {"ELSTER", Version::None, kLow, kHigh, kElsterP},
};

// A row is selected when either mask overlaps and the version reaches minVersion; a row with both
// masks zero would never be selected.
bool Selected(const Row& r, std::uint32_t co_online, std::uint32_t co_stany, int version) {
  return ((r.online & co_online) != 0 || (r.stany & co_stany) != 0) && version >= r.minVersion;
}

// The codes of the selected registers in one text, sent 16 registers (32
// characters) a command; the first command goes even when the text is empty.
void AddRegisterList(const Part& part, std::uint32_t co_online, std::uint32_t co_stany,
                     std::vector<std::string>& out) {
  std::string text;
  for (const Row& r : part.rows)
    if (Selected(r, co_online, co_stany, kHigh)) text += r.text;
  // The do-while always sends at least one command: with nothing selected it is the prefix and
  // ")", e.g. R1REGS(). Copy counts from 1, so each pass takes characters 1 to 32 and keeps the
  // rest from 33 on.
  do {
    out.push_back(part.prefix + platform::Copy(text, 1, 32) + ")");
    text = platform::Copy(text, 33, static_cast<int>(text.size()));
  } while (!text.empty());
}

std::string MomCommand(std::uint32_t co_online) {
  unsigned mask = 0;
  // The command is built even when no bit is asked and the mask stays 0.
  for (const MaskRow& m : kMomMask)
    if (m.online & co_online) mask |= m.value;
  return "R3MOM(" + platform::IntToHex(mask, 4) + ")";
}

}  // namespace

std::vector<std::string> BuildOnlineCommands(const std::string& typek, int qvnSoft, int softByte,
                                             std::uint32_t co_online, std::uint32_t co_stany) {
  std::vector<std::string> out;
  // Blocks are scanned in kBlocks order, and the word must match exactly, case included (zUQ,
  // zOVU).
  for (const Block& b : kBlocks) {
    if (typek != b.word) continue;
    int version = 0;
    if (b.source == Version::QVNSoft) version = qvnSoft;
    if (b.source == Version::SoftByte) version = softByte;
    // LZQJ(s) reads kLzqm as version 28, so R1_REG1F(), with minVersion 30, is never sent for it,
    // while LZQM sends it from soft byte 30 on.
    if (b.source == Version::Fixed28) version = 28;
    // A version outside every block of the word, e.g. XUR below 120, gives an empty list.
    if (version < b.low || version > b.high) continue;
    for (const Part& part : b.parts) {
      if (part.kind == Kind::MomMask) {
        out.push_back(MomCommand(co_online));
      } else if (part.kind == Kind::RegisterList) {
        AddRegisterList(part, co_online, co_stany, out);
      } else {
        for (const Row& r : part.rows)
          if (Selected(r, co_online, co_stany, version)) out.emplace_back(r.text);
      }
    }
    // Only the first matching block contributes; the ranges of any one word do not overlap, so at
    // most one could match anyway.
    break;
  }
  return out;
}

}  // namespace online
