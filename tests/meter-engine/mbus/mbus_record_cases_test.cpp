// One record (or the records of one line) per row kind: data bytes in, the
// exact readout text out.
#include <gtest/gtest.h>

#include "meter-engine/mbus/mbus_record_decoder.h"
#include "tests/meter-engine/mbus_record_test_support.h"

namespace {

using mbus_test::Bytes;
using mbus_test::ExactBuffer;

// One row of the table: the records are decoded back to back with one fresh context whose
// meterType is family and whose mbustemp is tempIn, and the texts of all records must join into
// text.
struct Case {
  const char* what;
  // Copied into context.meterType; 0 and 1 select the two rows of a family key, while 2 and 3 find
  // no such row (see FamilyRowsHaveNoActionForOtherFamilies).
  std::uint8_t family;
  // The value mbustemp starts with, so a billing line can be given a date that an earlier storage
  // date record would otherwise have set.
  const char* tempIn;
  const char* records;  // hex, one or several whole records
  const char* text;     // the texts of all records, run together
  // Rows that store something (status bytes, event and storage dates) set this; an empty string
  // here means the record cleared mbustemp rather than left it alone.
  const char* tempOut;  // _mbustemp afterwards; nullptr = as it came in
};

// The text FormatTypeF gives for these four bytes. It is both what storage date records leave in
// mbustemp and the date billing rows carry into their lines.
const char* const kDate = "14:05 01-03-13";  // type F 05 0E A1 13

// Energies show the scaling: "10 27 00 00" read little-endian is 10000, which gives 000100.00 at
// 10 Wh, 00010.000 at 1 Wh and 0001.0000 at 0.1 Wh. Several rows write only part of a line. An
// opening record such as 8240FF89FF01 writes "109(-0005;", a phase 0 record writes only its value
// and ")\r\n", and an opened line followed by another kind of record simply runs on. Status rows
// write nothing and leave their text in mbustemp, where the voltages line later closes with it.
const Case kCases[] = {
    // Texts and clock.
    {"customer text", 0, "", "0DFD11 03 33 32 31", "0.0.0(123)\r\n", nullptr},
    {"model text", 1, "", "0DFD0C 02 42 41", "27.(AB)\r\n", nullptr},
    {"user text 112.5", 0, "", "0DFF2D 01 5A", "112.5(Z)\r\n", nullptr},
    {"text 28.1.01", 0, "", "0DFF41 00", "28.1.01()\r\n", nullptr},
    {"text 28.1.25", 0, "", "0DFF59 01 41", "28.1.25(A)\r\n", nullptr},
    {"date", 0, "", "026C 49 3C", "29.(09-12-26)\r\n", nullptr},
    {"time", 0, "", "036D 2D 1E 0C", "28.(12:30:45)\r\n", nullptr},
    // Energies in three resolutions.
    {"0.8.0 at 10 Wh", 0, "", "0404 10 27 00 00", "0.8.0(000100.00)\r\n", nullptr},
    {"0.8.0 at 1 Wh", 0, "", "0403 10 27 00 00", "0.8.0(00010.000)\r\n", nullptr},
    {"0.8.0 at 0.1 Wh", 0, "", "0402 10 27 00 00", "0.8.0(0001.0000)\r\n", nullptr},
    {"0.8.3", 0, "", "843002 10 27 00 00", "0.8.3(0001.0000)\r\n", nullptr},
    {"2.8.3", 0, "", "8430FF04 10 27 00 00", "2.8.3(0001.0000)\r\n", nullptr},
    {"1.8.4 two DIFEs", 0, "", "84C01003 39 30 00 00", "1.8.4(00012.345)\r\n", nullptr},
    {"3.8.4 two DIFEs", 1, "", "84C010FF06 39 30 00 00", "3.8.4(000123.45)\r\n", nullptr},
    {"99.8.0", 0, "", "0482FF33 39 30 00 00", "99.8.0(0001.2345)\r\n", nullptr},
    {"energy zero", 0, "", "0404 00 00 00 00", "0.8.0(000000.00)\r\n", nullptr},
    {"energy maximum", 0, "", "0404 FF FF FF 7F", "0.8.0(21474836.47)\r\n", nullptr},
    {"energy negative", 0, "", "0402 FF FF FF FF", "0.8.0(-0000.0001)\r\n", nullptr},
    {"energy most negative", 0, "", "0404 00 00 00 80", "0.8.0(-21474836.48)\r\n", nullptr},
    // Current demand lines.
    {"demand first line", 0, "",
     "01FF0D 0F  02ABFF0E E8 03  8240ABFF0E 00 00  02FF89FF0E F4 01  8240FF89FF0E 00 00",
     "0.4.(15:01.000;00.000;00.500;00.000)\r\n", nullptr},
    {"demand second line", 1, "",
     "02ACFF0F 01 00  8240ACFF0F FF FF  02FF88FF0F 0A 00  8240FF8AFF0F 00 00",
     "0.4.1(000.01;655.35;0.0010;000.00)\r\n", nullptr},
    // Signed power lists and the family split.
    {"107 zUQ", 0, "", "02ABFF01 64 00  02ABFF02 C8 00  02ABFF03 2C 01  02ABFF00 58 02",
     "107( 0100; 0200; 0300; 0600)\r\n", nullptr},
    {"107 zOVU phase 1 only", 1, "", "02ABFF01 D2 04", "107( 01.234)\r\n", nullptr},
    {"107 export zOVU", 1, "", "8240ABFF01 D2 04", "107(-01.234)\r\n", nullptr},
    {"109 export opens zUQ", 0, "", "8240FF89FF01 05 00", "109(-0005;", nullptr},
    {"109 zOVU", 1, "", "02FF89FF01 FF FF", "109( 65.535)\r\n", nullptr},
    {"107 at 100 W", 1, "", "02ADFF01 0C 00  8240ADFF02 00 00  02ADFF03 FF FF  8240ADFF00 01 00",
     "107( 001.2;-000.0; 6553.5;-000.1)\r\n", nullptr},
    {"109 mixed signs", 0, "",
     "02FF8BFF01 0A 00  8240FF89FF02 07 00  02FF89FF03 00 00  8240FF8BFF00 FF FF",
     "109( 001.0;-0007; 0000;-6553.5)\r\n", nullptr},
    {"109 raw total", 0, "", "02FF89FF00 FF FF  8240FF89FF00 00 00  8240ABFF00 09 00  02ABFF00 01 00",
     " 65535)\r\n-0000)\r\n-0009)\r\n 0001)\r\n", nullptr},
    {"107 export raw phases", 0, "", "8240ABFF02 01 00  8240ABFF03 02 00  02FF8BFF02 03 00  8240FF8BFF03 04 00",
     "-0001;-0002; 000.3;-000.4;", nullptr},
    // Voltages with the status text, currents, frequency.
    {"frequency", 0, "", "02FF0C 88 13", "97.6.0(50.00)\r\n", nullptr},
    {"status zUQ", 0, "old", "01FF32 05", "", "1;0;1;0"},
    {"status zUQ bits 3 and 4", 0, "", "01FF32 1A", "", "0;1;0;x"},
    {"status zUQ bit 3", 0, "", "01FF32 08", "", "0;0;0;1"},
    {"status zUQ bit 4", 0, "", "01FF32 17", "", "1;1;1;1"},
    {"status zOVU", 1, "", "01FF32 01", "", "1"},
    {"status zOVU clear", 1, "", "01FF32 FE", "", "0"},
    {"status other family", 2, "old", "01FF32 FF", "", ""},
    {"voltages zUQ", 0, "",
     "01FF32 05  02FDC7FF01 DC 5A  02FDC7FF02 3C 5A  02FDC7FF03 D8 59",
     "97.5.6(232.60;231.00;230.00;1;0;1;0)\r\n", "1;0;1;0"},
    {"voltage zOVU", 1, "", "01FF32 01  02FDC7FF01 DC 5A", "97.5.6(232.60;1)\r\n", "1"},
    {"currents zUQ", 0, "", "02FDDAFF01 F4 01  02FDDAFF02 00 00  02FDDAFF03 0F 27",
     "97.4.4(05.00;00.00;99.99)\r\n", nullptr},
    {"current zOVU", 1, "", "02FDDAFF01 F4 01", "97.4.4(05.00)\r\n", nullptr},
    // Counters, event dates and events.
    {"counter 101", 0, "", "02FD60 07 00", "101(0007)\r\n", nullptr},
    {"event 102.1", 0, "", "02ECFF10 49 3C  03EDFF10 2D 1E 0C", "102.1(12:30:45 09-12-26)\r\n", "09-12-26"},
    {"event 102.2", 1, "", "02ECFF11 21 11  03EDFF11 00 00 17", "102.2(23:00:00 01-01-09)\r\n", "01-01-09"},
    {"event 90", 0, "", "04EDFF12 05 0E A1 13  02FF13 03 00", "90(14:05 01-03-13;00003)\r\n", nullptr},
    {"event 90 count maximum", 0, "", "02FF13 FF FF", "65535)\r\n", nullptr},
    {"199", 0, "", "01FF34 07", "199(7)\r\n", nullptr},
    {"199 maximum", 0, "", "01FF34 FF", "199(255)\r\n", nullptr},
    {"0.1.", 0, "", "02FF30 0F 00", "0.1.(0015)\r\n", nullptr},
    {"70", 0, "", "04EDFF31 05 0E A1 13", "70(14:05 01-03-13)\r\n", nullptr},
    {"70 invalid", 0, "", "04EDFF31 85 0E A1 13", "70(00:00 00-00-00)\r\n", nullptr},
    // Maxima and cumulative demand.
    {"skipped byte", 0, "keep", "01FF15 AA", "", "keep"},
    {"93", 0, "", "02FF17 05 00", "93(0005)\r\n", nullptr},
    {"0.2.1", 0, "", "04ABFF16 39 30 00 00", "0.2.1(00012.345)\r\n", nullptr},
    {"2.2.1", 0, "", "04FF84FF16 39 30 00 00", "2.2.1(0001.2345)\r\n", nullptr},
    {"0.6.1", 0, "", "14EDFF01 05 0E A1 13  12ACFF01 D2 04", "0.6.1(14:05 01-03-13;012.34)\r\n", nullptr},
    {"1.6.7", 1, "", "9440EDFF03 05 0E A1 13  9240AAFF03 D2 04", "1.6.7(14:05 01-03-13;0.1234)\r\n", nullptr},
    // Configuration codes.
    {"110.0", 0, "", "01FF20 0A", "110.0(0A)\r\n", nullptr},
    {"110.7", 0, "", "01FF27 FF", "110.7(FF)\r\n", nullptr},
    {"0.44.", 0, "", "01FF35 05", "0.44.(05)\r\n", nullptr},
    {"0.43.", 0, "", "01FF36 00", "0.43.(00)\r\n", nullptr},
    {"103.3", 0, "", "02FF18 7B 00", "103.3(1.23)\r\n", nullptr},
    {"103.2", 0, "", "02AAFF14 D2 04", "103.2(0.1234)\r\n", nullptr},
    // Billing history.
    {"storage 1 date", 0, "", "446D 05 0E A1 13", "", kDate},
    {"0.8.1.01 dated", 0, kDate, "C41004 39 30 00 00", "0.8.1.01(14:05 01-03-13;000123.45)\r\n", nullptr},
    {"0.8.1.01 at 1 Wh", 0, kDate, "C41003 39 30 00 00", "0.8.1.01(14:05 01-03-13;00012.345)\r\n", nullptr},
    {"0.8.1.01 at 0.1 Wh", 0, kDate, "C41002 39 30 00 00", "0.8.1.01(14:05 01-03-13;0001.2345)\r\n", nullptr},
    {"3.8.4.01", 0, kDate, "C4C010FF04 39 30 00 00", "3.8.4.01(14:05 01-03-13;0001.2345)\r\n", nullptr},
    {"storage 2 date and line", 1, "", "84016D 05 0E A1 13  841104 39 30 00 00",
     "0.8.1.02(14:05 01-03-13;000123.45)\r\n", kDate},
    {"2.8.3.07", 0, "d", "C433FF06 01 00 00 00", "2.8.3.07(d;000000.01)\r\n", nullptr},
    {"1.8.2.12", 0, "d", "846603 00 00 00 00", "1.8.2.12(d;00000.000)\r\n", nullptr},
    {"billing line without date", 0, "", "C41004 39 30 00 00", "0.8.1.01(;000123.45)\r\n", nullptr},
    {"billing negative", 0, kDate, "C41003 FF FF FF FF", "0.8.1.01(14:05 01-03-13;-00000.001)\r\n", nullptr},
    {"billing date invalid", 0, "", "C4016D 80 00 00 00  C41104 01 00 00 00",
     "0.8.1.03(00:00 00-00-00;000000.01)\r\n", "00:00 00-00-00"},
    {"0.2.1.01 dated", 0, kDate, "44ACFF16 39 30 00 00", "0.2.1.01(14:05 01-03-13;000123.45)\r\n", nullptr},
    {"storage 1 demand after storage 2 date", 0, "", "84016D 09 09 21 11  44ABFF16 39 30 00 00",
     "0.2.1.01(09:09 01-01-09;00012.345)\r\n", "09:09 01-01-09"},
    {"2.2.1.05", 0, "d", "C402FF84FF16 39 30 00 00", "2.2.1.05(d;0001.2345)\r\n", nullptr},
    {"storage 1 skipped byte", 0, "d", "41FF15 07", "", "d"},
    {"93.01", 0, "", "42FF17 05 00", "93.01(0005)\r\n", nullptr},
    {"93.12", 0, "", "8206FF17 FF FF", "93.12(65535)\r\n", nullptr},
    {"0.6.1.01", 0, "d", "54EDFF01 05 0E A1 13  52ACFF01 D2 04", "0.6.1.01(14:05 01-03-13;012.34)\r\n", "d"},
    {"1.6.4.03", 1, "", "D441EDFF02 05 0E A1 13  D241ABFF02 01 00", "1.6.4.03(14:05 01-03-13;00.001)\r\n", nullptr},
    {"opening then another kind", 0, "", "54EDFF01 05 0E A1 13  42FF17 05 00",
     "0.6.1.01(14:05 01-03-13;93.01(0005)\r\n", nullptr},
};

// Decodes a case's records in order, all with the same context, so a date or status stored by one
// record reaches the ones after it. Each call must return Decoded and move forward, and the walk
// must end exactly on the last byte. A row that consumes too few or too many bytes therefore fails
// here even if its text is right.
std::string Decode(const Case& c, mbus::MBusDecodeContext& context) {
  const ExactBuffer t(Bytes(c.records));
  std::string text;
  std::size_t pos = 0;
  while (pos < t.view().size()) {
    const auto r = mbus::GetData(t.view(), pos, context);
    EXPECT_EQ(r.status, mbus::RecordStatus::Decoded) << "record " << r.key;
    // After a failure newPos cannot be followed: UnknownKey returns 0 and Truncated points past
    // the end. Continuing would loop or read out of range.
    if (r.status != mbus::RecordStatus::Decoded) break;
    // A row that consumed nothing would make this loop spin forever.
    EXPECT_GT(r.newPos, pos);
    text += r.text;
    pos = r.newPos;
  }
  EXPECT_EQ(pos, t.view().size());
  return text;
}

// Each case gets its own context, so no stored temp text leaks from one row into the next.
TEST(MBusRecordCases, EveryCaseGivesItsText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    mbus::MBusDecodeContext context;
    context.meterType = c.family;
    context.mbustemp = c.tempIn;
    EXPECT_EQ(Decode(c, context), c.text);
    // A null tempOut means the records must leave mbustemp exactly as tempIn set it.
    EXPECT_EQ(context.mbustemp, c.tempOut ? c.tempOut : c.tempIn);
  }
}

