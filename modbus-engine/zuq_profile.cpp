/*
 * Plans the profile reading in batches and checks the slots it produced. The file-record path
 * works on the meter's ring of 33600 records, located from the newest index ProfileIndex.
 * ZuqRingProfileStart or ZuqDateProfilePlan gives the first ring index, and ZuqProfileFileBatch is
 * called again with each returned next value to step through the ring in requests of at most 15
 * records. ZuqProfileRegsBatch steps through the recent-profile registers in the same way.
 * Afterwards, ZuqLeaveOutRecordsWrittenMeanwhile and ZuqRecentProfileMovedOn inspect the decoded
 * Profiles slots.
 */
#include "modbus-engine/zuq_profile.h"

#include <algorithm>
#include <cmath>

namespace {

bool CheckProfileIndex(const TDeviceInfoData& d, std::string& error) {
  // The ring index the meter reported must lie in 0..33599 before any start is computed from it.
  if (d.ProfileIndex < kProfileRingSize) return true;
  error = "Indeks profilu licznika poza zakresem: " + std::to_string(d.ProfileIndex);
  return false;
}

// First index of `n` records that end with the newest one, wrapping the ring.
int RingStart(int profileIndex, int n) {
  int start = profileIndex - n + 1;
  // The start wraps when fewer than n records lie up to the newest: index 9 with n 15 gives 33595,
  // that is 33595..33599 then 0..9.
  if (profileIndex + 1 < n) start += kProfileRingSize;
  return start;
}

bool SameRecord(const TProfileEntry& a, const TProfileEntry& b) {
  return a.RecordTime == b.RecordTime && a.ChannelValues == b.ChannelValues;
}

}  // namespace

std::int64_t ZuqMinutesBetween(TDateTime a, TDateTime b) {
  // The absolute difference is rounded to whole milliseconds and then truncated to minutes: 14 min
  // 59.6 s gives 14.
  const auto ms = static_cast<std::int64_t>(std::llround(std::fabs(a - b) * platform::kMsecPerDay));
  return ms / 60000;
}

bool ZuqProfileFileBatch(int index, int profileIndex, ZuqFileBatch& batch, std::string& error) {
  if (index < 0 || index >= kProfileRingSize || profileIndex < 0 || profileIndex >= kProfileRingSize) {
    error = "Indeks profilu poza zakresem: " + std::to_string(index) + "/" + std::to_string(profileIndex);
    return false;
  }
  int c = kZuqProfileMaxBatch;
  // The batch stops at the newest record when it would pass it: index 0 with newest 9 gives 10
  // records and next 10.
  if (profileIndex >= index && index + c > profileIndex + 1) c = profileIndex - index + 1;
  batch.next = index + c;
  // At the ring end the batch is cut and next wraps to 0: index 33590 gives 10 records.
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
  // For example, cyclesBack 20 ends at 5161, so from address 5121 only 5 records remain and next
  // becomes 5161.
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
  if (!std::isfinite(from) || !std::isfinite(to)) {
    error = "Nieprawidłowa data zakresu profilu";
    return false;
  }
  // Both bounds are clamped to the meter's current date, and the caller's variables keep the
  // clamped values.
  if (from > d.CurrentDate) from = d.CurrentDate;
  if (to > d.CurrentDate) to = d.CurrentDate;
  const auto records = [&d](std::int64_t minutes) {
    return static_cast<int>(std::min<std::int64_t>(minutes / d.ProfilePeriod + 1, kProfileRingSize));
  };
  const int toNewest = records(ZuqMinutesBetween(d.CurrentDate, from));
  start = RingStart(d.ProfileIndex, toNewest);
  // Each count includes both ends. With a 15-minute period, 120 minutes back to from gives 9
  // records, and a 60-minute span gives length 5.
  length = std::min(records(ZuqMinutesBetween(to, from)), toNewest);
  return true;
}

int ZuqLeaveOutRecordsWrittenMeanwhile(TDeviceInfoData& d, int filled, TDateTime clockNow) {
  if (filled < 2 || filled > kProfileRingSize) return 0;
  const TDateTime last = d.Profiles[static_cast<std::size_t>(filled - 1)].RecordTime;
  const TDateTime latest = clockNow + d.ProfilePeriod / 1440.0;
  int n = 0;
  for (; n < filled - 1; ++n) {
    TProfileEntry& p = d.Profiles[static_cast<std::size_t>(n)];
    // Slots from 0 upward are unmarked while each one carries a time after the last slot's and not
    // later than one period past clockNow. The last slot itself is never unmarked.
    if (!p.Filled || !(p.RecordTime > last) || p.RecordTime > latest) break;
    p.Filled = false;
  }
  return n;
}

bool ZuqRecentProfileMovedOn(const TDeviceInfoData& d, int first, int newest) {
  if (first < 0 || newest >= kProfileRingSize || first >= newest) return false;
  const auto at = [&d](int slot) -> const TProfileEntry& { return d.Profiles[static_cast<std::size_t>(slot)]; };
  // Only a run of records each older than the one above it counts: alike
  // records in a row (registers past the oldest record of a new meter) prove
  // nothing.
  for (int s = 1; s <= kZuqProfileMaxBatch && first + s < newest; ++s) {
    // The run must get strictly newer toward higher slots; otherwise it proves nothing.
    if (!(at(first + s).RecordTime < at(first + s + 1).RecordTime)) return false;
    // Here the record at first appears again s slots higher, so the same record was read twice.
    if (SameRecord(at(first), at(first + s))) return true;
  }
  return false;
}
