// DecodeOnline on the text an online reading collects: answer after answer,
// each STX, its data, ETX and its block check. From the second answer on, a
// line therefore begins with ETX, the block check of the answer before and
// STX, and that check can be any byte, the delimiters the code tables look for
// among them. One reading per meter family and code table, decoded with every
// answer behind a block check of each delimiter: the record is the one the
// answers hold, whatever the check in front of them.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "tests/meter-engine/online/online_decode_fixture.h"
#include "tests/meter-engine/online/online_record_check.h"

namespace online_test {
namespace {

struct Reading {
  const char* name;
  const char* typek;
  const char* version;  // as the identification line writes it, "04.10" is 410
  // The meter's answers, "|" between answers and "\n" between the lines of one
  // answer; each line ends with CR LF (LZM answers end at their ")"). "~" in
  // front: the answer follows the one before directly (the export line of a
  // pair); "<end>" behind: its last line has no CR LF.
  const char* answers;
  const char* expect;  // ExpectedRecord form, Meter_Num 12345678 added
};

void PrintTo(const Reading& r, std::ostream* os) { *os << r.name; }

struct Check {
  const char* name;
  char byte;
};

void PrintTo(const Check& c, std::ostream* os) { *os << c.name; }

const Check kChecks[] = {{"Colon", ':'}, {"CloseParen", ')'}, {"OpenParen", '('}, {"Star", '*'},
                         {"Semicolon", ';'}, {"Point", '.'}, {"Letter", 'K'}};

const Reading kReadings[] = {
    {"ZrwTableA", "ZRW", "01.10", "29.(16-03-2026)|28.(10:15:30)|107(1234*W)|111.1(4000)|0.8.1(0012.5*kWh)",
     "DT 2026-03-16 10:15:30|P 1.234 - - -|CzuM 30|CzuP 30|StatePP - 12.5 - - -"},
    {"ZrwTableB", "ZRW", "02.00", "29.(16-03-26)\n28.(10:15:30)|0.4.(15:0.75)|107(1;2500)|110.0(06)|0.8.0(000012.5)|0.8.4(7)",
     "DT 2026-03-16 10:15:30|PPN 15 0.75|P 2.5 - - -|CzuM 60|CzuP 30|StatePP 12.5 - - - 7"},
    {"ZrwTableC", "ZRW", "05.10",
     "0.9.2(26-03-16)\n0.9.1(10:15:30)|15.7.0(1.5*kW)|12.7.0(230.1*V)|11.7.0(5.1*A)|15.8.0(1000.5*kWh)|15.8.2(100.5*kWh)",
     "DT 2026-03-16 10:15:30|P 1.5 1.5 - -|U 230.1 - -|I 5.1 - -|StatePP 1000.5 - 100.5 - -"},
    {"Uqhn", "UQHN", "01.02",
     "0.9.2(24-11-05)\n0.9.1(10:15:30)\n1.7.0(1.25*kW)\n2.7.0(0*kW)|21.7.0(0*kW)\n22.7.0(0.8*kW)\n3.7.0(0.5*kvar)\n"
     "4.7.0(0*kvar)|1.4.0(0.5*kW)(15)\n2.4.0(523*kW)(15)|32.7.0(230.1*V)\n52.7.0(229.8*V)\n51.7.0(2.5*A)|133.0.0(0006)|"
     "1.8.0(000123.45*kWh)\n2.8.3(12*kWh)\n4.8.1(1*kvarh)",
     "DT 2024-11-05 10:15:30|P 1.25 -0.8 - -|Q 0.5 - - -|PPN 15 0.5|PMN 15 0.523|U 230.1 229.8 -|I - 2.5 -|CzuM 60|"
     "CzuP 30|StatePP 123.45 - - - -|StatePM - - - 12 -|StateQM - 1 - - -"},
    {"UqrTable1", "UQR", "01.10", "29.(16-03-2026)\n28.(10:15:30)|107(12345*kW)|111.1(8000)|0.8.0(001234.5*kWh)|0.8.4(7*kWh)",
     "DT 2026-03-16 10:15:30|P 12.345 - - -|CzuM 60|CzuP 60|StatePP 1234.5 - - - 7"},
    {"UqrTable2", "UQR", "02.00", "29.(16-03-26)|28.(10:15:30)|107(1;2500)|0.4.(05:2500)|110.0(05)|0.8.0(000012.5)|0.8.2(3)",
     "DT 2026-03-16 10:15:30|P 2.5 - - -|PPN 5 2.5|CzuM 30|CzuP 30|StatePP 12.5 - 3 - -"},
    {"UqrTable3", "UQR", "03.10",
     "29.(16-03-26)|28.(10:15:30)|107(1000;2000;3000;6000)|0.4.(05:2500)|97.5.4(230.1;229.8;231.0;0)|"
     "97.4.4(1.1;2.2;3.3)|0.44.(15)|0.43.(30)|0.8.0(12.5)|0.8.3(1)",
     "DT 2026-03-16 10:15:30|P 6 1 2 3|PPN 5 2.5|U 230.1 229.8 231.0|I 1.1 2.2 3.3|CzuM 15|CzuP 30|StatePP 12.5 - - 1 -"},
    {"UqrTable4", "UQR", "04.10",
     "0.9.2(26-03-16)\n0.9.1(10:15:30)|1.4.0(1500*kW)(05)|2.4.0(0.2*kW)(05)|"
     "1.7.0(2.5*kW)\n2.7.0(0*kW)\n21.7.0(0*kW)\n22.7.0(1.2*kW)\n41.7.0(0.4*kW)\n42.7.0(0*kW)\n61.7.0(0.5*kW)\n62.7.0(0*kW)|"
     "3.7.0(0*kvar)\n4.7.0(0*kvar)|32.7.0(230.1*V)\n52.7.0(229.8*V)\n72.7.0(231*V)|31.7.0(1.1*A)\n51.7.0(2.2*A)\n"
     "71.7.0(3.3*A)|133.0.0(0005)|1.8.0(0012.5*kWh)|2.8.1(1.5*kWh)|3.8.2(2*kvarh)|4.8.3(7.5*kvarh)",
     "DT 2026-03-16 10:15:30|P 2.5 -1.2 0.4 0.5|Q 0 - - -|PPN 5 1.5|PMN 5 0.2|U 230.1 229.8 231|I 1.1 2.2 3.3|CzuM 30|"
     "CzuP 30|StatePP 12.5 - - - -|StatePM - 1.5 - - -|StateQP - - 2 - -|StateQM - - - 7.5 -"},
    {"XurTable3", "XUR", "03.10",
     "107(1500;abc;1700;4800)|0.4.(05:2500)|97.5.4(230.1;x;231.0;0)|97.4.4(1.1;y;3.3)|0.44.(15)|0.43.(30)|0.8.1(2.5)",
     "P 4.8 1.5 - 1.7|PPN 5 2.5|U 230.1 - 231.0|I 1.1 - 3.3|CzuM 15|CzuP 30|StatePP - 2.5 - - -"},
    {"UdirxTableA", "UDIRX", "01.50",
     "29.(05-11-24)\n28.(10:15:30)|107(1500;1600;1700;4800)|109(3:1.5;1.6;1.7;4.8)|108(2000;2100;2200;6300)|"
     "0.4.(07:1200;0;300;0)|97.5.4(230.1;229.8;231.0;1)|97.4.4(1.1;2.2;3.3)|110.0(0B)|0.8.0(12.5)|3.8.4(1)",
     "DT 2024-11-05 10:15:30|P 4.8 1.5 1.6 1.7|Q 4.8 1.5 1.6 1.7|S 6.3 2 2.1 2.2|PPN 7 1.2|PMN 7 0|QPN 7 0.3|QMN 7 0|"
     "U 230.1 229.8 231.0|I 1.1 2.2 3.3|CzuM 15|CzuP 60|StatePP 12.5 - - - -|StateQM - - - - 1"},
    {"UdirxTableB", "UDIRX", "03.50", "0.44.(15)|0.43.(30)|1.8.0(0012345.678)|0.4.(15:1.5;0;0;0)",
     "CzuM 15|CzuP 30|StatePM 12345.678 - - - -|PPN 15 1.5|PMN 15 0|QPN 15 0|QMN 15 0"},
    {"UdirxTableC", "UDIRX", "04.50",
     "0.9.2(24-11-05)\n0.9.1(10:15:30)|1.7.0(1.5*kW)\n2.7.0(0*kW)|9.7.0(0*kVA)\n10.7.0(2.5*kVA)|1.4.0(1500*kW)(05)|"
     "4.4.0(0.2*kvar)(15)|32.7.0(230.1*V)\n52.7.0(229.8*V)|51.7.0(2.5*A)|C.51.1(15)|C.51.2(60)|"
     "1.8.0(0012345.678*kWh)|4.8.4(1*kvarh)",
     "DT 2024-11-05 10:15:30|P 1.5 - - -|S -2.5 - - -|PPN 5 1.5|QMN 15 0.2|U 230.1 229.8 -|I - 2.5 -|CzuM 15|CzuP 60|"
     "StatePP 12345.678 - - - -|StateQM - - - - 1"},
    {"XdirxTableA", "XDIRX", "01.50", "107(1500;abc;1700;4800)|0.4.(07:1200;0;300;0)|97.5.4(230;x;231;1)|97.4.4(1;y;3)",
     "P 4.8 1.5 - 1.7|PPN 7 1.2|PMN 7 0|QPN 7 0.3|QMN 7 0|U 230 - 231|I 1 - 3"},
    {"XdirxTableC", "XDIRX", "04.50",
     "41.7.0(0.5*kW)\n42.7.0(0.0*kW)\n32.7.0(230.0*V)|52.7.0(x*V)|72.7.0(229.0*V)|51.7.0(4)|71.7.0(3.3*A)|"
     "61.7.0(0*kW)\n62.7.0(0.7*kW)",
     "U 230.0 - 229.0|I - - 3.3|P - - - -0.7"},
    {"ZuqTableA", "zUQ", "01.50",
     "29.(05-11-24)\n28.(10:15:30)|0.4.(12:0.750)|107(1.234;0.456;0.789;2.479)|97.5.6(230.1;229.8;231.0;0)|"
     "97.4.4(1.25;3.40;0.05)|110.0(06)|0.8.0(000123.45)|0.8.1(000100.00)",
     "DT 2024-11-05 10:15:30|PPN 12 0.75|P 2.479 1.234 0.456 0.789|U 230.1 229.8 231.0|I 1.25 3.40 0.05|CzuM 60|"
     "CzuP 30|StatePP 123.45 100 - - -"},
    {"ZuqTableB", "zUQ", "03.05",
     "29.(05-11-24)\n28.(10:15:30)|0.4.(07:1.5;0.0;0.2;0.1)|107( 1.234;0.456;0.789;2.479)|109(-1;2;3;4)|"
     "97.5.6(230.1;229.8;231.0;0)|97.4.4(1.25;3.40;0.05)|110.1(09)|1.8.2(000123.45)|3.8.0(1)",
     "DT 2024-11-05 10:15:30|PPN 7 1.5|PMN 7 0|QPN 7 0.2|QMN 7 0.1|P 2.479 1.234 0.456 0.789|"
     "Q 0.004 -0.001 0.002 0.003|U 230.1 229.8 231.0|I 1.25 3.40 0.05|CzuM 30|CzuP 60|StatePM - - 123.45 - -|"
     "StateQM 1 - - - -"},
    {"Zovu", "zOVU", "02.06",
     "107( 0.512)|109(3:-0.056)|0.4.(07:1.5;0.0;0.2;0.1)|97.5.6(230.40;1)|97.4.4(1.25)|110.1(0F)|0.8.0(1.5)",
     "P - 0.512 - -|Q - -0.056 - -|PPN 7 1.5|PMN 7 0|QPN 7 0.2|QMN 7 0.1|U 230.40 - -|I 1.25 - -|CzuM 15|CzuP 15|"
     "StatePP 1.5 - - - -"},
    {"Lzqm", "LZQM", "01.30",
     "29.(05-11-24)|28.(10:15:30)|0.4.(15:1.250*kW)|1.4.(15:0.5*kW)|2.4.(15:0.25*kvar)|3.4.(15:0.125*kvar)|"
     "97.1.4(1234;456;789;2479)|97.2.0(100)|97.3.1(2600)|97.5.4(230.1;229.8;231.0)|97.4.4(1.25;3.40;0.05)|0.43.(15)|"
     "0.44.(60)|0.8.0(000123.45*kWh)|1.8.1(2.5*kWh)",
     "DT 2024-11-05 10:15:30|PPN 15 1.25|PMN 15 0.5|QPN 15 0.25|QMN 15 0.125|P 2.479 1.234 0.456 0.789|Q 0.1 - - -|"
     "S - 2.6 - -|U 230.1 229.8 231.0|I 1.25 3.40 0.05|CzuM 15|CzuP 60|StatePP 123.45 - - - -|StatePM - 2.5 - - -"},
    {"Lzqj", "LZQJ", "01.00",
     "29.(05-11-24)|28.(10:15:30)|0.4.(15:1.250*kW)|1.4.(15:0.5*kW)|97.1.4(1234;456;789;2479)|97.2.4(100;0;0;100)|"
     "97.3.4(1;2;3;6)|97.5.4(230.1;229.8;231.0)|97.4.4(1.25;3.40;0.05)|0.43.(15)|0.8.0(12.5*kWh)|(0021)<end>",
     "DT 2024-11-05 10:15:30|PPN 15 1.25|PMN 15 0.5|P 2.479 1.234 0.456 0.789|Q 0.1 0.1 0 0|S 0.006 0.001 0.002 0.003|"
     "U 230.1 229.8 231.0|I 1.25 3.40 0.05|CzuM 15|CzuP 60|StatePP 12.5 - - - -"},
    {"Lzm", "LZM", "01.00",
     "29.(05-11-24)|28.(10:15:30)|0.4.(12:0.750)|0.43.(15)|(00  2479)|0.8.1(000100.00)|0.8.2(000023.45)|0.8.3(0)",
     "DT 2024-11-05 10:15:30|PPN 12 0.75|CzuM 15|CzuP 15|P 2.479 - - -|StatePP - 100 23.45 0 -"},
    {"UdvTableA", "UDV", "01.50",
     "29.(30-04-26)|107(1.1;1200;1.3;3.6)|0.4.(15:1200;0;300;0)|97.5.4(230;231;232;1)|97.4.4(1;2;3)|110.0(000F)|2.8.1(5)",
     "DT 2026-04-30 00:00:00|P 3.6 1.1 1.2 1.3|PPN 15 1.2|PMN 15 0|QPN 15 0.3|QMN 15 0|U 230 231 232|I 1 2 3|CzuM 15|"
     "CzuP 15|StateQP - 5 - - -"},
    {"UdvTableB", "UDV", "02.05",
     "0.9.2(26-04-30)\n0.9.1(12:00:00)|1.7.0(1.5*kW)\n2.7.0(0*kW)|3.4.0(1300*kvar)(06)|32.7.0(230.1*V)|133.0.0(0009)|"
     "1.8.0(12.5*kWh)",
     "DT 2026-04-30 12:00:00|P 1.5 - - -|QPN 6 1.3|U 230.1 - -|CzuM 30|CzuP 60|StatePP 12.5 - - - -"},
    {"UdvTableC", "UDV", "02.10",
     "5.4.0(1200*kvar)(05)|6.4.0(0.3*kvar)(06)|7.4.0(0.1*kvar)(05)|8.4.0(200*kvar)(05)|32.7.124(2.5*%)|72.7.124(3*%)|"
     "52.7.0(230.0*V)",
     "QPN 6 1.5|QMN 5 0.3|Thd 2.5 - 3|U - 230.0 -"},
    {"Elster", "ELSTER", "01.00",
     "1.7.0(1.25*kW)|~2.7.0(0*kW)|1-1:21.7.0(0*kW)|~1-1:22.7.0(0.8*kW)|1-1:1.4.0(02)(0001.234)|1-1:133.0.0(0005)|"
     "1-1:32.7.0(230.1*V)|1-1:1.8.0(0012.5*kWh)|1-1:2.8.1(0012.5)",
     "P 1.25 -0.8 - -|PPN 2 1.234|CzuM 30|CzuP 30|U 230.1 - -|StatePP 12.5 - - - -"},
};

std::vector<std::string> Split(const std::string& s, char at) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t p; (p = s.find(at, from)) != std::string::npos; from = p + 1) parts.push_back(s.substr(from, p - from));
  parts.push_back(s.substr(from));
  return parts;
}