// The meter number record yields no text and reports the number instead, reversed from "33 32 31"
// to "123". newPos is 7: three key bytes, one length byte and three text bytes. The length 3 is
// kept in context.lvar.
TEST(MBusRecordCases, MeterNumberIsReportedNotWritten) {
  const ExactBuffer t(Bytes("0DFF38 03 33 32 31"));
  mbus::MBusDecodeContext context;
  const auto r = mbus::GetData(t.view(), 0, context);
  EXPECT_EQ(r.status, mbus::RecordStatus::MeterNumber);
  EXPECT_EQ(r.meterNumber, "123");
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.newPos, 7u);
  EXPECT_EQ(context.lvar, 3);
}

// The six family keys have rows for families 0 and 1 only. With family 2 or 3 they are unknown,
// and newPos stays at the record start.
TEST(MBusRecordCases, FamilyRowsHaveNoActionForOtherFamilies) {
  for (const char* record : {"02ABFF01 01 00", "8240ABFF01 01 00", "02FF89FF01 01 00", "8240FF89FF01 01 00",
                             "02FDC7FF01 01 00", "02FDDAFF01 01 00"}) {
    for (std::uint8_t family : {2, 3}) {
      const ExactBuffer t(Bytes(record));
      mbus::MBusDecodeContext context;
      context.meterType = family;
      const auto r = mbus::GetData(t.view(), 0, context);
      EXPECT_EQ(r.status, mbus::RecordStatus::UnknownKey) << record;
      EXPECT_EQ(r.newPos, 0u);
    }
  }
}

// A key with no row gives UnknownKey and newPos 0, so the caller is left at the start of that
// record.
TEST(MBusRecordCases, KeysWithoutRows) {
  // Storage 1 tariff 0, storage 13, tariff above 4 (via a third DIFE), maxima with VIF FF.
  for (const char* record : {"4404 01 02 03 04", "C4066D 00 00 00 00", "C49020 04 00 00 00 00",
                             "54FF06 00 00 00 00", "0D FF 37 00"}) {
    const ExactBuffer t(Bytes(record));
    mbus::MBusDecodeContext context;
    const auto r = mbus::GetData(t.view(), 0, context);
    EXPECT_EQ(r.status, mbus::RecordStatus::UnknownKey) << record;
    EXPECT_EQ(r.newPos, 0u);
  }
}

}  // namespace
