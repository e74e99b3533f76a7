// The memo, OnDebug and the two log files switched on by marker files.
#include "tests/meter-engine/lzqj_fixture.h"

#include <fstream>
#include <sstream>

#include "meter-engine/radio/elester_frame.h"
#include "platform/text.h"
#include "tests/sim/hex_text.h"

namespace {

namespace fs = std::filesystem;
using corvant::sim::Hex;

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Logging : public LzqjFixture {
 protected:
  Logging() {
    dir = fs::temp_directory_path() /
          ("lzqj_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    sim.SetAppDir(dir.string());
    MeterFormat(19200, 8, platform::Parity::None);  // the port object's own defaults
    sim.SetWallClock(platform::EncodeDateTime({2026, 12, 12, 10, 11, 12, 0}));
  }
  ~Logging() override { fs::remove_all(dir); }
  void Markers() {
    std::ofstream(dir / "service_debug.log");
    std::ofstream(dir / "port_service_debug.log");
  }
  fs::path dir;
};

TEST_F(Logging, DotsGrowARowOfThirtyAsterisks) {
  MakeEngine();
  lzqj->DebugLog(std::string(29, 'x'));
  lzqj->DebugLog(".");
  ASSERT_EQ(memo.LineCount(), 1);
  EXPECT_EQ(memo.Line(0).size(), 30u);
  lzqj->DebugLog(".");
  ASSERT_EQ(memo.LineCount(), 2);
  EXPECT_EQ(memo.Line(1), "*");
  EXPECT_EQ(log.back(), ".");  // OnDebug gets the message itself
}

TEST_F(Logging, AHiddenMemoSkipsOnlyTheMemo) {
  MakeEngine();
  memo.SetVisible(false);
  lzqj->DebugLog("Status: a [x]");
  EXPECT_EQ(memo.LineCount(), 0);
  EXPECT_EQ(log, std::vector<std::string>{"Status: a [x]"});
}

TEST_F(Logging, NoMarkerFilesNoLogFiles) {
  MakeEngine();
  ConnectToIdle();
  lzqj->WriteToPort("R1_x()");
  EXPECT_FALSE(lzqj->DebugOn);
  EXPECT_FALSE(fs::exists(dir / "LOGS"));
  EXPECT_FALSE(log.empty());
}

TEST_F(Logging, MarkerFilesSwitchOnTheDailyLogs) {
  Markers();
  MakeEngine();
  lzqj->SetComNumber(3);
  EXPECT_TRUE(lzqj->DebugOn);
  EXPECT_TRUE(lzqj->PortDebugOn);
  lzqj->DebugLog("Status: hello [x]");
  const fs::path comm = dir / "LOGS" / "communication12_12_2026 PORTCOM_03.log";
  ASSERT_TRUE(fs::exists(comm));
  EXPECT_EQ(ReadFile(comm), "10:11:12:000:COM_03::Status: hello [x]\r\n");
  lzqj->FComPort->Open();
  lzqj->WriteToPort("AB");
  lzqj->SetWithMBus(true);
  lzqj->WriteToPort("\x10\x40\x01\x41\x16");
  lzqj->SetWithMBus(false);
  lzqj->AddDTToPort = true;
  lzqj->WriteToPort("C");
  const fs::path port = dir / "LOGS" / "port12_12_2026 PORTCOM_03.log";
  EXPECT_EQ(ReadFile(port), ">AB\x10\x40\x01\x41\x16\r\n10:11:12\r\n>C");
}

TEST_F(Logging, ReceivedChunksGoToThePortLog) {
  Markers();
  MakeEngine();
  lzqj->FComPort->Open();
  line.B().PutString("/QVN");
  sim.RunFor(500);
  EXPECT_EQ(ReadFile(dir / "LOGS" / "port12_12_2026 PORTCOM_03.log"), "/QVN");
  EXPECT_EQ(lzqj->SBuffer, "/QVN");
  EXPECT_TRUE(lzqj->DataArrived);
  EXPECT_EQ(lzqj->RecievedCounter, 4);
}

TEST_F(Logging, PortNumbersHaveAtLeastTwoDigits) {
  Markers();
  for (int n : {3, 12, 123}) {
    TLZQJ c(sim);
    c.SetComNumber(n);
    EXPECT_EQ(fs::path(c.CommunicationLogPath()).filename().string(),
              "communication12_12_2026 PORTCOM_" + platform::ZeroPad(n, 2) + ".log");
  }
}

TEST_F(Logging, SocketLinksNameTheirLogsByAddressAndOnlyDigitsAndDotsReachThePath) {
  Markers();
  MakeEngine();
  lzqj->FComPort->SetDeviceLayer(platform::DeviceLayer::Socket);
  lzqj->SetEthPort(4001);
  lzqj->SetEthIP("010.001.002.003");
  EXPECT_EQ(fs::path(lzqj->PortLogPath()).filename().string(),
            "port12_12_2026 PORTIP_10.1.2.3_4001.log");
  lzqj->SetEthIP("../../etc/x");
  EXPECT_EQ(lzqj->EthIP(), "../../etc/x");
  const fs::path p = lzqj->CommunicationLogPath();
  EXPECT_EQ(p.parent_path(), dir / "LOGS");
  EXPECT_EQ(p.filename().string().find('/'), std::string::npos);
  lzqj->DebugLog("line");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "LOGS"), fs::directory_iterator()), 1);
}

