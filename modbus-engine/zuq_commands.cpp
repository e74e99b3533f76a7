// The zUQ command writes: each a guarded block of holding registers written
// with function 16; the meter's echo completes it (OnWriteMultiRegs).
#include "modbus-engine/zuq_commands.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "modbus-engine/zuq_data.h"

namespace {

// TDateTime counts days, so one second and one hour are kept as fractions of a day and added to or
// taken from date-times below.
constexpr platform::TDateTime kOneSecond = 1.0 / 86400.0;
constexpr platform::TDateTime kOneHour = 1.0 / 24.0;

struct BaudRow {
  int baud;
  std::uint16_t code;
};
// Each rate maps to its meter code. ZuqBaudCode scans these rows for an exact match, so any rate
// not listed here, such as 38400, is refused.
constexpr BaudRow kBaudCodes[] = {{300, 0}, {600, 1}, {1200, 2}, {2400, 3}, {4800, 4}, {9600, 5}, {19200, 6}};

// None means the type has no command support and the command fails. Nothing means the command is
// accepted but nothing is sent. Zuq means the zUQ register write is used.
enum class CommandSupport { None, Nothing, Zuq };

CommandSupport SupportOf(TDeviceTypes t) {
  switch (t) {
    case dvtzUQ: return CommandSupport::Zuq;
    case dvtA2000: return CommandSupport::Nothing;
    default: return CommandSupport::None;
  }
}

}  // namespace

platform::TDateTime ZuqSummerToWinterTime(platform::TDateTime t) {
  // Summer time from one second before the spring switch up to, not including,
  // the autumn switch.
  const bool summer = platform::IsEuropeanSummerTime(t) || platform::IsEuropeanSummerTime(t + kOneSecond);
  // Example: a local 14:30 in July counts as summer time and becomes 13:30, while a January time
  // is returned unchanged.
  return summer ? t - kOneHour : t;
}

bool ZuqClockSeconds(platform::TDateTime t, std::uint32_t& seconds, std::string& error) {
  const platform::TDateTime standard = ZuqSummerToWinterTime(t);
  // Milliseconds since the meter epoch are rounded first, so a date-time a hair under a whole
  // second does not floor to the second before. A NaN or infinite input fails the isfinite test.
  const long double ms = std::round((static_cast<long double>(standard) - kZuqEpoch) * platform::kMsecPerDay);
  if (!std::isfinite(static_cast<double>(ms)) || ms < 0) {
    error = "Data licznika przed 2000-01-01 00:00:00: nie wysłano";
    return false;
  }
  // Only whole seconds are kept: 1999 ms gives 1 s.
  const long double s = std::floor(ms / 1000);
  // The meter holds the seconds in two 16-bit registers, so any value above 2^32 - 1 cannot be
  // sent.
  if (s > 4294967295.0L) {
    error = "Data licznika poza zakresem licznika (po 2136-02-07): nie wysłano";
    return false;
  }
  seconds = static_cast<std::uint32_t>(s);
  return true;
}

bool ZuqBaudCode(int baud, std::uint16_t& code) {
  for (const BaudRow& r : kBaudCodes)
    if (r.baud == baud) {
      code = r.code;
      return true;
    }
  return false;
}

std::uint16_t ZuqParityCode(platform::Parity parity) {
  switch (parity) {
    case platform::Parity::Odd: return 1;
    case platform::Parity::Mark: return 2;
    case platform::Parity::Space: return 3;
    default: return 0;
  }
}

bool TModbusDevice::Write_DateTime(platform::TDateTime ADateTime) {
  const CommandSupport s = SupportOf(FDeviceType);
  // Every command method starts with this check. For A2000 it returns true with nothing written,
  // for any type other than zUQ and A2000 it returns false, and only zUQ goes on.
  if (s != CommandSupport::Zuq) return s == CommandSupport::Nothing;
  std::uint32_t seconds = 0;
  std::string error;
  if (!ZuqClockSeconds(ADateTime, seconds, error)) {
    AddLog("Error: " + error);
    return false;
  }
  // The guard word comes first, then the high seconds word: 0x00012345 is sent as 0x0001, 0x2345.
  // The result of WriteMultiRegs is not checked, so true is returned once the request is passed
  // on.
  WriteMultiRegs(kZuqClockRegister, 3,
                 {kZuqClockGuard, static_cast<std::uint16_t>(seconds >> 16), static_cast<std::uint16_t>(seconds & 0xFFFF)});
  return true;
}

bool TModbusDevice::Synch_DateTime() {
  const CommandSupport s = SupportOf(FDeviceType);
  if (s != CommandSupport::Zuq) return s == CommandSupport::Nothing;
  // The same clock block is written with both seconds words zero.
  WriteMultiRegs(kZuqClockRegister, 3, {kZuqClockGuard, 0, 0});
  return true;
}

bool TModbusDevice::Write_DeviceID(std::uint16_t AID) {
  const CommandSupport s = SupportOf(FDeviceType);
  if (s != CommandSupport::Zuq) return s == CommandSupport::Nothing;
  // 0 is the broadcast address and 248 and on are reserved: the meter would
  // no longer answer.
  if (AID < 1 || AID > 247) {
    AddLog("Error: Adres Modbus musi być z zakresu 1..247: nie wysłano");
    return false;
  }
  // Two registers are written: the guard word, then the new address.
  WriteMultiRegs(kZuqAddressRegister, 2, {kZuqAddressGuard, AID});
  return true;
}

bool TModbusDevice::Write_FrameBaud(platform::Parity AParity, int ABaud) {
  const CommandSupport s = SupportOf(FDeviceType);
  if (s != CommandSupport::Zuq) return s == CommandSupport::Nothing;
  std::uint16_t baudCode = 0;
  if (!ZuqBaudCode(ABaud, baudCode)) {
    AddLog("Error: Nieobsługiwana prędkość licznika " + std::to_string(ABaud) + ": nie wysłano");
    return false;
  }
  // Three registers are written: the guard word, the baud code and the parity code. Even and none
  // both reach code 0 through the default branch of ZuqParityCode.
  WriteMultiRegs(kZuqFrameRegister, 3, {kZuqFrameGuard, baudCode, ZuqParityCode(AParity)});
  return true;
}
