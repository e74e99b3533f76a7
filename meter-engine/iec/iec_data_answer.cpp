/*
 * Shared steps of the IEC data waits, all working on the TCustomLZQJ passed in. A wait calls
 * DataWaitOpening first and stops there while it returns true; on a watchdog time-out it calls
 * AskAgain, then RestartAfterSilence when the answer would end the reading. WaitForReadingData
 * hands an LZM answer without ETX to state 65. A complete answer then goes to AcceptDataAnswer or,
 * when its check fails, to RejectDataAnswer. These set MachineState, Timer, StepResult and the
 * data list, which decide what the state machine does next.
 */
#include "meter-engine/iec/iec_data_answer.h"

#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace iec {

// In these register modes an answer does not end the reading: a taken answer returns to idle
// (state 1) and a failed one is sent again.
bool RegisterMode(TLZQJMode m) { return m == lcmRRW || m == lcmRR || m == lcmS; }

bool AnswerEndsReading(const TCustomLZQJ& c) {
  const TLZQJMode m = c.FLZQJMode;
  return (m >= lcmFR && m <= lcm05CFR) || (m >= lcmTabU1 && m <= lcmLog) || m == lcmGTuProfile ||
         m == lcmGTuFR || m == lcmSimpleIEC || (m == lcmGTu24 && c.FWithGTu);
}

bool DataWaitOpening(TCustomLZQJ& c, const std::string& tag) {
  if (!c.FConnected && (c.VDEW || c.ZMD || c.QVN_OBIS) && c.GotVDEWNumber) c.CompleteConnection(tag, "11");
  if (c.DataArrived) {
    c.DataArrived = false;
    c.Timer = c.Now();
    c.FireMeterReading(c.RecievedCounter, c.DataLimit);
  }
  // Returns false, so the caller goes on, once an STX came, on a direct link or in a register
  // mode; otherwise it returns true, and after 10 s on GPRS or radio (6 s on a modem) the link is
  // started again.
  if (c.GotSTX || !(c.FWithGPRS || c.FWithRadio || c.FWithModem) || RegisterMode(c.FLZQJMode)) return false;
  const std::uint32_t since = platform::TicksSince(c.Now(), c.Timer);
  if (((c.FWithGPRS || c.FWithRadio) && since > 10000) || (c.FWithModem && since > 6000)) {
    // After kMaxCarrierRestarts restarts without an STX, the count is cleared and the reading ends
    // with leNoConnect.
    if (c.CarrierRestarts >= TCustomLZQJ::kMaxCarrierRestarts) {
      // Started again often enough and still no data: the reading fails.
      c.CarrierRestarts = 0;
      c.MachineState = 254;
      if (c.LinkKeepsCarrier()) c.BreakOnlyMeter = true;
      c.ReportError(leNoConnect, tag);
      return true;
    }
    c.DebugLog("Status: Autoponowienie [" + tag + "]");
    c.GotAnswer = false;
    ++c.CarrierRestarts;
    if (c.FLZQJMode == lcmSimpleIEC) {
      // The simple request again. It keeps a bound of its own only for the
      // OBIS meters, the only ones it is sent to; the count here holds for all.
      c.MachineState = 25;
    } else {
      c.Counter = 1;
      c.ReadByModem();
    }
  }
  return true;
}

void WaitForReadingData(TCustomLZQJ& c) {
  if (!AnswerEndsReading(c) && c.FLZQJMode != lcmGTu24) return;
  // An LZM answer that ended without any ETX carries no block check, so state 65 collects it
  // instead.
  if (c.typek == "LZM" && c.GotEndData && !platform::Holds(c.SBuffer, "\x03"))
    c.MachineState = 65;
  else if (c.MainTimer && c.MainTimer->Interval() != 1000)
    c.MainTimer->SetInterval(1000);
}

