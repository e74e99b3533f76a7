// A whole readout of the simulated zUQ and zOVU meters (current data and
// twelve billing periods, sixteen telegrams at 2400 Bd) through the engine,
// compared byte for byte with the golden readouts in data/mbus_readout_*.txt.
//
// Golden lines checked by hand against the record rows (both files unless
// named):
//  - identification line: "/QVN" + baud digit 3 (2400 Bd) + "zUQ-"/"zOVU-" +
//    meter number + "-VP" + "03.06"/"02.06" + "*", from the version byte 0x05
//    (family 0) and 0x45 (family 1).
//  - single lines: texts 27.( 0.0.0( 112.1( 112.2( 28.1.01( 28.1.25( (LVAR text
//    sent reversed); clock 29.( (type G) and 28.( (type J); energies
//    0.8.0-0.8.4 at 10 Wh ("000000.00"), 1.8.x at 1 Wh ("00000.000"), 2.8.x
//    at 10 varh, 3.8.x at 0.1 varh ("0000.0000"); 99.8.0 negative
//    (-01234.567); 97.6.0 "00.00"; 101( 0.1.( 93( "0000"; 199( plain digits;
//    0.2.1( 2.2.1( cumulative demand; 0.44.( 0.43.( "00"; 103.3( "0.00";
//    103.2( at 1 W.
//  - list lines: 0.4.( period ":" four values; 0.4.1( four values at 10 W,
//    the second 000.05.
//  - signed lists: zUQ 107( with " " import and "-" export (phase 2) raw
//    "0000" values and 109( with "-" on phase 3; zOVU 107( phase 1 only in
//    thousandths and 109(- export phase 1 alone.
//  - status text: zUQ byte 05 -> "1;0;1;0" closing 97.5.6( U1;U2;U3;status;
//    zOVU byte 01 -> "1" in 97.5.6( U1;1). Currents 97.4.4( three phases /
//    one phase.
//  - events: 102.1( and 102.2( time then the carried type G date; 90( type F
//    ";" counter "00000"; 70( type F.
//  - maxima (dated values): 0.6.1/4/7 and 1.6.1/4/7 type F ";" value, each
//    closing record in its own resolution ("00.000", "000.00", "0.0000").
//  - codes 110.0( to 110.7( as two upper-case hex digits (0A 00 FF 12 3C 01
//    80 7F).
//  - billing: storage date record carried into every energy line
//    C.8.T.SS(date;value) of its storage; 93.SS( raw; 0.2.1.SS( and
//    2.2.1.SS( carry the same storage's date; C.6.k.SS( with the maximum's
//    own time stamp; storage 12 register 3.8.4.12 negative; every storage
//    suffix 01 to 12 with the three resolutions in turn.
//  - closing "!" CR LF, framing STX ... ETX and the block check recomputed
//    here as the XOR of everything after STX up to and including ETX.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/meter-engine/mbus_link_fixture.h"

