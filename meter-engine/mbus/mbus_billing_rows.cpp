// Billing-history rows of the M-Bus record table: storages 1 to 12, each
// with its energy group (date-time and four energy registers by tariff) and
// its demand group (register 93, cumulative demand and the six maxima).
#include "meter-engine/mbus/mbus_record_rows.h"
#include "platform/text.h"

namespace mbus {
namespace {

using namespace rows;

// DIF and DIFEs of a record of storage s, data field d, function f, tariff T
// and subunit u, as upper-case hex.
std::string Block(int s, int d, int f = 0, int tariff = 0, int u = 0) {
  const bool dife = s >= 2 || tariff >= 1 || u == 1;
  std::string key = platform::IntToHex(d + 16 * f + 64 * (s % 2) + (dife ? 0x80 : 0), 2);
  if (dife) key += platform::IntToHex((s / 2) + 16 * (tariff % 4) + 64 * u + (tariff == 4 ? 0x80 : 0), 2);
  if (tariff == 4) key += "10";
  return key;
}

// The three resolutions 10, 1 and 0.1 units of an active and a reactive
// value: energies and cumulative demands.
constexpr std::array<const char*, 3> kActiveEnergy{"04", "03", "02"};
constexpr std::array<const char*, 3> kReactiveEnergy{"FF06", "FF05", "FF04"};
constexpr std::array<const char*, 3> kActiveDemand{"ACFF16", "ABFF16", "AAFF16"};
constexpr std::array<const char*, 3> kReactiveDemand{"FF86FF16", "FF85FF16", "FF84FF16"};
constexpr std::array<const char*, 3> kMaximumPower{"AC", "AB", "AA"};

std::array<std::string, 3> Keys(const std::string& block, const std::array<const char*, 3>& vifs,
                                const std::string& tail = "") {
  return {block + vifs[0] + tail, block + vifs[1] + tail, block + vifs[2] + tail};
}

// A line that quotes the storage's date: code "(" date ";" value ")".
std::vector<OutputPiece> DatedLine(const std::string& code) {
  return {Lit(code + "("), Tmp(), Lit(";"), Val(), Lit(kLineEnd)};
}

void AddEnergyGroup(std::vector<MBusRecordRow>& t, int s) {
  const std::string ss = "." + platform::ZeroPad(s, 2);
  t.push_back(Row(Block(s, 4) + "6D", 4, ValueReader::TypeF, {}, {}, FamilyRule::Any, TempUse::Store));
  for (int c = 0; c <= 3; ++c) {
    for (int tariff = 1; tariff <= 4; ++tariff) {
      const auto& vifs = c < 2 ? kActiveEnergy : kReactiveEnergy;
      const std::string code = std::to_string(c) + ".8." + std::to_string(tariff) + ss;
      AddTriple(t, Keys(Block(s, 4, 0, tariff, c % 2), vifs), kLongTriple, DatedLine(code), TempUse::Read);
    }
  }
}

void AddDemandGroup(std::vector<MBusRecordRow>& t, int s) {
  const std::string ss = "." + platform::ZeroPad(s, 2);
  t.push_back(Row(Block(s, 1) + "FF15", 1, ValueReader::Skip, {}, {}));
  t.push_back(Row(Block(s, 2) + "FF17", 2, ValueReader::Number, formats::kRaw4,
                  {Lit("93" + ss + "("), Val(), Lit(kLineEnd)}));
  AddTriple(t, Keys(Block(s, 4), kActiveDemand), kLongTriple, DatedLine("0.2.1" + ss), TempUse::Read);
  AddTriple(t, Keys(Block(s, 4), kReactiveDemand), kLongTriple, DatedLine("2.2.1" + ss), TempUse::Read);
  constexpr int kCodeOf[] = {1, 4, 7};  // maker's codes 01, 02, 03
  for (int c = 0; c <= 1; ++c) {
    for (int e = 1; e <= 3; ++e) {
      const std::string tail = "FF" + platform::IntToHex(e, 2);
      const std::string code = std::to_string(c) + ".6." + std::to_string(kCodeOf[e - 1]) + ss + "(";
      t.push_back(Row(Block(s, 4, 1, 0, c) + "ED" + tail, 4, ValueReader::TypeF, {}, {Lit(code), Val(), Lit(";")}));
      AddTriple(t, Keys(Block(s, 2, 1, 0, c), kMaximumPower, tail), kShortTriple, {Val(), Lit(kLineEnd)});
    }
  }
}

}  // namespace

std::vector<MBusRecordRow> MakeBillingRows() {
  std::vector<MBusRecordRow> t;
  for (int s = 1; s <= 12; ++s) AddEnergyGroup(t, s);
  for (int s = 1; s <= 12; ++s) AddDemandGroup(t, s);
  return t;
}

}  // namespace mbus
