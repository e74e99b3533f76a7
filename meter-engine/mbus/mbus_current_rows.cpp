// Current-data rows of the M-Bus record table (storage 0).
#include "meter-engine/mbus/mbus_record_rows.h"
#include "platform/text.h"

namespace mbus {
namespace {

using namespace rows;
using R = ValueReader;
using F = FamilyRule;
namespace fm = formats;

void AddTexts(std::vector<MBusRecordRow>& t) {
  // This row has no output pieces, so the meter number writes nothing into the readout here.
  t.push_back(Row("0DFF38", kLvar, R::MeterNumber, {}, {}));
  t.push_back(Row("0DFD0C", kLvar, R::Text, {}, {Lit("27.("), Val(), Lit(kLineEnd)}));
  t.push_back(Row("0DFD11", kLvar, R::Text, {}, {Lit("0.0.0("), Val(), Lit(kLineEnd)}));
  for (int i = 1; i <= 5; ++i) {  // user texts 112.1 to 112.5, VIFE 0x29 to 0x2D
    t.push_back(Row("0DFF" + platform::IntToHex(0x28 + i, 2), kLvar, R::Text, {},
                    {Lit("112." + std::to_string(i) + "("), Val(), Lit(kLineEnd)}));
  }
  // n = 10 gives key 0DFF4A and the code 28.1.10(.
  for (int n = 1; n <= 25; ++n) {  // texts 28.1.01 to 28.1.25, VIFE 0x41 to 0x59
    t.push_back(Row("0DFF" + platform::IntToHex(0x40 + n, 2), kLvar, R::Text, {},
                    {Lit("28.1." + platform::ZeroPad(n, 2) + "("), Val(), Lit(kLineEnd)}));
  }
  t.push_back(Row("026C", 2, R::TypeG, {}, {Lit("29.("), Val(), Lit(kLineEnd)}));
  t.push_back(Row("036D", 3, R::Time24, {}, {Lit("28.("), Val(), Lit(kLineEnd)}));
}

// The three keys of a register are the same quantity at three resolutions, and AddTriple registers
// all three as one long triple. Keys() turns the literal pointers into the strings that AddTriple
// takes.
struct EnergyRegister {
  const char* code;
  std::array<const char*, 3> keys;
  std::array<std::string, 3> Keys() const { return {keys[0], keys[1], keys[2]}; }
};

// Energy registers: C.8.T, C = 0/1 active import/export, 2/3 reactive.
constexpr EnergyRegister kEnergy[] = {
    {"0.8.0(", {"0404", "0403", "0402"}},
    {"0.8.1(", {"841004", "841003", "841002"}},
    {"0.8.2(", {"842004", "842003", "842002"}},
    {"0.8.3(", {"843004", "843003", "843002"}},
    {"0.8.4(", {"84801004", "84801003", "84801002"}},
    {"1.8.0(", {"844004", "844003", "844002"}},
    {"1.8.1(", {"845004", "845003", "845002"}},
    {"1.8.2(", {"846004", "846003", "846002"}},
    {"1.8.3(", {"847004", "847003", "847002"}},
    {"1.8.4(", {"84C01004", "84C01003", "84C01002"}},
    {"2.8.0(", {"04FF06", "04FF05", "04FF04"}},
    {"2.8.1(", {"8410FF06", "8410FF05", "8410FF04"}},
    {"2.8.2(", {"8420FF06", "8420FF05", "8420FF04"}},
    {"2.8.3(", {"8430FF06", "8430FF05", "8430FF04"}},
    {"2.8.4(", {"848010FF06", "848010FF05", "848010FF04"}},
    {"3.8.0(", {"8440FF06", "8440FF05", "8440FF04"}},
    {"3.8.1(", {"8450FF06", "8450FF05", "8450FF04"}},
    {"3.8.2(", {"8460FF06", "8460FF05", "8460FF04"}},
    {"3.8.3(", {"8470FF06", "8470FF05", "8470FF04"}},
    {"3.8.4(", {"84C010FF06", "84C010FF05", "84C010FF04"}},
    {"99.8.0(", {"0484FF33", "0483FF33", "0482FF33"}},
};

void AddEnergy(std::vector<MBusRecordRow>& t) {
  // Each register becomes a single line of the form code(value) followed by kLineEnd.
  for (const auto& e : kEnergy) AddTriple(t, e.Keys(), kLongTriple, {Lit(e.code), Val(), Lit(kLineEnd)});
}

// Current demand: "0.4.(" NN ":" P+;P-;Q+;Q- ")" and "0.4.1(" P+;P-;Q+;Q- ")".
void AddDemand(std::vector<MBusRecordRow>& t) {
  // Only the first piece of each line carries its code and only the last carries kLineEnd. The
  // rows in between write a value and a ';'. Keys that start 8240 are the export (subunit 1)
  // values.
  t.push_back(Row("01FF0D", 1, R::Number, fm::kRaw2, {Lit("0.4.("), Val(), Lit(":")}));
  const std::vector<OutputPiece> middle{Val(), Lit(";")};
  const std::vector<OutputPiece> last{Val(), Lit(kLineEnd)};
  AddTriple(t, {"02ACFF0E", "02ABFF0E", "02AAFF0E"}, kShortTriple, middle);
  AddTriple(t, {"8240ACFF0E", "8240ABFF0E", "8240AAFF0E"}, kShortTriple, middle);
  AddTriple(t, {"02FF8AFF0E", "02FF89FF0E", "02FF88FF0E"}, kShortTriple, middle);
  AddTriple(t, {"8240FF8AFF0E", "8240FF89FF0E", "8240FF88FF0E"}, kShortTriple, last);
  AddTriple(t, {"02ACFF0F", "02ABFF0F", "02AAFF0F"}, kShortTriple, {Lit("0.4.1("), Val(), Lit(";")});
  AddTriple(t, {"8240ACFF0F", "8240ABFF0F", "8240AAFF0F"}, kShortTriple, middle);
  AddTriple(t, {"02FF8AFF0F", "02FF89FF0F", "02FF88FF0F"}, kShortTriple, middle);
  AddTriple(t, {"8240FF8AFF0F", "8240FF89FF0F", "8240FF88FF0F"}, kShortTriple, last);
}

// Instantaneous power, signed lists "107(" (active) and "109(" (reactive):
// phase 1 opens the line, phases 2 and 3 continue it, all phases close it.
// The 1-unit phase-1 value of a zOVU meter is the whole line.
struct PowerLine {
  const char* code;
  const char* import100;  // key part before the phase code, 100 units
  const char* import1;    // the same, 1 unit
  const char* export100;
  const char* export1;
};
constexpr PowerLine kPower[] = {
    {"107(", "02ADFF", "02ABFF", "8240ADFF", "8240ABFF"},
    {"109(", "02FF8BFF", "02FF89FF", "8240FF8BFF", "8240FF89FF"},
};

void AddPowerLine(std::vector<MBusRecordRow>& t, const PowerLine& p) {
  struct Direction {
    const char* sign;
    const char* key100;
    const char* key1;
  };
  const Direction dirs[] = {{" ", p.import100, p.import1}, {"-", p.export100, p.export1}};
  for (const auto& d : dirs) {
    const std::string open = std::string(p.code) + d.sign;
    const std::string k100 = d.key100, k1 = d.key1;
    t.push_back(Row(k100 + "01", 2, R::Number, fm::kShort100, {Lit(open), Val(), Lit(";")}));
    // The phase-1 1-unit key has two rows: a zUQ meter continues the line, while a zOVU meter
    // closes it at once.
    t.push_back(Row(k1 + "01", 2, R::Number, fm::kRaw4, {Lit(open), Val(), Lit(";")}, F::ZUQ));
    t.push_back(Row(k1 + "01", 2, R::Number, fm::kShort1, {Lit(open), Val(), Lit(kLineEnd)}, F::ZOVU));
    for (const char* phase : {"02", "03"}) {
      t.push_back(Row(k100 + phase, 2, R::Number, fm::kShort100, {Lit(d.sign), Val(), Lit(";")}));
      t.push_back(Row(k1 + phase, 2, R::Number, fm::kRaw4, {Lit(d.sign), Val(), Lit(";")}));
    }
    t.push_back(Row(k100 + "00", 2, R::Number, fm::kShort100, {Lit(d.sign), Val(), Lit(kLineEnd)}));
    t.push_back(Row(k1 + "00", 2, R::Number, fm::kRaw4, {Lit(d.sign), Val(), Lit(kLineEnd)}));
  }
}

// Voltages "97.5.6(" with the status text, currents "97.4.4(", frequency.
void AddVoltages(std::vector<MBusRecordRow>& t) {
  t.push_back(Row("02FF0C", 2, R::Number, fm::kHundredths2, {Lit("97.6.0("), Val(), Lit(kLineEnd)}));
  // The status record is only stored. The closing voltage row then reads it back with Tmp(), so
  // the line ends value;status.
  t.push_back(Row("01FF32", 1, R::Status, {}, {}, F::Any, TempUse::Store));
  const auto u = fm::kHundredths3;
  // For zUQ, phase 1 opens a three-phase line that phase 3 closes with the status. For zOVU, phase
  // 1 holds the whole line and closes it with the status.
  t.push_back(Row("02FDC7FF01", 2, R::Number, u, {Lit("97.5.6("), Val(), Lit(";")}, F::ZUQ));
  t.push_back(Row("02FDC7FF01", 2, R::Number, u, {Lit("97.5.6("), Val(), Lit(";"), Tmp(), Lit(kLineEnd)},
                  F::ZOVU, TempUse::Read));
  t.push_back(Row("02FDC7FF02", 2, R::Number, u, {Val(), Lit(";")}));
  t.push_back(Row("02FDC7FF03", 2, R::Number, u, {Val(), Lit(";"), Tmp(), Lit(kLineEnd)}, F::Any, TempUse::Read));
  const auto i = fm::kHundredths2;
  // Currents follow the voltage pattern without the status: for zOVU, phase 1 alone closes the
  // line.
  t.push_back(Row("02FDDAFF01", 2, R::Number, i, {Lit("97.4.4("), Val(), Lit(";")}, F::ZUQ));
  t.push_back(Row("02FDDAFF01", 2, R::Number, i, {Lit("97.4.4("), Val(), Lit(kLineEnd)}, F::ZOVU));
  t.push_back(Row("02FDDAFF02", 2, R::Number, i, {Val(), Lit(";")}));
  t.push_back(Row("02FDDAFF03", 2, R::Number, i, {Val(), Lit(kLineEnd)}));
}

void AddCountersAndEvents(std::vector<MBusRecordRow>& t) {
  t.push_back(Row("02FD60", 2, R::Number, fm::kRaw4, {Lit("101("), Val(), Lit(kLineEnd)}));
  // The date record is stored and the time row after it writes time, a space, then the stored
  // date, for example 102.1(hh:mm:ss date).
  t.push_back(Row("02ECFF10", 2, R::TypeG, {}, {}, F::Any, TempUse::Store));
  t.push_back(Row("03EDFF10", 3, R::Time24, {}, {Lit("102.1("), Val(), Lit(" "), Tmp(), Lit(kLineEnd)}, F::Any,
                  TempUse::Read));
  t.push_back(Row("02ECFF11", 2, R::TypeG, {}, {}, F::Any, TempUse::Store));
  t.push_back(Row("03EDFF11", 3, R::Time24, {}, {Lit("102.2("), Val(), Lit(" "), Tmp(), Lit(kLineEnd)}, F::Any,
                  TempUse::Read));
  t.push_back(Row("04EDFF12", 4, R::TypeF, {}, {Lit("90("), Val(), Lit(";")}));
  t.push_back(Row("02FF13", 2, R::Number, fm::kRaw5, {Val(), Lit(kLineEnd)}));
  t.push_back(Row("01FF34", 1, R::Decimal, {}, {Lit("199("), Val(), Lit(kLineEnd)}));
  t.push_back(Row("02FF30", 2, R::Number, fm::kRaw4, {Lit("0.1.("), Val(), Lit(kLineEnd)}));
  t.push_back(Row("04EDFF31", 4, R::TypeF, {}, {Lit("70("), Val(), Lit(kLineEnd)}));
}

// Maxima with their time stamps, and the cumulative demand.
struct Maximum {
  const char* code;
  const char* stampKey;
  std::array<const char*, 3> valueKeys;
  std::array<std::string, 3> ValueKeys() const { return {valueKeys[0], valueKeys[1], valueKeys[2]}; }
};
constexpr Maximum kMaxima[] = {
    {"0.6.1(", "14EDFF01", {"12ACFF01", "12ABFF01", "12AAFF01"}},
    {"0.6.4(", "14EDFF02", {"12ACFF02", "12ABFF02", "12AAFF02"}},
    {"0.6.7(", "14EDFF03", {"12ACFF03", "12ABFF03", "12AAFF03"}},
    {"1.6.1(", "9440EDFF01", {"9240ACFF01", "9240ABFF01", "9240AAFF01"}},
    {"1.6.4(", "9440EDFF02", {"9240ACFF02", "9240ABFF02", "9240AAFF02"}},
    {"1.6.7(", "9440EDFF03", {"9240ACFF03", "9240ABFF03", "9240AAFF03"}},
};

void AddMaxima(std::vector<MBusRecordRow>& t) {
  // This 1-byte record is read and discarded. A record the table does not know stops the telegram
  // walk, so it has to have a row even though it prints nothing.
  t.push_back(Row("01FF15", 1, R::Skip, {}, {}));
  t.push_back(Row("02FF17", 2, R::Number, fm::kRaw4, {Lit("93("), Val(), Lit(kLineEnd)}));
  AddTriple(t, {"04ACFF16", "04ABFF16", "04AAFF16"}, kLongTriple, {Lit("0.2.1("), Val(), Lit(kLineEnd)});
  AddTriple(t, {"04FF86FF16", "04FF85FF16", "04FF84FF16"}, kLongTriple, {Lit("2.2.1("), Val(), Lit(kLineEnd)});
  // Each maximum gives a single line: code(stamp;value). DIF 0x14 or 0x12 sets the function field
  // to maximum, and 9440/9240 mark the export values.
  for (const auto& m : kMaxima) {
    t.push_back(Row(m.stampKey, 4, R::TypeF, {}, {Lit(m.code), Val(), Lit(";")}));
    AddTriple(t, m.ValueKeys(), kShortTriple, {Val(), Lit(kLineEnd)});
  }
}

void AddConfiguration(std::vector<MBusRecordRow>& t) {
  // d = 3 gives key 01FF23 and the code 110.3(.
  for (int d = 0; d <= 7; ++d) {  // codes 110.0 to 110.7, VIFE 0x20 to 0x27
    t.push_back(Row("01FF" + platform::IntToHex(0x20 + d, 2), 1, R::Hex, {},
                    {Lit("110." + std::to_string(d) + "("), Val(), Lit(kLineEnd)}));
  }
  t.push_back(Row("01FF35", 1, R::Number, fm::kRaw2, {Lit("0.44.("), Val(), Lit(kLineEnd)}));
  t.push_back(Row("01FF36", 1, R::Number, fm::kRaw2, {Lit("0.43.("), Val(), Lit(kLineEnd)}));
  t.push_back(Row("02FF18", 2, R::Number, fm::kHundredths1, {Lit("103.3("), Val(), Lit(kLineEnd)}));
  AddTriple(t, {"02ACFF14", "02ABFF14", "02AAFF14"}, kShortTriple, {Lit("103.2("), Val(), Lit(kLineEnd)});
}

}  // namespace

std::vector<MBusRecordRow> MakeCurrentDataRows() {
  // The repeated keys in these groups are the phase-1 rows of power, voltage and current. Each
  // such pair carries different family rules, ZUQ and ZOVU.
  std::vector<MBusRecordRow> t;
  AddTexts(t);
  AddEnergy(t);
  AddDemand(t);
  for (const auto& p : kPower) AddPowerLine(t, p);
  AddVoltages(t);
  AddCountersAndEvents(t);
  AddMaxima(t);
  AddConfiguration(t);
  return t;
}

}  // namespace mbus
