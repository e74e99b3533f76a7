#pragma once
// The record of one online reading, handed to OnOnlineReaded. A value that was
// not read holds NaN; an integer companion holds -1; DT holds 0 until a date or
// a time was read.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/datetime.h"

// An array indexed from Lo to Hi as the record's fields are (P[0..3], U[1..3]).
template <int Lo, int Hi>
struct TOnlineArray {
  std::array<double, Hi - Lo + 1> v{};
  double& operator[](int i) { return v.at(static_cast<std::size_t>(i - Lo)); }
  const double& operator[](int i) const { return v.at(static_cast<std::size_t>(i - Lo)); }
  static constexpr int Low() { return Lo; }
  static constexpr int High() { return Hi; }
};

inline constexpr double kOnlineNotRead = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::int32_t kOnlineIntNotRead = -1;
inline constexpr std::size_t kOnlineMeterNumMax = 20;

struct TOnlineRec {
  std::string Meter_Num;  // at most 20 characters
  platform::TDateTime DT = 0;
  TOnlineArray<0, 3> P, Q, S;  // [0] total, [1]..[3] phases L1 to L3
  std::int32_t PPNMin = -1, PMNMin = -1, QPNMin = -1, QMNMin = -1;
  double PPNVal = kOnlineNotRead, PMNVal = kOnlineNotRead, QPNVal = kOnlineNotRead,
         QMNVal = kOnlineNotRead;
  TOnlineArray<1, 3> U, I, Thd;
  std::int32_t CzuM = -1, CzuP = -1;
  TOnlineArray<0, 4> StatePP, StatePM, StateQP, StateQM;  // [0] total, [1]..[4] tariffs

  TOnlineRec() { Clear(); }
  // Every value back to not read, Meter_Num empty.
  void Clear() {
    Meter_Num.clear();
    DT = 0;
    for (auto* a : {&P.v, &Q.v, &S.v}) a->fill(kOnlineNotRead);
    for (auto* a : {&U.v, &I.v, &Thd.v}) a->fill(kOnlineNotRead);
    for (auto* a : {&StatePP.v, &StatePM.v, &StateQP.v, &StateQM.v}) a->fill(kOnlineNotRead);
    PPNMin = PMNMin = QPNMin = QMNMin = kOnlineIntNotRead;
    PPNVal = PMNVal = QPNVal = QMNVal = kOnlineNotRead;
    CzuM = CzuP = kOnlineIntNotRead;
  }
};
