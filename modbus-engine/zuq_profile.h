#pragma once
// Paging of a zUQ load-profile reading: where a reading starts in the ring and
// how each request batch is cut. Pure arithmetic on the model, range-checked:
// a meter reporting a profile period of 0 or a ring index past the ring gets
// a clear error instead of a division by zero or a negative batch.
#include <cstdint>
#include <string>

#include "modbus-engine/zuq_data.h"

// One function-20 request of the ring.
struct ZuqFileBatch {
  std::uint16_t file = 0;
  std::uint16_t record = 0;
  int count = 0;  // records asked for (registers = 8 x count)
  int next = 0;   // ring index of the following batch (0 after the ring's end)
};

// One function-4 request of the recent profile (registers 5001..6000).
struct ZuqRegsBatch {
  std::uint16_t address = 0;
  int count = 0;  // records asked for
  std::uint16_t next = 0;
};

// The batch at ring index `index`: at most 15 records, never past the newest
// record (`profileIndex`) when it lies ahead, never past the ring's end.
bool ZuqProfileFileBatch(int index, int profileIndex, ZuqFileBatch& batch, std::string& error);

// The batch at `address` for a reading of the `cyclesBack` newest records.
bool ZuqProfileRegsBatch(int address, int cyclesBack, ZuqRegsBatch& batch, std::string& error);

// First ring index of a reading of the `length` records ending with the newest.
bool ZuqRingProfileStart(const TDeviceInfoData& d, int length, int& start, std::string& error);

// Date span reading: cuts `from` and `to` to the meter clock (CurrentDate),
// then gives the first ring index and the number of records wanted, never
// more than lie between the start and the newest record (a span that ends
// before it begins would otherwise run on into the oldest records). A date
// that is not a number is an error.
bool ZuqDateProfilePlan(const TDeviceInfoData& d, TDateTime& from, TDateTime& to, int& start, int& length,
                        std::string& error);

// Whole minutes between two date-times (absolute difference).
std::int64_t ZuqMinutesBetween(TDateTime a, TDateTime b);

// A ring reading hands over the records up to the newest one the meter held
// when the reading began (ProfileIndex). On a full ring the meter writes each
// new record over the oldest one, so a reading that starts at the oldest slot
// can find, at its head, records written after it began: newer than the
// reading's last record and not later than the meter clock now (`clockNow`,
// give or take one profile period). Those head slots of Profiles[0 .. filled
// - 1] are cleared (the readout leaves them out); returns how many.
int ZuqLeaveOutRecordsWrittenMeanwhile(TDeviceInfoData& d, int filled, TDateTime clockNow);

// Recent profile by registers: register 5001 holds the newest record, so when
// the meter closes a period between two batches every record moves one place
// back and the next batch begins with a record already handed over. True when
// the batch stored from slot `first` downwards begins with a record that one
// of the slots above it (up to `newest`, the slot of register 5001) holds.
bool ZuqRecentProfileMovedOn(const TDeviceInfoData& d, int first, int newest);