// The data of an answer to a register the code tables do not know, its two free
// characters chosen so that its block check is `bcc`.
std::string AnswerCheckedWith(char bcc, const std::string& lineEnd) {
  static const std::string kFree = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::size_t n = kFree.size();
  return DataWithBlockCheck(bcc, [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    return "C.1.0(" + std::string{kFree[k % n], kFree[k / n % n]} + "345678)" + lineEnd;
  });
}

// The text the engine collects for the reading, every answer (but one marked
// to follow its predecessor) put behind an answer whose block check is `bcc`.
std::string Collected(const Reading& r, char bcc) {
  const std::string lineEnd = std::string(r.typek) == "LZM" ? "" : "\r\n";
  std::string text;
  for (std::string answer : Split(r.answers, '|')) {
    const bool follows = !answer.empty() && answer[0] == '~';
    if (follows) answer.erase(0, 1);
    const bool open = answer.size() >= 5 && answer.compare(answer.size() - 5, 5, "<end>") == 0;
    if (open) answer.erase(answer.size() - 5);
    std::string data;
    const std::vector<std::string> lines = Split(answer, '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) data += lines[i] + (open && i + 1 == lines.size() ? "" : lineEnd);
    if (!follows) text += CollectedAnswer(AnswerCheckedWith(bcc, lineEnd));
    text += CollectedAnswer(data);
  }
  return text;
}

class CollectedReadingTest : public OnlineDecodeFixture,
                             public ::testing::WithParamInterface<std::tuple<Reading, Check>> {};

TEST_P(CollectedReadingTest, GivesTheRecordWhateverTheBlockCheckBeforeEachAnswer) {
  const auto& [reading, check] = GetParam();
  const std::string text = Collected(reading, check.byte);
  // The answers really stand behind that check.
  ASSERT_NE(text.find(std::string{'\x03', check.byte, '\x02'}), std::string::npos);
  lzqj->typek = reading.typek;
  lzqj->Header = std::string("/QVN3") + reading.typek + "-12345678-VP" + reading.version + "*\r\n";
  lzqj->IsOnlineReaded = true;
  lzqj->DecodeOnline(text);
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0], ExpectedRecord(std::string("Meter_Num 12345678|") + reading.expect), reading.name);
  EXPECT_FALSE(Failed());
}

