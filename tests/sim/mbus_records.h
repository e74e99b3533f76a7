#pragma once
// Data records of the simulated M-Bus meter: encoders for the data types the
// meter sends and the record set of a zUQ (family 0) or zOVU (family 1) meter,
// current data and twelve billing periods.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace corvant::sim {

// Little-endian integer of n bytes (two's complement for negative values).
std::string LeBytes(std::int64_t value, int n);
// Identification number as 4 BCD bytes, least significant pair first.
std::string Bcd4(std::uint32_t decimal);
// Date-time type F (4 bytes), date type G (2 bytes), time of day type J (3 bytes).
std::string TypeF(const platform::DateTimeParts& t, bool invalid = false);
std::string TypeG(const platform::DateTimeParts& t);
std::string TypeJ(const platform::DateTimeParts& t);
// DIF and DIFEs for storage s, data field d, function f, tariff t, subunit u.
std::string DataBlock(int storage, int dataField, int function = 0, int tariff = 0, int subunit = 0);
// A variable-length text record: DIF 0D, the VIF/VIFE bytes, LVAR, the text
// sent last character first.
std::string TextRecord(const std::string& vifs, const std::string& text);

struct MeterIdentity {
  int family = 0;                 // 0 zUQ, 1 zOVU
  std::string meterNumber = "12345678";
  platform::TDateTime clock = 0;  // the meter's local time now
  int billingPeriods = 12;
};

// Records in the order the meter sends them.
std::vector<std::string> CurrentDataRecords(const MeterIdentity& id);
std::vector<std::string> BillingRecords(const MeterIdentity& id);
std::vector<std::string> ReadoutRecords(const MeterIdentity& id);

}  // namespace corvant::sim