void NoteSilence(TCustomLZQJ& c, const std::string& tag) {
  c.StepBackOff(true);
  c.Timer = c.Now();
  c.DebugLog("Status: Brak odpowiedzi na polecenie " + c.MaskedCommand(c.LastCommand) + " " +
             platform::IntToStr(c.FWatchDogInterval) + " [" + tag + "]");
  c.DebugLog(c.SBuffer);
  c.Command = c.LastCommand;
}

void AskAgain(TCustomLZQJ& c, const std::string& tag) {
  NoteSilence(c, tag);
  c.MachineState = 3;
  c.StepResult = lrSending;
}

void RestartAfterSilence(TCustomLZQJ& c, const std::string& tag) {
  try {
    // The third failed restart clears the count and ends the reading; before that a modem link
    // dials again and other links restart at state 22 with both command queues emptied.
    if (c.CommandCounter >= 3) {
      c.CommandCounter = 0;
      c.MachineState = 254;
      c.ReportError(leNoConnect, tag);
    } else {
      ++c.CommandCounter;
      if (c.FWithModem) {
        c.ReadByModem();
        c.DebugLog("Status: Ponowienie dane nie idą (1) [" + tag + "]");
      } else {
        c.InitClear();
        c.Command.clear();
        c.FCommandList.clear();
        c.MachineState = 22;
        c.DebugLog("Status: Ponowienie dane nie idą (2) [" + tag + "]");
      }
    }
  } catch (...) {
  }
  if (c.LinkKeepsCarrier()) c.BreakOnlyMeter = true;
}

void AcceptDataAnswer(TCustomLZQJ& c, const std::string& stored, const std::string& collected,
                      const std::string& tag, bool endsReading) {
  c.FDataList.push_back(stored);
  c.CollectOnlineAnswer(collected, tag);
  if (c.ZMDState == 1) {
    // ZMDBuff keeps the text between the leading STX and the "!" end line. For example,
    // "\x02ABC!\r\n\x03" gives end 4 and so "ABC". It stays empty when that end is missing.
    const auto end = stored.find("!\r\n\x03");
    c.ZMDBuff = end == std::string::npos ? std::string() : stored.substr(1, end - 1);
  }
  c.DebugLog("Status: Odpowiedź: " + stored + " [" + tag + "]");
  if (endsReading) {
    c.MachineState = 254;
    // For these types only ZMDState 0 reports the reading; other phases end the reading without
    // reporting it.
    const bool outsideMeterPhase =
        c.ZMDState != 0 && platform::OneOf(c.typek, {"ZMD", "ZFD", "ZMG", "ZFG", "ELSTER"});
    if (c.OnMeterReaded && !outsideMeterPhase) c.OnMeterReaded(c, c.DataListText(), true);
    if (c.LinkKeepsCarrier()) c.BreakOnlyMeter = true;
  } else if (RegisterMode(c.FLZQJMode)) {
    c.MachineState = 1;
    c.IdleStart = c.Now();
  }
  if (c.OnCommandCompleted) {
    try {
      c.OnCommandCompleted(c, c.LastCommand);
    } catch (...) {
    }
  }
}

void RejectDataAnswer(TCustomLZQJ& c, const std::string& S, const std::string& tag, bool endsReading) {
  c.DebugLog("*******************************");
  c.DebugLog("*  CRC ERROR [" + tag + "] *");
  c.DebugLog("*******************************");
  // A failed answer that ends the reading is still stored and reported with false. Other modes
  // that are not register modes change nothing and keep waiting.
  if (endsReading) {
    c.FDataList.push_back(S);
    if (c.LinkKeepsCarrier()) c.BreakOnlyMeter = true;
    c.ReportError(leDataCRCFailed, tag);
    if (c.OnMeterReaded) c.OnMeterReaded(c, c.DataListText(), false);
    c.StepResult = leDataCRCFailed;
    c.MachineState = 254;
  } else if (RegisterMode(c.FLZQJMode)) {
    c.Command = c.LastCommand;
    c.MachineState = 3;
    c.StepResult = leDataCRCFailed;
  }
}

}  // namespace iec