INSTANTIATE_TEST_SUITE_P(Families, CollectedReadingTest,
                         ::testing::Combine(::testing::ValuesIn(kReadings), ::testing::ValuesIn(kChecks)),
                         [](const ::testing::TestParamInfo<std::tuple<Reading, Check>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Collecting the answers: one whose data ends without CR LF gets one before
// its ETX, so that the answer after it starts a line of its own. Answers that
// end with CR LF, in their data or behind their check, stay as they came, as
// do blocks without ETX and the answers of an LZM meter, which are cut at
// ")" ETX.
struct CollectCase {
  const char* name;
  const char* typek;
  std::string answer;
  std::string collected;
};

void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.name; }

class CollectAnswerTest : public OnlineDecodeFixture, public ::testing::WithParamInterface<CollectCase> {};

TEST_P(CollectAnswerTest, EndsTheDataWithALineEnd) {
  const CollectCase& c = GetParam();
  lzqj->typek = c.typek;
  lzqj->IsOnlineReaded = true;
  lzqj->SetCommandList({"R1_REG18()"});  // the reading goes on
  lzqj->CollectOnlineAnswer(c.answer, "test");
  EXPECT_EQ(lzqj->OnlineBuffer, c.collected);
  EXPECT_TRUE(records.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CollectAnswerTest,
    ::testing::Values(
        CollectCase{"PeriodAnswer", "LZQJ", "\x02(0011)\x03K", "\x02(0011)\r\n\x03K"},
        CollectCase{"CheckIsEtx", "LZQJ", "\x02(0011)\x03\x03", "\x02(0011)\r\n\x03\x03"},
        CollectCase{"CheckIsLineFeed", "LZQJ", "\x02(0011)\r\x03\n", "\x02(0011)\r\r\n\x03\n"},
        CollectCase{"EmptyData", "LZQJ", "\x02\x03K", "\x02\r\n\x03K"},
        CollectCase{"OpenRegister", "UQR", "\x02" "0.8.0(1)\x03K", "\x02" "0.8.0(1)\r\n\x03K"},
        CollectCase{"ClosedRegister", "UQR", "\x02" "0.8.0(1)\r\n\x03K", "\x02" "0.8.0(1)\r\n\x03K"},
        CollectCase{"ClosedBehindCheck", "ELSTER", "\x02" "1.8.0(1*kWh)\x03K\r\n", "\x02" "1.8.0(1*kWh)\x03K\r\n"},
        CollectCase{"BlockWithoutEtx", "LZQJ", "\x02(00\x04K", "\x02(00\x04K"},
        CollectCase{"LzmAnswer", "LZM", "\x02(00  2479)\x03K", "\x02(00  2479)\x03K"}),
    [](const ::testing::TestParamInfo<CollectCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace online_test
