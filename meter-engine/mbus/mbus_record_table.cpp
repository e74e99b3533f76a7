/*
 * Builds one shared table, current-data rows then billing rows, and indexes each row's position by
 * key so Find can choose among rows sharing a key by meter family.
 */
#include "meter-engine/mbus/mbus_record_table.h"

namespace mbus {

const MBusRecordTable& MBusRecordTable::Instance() {
  static const MBusRecordTable table;
  return table;
}

MBusRecordTable::MBusRecordTable() : rows_(MakeCurrentDataRows()) {
  auto billing = MakeBillingRows();
  rows_.insert(rows_.end(), std::make_move_iterator(billing.begin()), std::make_move_iterator(billing.end()));
  for (std::size_t i = 0; i < rows_.size(); ++i) byKey_[rows_[i].key].push_back(i);
}

const MBusRecordRow* MBusRecordTable::Find(const std::string& key, std::uint8_t family) const {
  const auto it = byKey_.find(key);
  if (it == byKey_.end()) return nullptr;
  // Rows are tried in table order and the first whose rule fits wins; a family byte other than 0
  // or 1 fits only Any rows.
  for (const std::size_t i : it->second) {
    const MBusRecordRow& row = rows_[i];
    if (row.family == FamilyRule::Any || (row.family == FamilyRule::ZUQ && family == 0) ||
        (row.family == FamilyRule::ZOVU && family == 1)) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace mbus