namespace mbus_link_test {
namespace {

std::string DataPath(const std::string& name) {
  return std::string(CORVANT_SOURCE_DIR) + "/tests/meter-engine/data/" + name;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parts of a framed readout, taken apart without the engine's help.
struct Framed {
  std::string header, body;  // body: the lines between STX and ETX
  unsigned char bcc = 0;
  bool ok = false;
};

Framed Split(const std::string& item) {
  Framed f;
  const std::size_t stx = item.find('\x02');
  if (stx == std::string::npos || item.size() < stx + 3 || item[item.size() - 2] != '\x03') return f;
  f.header = item.substr(0, stx);
  f.body = item.substr(stx + 1, item.size() - stx - 3);
  f.bcc = static_cast<unsigned char>(item.back());
  f.ok = f.body.find('\x03') == std::string::npos;
  return f;
}

unsigned char BlockCheck(const std::string& body) {
  unsigned char x = 0x03;  // the ETX counts, the STX does not
  for (unsigned char c : body) x ^= c;
  return x;
}

struct ReadoutCase {
  const char* name;
  int family;
  const char* meterNumber;
  const char* golden;
  TLZQJMode mode;
};

void PrintTo(const ReadoutCase& c, std::ostream* os) { *os << c.name; }

class MBusWholeReadoutTest : public MBusLinkFixture, public ::testing::WithParamInterface<ReadoutCase> {
 protected:
  void SetUp() override {
    const ReadoutCase& c = GetParam();
    corvant::sim::MBusMeterConfig cfg;
    cfg.family = c.family;
    cfg.meterNumber = c.meterNumber;
    MakeMeter(cfg);
    MakeEngine(2400, "1");
    lzqj->SetLZQJMode(c.mode);
    lzqj->OnOnMeterReading = [this](TCustomLZQJ&, std::int32_t counter, std::int32_t) { counters.push_back(counter); };
    lzqj->OnMeterReaded = [this](TCustomLZQJ&, const std::string& d, bool crc) {
      readed.push_back(d);
      crcFlags.push_back(crc);
    };
  }

  // Compares with the golden file; a differing readout is written next to
  // the build for a look with a diff tool.
  void ExpectGolden(const std::string& item) {
    const std::string golden = ReadBytes(DataPath(GetParam().golden));
    if (item == golden) return;
    const std::string out = std::string(CORVANT_BINARY_DIR) + "/" + GetParam().golden + ".actual";
    std::ofstream(out, std::ios::binary) << item;
    ADD_FAILURE() << "readout differs from " << GetParam().golden << "; the engine's is in " << out;
  }

  std::vector<std::int32_t> counters;
  std::vector<std::string> readed;
  std::vector<bool> crcFlags;
};

TEST_P(MBusWholeReadoutTest, GivesTheGoldenReadoutFramedWithItsBlockCheck) {
  const std::size_t telegrams = meter->TelegramCount();
  ASSERT_GE(telegrams, 10u);  // current data and twelve billing periods
  lzqj->Connect();
  if (GetParam().mode == lcmRR) {
    ASSERT_TRUE(RunUntilState(136)) << "state " << lzqj->GetMachineState();
    EXPECT_TRUE(readed.empty());
  } else {
    ASSERT_TRUE(RunUntilDisconnected()) << "state " << lzqj->GetMachineState();
    ASSERT_EQ(readed.size(), 1u);
    EXPECT_TRUE(crcFlags.front());
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(lzqj->IleCykli, static_cast<std::int32_t>(telegrams));
  EXPECT_EQ(meter->RepliesSent(), static_cast<int>(telegrams) + 2);  // and the two E5
  ASSERT_EQ(counters.size(), telegrams);
  EXPECT_EQ(counters.back(), static_cast<std::int32_t>(telegrams));

  ASSERT_EQ(lzqj->DataList().size(), 1u);
  const std::string& item = lzqj->DataList().front();
  if (GetParam().mode != lcmRR) {
    EXPECT_EQ(readed.front(), item + "\r\n");
  }

  const Framed f = Split(item);
  ASSERT_TRUE(f.ok) << "not framed: " << Hex(item.substr(item.size() > 8 ? item.size() - 8 : 0));
  EXPECT_EQ(f.header, lzqj->Header);
  const std::string family = GetParam().family == 0 ? "zUQ-" : "zOVU-";
  const std::string version = GetParam().family == 0 ? "03.06" : "02.06";
  EXPECT_EQ(f.header, "/QVN3" + family + GetParam().meterNumber + "-VP" + version + "*\r\n");
  EXPECT_EQ(f.bcc, BlockCheck(f.body));
  ASSERT_GE(f.body.size(), 3u);
  EXPECT_EQ(f.body.substr(f.body.size() - 3), "!\r\n");
  ExpectGolden(item);
}

// The golden files themselves are framed readouts with a right block check.
TEST_P(MBusWholeReadoutTest, GoldenFileIsAFramedReadout) {
  const std::string golden = ReadBytes(DataPath(GetParam().golden));
  const Framed f = Split(golden);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.bcc, BlockCheck(f.body));
  // Every data line is code "(" value ")" CR LF; the last is "!".
  std::istringstream lines(f.body);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r') << line;
    line.pop_back();
    ++n;
    if (line == "!") break;
    EXPECT_NE(line.find('('), std::string::npos) << line;
    EXPECT_EQ(line.back(), ')') << line;
  }
  EXPECT_EQ(line, "!");
  EXPECT_FALSE(std::getline(lines, line));
  EXPECT_GT(n, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, MBusWholeReadoutTest,
    ::testing::Values(ReadoutCase{"zUQ", 0, "12345678", "mbus_readout_zuq.txt", lcmRR},
                      ReadoutCase{"zOVU", 1, "87654321", "mbus_readout_zovu.txt", lcmRR},
                      ReadoutCase{"zUQReadout", 0, "12345678", "mbus_readout_zuq.txt", lcmRU1}),
    [](const ::testing::TestParamInfo<ReadoutCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace mbus_link_test