// A password is starred where it is sent, whatever its length, in every log;
// ordinary data that happens to hold the password's digits is logged as it is.
TEST_F(Logging, OnlyThePasswordCommandIsStarred) {
  const std::string header = "Header:/QVN5zUQ-12345678-VP03.12*";
  for (std::size_t n = 1; n <= 10; ++n) {
    SCOPED_TRACE("password of " + std::to_string(n) + " characters");
    fs::remove_all(dir);
    fs::create_directories(dir);
    Markers();
    MakeEngine();
    log.clear();
    memo.Clear();
    received.clear();
    const std::string pw = std::string("1234567890").substr(0, n);
    const std::string stars(n, '*');
    lzqj->SetPassword(pw);
    lzqj->SetDRWPassword(pw);
    lzqj->PassToU = pw;
    lzqj->IsBuffLogging = lzqj->IsPCLogging = true;
    lzqj->FComPort->Open();

    lzqj->DebugLog(header);
    TSecretText cmd = TSecretText::Around("\x01P1\x02(", pw, ")\x03");
    cmd += "\x7F";  // the block check
    lzqj->WriteToPort(lzqj->WrapForTransport(cmd));
    lzqj->DebugLog("Status: > " + cmd.Logged + " [x]");

    const std::string shown = "Status: > \x01P1\x02(" + stars + ")\x03* [x]";
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{header, shown}));
    EXPECT_EQ(log, (std::vector<std::string>{header, shown}));
    const std::string at = platform::FormatDateTime("hh:nn:ss:zzz", sim.Now()) + ":COM_03::";
    EXPECT_EQ(ReadFile(dir / "LOGS" / "communication12_12_2026 PORTCOM_03.log"),
              at + header + "\r\n" + at + shown + "\r\n");
    // The block check, computed over the password, is starred with it.
    EXPECT_EQ(ReadFile(dir / "LOGS" / "port12_12_2026 PORTCOM_03.log"), ">\x01P1\x02(" + stars + ")\x03*");
    EXPECT_EQ(lzqj->GetBufferForLogging(), "\x01P1\x02(" + stars + ")\x03*");
    sim.RunFor(200);
    EXPECT_EQ(received, "\x01P1\x02(" + pw + ")\x03\x7F");  // the wire gets the password itself
    lzqj.reset();
  }
}

// Password commands sent as plain text are starred all the same, and only the
// password: the meter's P0 request and received data stay as they are.
// A password line through the module's tunnel: wrapped on the wire, starred
// in the log, the wrapping itself kept.
TEST_F(Logging, APasswordLineThroughTheTunnelIsStarredAfterWrapping) {
  Markers();
  MakeEngine();
  lzqj->SetGTu2smEthTransparent(true);
  lzqj->TransparentActive = true;
  lzqj->FComPort->Open();
  lzqj->WriteToPort(lzqj->WrapForTransport(TSecretText::Around("", "drw", "\r\n")));
  sim.RunFor(200);
  EXPECT_EQ(ReadFile(dir / "LOGS" / "port12_12_2026 PORTCOM_03.log"), ">/X***\r\n");
  EXPECT_EQ(received, "/Xdrw\r\n");
}

