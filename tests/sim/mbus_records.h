#pragma once
// Data records of the simulated M-Bus meter: encoders for the data types the
// meter sends and the record set of a zUQ (family 0) or zOVU (family 1) meter,
// current data and twelve billing periods.
#include <array>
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

// The values of the meter's instantaneous data set, which a test sets and
// compares. Signed powers (export negative); a zOVU meter sends phase 1 only.
struct OnlineValues {
  std::array<int, 4> activeW{2479, 1234, -456, 789};      // [0] total, [1]..[3] phases L1..L3
  std::array<int, 4> reactiveVar{-310, 120, 0, -430};     // the same indexing
  int demandPeriod = 7;                                   // period number of the demand values
  std::array<int, 4> demandW{1500, 0, 200, 100};          // P+, P-, Q+, Q- of the period, in W / var
  std::array<int, 3> voltageCentivolt{23010, 22980, 23100};
  std::array<int, 3> currentCentiamp{125, 340, 5};
  std::uint8_t periodFlags = 0x06;                        // bits 0-1 demand period, 2-3 profile period
  // Energy registers in 10 Wh / 10 varh: [quantity][T], quantity 0 active
  // import, 1 active export, 2 reactive import, 3 reactive export; T 0 total.
  std::array<std::array<std::int64_t, 5>, 4> energy{{{1234567, 800000, 400000, 34567, 0},
                                                     {12345, 10000, 2345, 0, 0},
                                                     {223344, 200000, 23344, 0, 0},
                                                     {987654, 900000, 87654, 0, 0}}};
};

// The instantaneous data set (application reset 50): meter number, clock,
// powers, demand, voltages, currents, period flags. With energies (the
// multi-tariff billing set, application reset 40) the twenty energy registers follow.
std::vector<std::string> OnlineRecords(const MeterIdentity& id, const OnlineValues& v, bool withEnergies);

// Records in the order the meter sends them.
std::vector<std::string> CurrentDataRecords(const MeterIdentity& id);
std::vector<std::string> BillingRecords(const MeterIdentity& id);
std::vector<std::string> ReadoutRecords(const MeterIdentity& id);

}  // namespace corvant::sim
