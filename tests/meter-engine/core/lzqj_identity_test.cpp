// Meter identity from the identification line.
#include "tests/meter-engine/lzqj_fixture.h"

namespace {

// A bare TLZQJ on the simulation, never connected, fed identification lines by hand.
class Identity : public LzqjFixture {
 protected:
  Identity() : c(sim) {}
  TLZQJ c;
};

TEST_F(Identity, MakersLineGivesNumberVersionAndType) {
  // From "/QVN5zUQ-1234-VP03.12*": the number lies between the dashes (1234) and the version
  // follows "VP" (03.12). GetQVNSoft joins the digits into 312, and the soft byte is the part
  // after the dot, 12.
  c.Header = "/QVN5zUQ-1234-VP03.12*\r\n";
  c.SetMeterTypek();
  EXPECT_EQ(c.typek, "zUQ");
  EXPECT_EQ(c.GetMeterNumber(), "1234");
  EXPECT_EQ(c.GetMeterSoftStr(), "03.12");
  EXPECT_EQ(c.GetQVNSoft(), 312);
  EXPECT_EQ(c.GetMeterSoftByte(), 12);
  EXPECT_EQ(c.GetMeterType(), "zUQ");
  // Reading the identification marks the engine connected and queues the connect event.
  EXPECT_TRUE(c.Connected());
  EXPECT_TRUE(c.SetOnConnectEvent);
}

TEST_F(Identity, CodeTableLaterMatchesWin) {
  struct Case {
    const char* header;
    const char* typek;
  } cases[] = {
      {"/EMH5LZQJ-1-VP01.02\r\n", "LZQJ"},        {"/EMH5LZQJ 31.18\r\n", "LZQJ(s)"},
      {"/EMH\\@5LZQJ\r\n", "LZQJ-VDEW"},            {"/EMH\\@5LZQM\r\n", "LZQM-VDEW"},
      {"/EMH5LZQM\r\n", "LZQM"},                    {"/EMH4ABC\r\n", "LZM"},
      {"/LGZ4ZMD310\r\n", "ZMD"},                   {"/ABB5ZFG\r\n", "ELSTER"},
      {"/QVN5UQR-1-VP01.00\r\n", "UQR"},            {"/QVN5ZOHN-1-VP01.00\r\n", "ZOHN"},
  };
  // A fresh engine for each header keeps the flags of one case out of the next.
  for (const auto& k : cases) {
    TLZQJ m(sim);
    m.Header = k.header;
    m.SetMeterTypek();
    EXPECT_EQ(m.typek, k.typek) << k.header;
  }
}

TEST_F(Identity, MakersLineWithoutSecondDashHasNoNumber) {
  c.Header = "/QVN5zUQ-1234\r\n";
  // Without a second dash there is no end to the number, so it comes back empty.
  EXPECT_EQ(c.GetMeterNumber(), "");
}

TEST_F(Identity, LzmVersionComesFromItsVariant) {
  c.Header = "/EMH4LZM\r\n";
  c.typek = "LZM";
  // Until vLZM is set, the version numbers are zero and the soft string is the whole header.
  EXPECT_EQ(c.GetQVNSoft(), 0);
  EXPECT_EQ(c.GetMeterSoftByte(), 0);
  EXPECT_EQ(c.GetMeterSoftStr(), c.Header);
  c.vLZM = 3;
  // vLZM 3 names the version range and type LZM(d). vLZM 5 gives LZM(u).
  EXPECT_EQ(c.GetMeterSoftStr(), "1.12 - 1.13");
  EXPECT_EQ(c.GetMeterType(), "LZM(d)");
  c.vLZM = 5;
  EXPECT_EQ(c.GetMeterType(), "LZM(u)");
  c.Header = "/EMH5000123456AB\r\n";
  // Leading zeros off, then as many characters cut from the end as there are non-digits.
  EXPECT_EQ(c.GetMeterNumber(), "123456");
}

TEST_F(Identity, OutsideMetersGiveTheirSeparateNumber) {
  c.Header = "/LGZ4ZMD\r\n";
  // With ZMD set, the number comes only from VDEWNR, and an empty VDEWNR gives an empty number.
  c.ZMD = true;
  EXPECT_EQ(c.GetMeterNumber(), "");
  c.VDEWNR = "12345678";
  EXPECT_EQ(c.GetMeterNumber(), "12345678");
}

TEST_F(Identity, ZuqGenerationByVersion) {
  struct Case {
    const char* version;
    std::uint16_t gen;
    bool zuq4;
  } cases[] = {{"01.07", 0, false}, {"01.08", 1, false}, {"01.99", 1, false},
               {"02.00", 2, false}, {"04.00", 2, true}};
  // Below 01.08 the generation is 0, from 01.08 up to 01.99 it is 1, and from 02.00 on it is 2.
  // 04.00 also sets IszUQ4. IszUQ2 holds exactly for generation 2.
  for (const auto& k : cases) {
    TLZQJ m(sim);
    m.Header = std::string("/QVN5zUQ-1-VP") + k.version + "*\r\n";
    EXPECT_EQ(m.DetectMeterGeneration(m.Header), k.gen) << k.version;
    EXPECT_EQ(m.IszUQ4, k.zuq4) << k.version;
    EXPECT_EQ(m.IszUQ2, k.gen == 2) << k.version;
  }
  TLZQJ other(sim);
  // A UQR header counts as generation 2.
  EXPECT_EQ(other.DetectMeterGeneration("/QVN5UQR-1-VP01.00"), 2);
  EXPECT_TRUE(other.IszUQ2);
}

TEST_F(Identity, UdvObisAndTheP01Change) {
  struct Case {
    const char* version;
    bool obis, udv208;
  } cases[] = {{"01.99", false, false}, {"02.00", true, false}, {"02.08", true, true},
               {"02.09", true, true},   {"02.10", true, false}};
  // OBIS starts at 02.00. UDV208 holds only for 02.08 and 02.09, and then the last debug line
  // reports the P.01 change.
  for (const auto& k : cases) {
    TLZQJ m(sim);
    std::vector<std::string> lines;
    m.OnDebug = [&](TCustomLZQJ&, const std::string& l) { lines.push_back(l); };
    m.Header = std::string("/QVN5UDV-1-VP") + k.version + "*\r\n";
    m.DetectOBISMeter(m.Header);
    EXPECT_EQ(m.QVN_OBIS, k.obis) << k.version;
    EXPECT_EQ(m.IsMeterOBIS, k.obis) << k.version;
    EXPECT_EQ(m.IsUDV208, k.udv208) << k.version;
    EXPECT_EQ(!lines.empty() && lines.back() == "UDV208 - ZMIANA P.01", k.udv208);
  }
}

TEST_F(Identity, VersionFlags) {
  c.SetLZQJMode(lcmRR);
  // 01.62 is not an old UQR but has the light flag. A ZRW 05.00 header clears that flag.
  c.CheckVersionFlags("/QVN5UQR-1-VP01.62*");
  EXPECT_FALSE(c.StaryUQR);
  EXPECT_TRUE(c.QVNLatarka);
  c.CheckVersionFlags("/QVN5ZRW-1-VP05.00*");
  EXPECT_FALSE(c.QVNLatarka);
  // This header has no leading "/QVN5" and counts as an old UQR.
  c.CheckVersionFlags("UQR-1-V01.70*");
  EXPECT_TRUE(c.StaryUQR);
  EXPECT_TRUE(c.QVNLatarka);
  // A version that is not numeric clears the light flag.
  c.CheckVersionFlags("/QVN5UQR-1-VPxx.yy*");
  EXPECT_FALSE(c.QVNLatarka);
}

TEST_F(Identity, MBusData) {
  c._mbusProducent = "QVN";
  c._mbusMeterVer = "03.12";
  c._mbusExtAddr = "1A2B3C4D";
  // Meter type 0 prints as zUQ. Type 2 leaves the type name empty, hence the two spaces.
  c._mbusMeterType = 0;
  EXPECT_EQ(c.GetMBusData(), "Typ: QVN zUQ 03.12; Adres rozszerzony: 1A2B3C4D");
  c._mbusMeterType = 2;
  EXPECT_EQ(c.GetMBusData(), "Typ: QVN  03.12; Adres rozszerzony: 1A2B3C4D");
  EXPECT_EQ(c.GetMBusExtAddr(), "1A2B3C4D");
}

TEST_F(Identity, ObisMeterWithoutNumberWaitsForIt) {
  c.Header = "/QVN5UQHN-1-VP01.00*\r\n";
  c.GotHeader = true;
  // An OBIS meter without a number clears GotHeader and holds back the connect event until the
  // number comes.
  c.SetMeterTypek();
  EXPECT_TRUE(c.IsMeterOBIS);
  EXPECT_FALSE(c.GotHeader);
  EXPECT_FALSE(c.SetOnConnectEvent);
  TLZQJ m(sim);
  m.Header = c.Header;
  // The number is taken from the parentheses of the C.1.0 line, and VDEWNR keeps only that number.
  m.VDEWNR = "C.1.0(87654321)\r\n";
  m.SetMeterTypek();
  EXPECT_EQ(m.VDEWNR, "87654321");
  EXPECT_TRUE(m.SetOnConnectEvent);
  EXPECT_EQ(m.GetMeterNumber(), "87654321");
}

}  // namespace
