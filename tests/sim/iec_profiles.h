#pragma once
// Profile memories of the simulated IEC meter: the answers a meter gives to
// the questions and block requests of a load-profile or table reading. The
// records follow the meter's running clock, so a period boundary (or a summer
// time switch) can pass in the middle of a reading, as on a real meter.
//
//  - the maker's daily profile: "R1C4()" → "110.4(cccc)", "R1C0()" →
//    "110.0(ff)", "R1C1()" → "110.1(ff)" (ff: bit 4 = 30 min, bit 8 = 60 min),
//    "R1T()" → "28.(hh:mm:ss)" "29.(dd-mm-yy)", "R1VI()" → "27.(...)";
//    Blocks × 3360 records numbered 0..Max, Max the period in progress, block 0
//    the newest 3360 and the index in a block counting from its oldest record.
//    "R1QI(" block index ";" n ")" (block in hexadecimal, 1 digit or 2 for
//    minute stamps, index 4 decimal digits, n hexadecimal) answers n records
//    "(yyqqqq)(p)(q)" CR LF from that index on, never past the block's end,
//    and "!" CR LF; n = 0 answers the time stamp of the one record.
//    The stamp is the year and a hexadecimal count of quarter hours (4 digits)
//    or of minutes (5 digits) since 1 January, in the meter clock's time.
//  - the OBIS profile: "R1C0()" → "133.0.0(ff)" (both bits: 1 min), "R1T()"
//    → "0.9.1(hh:mm:ss)" "0.9.2(yy-mm-dd)", "R1L()" → "C.1.0(number)",
//    "R1VI()" → "0.6.0(..)" "0.6.128(..)", "R1TP(0)" (asked by a UQR only)
//    → "TP(0)(00)"; "R3P.01(yymmddhhnn;yymmddhhnn)"
//    answers the periods that ended at stamps inside the range (standard
//    time) as a "P.01("
//    block, NAK or "ERR03" when there are none (an empty day); "R1R(81)",
//    "(82)", "(83)" the last 105, 210 or 840 periods.
//  - OBIS user tables: "R3TAB(n)" answers the table set for n.
//  - LZQM: "R1_REG04()" → "0.43(period)", "R1_REG03()" → "29.(dd-mm-yy)",
//    "R1_REG02()" → "28.(hh:mm:ss)"; 3360 records, 3360 the period in
//    progress in standard time; "R1_REG84(n)" → "_REG84(yymmddhhnn;p;q)".
//  - LZQJ: "R1_lp()" → "_lp(d)" (0: 15 min, 1: 30, 2: 60, 3: 1),
//    "R29001(980101980101)" and "(500101500101)" the first and newest stamp
//    "(hh:mm dd-mm-yy)"; "R29040(yymmddyymmdd)" the day's periods from "P.P(".
//  - old UQR and ZRW registers: "R1" letter [digit] "()" and "R1Z(t;m)" answer
//    the register, "R1QI(nnnnn;F)" fifteen records from record n and "!".
//  - Landis and ABB: "R5P.01(0yymmddhhnn;0yymmddhhnn)" → the periods ended
//    inside the range from "P.01(", or "(ERROR)" when there are none.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace corvant::sim {

class IecMeter;

struct DailyProfileConfig {
  int periodMinutes = 15;            // 15, 30 or 60; 1 with minute stamps
  int blocks = 1;                    // 3360-record blocks of the memory
  bool minuteStamps = false;         // zUQ4: 5 hexadecimal digits of minutes
  std::uint16_t configWord = 3;      // the "110.4" answer
  bool periodIn1101 = false;         // the period answers "R1C1()" (zUQ2), else "R1C0()"
  bool configIn1101 = false;         // UDV: the configuration word answers "R1C1()" as "110.1"
  platform::TDateTime firstRecord = 0;  // older stamps answer zeros (a memory not yet full)
  // Periods the meter did not record, having had no power until `outageEnd`:
  // the records before then carry stamps that many periods older than their
  // place in the memory says.
  platform::TDateTime outageEnd = 0;
  int outagePeriods = 0;
  std::string vi = "27.(0000.00)";
};

