#pragma once
// The zUQ meter's register map and the data model that its block decoders fill.
//
// Register numbers are 1-based as the engine's request operations take them.
// Every block decoder reads only the bytes the answer carried: an answer that
// is shorter than its block is refused with an error text, never read past.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"

using platform::TDateTime;

// The meter's values are kept in extended precision, as the meter data are
// scaled by powers of ten and printed with fixed decimals.
using Extended = long double;

// Connection variant of the meter: selects the number masks and the
// nominal-data line of the readout text.
enum class TDeviceVersionTypes : std::uint8_t {
  dvrtDirect,
  dvrtSemiDirect,
  dvrtAaron,
  dvrtIntermediate
};
constexpr int kDeviceVersionTypeCount = 4;

// Arrays below keep the meter's own 1-based numbering: element 0 of a
// [1..n] array is never used.
struct TMaxData {
  std::array<Extended, 4> PPMax{};        // [1..3]
  std::array<TDateTime, 4> PPMax_Date{};  // [1..3]
  std::array<Extended, 4> PMMax{};        // [1..3]
  std::array<TDateTime, 4> PMMax_Date{};  // [1..3]
};

struct TArchiveEntry {
  std::uint16_t BlockWord0 = 0;
  TDateTime ArchiveDate = 0;
  std::array<Extended, 5> Energy_P{};       // [1..4] tariffs
  std::array<Extended, 5> Energy_Q{};       // [1..4]
  std::array<Extended, 5> Energy_PMinus{};  // [1..4]
  std::array<Extended, 5> Energy_QMinus{};  // [1..4]
  std::uint16_t ExcessOrderPowerCounter = 0;
  Extended OverPPowerSummary = 0;
  Extended ExcessQEnergy = 0;
  std::uint16_t BlockWord65 = 0;
  std::uint16_t ExcessMode = 0;
  TMaxData MaxData;
};

struct TProfileEntry {
  TDateTime RecordTime = 0;
  std::array<std::uint16_t, 6> ChannelValues{};  // [1..5]
  // Set when the running reading wrote this slot; the readout lists only
  // filled slots, so a short answer never brings an earlier reading back.
  bool Filled = false;
};

constexpr int kProfileRingSize = 33600;  // ring index 0..33599

// The meter data model. One instance lives as long as the engine; every
// reading starts with Clear() so nothing of an earlier meter or reading stays.
class TDeviceInfoData {
 public:
  TDeviceInfoData();
  void Clear();

  std::string MeterNumber;
  std::string MeterType;
  std::uint16_t VoltageNominal = 0;
  std::uint16_t CurrentMaximal = 0;
  TDeviceVersionTypes DeviceVersionType = TDeviceVersionTypes::dvrtDirect;
  std::string Firmware;
  std::uint16_t FirmwareCRC = 0;
  std::string Account;
  std::string Hasp;
  TDateTime CurrentDate = 0;
  bool IsSummerTime = false;
  std::uint16_t SummerTimeOffset = 0;
  std::uint16_t TariffZone = 0;
  std::uint16_t ProfileIndex = 0;
  std::uint16_t PowerOffCounter = 0;
  TDateTime PowerOffTime = 0;
  std::uint16_t PowerOffTimeOffset = 0;
  TDateTime PowerOnTime = 0;
  std::uint16_t PowerOnTimeOffset = 0;
  std::uint16_t ProgramModeCounter = 0;
  TDateTime ProgramModeTime = 0;
  std::uint16_t ProgramModeTimeOffset = 0;
  bool MagneticField = false;
  std::uint16_t ClosePeriodsCounter = 0;
  std::uint16_t ExcessOrderPowerCounter = 0;
  Extended OverPPowerSummary = 0;
  Extended ExcessQEnergy = 0;
  Extended MagneticFieldEnergy = 0;
  std::uint16_t PhaseDetection = 0;
  std::uint16_t ProfilePeriod = 0;
  std::uint16_t PowerPeriod = 0;
  Extended NeutralTg = 0;
  Extended OrderPower = 0;
  TMaxData MaxData;
  std::array<std::uint16_t, 10> Configs{};                           // [0..9]
  std::array<TArchiveEntry, 13> Archives{};                          // [1..12]
  std::vector<TProfileEntry> Profiles;                               // [0..33599]
  std::array<std::array<std::uint8_t, 25>, 13> TarrifZones_WorkDay{};  // [1..12][1..24]
  std::array<std::array<std::uint8_t, 25>, 13> TarrifZones_FreeDay{};  // [1..12][1..24]
  std::array<std::uint8_t, 25> TarrifZones_Saturday{};                 // [1..24]
  std::int16_t FactorI = 0;
  std::int16_t FactorU = 0;
  std::int16_t FactorP = 0;
  std::int16_t FactorE = 0;
  std::int16_t FactorFreq = 0;
  std::int16_t FactorTg = 0;
};

