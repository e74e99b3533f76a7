/*
 * Checks the compiled record table against key lists and check tables kept under the source tree.
 * The tests cover the set of keys, the six keys that have one row per family, and the order of the
 * billing rows built by MakeBillingRows. They also check how many data bytes each row takes, which
 * rows write no output, how Find chooses by family, and that GetData decodes every row's own key.
 * Rows() is the row list of the MBusRecordTable::Instance() singleton, so all tests read the same
 * table.
 */
#include "meter-engine/mbus/mbus_record_table.h"

#include "meter-engine/mbus/mbus_record_decoder.h"
#include "tests/meter-engine/mbus_record_test_support.h"
#include "tests/meter-engine/tsv_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each returned element is one line of the tab-separated file split into cells.
std::vector<std::vector<std::string>> ReadDataFile(const std::string& name) {
  return ReadTsvRows(std::string(CORVANT_SOURCE_DIR) + "/tests/meter-engine/data/" + name);
}

// at(0) throws on an empty line instead of reading a missing cell.
std::vector<std::string> FirstColumn(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& cells : ReadDataFile(name)) out.push_back(cells.at(0));
  return out;
}

const std::vector<mbus::MBusRecordRow>& Rows() { return mbus::MBusRecordTable::Instance().Rows(); }

// The comparison is done in both directions: every listed key needs a row, and every row needs a
// listed key. A duplicate in the list stops the test first, because it would hide a missing key.
TEST(MBusRecordTable, HoldsExactlyTheListedKeys) {
  const auto listed = FirstColumn("mbus_record_keys.txt");
  ASSERT_EQ(listed.size(), 1191u);
  const std::set<std::string> listedSet(listed.begin(), listed.end());
  ASSERT_EQ(listedSet.size(), listed.size()) << "the key list repeats a key";
  std::set<std::string> compiled;
  for (const auto& row : Rows()) compiled.insert(row.key);
  for (const auto& k : listedSet) EXPECT_TRUE(compiled.count(k)) << "no row for " << k;
  for (const auto& k : compiled) EXPECT_TRUE(listedSet.count(k)) << "row not in the list: " << k;
}

// A repeated key must have exactly two rows, the ZUQ one before the ZOVU one. Each family key adds
// one row to the 1191 keys, which is where the total below comes from.
TEST(MBusRecordTable, OnlyTheFamilyKeysHaveTwoRowsOneForEachFamily) {
  const auto familyKeys = FirstColumn("mbus_record_family_keys.txt");
  ASSERT_EQ(familyKeys.size(), 6u);
  std::map<std::string, std::vector<mbus::FamilyRule>> byKey;
  for (const auto& row : Rows()) byKey[row.key].push_back(row.family);
  std::set<std::string> repeated;
  for (const auto& [key, families] : byKey) {
    if (families.size() > 1) repeated.insert(key);
  }
  EXPECT_EQ(repeated, std::set<std::string>(familyKeys.begin(), familyKeys.end()));
  for (const auto& key : familyKeys) {
    const std::vector<mbus::FamilyRule> expected{mbus::FamilyRule::ZUQ, mbus::FamilyRule::ZOVU};
    EXPECT_EQ(byKey[key], expected) << key;
  }
  EXPECT_EQ(Rows().size(), 1191u + familyKeys.size());
}

// Billing rows come as 12 energy blocks of 49 rows each: a date row, then 48 energy rows. After
// these 588 rows come 12 demand blocks of 32 rows. For storage 3 the date row is at 98 and the
// demand block starts at 588 + 64 = 652, so its register 93 row is 653, its first opening row 660
// and its last closing row 683. In all, 588 + 384 = 972 rows.
TEST(MBusRecordTable, CurrentDataThenEnergyGroupsThenDemandGroups) {
  EXPECT_EQ(mbus::MakeCurrentDataRows().size(), 219u + 6u);
  const auto billing = mbus::MakeBillingRows();
  ASSERT_EQ(billing.size(), 972u);
  const auto checks = ReadDataFile("mbus_billing_key_check.tsv");
  ASSERT_EQ(checks.size(), 12u);
  for (const auto& c : checks) {
    ASSERT_EQ(c.size(), 7u);
    const int s = std::stoi(c[0]);
    const std::size_t energy = static_cast<std::size_t>(s - 1) * 49;
    const std::size_t demand = 12 * 49 + static_cast<std::size_t>(s - 1) * 32;
    EXPECT_EQ(billing[energy].key, c[1]) << "date row of storage " << s;
    EXPECT_EQ(billing[energy + 1].key, c[2]) << "first energy row of storage " << s;
    EXPECT_EQ(billing[energy + 48].key, c[3]) << "last energy row of storage " << s;
    EXPECT_EQ(billing[demand + 1].key, c[4]) << "register 93 row of storage " << s;
    EXPECT_EQ(billing[demand + 8].key, c[5]) << "first opening row of storage " << s;
    EXPECT_EQ(billing[demand + 31].key, c[6]) << "last closing row of storage " << s;
  }
}

