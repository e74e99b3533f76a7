// State 2 when the answer comes through the GTu module (its readouts, profile
// and cycles, and the IEC answers through its modem tunnel): the module's
// "no data" and "updating" answers, resends counted against the connection's
// tries, and the answer taken from the meter's identification line on.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/iec/iec_answer_text.h"
#include "meter-engine/iec/iec_data_answer.h"
#include "meter-engine/links/module_answer.h"
#include "platform/text.h"

namespace {

bool ReadoutMode(TLZQJMode m) { return (m >= lcmFR && m <= lcm05CFR) || (m >= lcmTabU1 && m <= lcmLog); }
// The modes that restart the dialogue when no answer comes.
bool RestartMode(TLZQJMode m) { return ReadoutMode(m) || m == lcmSimpleIEC; }
constexpr std::int32_t kMaxUpdatingAnswers = 50;

}  // namespace

void TCustomLZQJ::FireMeterReading(std::int32_t counter, std::int32_t limit) {
  if (!OnOnMeterReading) return;
  try {
    OnOnMeterReading(*this, counter, limit);
  } catch (...) {
  }
}

// No answer in the watchdog time: the plain command goes again at once; the
// module's resends count against the connection's tries.
void TCustomLZQJ::ModuleDataSilence(const std::string& tag) {
  iec::NoteSilence(*this, tag);
  if (++Counter > FConnectTries) {
    MachineState = 254;
    BreakOnlyMeter = true;
    ReportError(leTooManyTries, tag);
    return;
  }
  SendLinkText(LastCommand);
  Timer = Now();
  if (RestartMode(FLZQJMode)) {
    iec::RestartAfterSilence(*this, tag);
  }
}

void TCustomLZQJ::ms_WaitForDataGTu() {
  const std::string tag = "ms_WaitForData";
  ModuleConnectEventOnce(tag);
  if (iec::DataWaitOpening(*this, tag)) return;
  if (platform::TimeUp(Now(), Timer, FWatchDogInterval + 1)) {
    if (iec::RegisterMode(FLZQJMode)) {
      // A read of the meter behind the tunnel: the meter takes it only framed,
      // and its tries are those of this command.
      iec::AskAgain(*this, tag);
    } else {
      ModuleDataSilence(tag);
    }
    return;
  }
  iec::WaitForReadingData(*this);
  if (GotNoData) {
    DebugLog("Status: Przystawka zwróciła brak danych [" + tag + "]");
    BreakOnlyMeter = true;
    ReportError(leNoDataAtGTU, tag);
    MachineState = 254;
    return;
  }
  if (GotDataActualization) {
    if (++Counter <= kMaxUpdatingAnswers) {
      SBuffer.clear();
      GotDataActualization = false;
      Timer = Now();
      SendLinkText(LastCommand);
      DebugLog("Status: Wysylam: " + LastCommand + " [" + tag + "]");
    } else {
      DebugLog("Status: TRWA AKTUALIZACJA DANYCH W PRZYSTAWCE [" + tag + "]");
      MachineState = 254;
      BreakOnlyMeter = true;
      ReportError(leGTUActualization, tag);
    }
    return;
  }
  if (!GotETX && !GotEOT) return;

  const bool anyCheck = platform::Holds(LastCommand, "==G");
  std::string S = anyCheck ? SBuffer : iec::FromFirstStx(SBuffer, GotSTX);
  const bool checked = CheckCRC(S);
  if (checked || anyCheck) {
    // A meter's answer through the module's tunnel joins an online reading in
    // the form it was checked in, from its STX on, as on a direct link.
    iec::AcceptDataAnswer(*this, links::ModuleReadout(SBuffer), S, tag, iec::AnswerEndsReading(*this));
  } else {
    iec::RejectDataAnswer(*this, S, tag, iec::AnswerEndsReading(*this));
  }
  Timer = Now();
  ResetAnswerFlags();
}