// The online record, shared with the other meter types. Values the zUQ blocks
// do not carry stay as they were (the engine resets the record).
struct TOnlineData {
  std::string MeterNumber;  // at most 20 characters
  std::uint8_t DeviceID = 0;
  TDateTime DT = 0;
  bool Is_L123 = false;
  Extended Frequency = 0;
  std::array<Extended, 4> Power_P{};  // [0] total, [1..3] phases
  std::array<Extended, 4> Power_Q{};
  std::array<Extended, 4> Power_S{};
  Extended Energy_PP = 0, Energy_PM = 0, Energy_PB = 0;
  Extended Energy_QP = 0, Energy_QM = 0, Energy_QB = 0;
  Extended Energy_SP = 0;
  std::array<Extended, 5> Energy_P{};  // [0] total, [1..4] tariffs
  std::array<Extended, 5> Energy_Q{};
  std::array<Extended, 5> Energy_PMinus{};
  std::array<Extended, 5> Energy_QMinus{};
  std::uint16_t ProfilePeriod = 0;
  std::uint16_t PowerPeriod = 0;
  std::int16_t FactorI = 0, FactorU = 0, FactorP = 0, FactorE = 0;
  std::int32_t PPNMin = 0, PMNMin = 0, QPNMin = 0, QMNMin = 0;
  Extended PPNVal = 0, PMNVal = 0, QPNVal = 0, QMNVal = 0;
  Extended PPVal_Prev = 0, PMVal_Prev = 0, QPVal_Prev = 0, QMVal_Prev = 0;
  std::array<std::uint8_t, 4> PowerFactors{};  // [0] total, [1..3] phases
  std::array<Extended, 4> Voltage{};           // [1..3]
  std::array<Extended, 4> Voltage_ABC{};       // [1..3]
  std::array<Extended, 4> Current{};           // [1..3]
  std::array<Extended, 4> THD_I{};             // [1..3]
  std::array<Extended, 4> THD_U{};             // [1..3]
};

// ---------------------------------------------------------------------------
// Register map (input registers, function 4).

enum class ZuqBlock {
  SerialNo,
  DeviceInfo,
  Online,
  PQEnergy,
  Max,
  Periods,
  Config,
  TariffZones,
  Factors,
  Archive,  // archive n = 1..12: first register ZuqArchiveRegister(n)
};

struct ZuqBlockInfo {
  ZuqBlock block;
  const char* name;
  std::uint16_t firstRegister;
  std::uint16_t registers;
};

// One row per block, in the order above.
extern const std::array<ZuqBlockInfo, 10> kZuqBlocks;
const ZuqBlockInfo& ZuqBlockOf(ZuqBlock block);

constexpr int kZuqArchiveCount = 12;
// First register of archive n (1..12): 1001, 1101, ... 2101.
constexpr std::uint16_t ZuqArchiveRegister(int n) { return static_cast<std::uint16_t>(100 * n + 901); }

// Recent profile by input registers: record k (0 = newest) at 5001 + 8k.
constexpr std::uint16_t kZuqProfileRegsFirst = 5001;
constexpr std::uint16_t kZuqProfileRegsLast = 6000;
constexpr int kZuqProfileRecordRegs = 8;
constexpr int kZuqProfileRecordBytes = 16;
constexpr int kZuqProfileMaxBatch = 15;  // records per request
constexpr int kZuqProfileRegsMaxRecords = 125;

// Profile ring by file records (function 20): ring index i lives in file
// i div 10000 + 1 at record i mod 10000.
constexpr int kZuqRecordsPerFile = 10000;
constexpr std::uint16_t ZuqRingFile(int index) { return static_cast<std::uint16_t>(index / kZuqRecordsPerFile + 1); }
constexpr std::uint16_t ZuqRingRecord(int index) { return static_cast<std::uint16_t>(index % kZuqRecordsPerFile); }

// Command blocks in holding registers 1..8 (function 16), each led by its
// fixed guard word.
constexpr std::uint16_t kZuqClockRegister = 1, kZuqClockGuard = 0x3D71;
constexpr std::uint16_t kZuqAddressRegister = 4, kZuqAddressGuard = 0x5E24;
constexpr std::uint16_t kZuqFrameRegister = 6, kZuqFrameGuard = 0x6A93;

// Time stamps: seconds after 2000-01-01 00:00:00, local time, no zone.
TDateTime ZuqStampToDateTime(std::uint32_t seconds);
constexpr TDateTime kZuqEpoch = 36526.0;  // 2000-01-01 00:00:00
// A date-time within 1 ms of 2000-01-01 00:00:00 means "no event".
bool IsZuqZeroDate(TDateTime t);
// 10^f computed exactly for an integer exponent.
Extended Pow10(int f);
// "type.serial" with the serial padded to at least seven digits.
std::string ZuqMeterNumber(std::uint16_t typeCode, std::int32_t serial);

// ---------------------------------------------------------------------------
// Block decoders. `data` holds the answer's data bytes (function 4: the
// register bytes after the byte count; function 20: everything after the byte
// count). Each returns false with a reason in `error` and leaves the model
// untouched when the answer is too short or a value is out of range.

bool DecodeSerialNo(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error);
bool DecodeDeviceInfo(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error);
bool DecodeFactors(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error);
bool DecodePeriods(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error);
// Copies MeterNumber and the exponents into `o` first, as the values use them.
bool DecodeOnline(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, TOnlineData& o,
                  std::string& error);
bool DecodePQEnergy(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, TOnlineData& o,
                    std::string& error);
bool DecodeMax(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error);
bool DecodeConfig(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error);
bool DecodeTariffZones(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error);
// archive = 1..12
bool DecodeArchive(const std::uint8_t* data, std::size_t len, int archive, TDeviceInfoData& d,
                   std::string& error);
// Recent profile by registers: records in answer order (newest first) go to
// Profiles[slot], slot counting down; `slot` is left at the next free slot
// (-1 after slot 0). More records than free slots is an error.
bool DecodeProfileRegs(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, int& slot,
                       std::string& error);
// Profile ring by file records: data = sub-response length L, reference type,
// then (L - 1) div 16 records, stored oldest first at Profiles[slot], slot
// counting up. Records past the answer or past the last slot are an error.
bool DecodeProfileFile(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, int& slot,
                       std::string& error);
