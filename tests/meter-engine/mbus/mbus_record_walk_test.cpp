// The record walk over whole telegrams: the worked readout of a zUQ meter,
// the bounds of keys, texts and data, and real frames of other makers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "meter-engine/mbus/mbus_record_decoder.h"
#include "tests/meter-engine/mbus_record_test_support.h"
#include "tests/meter-engine/tsv_rows.h"

namespace {

using mbus_test::Bytes;
using mbus_test::ExactBuffer;

// The 15 bytes in front of the first record. Changing byte 9 changes the family, as
// FamilyRowsHaveNoActionForOtherFamilies shows.
const char* const kHeader = "08 05 72  78 56 34 12  CE 46  05  02  01  00  00 00";
// Three records: the meter number, sent reversed (giving 12345678), then 12345 at 10 Wh
// (000123.45), then a type G date (09-12-26).
const char* const kRecords = "0D FF 38 08 38 37 36 35 34 33 32 31  04 04 39 30 00 00  02 6C 49 3C";

// The single 1F after the last record is not decoded: the walk stops at 37 and reports that more
// telegrams follow.
TEST(MBusRecordWalk, ReadoutOfAZuqMeterWithMoreToCome) {
  const ExactBuffer t(Bytes(std::string(kHeader) + kRecords + " 1F"));
  ASSERT_EQ(t.view().size(), 38u);
  mbus::MBusDecodeContext context;
  std::vector<std::string> meterNumbers;
  const auto w = mbus::WalkRecords(t.view(), context, [&](const mbus::RecordResult& r) {
    if (r.status == mbus::RecordStatus::MeterNumber) meterNumbers.push_back(r.meterNumber);
  });
  EXPECT_EQ(meterNumbers, std::vector<std::string>{"12345678"});
  EXPECT_EQ(w.text, "0.8.0(000123.45)\r\n29.(09-12-26)\r\n");
  EXPECT_EQ(w.nextPos, 37u);
  EXPECT_FALSE(w.lastTelegram);
  EXPECT_FALSE(w.bad);
}

// Without the trailing byte, nextPos reaches the end and the telegram counts as the last.
// MakeSTXFrame wraps the text in STX and ETX and appends the block check.
TEST(MBusRecordWalk, LastTelegramAndItsFramedText) {
  const ExactBuffer t(Bytes(std::string(kHeader) + kRecords));
  mbus::MBusDecodeContext context;
  const auto w = mbus::WalkRecords(t.view(), context);
  EXPECT_EQ(w.nextPos, 37u);
  EXPECT_TRUE(w.lastTelegram);
  EXPECT_FALSE(w.bad);
  const std::string framed = mbus::MakeSTXFrame(w.text + "!\r\n");
  EXPECT_EQ(framed, "\x02" "0.8.0(000123.45)\r\n29.(09-12-26)\r\n!\r\n\x03\x19");
}

// The block check is the XOR of the text and the ETX, without the STX: 0x41 ^ 0x03 = 0x42, and an
// empty text leaves just 0x03.
TEST(MBusRecordWalk, BlockCheckOfShortTexts) {
  EXPECT_EQ(mbus::MakeSTXFrame("A"), std::string("\x02" "A\x03\x42"));
  EXPECT_EQ(mbus::MakeSTXFrame(""), std::string("\x02\x03\x03"));
}

TEST(MBusRecordWalk, ShortTelegramsReadNoRecord) {
  // Up to the data header nothing is left: last telegram. One or two bytes
  // after it (such as a final 1F): more telegrams follow.
  const std::string whole = Bytes(kHeader + std::string(" 0D FF 38"));
  // 14 bytes is shorter than the header, yet it is still not bad. 16 and 17 cut into the first
  // record's key but are treated as more to come, not as a cut record.
  for (std::size_t n : {0u, 1u, 14u, 15u, 16u, 17u}) {
    const ExactBuffer t(whole.substr(0, n));
    mbus::MBusDecodeContext context;
    const auto w = mbus::WalkRecords(t.view(), context);
    EXPECT_EQ(w.text, "");
    EXPECT_FALSE(w.bad) << n;
    EXPECT_EQ(w.lastTelegram, n <= 15) << n;
  }
}

// The record after the first starts at 15 + 6 = 21. Its key has no row, so the walk stops there as
// bad without decoding the date after it. The callback has seen only the one decoded record.
TEST(MBusRecordWalk, UnknownKeyStopsTheWalkAtOnceKeepingEarlierTexts) {
  const ExactBuffer t(Bytes(std::string(kHeader) + "04 04 39 30 00 00  44 04 01 02 03 04  02 6C 49 3C"));
  mbus::MBusDecodeContext context;
  int decoded = 0;
  const auto w = mbus::WalkRecords(t.view(), context, [&](const mbus::RecordResult&) { ++decoded; });
  EXPECT_TRUE(w.bad);
  EXPECT_FALSE(w.lastTelegram);
  EXPECT_EQ(w.nextPos, 21u);  // the unknown record's own position
  EXPECT_EQ(w.text, "0.8.0(000123.45)\r\n");
  EXPECT_EQ(decoded, 1);
}

// With header byte 9 marked as family 2 and meterType also 2, the 02ABFF01 record at 15 finds no
// row, and the walk stops there as bad.
TEST(MBusRecordWalk, FamilyRowOfAnotherFamilyIsBad) {
  std::string bytes = Bytes(std::string(kHeader) + "02 AB FF 01 01 00  02 6C 49 3C");
  bytes[9] = static_cast<char>(0x85);  // family 2
  const ExactBuffer t(bytes);
  mbus::MBusDecodeContext context;
  context.meterType = 2;
  const auto w = mbus::WalkRecords(t.view(), context);
  EXPECT_TRUE(w.bad);
  EXPECT_EQ(w.nextPos, 15u);
}

// Records cut at every byte: no read past the end, the walk reports the cut.
TEST(MBusRecordWalk, RecordsRunningPastTheEndAreBadAndReadNothing) {
  // Each record is cut at every length from three of its bytes up to one byte short. Every cut
  // must be reported as bad and last with no text, and nextPos must not fall before the cut.
  const std::string records[] = {
      "0D FF 38 08 38 37 36 35 34 33 32 31", "84 C0 10 FF 06 01 02 03 04", "04 04 39 30 00 00",
      "82 40 FF 89 FF 01 05 00", "0D FD 0C 03 41 42 43", "14 ED FF 01 05 0E A1 13"};
  for (const auto& record : records) {
    const std::string whole = Bytes(std::string(kHeader) + record);
    for (std::size_t cut = 18; cut < whole.size(); ++cut) {
      const ExactBuffer t(whole.substr(0, cut));
      mbus::MBusDecodeContext context;
      const auto w = mbus::WalkRecords(t.view(), context);
      EXPECT_TRUE(w.bad) << record << " cut at " << cut;
      EXPECT_TRUE(w.lastTelegram) << record << " cut at " << cut;
      EXPECT_GT(w.nextPos, cut - 1);
      EXPECT_EQ(w.text, "");
    }
  }
}

// The key is the hex of DIF, DIFEs, VIF and VIFEs up to the first byte without the extension bit.
// lastByte is that byte's index, 5 for six key bytes. A chain whose extension bit runs off the
// buffer gives no key, and so does a start position at the end.
TEST(MBusRecordWalk, KeyChains) {
  const ExactBuffer t(Bytes("82 40 FF 89 FF 01 05 00"));
  const auto k = mbus::BuildRecordKey(t.view(), 0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->key, "8240FF89FF01");
  EXPECT_EQ(k->lastByte, 5u);
  const ExactBuffer difes(Bytes("84 80 80 80"));
  EXPECT_FALSE(mbus::BuildRecordKey(difes.view(), 0));
  const ExactBuffer vifes(Bytes("04 FF FF"));
  EXPECT_FALSE(mbus::BuildRecordKey(vifes.view(), 0));
  EXPECT_FALSE(mbus::BuildRecordKey(vifes.view(), 3));
  const ExactBuffer plain(Bytes("04 04"));
  ASSERT_TRUE(mbus::BuildRecordKey(plain.view(), 0));
  EXPECT_EQ(mbus::BuildRecordKey(plain.view(), 0)->key, "0404");
}

// A length byte of FF claims 255 text bytes where only two follow. The result is Truncated with
// newPos beyond the buffer. A variable-length key with no length byte at all is Truncated as well.
TEST(MBusRecordWalk, TextLengthPastTheEnd) {
  const ExactBuffer t(Bytes("0D FD 0C FF 41 42"));
  mbus::MBusDecodeContext context;
  const auto r = mbus::GetData(t.view(), 0, context);
  EXPECT_EQ(r.status, mbus::RecordStatus::Truncated);
  EXPECT_GT(r.newPos, t.view().size());
  const ExactBuffer noLength(Bytes("0D FF 38"));
  EXPECT_EQ(mbus::GetData(noLength.view(), 0, context).status, mbus::RecordStatus::Truncated);
}

struct PublicFrame {
  std::string name;
  std::string bytes;  // 0x68 to 0x16
};

// Lines with fewer than four cells are skipped. Cell 1 is the name and cell 3 the frame bytes in
// hex.
std::vector<PublicFrame> PublicFrames() {
  std::vector<PublicFrame> frames;
  for (const auto& cells : ReadTsvRows(std::string(CORVANT_TESTDATA_DIR) + "/mbus-public-frames.tsv"))
    if (cells.size() >= 4) frames.push_back({cells[1], Bytes(cells[3])});
  return frames;
}

// The telegram of a long frame: C field to the last data byte, as far as the
// frame holds it.
std::string TelegramOf(const std::string& frame) {
  // frame[1] is the L field. The telegram starts at offset 4, and min keeps substr within a frame
  // that holds fewer bytes than L claims.
  if (frame.size() < 4) return {};
  const std::size_t l = static_cast<unsigned char>(frame[1]);
  return frame.substr(4, std::min(l, frame.size() - 4));
}

// Walks one telegram and checks the rules that hold whatever its bytes are. The callback can run
// at most once per byte. The telegram is last exactly when the walk reached its end. A bad stop
// before the end must be on an unknown key, never on a cut record.
void WalkChecked(const std::string& telegram, std::uint8_t family, const std::string& what) {
  const ExactBuffer t(telegram);
  mbus::MBusDecodeContext context;
  context.meterType = family;
  std::size_t records = 0;
  const auto w = mbus::WalkRecords(t.view(), context, [&](const mbus::RecordResult&) { ++records; });
  EXPECT_LE(records, telegram.size()) << what;
  EXPECT_EQ(w.lastTelegram, w.nextPos >= telegram.size()) << what;
  if (w.bad && w.nextPos < telegram.size()) {
    // Stopped at the first record it does not know: that key has no row.
    const auto r = mbus::GetData(t.view(), w.nextPos, context);
    EXPECT_EQ(r.status, mbus::RecordStatus::UnknownKey) << what;
  }
}

// Each frame is walked as all four families and cut to every shorter length. Walks as family 0
// that stop early on an unknown key are counted.
TEST(MBusRecordWalk, PublicFramesOfOtherMakersNeverReadOutside) {
  const auto frames = PublicFrames();
  ASSERT_GE(frames.size(), 60u);
  std::size_t stoppedOnUnknown = 0;
  for (const auto& f : frames) {
    const std::string telegram = TelegramOf(f.bytes);
    for (std::uint8_t family = 0; family < 4; ++family) WalkChecked(telegram, family, f.name);
    // Every shorter telegram too: records cut anywhere.
    for (std::size_t n = 0; n < telegram.size(); ++n) WalkChecked(telegram.substr(0, n), 0, f.name);
    const ExactBuffer t(telegram);
    mbus::MBusDecodeContext context;
    const auto w = mbus::WalkRecords(t.view(), context);
    if (w.bad && w.nextPos < telegram.size()) ++stoppedOnUnknown;
  }
  EXPECT_GT(stoppedOnUnknown, 30u);  // foreign records end the walk at once
}

// A fixed-seed linear congruential generator makes the scrambling the same on every run.
TEST(MBusRecordWalk, ScrambledFramesNeverReadOutside) {
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (const auto& f : PublicFrames()) {
    std::string telegram = TelegramOf(f.bytes);
    // Skipped when there is no byte after the header, since the modulo below would then divide by
    // zero.
    if (telegram.size() <= mbus::kFirstRecord) continue;
    for (int round = 0; round < 50; ++round) {
      std::string scrambled = telegram;
      for (int i = 0; i < 4; ++i) {
        // Only bytes from the first record on are changed, so the header stays intact and the walk
        // reaches the scrambled records.
        const std::size_t at = mbus::kFirstRecord + next() % (scrambled.size() - mbus::kFirstRecord);
        scrambled[at] = static_cast<char>(next() & 0xFF);
      }
      WalkChecked(scrambled, static_cast<std::uint8_t>(round & 1), f.name);
    }
  }
}

}  // namespace