struct ObisProfileConfig {
  int periodMinutes = 15;            // 15, 30, 60 or 1
  std::string meterNumber = "12345678";
  int daysKept = 40;                 // periods older than this many days are gone
  std::set<platform::TDateTime> emptyDays;  // days (00:00) without records stamped on them
  platform::TDateTime firstRecord = 0;       // older stamps are not held (a memory begun then)
  bool err03ForEmpty = false;        // answer "ERR03" instead of NAK for an empty range
};

struct LzqmProfileConfig {
  int periodMinutes = 15;            // as "0.43" states it (0 is answered too)
};

struct LzqjProfileConfig {
  int periodDigit = 0;               // the "_lp" answer
  platform::TDateTime memoryStart = 0;  // the first stamp kept
};

struct LandisProfileConfig {
  int periodMinutes = 15;
  std::set<platform::TDateTime> emptyDays;
};

class IecProfiles {
 public:
  explicit IecProfiles(std::function<platform::TDateTime()> clock);

  void SetDaily(const DailyProfileConfig& c) { daily_ = c; }
  void SetObis(const ObisProfileConfig& c) { obis_ = c; }
  void SetTable(int n, std::string text) { tables_[n] = std::move(text); }
  void SetLzqm(const LzqmProfileConfig& c) { lzqm_ = c; }
  void SetLzqj(const LzqjProfileConfig& c) { lzqj_ = c; }
  void SetLandis(const LandisProfileConfig& c) { landis_ = c; }
  void SetOldRegisters(bool on) { oldRegisters_ = on; }
  // The stamp of LZQM record n (1..3360), in the meter clock's time.
  platform::TDateTime LzqmStamp(int n);

  // The answer (text between STX and ETX, or NAK alone) to a command, or
  // nothing when the command is not one of a profile reading.
  std::optional<std::string> Answer(const std::string& command);
  // Lets `meter` answer through Answer before its own table.
  void Attach(IecMeter& meter);

  // The daily memory as the meter holds it now.
  std::int32_t DailyMax() const { return daily_ ? daily_->blocks * 3360 - 1 : -1; }
  platform::TDateTime DailyStamp(std::int32_t record);    // start of that record's period
  std::string DailyRecordLine(std::int32_t record);       // "(stamp)(p)(q)" CR LF
  // The OBIS record line of the period ending at t.
  static std::string ObisValues(platform::TDateTime t);

  std::vector<std::string> Asked;  // every command answered here, in order

 private:
  std::optional<std::string> DailyAnswer(const std::string& command);
  std::optional<std::string> ObisAnswer(const std::string& command);
  std::string DailyRecords(int block, int index, int count);
  std::string ObisBlock(platform::TDateTime from, platform::TDateTime to);
  std::string ObisClock();
  std::string DailyClock();
  std::optional<std::string> LzqmAnswer(const std::string& command);
  std::optional<std::string> LzqjAnswer(const std::string& command);
  std::optional<std::string> LandisAnswer(const std::string& command);
  std::optional<std::string> OldRegisterAnswer(const std::string& command);
  std::string PeriodLines(platform::TDateTime from, platform::TDateTime to, int period,
                          const std::set<platform::TDateTime>& emptyDays, platform::TDateTime oldest);

  std::function<platform::TDateTime()> clock_;
  std::optional<DailyProfileConfig> daily_;
  std::optional<ObisProfileConfig> obis_;
  std::optional<LzqmProfileConfig> lzqm_;
  std::optional<LzqjProfileConfig> lzqj_;
  std::optional<LandisProfileConfig> landis_;
  bool oldRegisters_ = false;
  std::map<int, std::string> tables_;
};

}  // namespace corvant::sim
