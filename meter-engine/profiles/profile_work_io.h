/*
 * Copies the component's profile fields into a ProfileWork and back, so the range and search
 * preparations run on a plain struct: a wait state loads, calls one preparation, then stores.
 * Storing writes back every field except those the meter told (Czu, Blocks, IszUQ4, MemStart,
 * MemEnd), which the preparations only read.
 */
#pragma once
// Moves the component's profile fields into the working set of the range and
// search preparations and back.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/profile_ranges.h"

namespace profiles {

// A copy: ObisAnswersExpected loads one and never stores it, so its count leaves the reading's
// dates unchanged.
inline ProfileWork LoadProfileWork(const TCustomLZQJ& c) {
  ProfileWork w;
  w.CyclesBack = c.FCyclesBack;
  w.DateFrom = c.FDateFrom;
  w.DateTo = c.FDateTo;
  w.FActualDate = c.FActualDate;
  w.Czu = c.Czu;
  w.Blocks = c.Blocks;
  w.IszUQ4 = c.IszUQ4;
  w.LastCycle = c.LastCycle;
  w.NextCycle = c.NextCycle;
  w.MemStart = c.MemStart;
  w.MemEnd = c.MemEnd;
  w.DB = c.DB;
  w.UB = c.UB;
  w.SI = c.SI;
  w.Max = c.Max;
  w.IleCykli = c.IleCykli;
  w.MaxCycles = c.MaxCycles;
  w.StartDate = c.StartDate;
  w.EndDate = c.EndDate;
  w.LZQMREGDT = c.LZQMREGDT;
  w.WasFound = c.WasFound;
  w.IndexFound = c.IndexFound;
  w.NoProfile = c.NoProfile;
  w.CycleState = c.CycleState;
  w.UQRbuff = c.UQRbuff;
  return w;
}

inline void StoreProfileWork(TCustomLZQJ& c, const ProfileWork& w) {
  c.FCyclesBack = w.CyclesBack;
  c.FDateFrom = w.DateFrom;
  c.FDateTo = w.DateTo;
  c.FActualDate = w.FActualDate;
  c.LastCycle = w.LastCycle;
  c.NextCycle = w.NextCycle;
  c.DB = w.DB;
  c.UB = w.UB;
  c.SI = w.SI;
  c.Max = w.Max;
  c.IleCykli = w.IleCykli;
  c.MaxCycles = w.MaxCycles;
  c.StartDate = w.StartDate;
  c.EndDate = w.EndDate;
  c.LZQMREGDT = w.LZQMREGDT;
  c.WasFound = w.WasFound;
  c.IndexFound = w.IndexFound;
  c.NoProfile = w.NoProfile;
  c.CycleState = w.CycleState;
  c.UQRbuff = w.UQRbuff;
}

}  // namespace profiles