// The data field of the DIF fixes the number of data bytes of every row.
TEST(MBusRecordTable, DataBytesFollowTheDataField) {
  // The low nibble of the first DIF byte gives the data size. For example, 0xC4 & 0x0F = 4 bytes,
  // and field 0xD (as in "0DFD11") means a length byte plus text, marked kLvar. A key of 4 to 12
  // hex digits is 2 to 6 bytes.
  const std::map<int, int> bytesOfField{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0xD, mbus::kLvar}};
  for (const auto& row : Rows()) {
    const int field = std::stoi(row.key.substr(0, 2), nullptr, 16) & 0x0F;
    ASSERT_TRUE(bytesOfField.count(field)) << row.key;
    EXPECT_EQ(row.dataBytes, bytesOfField.at(field)) << row.key;
    EXPECT_GE(row.key.size(), 4u) << row.key;
    EXPECT_LE(row.key.size(), 12u) << row.key;
  }
}

// Rows that store into the temp text never write a line themselves. The only other rows without
// output read a value they skip or the meter number.
TEST(MBusRecordTable, RowsWritingNothingAreTheStoringAndSkippedOnes) {
  int storing = 0;
  for (const auto& row : Rows()) {
    if (row.temp == mbus::TempUse::Store) {
      ++storing;
      EXPECT_TRUE(row.output.empty()) << row.key;
    }
    if (row.output.empty() && row.temp != mbus::TempUse::Store) {
      EXPECT_TRUE(row.reader == mbus::ValueReader::Skip || row.reader == mbus::ValueReader::MeterNumber) << row.key;
    }
  }
  EXPECT_EQ(storing, 3 + 12);  // status, two event dates, twelve storage dates
}

// A family key is found for families 0 and 1 with different masks, and for no other family. A
// plain key like "0404" is found for any family. A key with no row, and the empty key, give null.
TEST(MBusRecordTable, FindRespectsTheFamily) {
  const auto& table = mbus::MBusRecordTable::Instance();
  ASSERT_NE(table.Find("02ABFF01", 0), nullptr);
  ASSERT_NE(table.Find("02ABFF01", 1), nullptr);
  EXPECT_EQ(table.Find("02ABFF01", 0)->format.mask, std::string("0000"));
  EXPECT_EQ(table.Find("02ABFF01", 1)->format.mask, std::string("00.000"));
  EXPECT_EQ(table.Find("02ABFF01", 2), nullptr);
  EXPECT_EQ(table.Find("02ABFF01", 3), nullptr);
  EXPECT_NE(table.Find("0404", 3), nullptr);
  EXPECT_EQ(table.Find("4404", 0), nullptr);
  EXPECT_EQ(table.Find("", 0), nullptr);
}

// Every row, fed its key and zero data, is decoded by the walk's record
// decoder for the family it serves and consumes exactly its bytes.
TEST(MBusRecordTable, EveryRowDecodesItsRecord) {
  // A variable-length row gets a single zero byte, read as a text length of 0, so the record is
  // just its key plus that byte.
  for (const auto& row : Rows()) {
    const int bytes = row.dataBytes == mbus::kLvar ? 1 : row.dataBytes;
    const mbus_test::ExactBuffer t(mbus_test::Bytes(row.key) + std::string(static_cast<std::size_t>(bytes), '\0'));
    mbus::MBusDecodeContext context;
    // ZOVU rows are decoded as family 1 and all others as family 0, so each family row is reached
    // through its own family.
    context.meterType = row.family == mbus::FamilyRule::ZOVU ? 1 : 0;
    const auto r = mbus::GetData(t.view(), 0, context);
    EXPECT_NE(r.status, mbus::RecordStatus::UnknownKey) << row.key;
    EXPECT_NE(r.status, mbus::RecordStatus::Truncated) << row.key;
    EXPECT_EQ(r.newPos, t.view().size()) << row.key;
    EXPECT_EQ(r.key, row.key);
    // A row has output exactly when its decoded record produces text.
    EXPECT_EQ(r.text.empty(), row.output.empty()) << row.key;
  }
}

}  // namespace
