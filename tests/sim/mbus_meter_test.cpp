/*
 * Exercises the simulated M-Bus meter through a simulated serial line, with a Master that writes
 * request frames on one end and collects whatever comes back during a fixed span of simulated
 * time. Helpers build short and long frames, check a long frame's length bytes, checksum and stop
 * byte, and walk a reply's data records the way a master parses them, turning each record into a
 * hex key of its DIF/DIFE and VIF/VIFE bytes. Fixtures put one meter on a point-to-point line, or
 * several meters on an MBusBus so that simultaneous answers collide. Each Ask clears the received
 * bytes first, so a test sees only what arrived after its own request.
 */
#include "tests/sim/mbus_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/mbus_bus.h"
#include "tests/sim/mbus_records.h"

namespace corvant::sim {
namespace {

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimPort;

// Each int is cast to char, so only its low 8 bits count.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// at() throws std::out_of_range past the end, so a short reply fails the test instead of reading
// past the string.
std::uint8_t U(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s.at(i)); }

// The M-Bus checksum is the byte sum modulo 256, e.g. 0x40 + 0x01 = 0x41.
std::uint8_t Sum(const std::string& s) {
  unsigned v = 0;
  for (unsigned char c : s) v += c;
  return static_cast<std::uint8_t>(v);
}

// The checksum covers only C and A, so Short(0x40, 1) is 10 40 01 41 16.
std::string Short(int c, int a) { return B({0x10, c, a, (c + a) & 0xFF, 0x16}); }

// L counts C, A, CI and the data; a nonzero checksumError is added to the correct checksum to
// spoil it on purpose.
std::string Long(int c, int a, int ci, const std::string& data, int checksumError = 0) {
  std::string body = B({c, a, ci}) + data;
  const char len = static_cast<char>(body.size());
  return std::string("\x68") + len + len + "\x68" + body + static_cast<char>(Sum(body) + checksumError) + "\x16";
}

// Checks a long frame; returns its C..data bytes or "" when it is not one.
std::string LongBody(const std::string& f) {
  // Nine bytes is the smallest long frame (L = 3, no data); the two length bytes must agree.
  if (f.size() < 9 || U(f, 0) != 0x68 || U(f, 3) != 0x68 || U(f, 1) != U(f, 2)) return "";
  const std::size_t len = U(f, 1);
  // The total is L plus four start bytes, the checksum and the stop byte, so trailing or missing
  // bytes reject the frame.
  if (f.size() != len + 6 || U(f, len + 5) != 0x16) return "";
  const std::string body = f.substr(4, len);
  // The body starts at C, so body[1] is the address and body[2] the CI field.
  return Sum(body) == U(f, 4 + len) ? body : "";
}

// Walks the records of a telegram body from index 15 as a master would;
// returns the keys and whether the telegram announced more to come.
struct Walk {
  // Each entry holds one whole record, from its DIF to the end of its value.
  std::vector<std::string> records;
  // Set only when a 1F DIF ends the walk.
  bool more = false;
  bool clean = true;  // every record ended inside the telegram
};

// Records start at 15, after C, A and CI and a 12-byte fixed header that holds the ID at 3..6 and
// the manufacturer, version and medium at 7..10.
Walk WalkRecords(const std::string& body) {
  Walk w;
  std::size_t p = 15;
  while (p < body.size()) {
    const std::size_t start = p;
    const std::uint8_t dif = U(body, p);
    // The walk stops at 1F; the telegram counts as clean only if 1F is its last byte.
    if (dif == 0x1F) {
      w.more = true;
      w.clean = p + 1 == body.size();
      return w;
    }
    std::size_t q = p + 1;
    // DIFEs follow while the byte before has its top bit set; the loop consumes the first byte
    // without it.
    if (dif & 0x80)
      while (q < body.size() && (U(body, q++) & 0x80)) {}
    // A DIF with no VIF after it leaves the telegram unclean.
    if (q >= body.size()) return w.clean = false, w;
    const std::uint8_t vif = U(body, q++);
    if (vif & 0x80)
      while (q < body.size() && (U(body, q++) & 0x80)) {}
    // The low nibble of the DIF gives the value length; entries of -1 read one length byte
    // followed by that many bytes. For 0D FF 38 08 plus 8 characters, q points at 08, len = 9, and
    // the record is 12 bytes long.
    static const int lengths[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, -1};
    int len = lengths[dif & 0x0F];
    if (len < 0) len = q < body.size() ? 1 + U(body, q) : 1;
    // A value that runs past the body ends the walk, keeping the records found so far and marking
    // the telegram unclean.
    if (q + static_cast<std::size_t>(len) > body.size()) return w.clean = false, w;
    p = q + static_cast<std::size_t>(len);
    w.records.push_back(body.substr(start, p - start));
  }
  return w;
}

// The value bytes are never read, so 84 C0 10 FF 04 xx xx xx xx gives "84C010FF04", and two
// records that differ only in value share a key.
std::string KeyOf(const std::string& record) {
  static const char* hex = "0123456789ABCDEF";
  std::string key;
  std::size_t i = 0;
  // The increment sits in the loop condition, so it also runs for the last byte of a chain. i then
  // rests on the first byte of the next field, and the second call starts at the VIF.
  auto take = [&](bool chain) {
    do {
      key += hex[U(record, i) >> 4];
      key += hex[U(record, i) & 15];
    } while (chain && (U(record, i++) & 0x80) && i < record.size());
  };
  take(true);
  take(true);
  return key;
}

// The master's end of the line.
struct Master {
  // The Master takes end A of the line and the meter end B; even parity and the baud must match
  // the meter's for any byte to be understood.
  explicit Master(SimPlatform& p, SimLine& line, std::uint32_t baud) : p(p), port(line.A()) {
    port.SetParity(platform::Parity::Even);
    port.SetBaud(baud);
    port.Open();
    // The callback captures this, so a Master must stay where it was built; every batch of bytes
    // is appended to rx.
    port.OnTriggerAvail = [this](std::size_t) { rx += port.GetAll(); };
  }
  // Returns every byte received in the span, reply or not; simulated time runs for the full ms
  // even after an early answer.
  std::string Ask(const std::string& frame, std::uint32_t ms = 3000) {
    rx.clear();
    port.PutBlock(frame);
    p.RunFor(ms);
    return rx;
  }
  SimPlatform& p;
  SimPort& port;
  std::string rx;
};

struct MeterFixture : ::testing::Test {
  // The meter number "87654321" differs from the secondary address, so tests can tell the two
  // apart.
  MBusMeterConfig Config(std::uint32_t baud = 2400) {
    MBusMeterConfig c;
    c.primaryAddress = 1;
    c.secondaryAddress = 12345678;
    c.baud = baud;
    c.meterNumber = "87654321";
    return c;
  }
  SimPlatform p;
  SimLine line{p};
  // Members initialise in declaration order: platform, line, meter on end B, then the master on
  // end A at the meter's 2400 baud.
  std::unique_ptr<MBusMeter> meter = std::make_unique<MBusMeter>(p, line.B(), Config());
  Master master{p, line, 2400};
  const std::string ack = B({0xE5});
};

TEST_F(MeterFixture, ReqUd2GetsARspUdWithHeaderAndMeterNumberFirst) {
  // SND_NKE first, then REQ_UD2 with the FCB set.
  EXPECT_EQ(master.Ask(Short(0x40, 1)), ack);
  const std::string frame = master.Ask(Short(0x7B, 1));
  const std::string body = LongBody(frame);
  ASSERT_FALSE(body.empty()) << "not a valid long frame, " << frame.size() << " bytes";
  // C = 08 (RSP_UD), the meter's own address 1, CI = 72.
  EXPECT_EQ(body.substr(0, 3), B({0x08, 0x01, 0x72}));
  // Secondary address 12345678 in BCD, least significant pair first.
  EXPECT_EQ(body.substr(3, 4), B({0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(body.substr(7, 4), B({0xCE, 0x46, 0x05, 0x02}));  // QVN, family 0 version 03.06, electricity
  // The meter-number record comes first with its characters reversed: "87654321" is sent as
  // "12345678".
  EXPECT_EQ(body.substr(15, 12), B({0x0D, 0xFF, 0x38, 0x08}) + "12345678");
  const Walk w = WalkRecords(body);
  EXPECT_TRUE(w.clean);
  EXPECT_TRUE(w.more);  // the readout needs more than one telegram
}

TEST_F(MeterFixture, AnswersOnlyItsOwnAddressAndTheTestAddress) {
  const struct {
    int address;
    bool answers;
  } cases[] = {{1, true}, {0xFE, true}, {2, false}, {0, false}, {0xFD, false}, {0xFF, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(master.Ask(Short(0x40, c.address)) == ack, c.answers) << "SND_NKE to " << c.address;
    // A missing reply gives an empty LongBody.
    EXPECT_EQ(!LongBody(master.Ask(Short(0x7B, c.address))).empty(), c.answers) << "REQ_UD2 to " << c.address;
  }
}

TEST(MBusMeterBaud, AMasterAtAnotherBaudRateGetsNoAnswer) {
  for (std::uint32_t masterBaud : {300u, 600u, 1200u, 4800u, 9600u}) {
    SimPlatform p;
    SimLine line(p);
    MBusMeterConfig c;
    c.baud = 2400;
    MBusMeter meter(p, line.B(), c);
    Master master(p, line, masterBaud);
    // 12 s of simulated time leaves room for the slowest rate; RequestsTaken stays 0 because bytes
    // garbled by the rate mismatch never form a request.
    EXPECT_EQ(master.Ask(Short(0x40, 1), 12000), "") << masterBaud;
    EXPECT_EQ(meter.RequestsTaken(), 0) << masterBaud;
    // Only the master's rate changes on the same line, so the E5 shows the meter was still
    // listening.
    master.port.SetBaud(2400);
    EXPECT_EQ(master.Ask(Short(0x40, 1), 12000), B({0xE5})) << "then at the meter's own rate";
  }
}

TEST(MBusMeterBaud, AnswersAtEachOfTheSixRates) {
  // Each rate gets a fresh platform and line, with the meter moved to address 7.
  for (std::uint32_t baud : {300u, 600u, 1200u, 2400u, 4800u, 9600u}) {
    SimPlatform p;
    SimLine line(p);
    MBusMeterConfig c;
    c.baud = baud;
    c.primaryAddress = 7;
    MBusMeter meter(p, line.B(), c);
    Master master(p, line, baud);
    EXPECT_EQ(master.Ask(Short(0x40, 7), 12000), B({0xE5})) << baud;
    EXPECT_FALSE(LongBody(master.Ask(Short(0x7B, 7), 12000)).empty()) << baud;
  }
}

TEST_F(MeterFixture, FcbToggleAdvancesAndSameFcbRepeats) {
  // At least three telegrams are needed so that advancing, repeating and wrapping can all be seen.
  const std::size_t n = meter->TelegramCount();
  ASSERT_GE(n, 3u);
  // SND_UD with CI 50 and no subcode restarts the readout, so the loop starts at telegram 0.
  ASSERT_EQ(master.Ask(Long(0x53, 1, 0x50, "")), ack);
  std::vector<std::string> seen;
  int fcb = 1;
  for (std::size_t i = 0; i < n; ++i) {
    // The FCB is bit 0x20 of C: 7B has it and 5B does not. It alternates from set, so i = 0, 1, 2
    // send 7B, 5B, 7B.
    const std::string frame = master.Ask(Short(fcb ? 0x7B : 0x5B, 1));
    ASSERT_FALSE(LongBody(frame).empty()) << "telegram " << i;
    if (i == 1) {
      // Sending 5B again right after i = 1 keeps the FCB unchanged, so the meter repeats; the loop
      // then sends 7B and still gets telegram 2.
      EXPECT_EQ(master.Ask(Short(0x5B, 1)), frame) << "same FCB: the same telegram again";
    }
    const Walk w = WalkRecords(LongBody(frame));
    EXPECT_TRUE(w.clean) << "telegram " << i;
    // Only the last telegram lacks the closing 1F.
    EXPECT_EQ(w.more, i + 1 < n) << "telegram " << i;
    // 255 is the largest length byte, plus six framing bytes.
    EXPECT_LE(frame.size(), 255u + 6u);
    seen.push_back(frame);
    fcb ^= 1;
  }
  EXPECT_NE(seen[0], seen[1]);
  // After the last telegram the readout starts again.
  const std::string again = LongBody(master.Ask(Short(fcb ? 0x7B : 0x5B, 1)));
  EXPECT_EQ(WalkRecords(again).records.at(0).substr(0, 3), B({0x0D, 0xFF, 0x38}));
  // The application reset starts the readout over whatever the FCB.
  master.Ask(Short(fcb ? 0x5B : 0x7B, 1));
  ASSERT_EQ(master.Ask(Long(0x53, 1, 0x50, B({0x41}))), ack);
  EXPECT_EQ(meter->LastResetSubcode(), 0x41);
  const std::string first = LongBody(master.Ask(Short(fcb ? 0x5B : 0x7B, 1)));
  EXPECT_EQ(WalkRecords(first).records.at(0).substr(0, 3), B({0x0D, 0xFF, 0x38}));
}

// The online data sets chosen by the application reset: instantaneous values
// (50) in two telegrams, multi-tariff billing (40) with the energies in four;
// any other subcode keeps the whole readout.
TEST_F(MeterFixture, ApplicationResetChoosesTheDataSet) {
  // The whole readout's length is taken before any reset changes the data set.
  const std::size_t whole = meter->TelegramCount();
  const struct {
    int subcode;
    std::size_t telegrams;
    bool energies;
  } cases[] = {{0x50, 2, false}, {0x40, 4, true}, {0x41, whole, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subcode);
    // The same meter serves every case; each reset restarts at the first telegram, so the FCB loop
    // starts at set again.
    ASSERT_EQ(master.Ask(Long(0x53, 1, 0x50, B({c.subcode}))), ack);
    std::vector<std::string> keys;
    int fcb = 1;
    for (std::size_t i = 0; i < c.telegrams; ++i, fcb ^= 1) {
      const Walk w = WalkRecords(LongBody(master.Ask(Short(fcb ? 0x7B : 0x5B, 1))));
      EXPECT_TRUE(w.clean);
      EXPECT_EQ(w.more, i + 1 < c.telegrams) << "telegram " << i;
      for (const auto& r : w.records) keys.push_back(KeyOf(r));
    }
    // Matches whole keys only.
    auto has = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
    EXPECT_EQ(keys.front(), "0DFF38");  // the meter number first
    // Records expected in all three data sets.
    EXPECT_TRUE(has("02ABFF01") && has("02FDC7FF01") && has("01FF0D") && has("01FF21"));
    EXPECT_EQ(has("0404"), c.energies);          // active import, total
    // Matched by prefix, so any VIFE after FF is accepted.
    const bool tariff4Export = std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.rfind("84C010FF", 0) == 0; });
    EXPECT_EQ(tariff4Export, c.energies);  // reactive export, tariff 4
  }
}

// The values a test sets come out as the records' numbers: signed powers as
// import or export records, energies by tariff.
TEST_F(MeterFixture, OnlineValuesAsRecords) {
  OnlineValues v;
  // Index 0 is the total and 1..3 are the phases; L1 is negative to force an export record.
  v.activeW = {500, -1200, 300, 1400};
  // energy[1] is the export quantity; index 4 is tariff 4.
  v.energy[1][4] = 4242;
  meter->SetOnlineValues(v);
  // Data set 40 spans four telegrams, which the loop reads with the FCB alternating.
  ASSERT_EQ(master.Ask(Long(0x53, 1, 0x50, B({0x40}))), ack);
  std::vector<std::string> records;
  for (int i = 0, fcb = 1; i < 4; ++i, fcb ^= 1) {
    const Walk w = WalkRecords(LongBody(master.Ask(Short(fcb ? 0x7B : 0x5B, 1))));
    records.insert(records.end(), w.records.begin(), w.records.end());
  }
  // Returns the value bytes of the first record that starts with the prefix, or "missing".
  auto find = [&](const std::string& prefix) {
    for (const auto& r : records)
      if (r.compare(0, prefix.size(), prefix) == 0) return r.substr(prefix.size());
    return std::string("missing");
  };
  // -1200 gives an export record holding the magnitude: 1200 = 0x04B0, little-endian B0 04.
  EXPECT_EQ(find(B({0x82, 0x40, 0xAB, 0xFF, 0x01})), B({0xB0, 0x04}));  // L1 exports 1200 W
  // 300 = 0x012C.
  EXPECT_EQ(find(B({0x02, 0xAB, 0xFF, 0x02})), B({0x2C, 0x01}));        // L2 imports 300 W
  // 4242 = 0x00001092.
  EXPECT_EQ(find(B({0x84, 0xC0, 0x10, 0x04})), B({0x92, 0x10, 0x00, 0x00}));  // export, tariff 4
}

// An F nibble in the ID matches any digit, and an FF byte in manufacturer, version or medium
// matches any value; F8 matches 78, but F7 does not.
TEST_F(MeterFixture, SelectBySecondaryAddressWithWildcards) {
  const struct {
    std::string id;  // BCD, least significant pair first
    std::string rest;
    bool selected;
  } cases[] = {
      {B({0x78, 0x56, 0x34, 0x12}), B({0xCE, 0x46, 0xFF, 0x02}), true},
      {B({0x78, 0x56, 0x34, 0x12}), B({0xFF, 0xFF, 0xFF, 0xFF}), true},
      {B({0xF8, 0x56, 0x34, 0x12}), B({0xCE, 0x46, 0x05, 0xFF}), true},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), B({0xFF, 0xFF, 0xFF, 0xFF}), true},
      {B({0x7F, 0xF6, 0x34, 0x1F}), B({0xCE, 0x46, 0xFF, 0x02}), true},
      {B({0x79, 0x56, 0x34, 0x12}), B({0xCE, 0x46, 0xFF, 0x02}), false},
      {B({0xF7, 0x56, 0x34, 0x12}), B({0xCE, 0x46, 0xFF, 0x02}), false},
      {B({0x78, 0x56, 0x34, 0x12}), B({0x46, 0xCE, 0xFF, 0x02}), false},
      {B({0x78, 0x56, 0x34, 0x12}), B({0xCE, 0x46, 0x06, 0x02}), false},
      {B({0x78, 0x56, 0x34, 0x12}), B({0xCE, 0x46, 0xFF, 0x07}), false},
  };
  for (const auto& c : cases) {
    // SND_NKE to FD ends any earlier selection, so each case starts unselected.
    master.Ask(Short(0x40, 0xFD));
    // CI 52 carries the ID, then manufacturer (two bytes), version and medium.
    EXPECT_EQ(master.Ask(Long(0x53, 0xFD, 0x52, c.id + c.rest)) == ack, c.selected);
    EXPECT_EQ(meter->Selected(), c.selected);
    // Only a selected meter answers REQ_UD2 at FD.
    EXPECT_EQ(!LongBody(master.Ask(Short(0x7B, 0xFD))).empty(), c.selected);
  }
  // SND_NKE to FD ends the selection; so does the selection of another meter.
  ASSERT_EQ(master.Ask(Long(0x53, 0xFD, 0x52, cases[0].id + cases[0].rest)), ack);
  EXPECT_EQ(master.Ask(Short(0x40, 0xFD)), ack);
  EXPECT_EQ(master.Ask(Short(0x7B, 0xFD)), "");
  ASSERT_EQ(master.Ask(Long(0x53, 0xFD, 0x52, cases[0].id + cases[0].rest)), ack);
  // The meter does not match, so it stays silent and drops its own selection.
  EXPECT_EQ(master.Ask(Long(0x53, 0xFD, 0x52, B({0x11, 0x11, 0x11, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}))), "");
  EXPECT_FALSE(meter->Selected());
}

// Each configuration frame is acknowledged first and takes effect after the
// E5 has gone; with a wrong checksum nothing happens at all.
TEST_F(MeterFixture, ConfigurationCommandsAppliedAfterTheAcknowledgement) {
  struct Case {
    const char* what;
    std::string frame;
    // Tells whether the setting is in effect on the given meter.
    std::function<bool(MBusMeter&)> applied;
  };
  const std::vector<Case> cases = {
      {"primary address", Long(0x53, 1, 0x51, B({0x01, 0x7A, 0x05})), [](MBusMeter& m) { return m.PrimaryAddress() == 5; }},
      {"secondary address", Long(0x53, 1, 0x51, B({0x0C, 0x79, 0x21, 0x43, 0x65, 0x87})),
       [](MBusMeter& m) { return m.SecondaryAddress() == 87654321; }},
      {"baud rate", Long(0x53, 1, 0xBD, ""), [](MBusMeter& m) { return m.Baud() == 9600; }},
      {"date and time", Long(0x53, 1, 0x51, B({0x02, 0x6C, 0xAF, 0x17, 0x03, 0x6D, 0x09, 0x05, 0x0E})),
       [](MBusMeter& m) {
         const auto t = platform::DecodeDateTime(m.Clock());
         return t.year == 2013 && t.month == 7 && t.day == 15 && t.hour == 14 && t.minute == 5;
       }},
  };
  for (const Case& c : cases) {
    // The spoilt checksum runs first, then the good one, each on a fresh meter so that neither run
    // leaks into the other.
    for (int checksumError : {1, 0}) {
      SimPlatform p;
      SimLine line(p);
      MBusMeter m(p, line.B(), Config());
      Master ms(p, line, 2400);
      // Starts true, so a missing OnReply call also fails the check below.
      bool appliedAtAck = true;
      // Records whether the setting was already in effect when the meter handed over its reply.
      m.OnReply = [&](const std::string&) { appliedAtAck = c.applied(m); };
      // The checksum is the second-to-last byte; checksumError is added to it before the stop
      // byte.
      ms.Ask(c.frame.substr(0, c.frame.size() - 2) + static_cast<char>(U(c.frame, c.frame.size() - 2) + checksumError) + "\x16");
      if (checksumError) {
        EXPECT_EQ(ms.rx, "") << c.what;
        EXPECT_FALSE(c.applied(m)) << c.what;
        continue;
      }
      // Arrives at 2400 even in the baud case, because the switch follows the E5.
      EXPECT_EQ(ms.rx, B({0xE5})) << c.what << ": the acknowledgement at the old settings";
      EXPECT_FALSE(appliedAtAck) << c.what;
      EXPECT_TRUE(c.applied(m)) << c.what;
    }
  }
}

TEST_F(MeterFixture, NewBaudRateAndAddressAnswerAfterTheSwitch) {
  ASSERT_EQ(master.Ask(Long(0x53, 1, 0x51, B({0x01, 0x7A, 0x05}))), ack);
  // The old address no longer answers.
  EXPECT_EQ(master.Ask(Short(0x40, 1)), "");
  EXPECT_EQ(master.Ask(Short(0x40, 5)), ack);
  // Body byte 1 is the A field.
  EXPECT_EQ(U(LongBody(master.Ask(Short(0x7B, 5))), 1), 5) << "the reply carries the new address";
  ASSERT_EQ(master.Ask(Long(0x53, 5, 0xBA, "")), ack);  // 1200 baud
  // The meter is now at 1200, so a 2400 master gets nothing until it switches.
  EXPECT_EQ(master.Ask(Short(0x40, 5)), "");
  master.port.SetBaud(1200);
  EXPECT_EQ(master.Ask(Short(0x40, 5)), ack);
}

TEST_F(MeterFixture, BroadcastIsTakenButNeverAnswered) {
  // Same date and time records as the configuration test, sent to FF: applied, but not answered.
  EXPECT_EQ(master.Ask(Long(0x53, 0xFF, 0x51, B({0x02, 0x6C, 0xAF, 0x17, 0x03, 0x6D, 0x09, 0x05, 0x0E}))), "");
  EXPECT_EQ(platform::DecodeDateTime(meter->Clock()).year, 2013);
}

TEST_F(MeterFixture, UnknownRecordsAndBadValuesAreNotAcknowledged) {
  // None of these frames is acknowledged.
  EXPECT_EQ(master.Ask(Long(0x53, 1, 0x51, B({0x01, 0x7A, 0xFB}))), "") << "address 251";
  EXPECT_EQ(master.Ask(Long(0x53, 1, 0x51, B({0x0C, 0x79, 0x1A, 0x00, 0x00, 0x00}))), "") << "not BCD";
  EXPECT_EQ(master.Ask(Long(0x53, 1, 0x51, B({0x04, 0x04, 0x01}))), "") << "record cut short";
  EXPECT_EQ(master.Ask(Long(0x53, 1, 0x51, B({0x02, 0x6C, 0xBF, 0x1D}))), "") << "month 13";
  // The addresses are unchanged.
  EXPECT_EQ(meter->PrimaryAddress(), 1);
  EXPECT_EQ(meter->SecondaryAddress(), 12345678u);
}

TEST_F(MeterFixture, RequestsInChunksAndAfterGarbageAreFound) {
  const std::string nke = Short(0x40, 1);
  master.rx.clear();
  // A stray 00, a long-frame start whose length bytes disagree (03 and 10), a lone E5, then the
  // first two bytes of SND_NKE; the other three bytes come 20 ms later. The meter must skip the
  // junk and join the split request.
  master.port.PutBlock(B({0x00, 0x68, 0x03, 0x10, 0x16, 0xE5}) + nke.substr(0, 2));
  master.p.RunFor(20);
  master.port.PutBlock(nke.substr(2));
  master.p.RunFor(200);
  EXPECT_EQ(master.rx, ack);
  // A long-frame start with a bad length pair, then a good request.
  EXPECT_EQ(master.Ask(B({0x68, 0x05, 0x06, 0x68}) + Short(0x40, 1)), ack);
  // A frame broken off and never finished is dropped after a pause.
  master.rx.clear();
  // The first five bytes of a long frame, then a 2 s pause; the good SND_NKE after it must not be
  // swallowed into the broken frame.
  master.port.PutBlock(Long(0x53, 1, 0x50, "").substr(0, 5));
  master.p.RunFor(2000);
  EXPECT_EQ(master.Ask(Short(0x40, 1)), ack);
}

TEST_F(MeterFixture, SilenceCorruptionAndReplyDelay) {
  meter->SetSilent(true);
  EXPECT_EQ(master.Ask(Short(0x40, 1)), "");
  meter->SetSilent(false);
  // Spoils only the next reply.
  meter->SetCorruptReplies(1);
  const std::string bad = master.Ask(Short(0x7B, 1));
  // More than 20 bytes show that a long frame was sent, yet its checksum fails.
  EXPECT_GT(bad.size(), 20u);
  EXPECT_EQ(LongBody(bad), "") << "checksum spoilt";
  EXPECT_EQ(LongBody(master.Ask(Short(0x7B, 1))).empty(), false) << "the repeat is good";
  meter->SetReplyDelay(300);
  master.rx.clear();
  master.port.PutBlock(Short(0x40, 1));
  // With a 300 ms delay, nothing has arrived after 250 ms; by 450 ms the E5 has.
  master.p.RunFor(250);
  EXPECT_EQ(master.rx, "");
  master.p.RunFor(200);
  EXPECT_EQ(master.rx, ack);
}

TEST(MBusMeterReadout, HoldsCurrentDataAndTwelveBillingPeriods) {
  for (int family : {0, 1}) {
    SimPlatform p;
    SimLine line(p);
    MBusMeterConfig c;
    c.family = family;
    MBusMeter meter(p, line.B(), c);
    Master master(p, line, 2400);
    // Subcode 00 keeps the whole readout.
    master.Ask(Long(0x53, 1, 0x50, B({0x00})));
    std::vector<std::string> keys;
    std::vector<std::string> records;
    bool more = true;
    int fcb = 1, telegrams = 0;
    // The 60-telegram cap ends the loop if no telegram ever omits the 1F.
    while (more && telegrams < 60) {
      const std::string body = LongBody(master.Ask(Short(fcb ? 0x7B : 0x5B, 1)));
      ASSERT_FALSE(body.empty());
      // Byte 9 is the version byte of the fixed header; it depends on the family.
      EXPECT_EQ(U(body, 9), family == 0 ? 0x05 : 0x45);
      const Walk w = WalkRecords(body);
      ASSERT_TRUE(w.clean);
      for (const auto& r : w.records) {
        keys.push_back(KeyOf(r));
        records.push_back(r);
      }
      more = w.more;
      fcb ^= 1;
      ++telegrams;
    }
    EXPECT_FALSE(more);
    EXPECT_GT(telegrams, 12);
    auto has = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
    // Records both families must hold.
    for (const char* k : {"0DFF38", "026C", "036D", "0404", "01FF0D", "01FF32", "02FDC7FF01", "02FDDAFF01",
                          "04EDFF12", "14EDFF01", "01FF20", "446D", "84016D", "84066D", "C4C010FF05", "84C110FF04",
                          "8206FF17", "D240ABFF03", "9246ACFF03"})
      EXPECT_TRUE(has(k)) << "family " << family << " key " << k;
    EXPECT_EQ(has("02FDC7FF02"), family == 0) << "three phases only on zUQ";
    EXPECT_EQ(has("02ABFF00"), family == 0);
    // Negative values: a 4-byte record with its top bit set.
    bool negative = false;
    for (const auto& r : records)
      if (KeyOf(r) == "0483FF33") negative = (U(r, r.size() - 1) & 0x80) != 0;
    EXPECT_TRUE(negative);
  }
}

TEST(MBusMeterRecords, EncodersFollowTheDataTypes) {
  platform::DateTimeParts t;
  t.year = 2013, t.month = 3, t.day = 1, t.hour = 14, t.minute = 5, t.second = 9;
  // 2013-03-01 14:05: minute 05, hour 0E, day 1 | (13 & 7) << 5 = A1, month 3 | (13 >> 3) << 4 =
  // 13.
  EXPECT_EQ(TypeF(t), B({0x05, 0x0E, 0xA1, 0x13}));
  t.month = 7, t.day = 15;
  EXPECT_EQ(TypeG(t), B({0xAF, 0x17}));
  EXPECT_EQ(TypeJ(t), B({0x09, 0x05, 0x0E}));
  EXPECT_EQ(Bcd4(12345678), B({0x78, 0x56, 0x34, 0x12}));
  // Storage 12: 12 % 2 = 0 goes in the DIF, 12 / 2 = 6 in the DIFE, plus subunit 1 gives C6;
  // tariff 4 sets the DIFE's top bit and adds DIFE 10.
  EXPECT_EQ(DataBlock(12, 4, 0, 4, 1), B({0x84, 0xC6, 0x10}));
  EXPECT_EQ(DataBlock(3, 2, 1), B({0xD2, 0x01}));
  EXPECT_EQ(DataBlock(1, 4), B({0x44}));
  // Two's complement: -1 fills all four bytes.
  EXPECT_EQ(LeBytes(-1, 4), B({0xFF, 0xFF, 0xFF, 0xFF}));
}

// --- several meters on one line -----------------------------------------------

struct BusFixture : ::testing::Test {
  SimPlatform p;
  SimLine line{p};
  // The bus sits on end B; each meter is attached through its own tap.
  MBusBus bus{p, line.B(), 2400};
  Master master{p, line, 2400};
  // The caller keeps the meter alive through the returned pointer.
  std::unique_ptr<MBusMeter> Add(std::uint8_t address, std::uint32_t id, std::uint32_t baud = 2400) {
    MBusMeterConfig c;
    c.primaryAddress = address;
    c.secondaryAddress = id;
    c.baud = baud;
    return std::make_unique<MBusMeter>(p, bus.AddTap(), c);
  }
};

TEST_F(BusFixture, EachMeterAnswersItsOwnAddress) {
  auto m1 = Add(1, 11111111), m2 = Add(2, 22222222);
  // Body byte 3 is the lowest BCD pair of the ID: 11 or 22.
  EXPECT_EQ(U(LongBody(master.Ask(Short(0x7B, 1))), 3), 0x11);
  EXPECT_EQ(U(LongBody(master.Ask(Short(0x7B, 2))), 3), 0x22);
  EXPECT_EQ(master.Ask(Short(0x40, 3)), "");
  EXPECT_EQ(bus.Collisions(), 0);
}

TEST_F(BusFixture, TwoAnswersAtOnceCollide) {
  // Both meters share address 1, so both answer one request.
  auto m1 = Add(1, 11111111), m2 = Add(1, 22222222);
  const std::string frame = master.Ask(Short(0x7B, 1));
  // Bytes arrive but the overlapped frame fails its check.
  EXPECT_FALSE(frame.empty());
  EXPECT_EQ(LongBody(frame), "");
  EXPECT_EQ(bus.Collisions(), 1);
  // Selection picks one of them out.
  ASSERT_EQ(master.Ask(Long(0x53, 0xFD, 0x52, B({0x22, 0x22, 0x22, 0x22, 0xFF, 0xFF, 0xFF, 0xFF}))), B({0xE5}));
  EXPECT_EQ(U(LongBody(master.Ask(Short(0x7B, 0xFD))), 3), 0x22);
}

TEST_F(BusFixture, AMeterAtAnotherSpeedStaysOut) {
  // A 300-baud meter on a 2400-baud bus.
  auto slow = Add(4, 44444444, 300);
  EXPECT_EQ(master.Ask(Short(0x40, 4)), "");
  EXPECT_EQ(slow->RequestsTaken(), 0);
}

}  // namespace
}  // namespace corvant::sim
