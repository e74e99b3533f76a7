// Command framing, the block checks of answers and adapter packets, and the
// masking of passwords in logged commands.
#include "meter-engine/iec/iec_secret_mask.h"
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

class IecFrames : public IecFixture {
 protected:
  void SetUp() override { MakeEngine(); }
};

struct FrameCase {
  const char* name;
  const char* command;
  const char* typek;
  bool obis;
  std::string frame;  // bytes on the wire
};

TEST_F(IecFrames, CommandsAreFramedWithTheirLettersAndBlockCheck) {
  const std::string STX = "\x02";
  const FrameCase cases[] = {
      {"read, meter outside the maker set", "R1T()", "LZQJ", false,
       std::string("\x01R1\x02T()\x03\x37", 9)},
      {"read, maker's meter: no block check", "R1T()", "zUQ", false, std::string("\x01R1\x02T()\x03", 8)},
      {"read, maker's OBIS meter", "R1T()", "UQHN", true, std::string("\x01R1\x02T()\x03\x37", 9)},
      {"execute", "E2_SETENA(1)", "", false,
       std::string("\x01\x45\x32\x02_SETENA(1)\x03\x11", 16)},
      {"execute off", "E2_SETENA(0)", "zUQ", false,
       std::string("\x01\x45\x32\x02_SETENA(0)\x03\x10", 16)},
      {"maker's password", "P2(4826)", "zUQ", false, Framed('\x01', "P2\x02(4826)")},
      {"write", "W1Z(12:00:00)", "zUQ", false, Framed('\x01', "W1\x02Z(12:00:00)")},
      {"simple request, plain address", "/R0000!(1.8.0)", "", false, Framed('\x02', "/R0000!(1.8.0)")},
      // The letter search runs first: an address beginning "1" gets an STX too.
      {"simple request, address 1...", "/R1234!(1.8.0)", "", false, Framed('\x02', "/R1\x02" "234!(1.8.0)")},
      {"raw read", "==GR5C.1.0()", "", false, std::string("\x01GR5\x02" "C.1.0()\x04")},
  };
  for (const auto& c : cases) {
    lzqj->typek = c.typek;
    lzqj->IsMeterOBIS = c.obis;
    EXPECT_EQ(Hex(lzqj->MakeIECCommand(c.command)), Hex(c.frame)) << c.name;
  }
}

TEST_F(IecFrames, EchoingLinksKeepTheFrameForTheEchoRemoval) {
  lzqj->typek = "LZQJ";
  lzqj->CLOCommand = "old";
  lzqj->MakeIECCommand("R1T()");
  EXPECT_EQ(lzqj->CLOCommand, "old");  // an optical head without echo
  lzqj->SetWith485(true);
  const std::string frame = lzqj->MakeIECCommand("R1T()");
  EXPECT_EQ(Hex(lzqj->CLOCommand), Hex(frame));
  EXPECT_EQ(Hex(frame), Hex(std::string("\x01R1\x02T()\x03\x37", 9)));
}

struct CheckCase {
  const char* name;
  std::string answer;
  bool good;
  bool viaBlanksAsZero;
};

TEST_F(IecFrames, BlockCheckOfAnswers) {
  const std::string ETX = "\x03";
  const CheckCase cases[] = {
      {"good", Framed('\x02', "1.8.0(00012.5*kWh)"), true, false},
      {"good after leading bytes", "\x06xx" + Framed('\x02', "0.0(1)"), true, false},
      {"wrong check", Framed('\x02', "0.0(1)").substr(0, 8) + "\x7F", false, false},
      {"blank check for an XOR of 0", "\x02" "AB\x03 ", true, false},
      // 'A' ^ ' ' ^ 'B' ^ ETX = 0x20, but with the blank taken as 0 it is 0x00.
      {"blanks taken as 0", std::string("\x02" "A B\x03\x00", 6), true, true},
      {"ETX as the last character", "\x02" "0.0(1)\x03", false, false},
      {"no ETX", "\x02" "0.0(1)", false, false},
      {"empty", "", false, false},
      {"ETX before any start character", "\x03\x03", false, false},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(lzqj->CheckCRC(c.answer), c.good) << c.name;
    // The check with blanks as 0 runs only when the plain XOR does not match.
    if (c.good) {
      EXPECT_EQ(LoggedContaining("[2]:"), c.viaBlanksAsZero) << c.name;
    }
  }
}