TEST_F(Logging, PasswordCommandsSentAsPlainTextAreStarredToo) {
  Markers();
  MakeEngine();
  lzqj->SetPassword("S3cret42");
  lzqj->FComPort->Open();
  lzqj->WriteToPort(std::string("\x01P2\x02(ABCDEF12)\x03\x11"));
  lzqj->DebugLog(std::string("Status: \x01P2\x02(ABCDEF12)\x03\x11 [x]"));
  line.B().PutString(std::string("\x01P0\x02(1234)\x03\x05"));
  sim.RunFor(200);
  lzqj->DebugLog("Status: Hasło S3cret42 [x]");  // not a command: logged as it is
  EXPECT_EQ(ReadFile(dir / "LOGS" / "port12_12_2026 PORTCOM_03.log"),
            std::string(">\x01P2\x02(********)\x03*\x01P0\x02(1234)\x03\x05"));
  EXPECT_EQ(log.at(log.size() - 2), std::string("Status: \x01P2\x02(********)\x03* [x]"));
  EXPECT_EQ(log.back(), "Status: Hasło S3cret42 [x]");
  EXPECT_NE(received.find("ABCDEF12"), std::string::npos);
}

// Over the radio link a password command travels inside a data frame whose
// check value is computed over the password too: the port log shows the frame
// around the starred command with its check value starred; the wire gets the
// real frame.
TEST_F(Logging, APasswordCommandInARadioFrameIsLoggedWithItsChecksStarred) {
  Markers();
  MakeEngine();
  lzqj->FComPort->Open();
  lzqj->SetWithElester(true);
  lzqj->SetWithTransparentETH(true);
  lzqj->SetElesterObjectNo(7);
  const std::string command = std::string("\x01P2\x02(4826)\x03") + "\x11";
  lzqj->WriteToPort(lzqj->WrapForTransport(command));
  sim.RunFor(200);
  corvant::TFrameObject_ELESTER wire;
  corvant::MakeDataFrame(wire, 3, 7, 0, command);
  EXPECT_EQ(received, wire.FrameBytes());
  corvant::TFrameObject_ELESTER starred;
  corvant::MakeDataFrame(starred, 3, 7, 0, std::string("\x01P2\x02(****)\x03*"));
  std::string logged = starred.FrameBytes();
  const unsigned crc = starred.CRC();
  for (unsigned b : {crc & 0xFFu, crc >> 8}) ASSERT_LT(b, 0xF0u) << b;  // neither byte stuffed
  logged.replace(logged.size() - 3, 2, "**");
  EXPECT_EQ(Hex(ReadFile(dir / "LOGS" / "port12_12_2026 PORTCOM_03.log")), Hex(">" + logged));
}

// A line that echoes what is sent (a current loop, a half-duplex converter)
// brings a password command back in whatever pieces: the port log and the
// buffer log star it all the same, its block check too.
TEST_F(Logging, AnEchoedPasswordCommandInPiecesIsStarred) {
  Markers();
  MakeEngine();
  lzqj->IsBuffLogging = lzqj->IsDeviceLogging = true;
  lzqj->FComPort->Open();
  const std::string echo = std::string("\x01P2\x02(4826)\x03") + "j";
  for (const std::string& piece : {echo.substr(0, 6), echo.substr(6, 3), echo.substr(9)}) {
    line.B().PutString(piece);
    sim.RunFor(200);
  }
  const std::string starred = std::string("\x01P2\x02(****)\x03") + "*";
  EXPECT_EQ(Hex(ReadFile(dir / "LOGS" / "port12_12_2026 PORTCOM_03.log")), Hex(starred));
  EXPECT_EQ(Hex(lzqj->GetBufferForLogging()), Hex(starred));
  EXPECT_EQ(lzqj->SBuffer, echo);  // what the dialogue reads is the line's own
}

}  // namespace
