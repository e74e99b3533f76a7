// Frames recorded from real meters of many makers, and broken frames: each is
// the answer of a scripted peer to the engine's REQ_UD2. The engine must read
// the identification number from the data header, connect to none of them
// (none is one of the maker's meters), and end every connection on its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/meter-engine/mbus_link_fixture.h"
#include "platform/text.h"
#include "tests/meter-engine/mbus_record_test_support.h"

namespace mbus_link_test {
namespace {

struct PublicFrame {
  std::string kind, name, id, bytes;
};
void PrintTo(const PublicFrame& c, std::ostream* os) { *os << c.kind << '/' << c.name; }

std::vector<PublicFrame> LoadFrames() {
  std::ifstream in(std::string(CORVANT_TESTDATA_DIR) + "/mbus-public-frames.tsv");
  std::vector<PublicFrame> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    PublicFrame f;
    std::string hex;
    std::getline(ss, f.kind, '\t');
    std::getline(ss, f.name, '\t');
    std::getline(ss, f.id, '\t');
    std::getline(ss, hex, '\t');
    f.bytes = mbus_test::Bytes(hex);
    out.push_back(f);
  }
  return out;
}

// Answers E5 to every short frame but REQ_UD2 and to every long frame, and
// the recorded frame to REQ_UD2.
class ScriptedPeer {
 public:
  ScriptedPeer(platform::Port& port, std::string answer) : port_(port), answer_(std::move(answer)) {
    port_.SetBaud(2400);
    port_.SetDataBits(8);
    port_.SetParity(platform::Parity::Even);
    port_.OnTriggerAvail = [this](std::size_t) { OnData(); };
  }

 private:
  void OnData() {
    while (port_.InBuffUsed() > 0) rx_.push_back(static_cast<char>(port_.GetChar()));
    while (!rx_.empty()) {
      const auto b = static_cast<unsigned char>(rx_[0]);
      std::size_t n = 1;
      if (b == 0x10) n = 5;
      if (b == 0x68) n = rx_.size() > 1 ? static_cast<unsigned char>(rx_[1]) + 6u : 9999;
      if (rx_.size() < n) return;
      const std::string frame = rx_.substr(0, n);
      rx_.erase(0, n);
      const bool req = n == 5 && (static_cast<unsigned char>(frame[1]) & 0x4F) == 0x4B;
      port_.PutBlock(req ? answer_ : std::string("\xE5"));
    }
  }
  platform::Port& port_;
  std::string answer_;
  std::string rx_;
};

// The recorded frames of real meters are whole long frames: both lengths agree and the
// engine's checksum over C field to the last data byte matches the recorded one.
TEST(MBusPublicFrames, RecordedFramesCarryTheEnginesChecksum) {
  std::size_t checked = 0;
  for (const PublicFrame& f : LoadFrames()) {
    if (f.kind != "test-frames") continue;
    ASSERT_GE(f.bytes.size(), 9u) << f.name;
    const auto len = static_cast<unsigned char>(f.bytes[1]);
    ASSERT_EQ(f.bytes.size(), len + 6u) << f.name;
    EXPECT_EQ(f.bytes[2], f.bytes[1]) << f.name;
    EXPECT_EQ(TCustomLZQJ::MBusChecksum(f.bytes.substr(4, len)),
              static_cast<unsigned char>(f.bytes[f.bytes.size() - 2]))
        << f.name;
    ++checked;
  }
  EXPECT_GE(checked, 30u);
}

class MBusPublicFrame : public MBusLinkFixture, public ::testing::WithParamInterface<PublicFrame> {};

TEST_P(MBusPublicFrame, IdentificationReadNoConnectionAndTheLinkEnds) {
  const PublicFrame& f = GetParam();
  ScriptedPeer peer(line.B(), f.bytes);
  MakeEngine(2400, "1", atBasic, 1);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(60000)) << f.name << " stalled in state " << lzqj->GetMachineState();
  EXPECT_EQ(connects, 0) << f.name;
  EXPECT_EQ(errors.size(), 1u) << f.name;
  const bool fullHeader = f.bytes.size() > 21 && static_cast<unsigned char>(f.bytes[6]) == 0x72;
  if (f.kind == "test-frames" && fullHeader && !f.id.empty()) {
    const std::string id = platform::ZeroPad(std::stoll(f.id), 8);
    EXPECT_EQ(lzqj->GetMBusExtAddr(), id) << f.name;
  }
}

std::string FrameName(const ::testing::TestParamInfo<PublicFrame>& info) {
  std::string n = info.param.kind.substr(0, 4) + "_" + info.param.name + "_" + std::to_string(info.index);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Recorded, MBusPublicFrame, ::testing::ValuesIn(LoadFrames()), FrameName);

}  // namespace
}  // namespace mbus_link_test
