#include "modbus-engine/zuq_profile.h"

#include <algorithm>
#include <cmath>

namespace {

bool CheckProfileIndex(const TDeviceInfoData& d, std::string& error) {
  if (d.ProfileIndex < kProfileRingSize) return true;
  error = "Indeks profilu licznika poza zakresem: " + std::to_string(d.ProfileIndex);
  return false;
}

// First index of `n` records that end with the newest one, wrapping the ring.
int RingStart(int profileIndex, int n) {
  int start = profileIndex - n + 1;
  if (profileIndex + 1 < n) start += kProfileRingSize;
  return start;
}

}  // namespace

std::int64_t ZuqMinutesBetween(TDateTime a, TDateTime b) {
  const auto ms = static_cast<std::int64_t>(std::llround(std::fabs(a - b) * platform::kMsecPerDay));
  return ms / 60000;
}

bool ZuqProfileFileBatch(int index, int profileIndex, ZuqFileBatch& batch, std::string& error) {
  if (index < 0 || index >= kProfileRingSize || profileIndex < 0 || profileIndex >= kProfileRingSize) {
    error = "Indeks profilu poza zakresem: " + std::to_string(index) + "/" + std::to_string(profileIndex);
    return false;
  }
  int c = kZuqProfileMaxBatch;
  if (profileIndex >= index && index + c > profileIndex + 1) c = profileIndex - index + 1;
  batch.next = index + c;
  if (index + c >= kProfileRingSize) {
    c = kProfileRingSize - index;
    batch.next = 0;
  }
  batch.file = ZuqRingFile(index);
  batch.record = ZuqRingRecord(index);
  batch.count = c;
  return true;
}

bool ZuqProfileRegsBatch(int address, int cyclesBack, ZuqRegsBatch& batch, std::string& error) {
  const int end = kZuqProfileRegsFirst + kZuqProfileRecordRegs * cyclesBack;
  if (cyclesBack < 1 || cyclesBack > kZuqProfileRegsMaxRecords || address < kZuqProfileRegsFirst ||
      address >= end) {
    error = "Adres profilu poza zakresem: " + std::to_string(address);
    return false;
  }
  int c = kZuqProfileMaxBatch;
  if (address + kZuqProfileRecordRegs * c > end) c = (end - address) / kZuqProfileRecordRegs;
  batch.address = static_cast<std::uint16_t>(address);
  batch.count = c;
  batch.next = static_cast<std::uint16_t>(address + kZuqProfileRecordRegs * c);
  return true;
}

bool ZuqRingProfileStart(const TDeviceInfoData& d, int length, int& start, std::string& error) {
  if (!CheckProfileIndex(d, error)) return false;
  if (length < 1 || length > kProfileRingSize) {
    error = "Długość profilu poza zakresem: " + std::to_string(length);
    return false;
  }
  start = RingStart(d.ProfileIndex, length);
  return true;
}

bool ZuqDateProfilePlan(const TDeviceInfoData& d, TDateTime& from, TDateTime& to, int& start, int& length,
                        std::string& error) {
  if (!CheckProfileIndex(d, error)) return false;
  if (d.ProfilePeriod == 0) {
    error = "Licznik podał okres profilu 0 minut";
    return false;
  }
  if (from > d.CurrentDate) from = d.CurrentDate;
  if (to > d.CurrentDate) to = d.CurrentDate;
  const auto records = [&d](std::int64_t minutes) {
    return static_cast<int>(std::min<std::int64_t>(minutes / d.ProfilePeriod + 1, kProfileRingSize));
  };
  start = RingStart(d.ProfileIndex, records(ZuqMinutesBetween(d.CurrentDate, from)));
  length = records(ZuqMinutesBetween(to, from));
  return true;
}