struct PacketCase {
  const char* name;
  std::string packet;
  bool good;
  std::string after;  // the caller's text afterwards
};

TEST_F(IecFrames, AdapterPacketLengthAndCheck) {
  // After SOH: "abc", ETX and the check: N + 2 characters for N = 3.
  const std::string good = std::string("\x02" "0003\x01" "abc\x03") + static_cast<char>('a' ^ 'b' ^ 'c');
  const PacketCase cases[] = {
      {"good", good, true, "abc"},
      {"wrong check", good.substr(0, good.size() - 1) + "x", false, "abc"},
      {"length field not a number", std::string("\x02" "00x3\x01" "abc\x03`"), false, ""},
      {"length too short for the data", std::string("\x02" "0002\x01" "abc\x03`"), false, ""},
      {"no ETX", std::string("\x02" "0003\x01" "abc"), false, ""},
      {"no SOH", std::string("\x02" "0003abc\x03`"), false, ""},
      {"nothing after SOH but ETX", std::string("\x02" "0000\x03\x01"), false, ""},
      {"negative length", std::string("\x02" "-002\x03\x01"), false, ""},
  };
  for (const auto& c : cases) {
    std::string s = c.packet;
    EXPECT_EQ(lzqj->CheckPacketCRC(s), c.good) << c.name;
    if (!c.after.empty()) {
      EXPECT_EQ(s, c.after) << c.name;
    }
  }
}

const struct {
  std::string in, out;
} kSecretMaskCases[] = {
    {"P1(x)", "P1(*)"},
    {"P2(4826)", "P2(****)"},
    {"P1(ab        )", "P1(**********)"},
    // A framed command's block check is computed over its password: starred too.
    {std::string("\x01P1\x02(7315)\x03X"), std::string("\x01P1\x02(****)\x03*")},
    {std::string(">\x01P2\x02(4826)\x03\x11\r\n"), std::string(">\x01P2\x02(****)\x03*\r\n")},
    {"W1U(A1)", "W1U(**)"},
    {std::string("\x01W1\x02U(1F2E)\x03Y"), std::string("\x01W1\x02U(****)\x03*")},
    {std::string("PP2(12)\x03P1(3)"), std::string("PP2(**)\x03*1(3)")},  // "P" was the check
    // The block check of a plain command, or of another command, stays.
    {std::string("P2(12) \x03X \x01R1\x02(7315)\x03X"), std::string("P2(**) \x03X \x01R1\x02(7315)\x03X")},
    {"Status: Polecenie przyjęte \"P1(q)\"", "Status: Polecenie przyjęte \"P1(*)\""},
    {"R1T() W1Z(12:00:00) P0(1A2B) P1", "R1T() W1Z(12:00:00) P0(1A2B) P1"},
};

TEST(IecSecretMask, PasswordsInCommandsAreHiddenWhateverTheirLength) {
  for (const auto& c : kSecretMaskCases) EXPECT_EQ(Hex(iec::MaskPasswordCommands(c.in)), Hex(c.out)) << c.in;
}

// Received bytes come in pieces: a command cut anywhere, even into single
// bytes, is hidden as it is whole.
TEST(IecSecretMask, ACommandCutIntoPiecesIsHiddenAllTheSame) {
  for (const auto& c : kSecretMaskCases) {
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      iec::PasswordMask mask;
      std::string out = mask.Feed(c.in.substr(0, cut));
      out += mask.Feed(c.in.substr(cut));
      EXPECT_EQ(Hex(out), Hex(c.out)) << c.in << " cut at " << cut;
    }
    iec::PasswordMask bytes;
    std::string out;
    for (char b : c.in) out += bytes.Feed(std::string(1, b));
    EXPECT_EQ(Hex(out), Hex(c.out)) << c.in << " byte by byte";
  }
}

}  // namespace
}  // namespace iectest
