// The GTu module's own readings (states 100 to 113): the meter list and the
// meter's index, the full readout (plain or in checked packets), the online
// values, the load profile, the last cycles and the profile day by day; and
// the data wait of state 2 when the answer comes through the module.
// Every wait here is bounded: the module's list, packets, days and resends
// count against the connection's tries.
#include <functional>
#include <unordered_set>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/links/module_answer.h"
#include "meter-engine/links/module_list.h"
#include "platform/text.h"

namespace {

constexpr char STX = '\x02', ETX = '\x03';
const char* const kCRLF = "\r\n";
constexpr std::int32_t kMaxUpdatingAnswers = 50;


bool ModuleMode(TLZQJMode m) {
  return m == lcmGTuFR || m == lcmGTuONL || m == lcmGTuProfile || m == lcmGTu24 || m == lcmGTuLZQM;
}
using links::FromIdentification;

// Asks the module for its list of meters (again).
void AskForMeterList(TCustomLZQJ& c, const std::string& tag) {
  c.SBuffer.clear();
  c.GotMeterList = false;
  c.Timer = c.Now();
  c.SendLinkText(std::string("LIST") + kCRLF);
  c.DebugLog("Status: Wysylam: LIST [" + tag + "]");
}

// Notes a packet's data among those of the readout; false when it came before.
bool NoteNewPacket(std::unordered_set<std::size_t>& seen, const std::string& body) {
  return seen.insert(std::hash<std::string>{}(body)).second;
}

// The module is still updating its data: the last command goes again, up to
// kMaxUpdatingAnswers times; false once they are used up.
bool AskAgainWhileUpdating(TCustomLZQJ& c, const std::string& tag) {
  if (++c.Counter > kMaxUpdatingAnswers) return false;
  c.SBuffer.clear();
  c.GotGTUPacket = c.GotDataActualization = false;
  c.Timer = c.Now();
  c.SendLinkText(c.LastCommand);
  c.DebugLog("Status: Wysylam: " + c.LastCommand + " [" + tag + "]");
  return true;
}

}  // namespace

std::string TCustomLZQJ::ModuleIndexText() const { return platform::IntToStr(GTuMeterIndex); }

void TCustomLZQJ::ModuleConnectEventOnce(const std::string& tag) {
  if (!SetOnConnectEvent || !FWithGTu) return;
  SetOnConnectEvent = false;
  if (OnConnect) OnConnect(*this);
  DebugLog("Status: SetOnConnectConnect [" + tag + "]");
}

void TCustomLZQJ::SendModuleCommand(const std::string& cmd) {
  Counter = 1;
  SBuffer.clear();
  Timer = Now();
  RecievedCounter = 0;
  GotNoData = GotDataActualization = false;
  LastCommand = cmd;
  SendLinkText(cmd);
}

void TCustomLZQJ::ModuleFail(std::int32_t code, bool keepCarrier, const std::string& status,
                             const std::string& tag) {
  if (!status.empty()) DebugLog(status + " [" + tag + "]");
  MachineState = 254;
  BreakOnlyMeter = keepCarrier;
  ReportError(code, tag);
}

// ---- states 100 and 101: the meter list ---------------------------------------------------

void TCustomLZQJ::ms_GetMeterList() {
  const std::string tag = "ms_GetMeterList";
  if (!ModuleMode(FLZQJMode)) {
    // No module reading of this mode: refused before the list is asked for.
    ModuleFail(leDisconnect, true, "Status: Tryb " + ModeName(FLZQJMode) + " bez odczytu z przystawki", tag);
    return;
  }
  Counter = 1;
  AskForMeterList(*this, tag);
  MachineState = 101;
}

void TCustomLZQJ::ms_WaitForMeterList() {
  const std::string tag = "ms_WaitForMeterList";
  if (!GotMeterList && !platform::TimeUp(Now(), Timer, 6000) && !breaking) return;
  if (!GotMeterList) {
    if (breaking) return;
    if (++Counter <= FConnectTries) {
      AskForMeterList(*this, tag);
    } else {
      ModuleFail(leNoConnect, false, "Status: NIE ZWRACA LISTY", tag);
      StepResult = leNoMeterListFromGTu;
    }
    return;
  }
  DebugLog("Status: Lista przyszła [" + tag + "]");
  const links::ModuleListMatch match = links::FindMeterOnList(SBuffer, F485No);
  GTuMeterIndex = match.index;
  if (!match.found || match.index < 0) {
    ModuleFail(leNoMeterOnList, true, "Status: Nie ma takiego licznika", tag);
    return;
  }
  DebugLog("Status: MeterIndex: " + ModuleIndexText() + " [" + tag + "]");
  switch (FLZQJMode) {
    case lcmGTuFR: MachineState = FGTuPacket ? 103 : 102; break;
    case lcmGTuONL: MachineState = 107; break;
    case lcmGTuProfile: MachineState = 109; break;
    case lcmGTu24:
      if (FCyclesBack > 0) {
        MachineState = 110;
      } else {
        PrepareDayRange();
        MachineState = 111;
      }
      break;
    case lcmGTuLZQM: MachineState = 113; break;
    default: ModuleFail(leDisconnect, true, "", tag); break;  // refused in state 100 already
  }
}

// ---- states 102, 109, 110: answers received by state 2 ------------------------------------

void TCustomLZQJ::ms_GetGTuNormalData() {
  SendModuleCommand("DAT" + ModuleIndexText() + kCRLF);
  DebugLog("Status: Wysylam: " + LastCommand + " [ms_GetGTuNormalData]");
  MachineState = 2;
}

void TCustomLZQJ::ms_GetGTuProfile() {
  SendModuleCommand("DAP" + ModuleIndexText() + kCRLF);
  DebugLog("Status: Wysylam: " + LastCommand + " [ms_GetGTuProfile]");
  FWatchDogInterval = 15000;
  MachineState = 2;
}

void TCustomLZQJ::ms_GetGTuLastCycles() {
  const std::string cycles = platform::IntToStr(3361 - FCyclesBack) +
                             platform::IntToHex(static_cast<std::uint64_t>(FCyclesBack), 2);
  SendModuleCommand("DAI" + cycles + ModuleIndexText() + kCRLF);
  DebugLog("Status: Wysylam: " + LastCommand + " [ms_GetGTuLastCycles]");
  MachineState = 2;
}

// ---- states 103 to 106: the full readout in packets ---------------------------------------

void TCustomLZQJ::ms_SetPacketMode() {
  Counter = 1;
  SBuffer.clear();
  GotPacketConfirm = false;
  Timer = Now();
  SendLinkText(std::string("PACK") + kCRLF);
  DebugLog("Status: Wysylam: PACK [ms_SetPacketMode]");
  MachineState = 104;
}

void TCustomLZQJ::ms_WaitForPacketMode() {
  const std::string tag = "ms_WaitForPacketMode";
  if (!GotPacketConfirm && !platform::TimeUp(Now(), Timer, 10000) && !breaking) return;
  if (!GotPacketConfirm) {
    if (breaking) return;
    if (++Counter <= FConnectTries) {
      SBuffer.clear();
      Timer = Now();
      SendLinkText(std::string("PACK") + kCRLF);
    } else {
      ModuleFail(leTooManyTries, true, "Status: Nie wchodzi w pakietówkę", tag);
    }
    return;
  }
  DebugLog("Status: Pakietówka potwierdzona [" + tag + "]");
  GTuPacketTimeout = 7000;
  if (FWithModem) {
    const std::uint32_t baud = FComPort ? FComPort->Baud() : 0;
    if (baud == 300 || baud == 600 || baud == 1200 || baud == 2400)
      GTuPacketTimeout = 13000;
    else if (baud == 4800 || baud == 9600)
      GTuPacketTimeout = 9000;
  }
  MachineState = 105;
}

void TCustomLZQJ::ms_GetGTuPacketData() {
  FPrimalConnectTries = 10;
  SendModuleCommand("DAT" + ModuleIndexText() + kCRLF);
  GotGTUPacket = GotEndData = false;
  UQRbuff.clear();
  LastPacketBody.clear();
  SeenPacketHashes.clear();
  OldPacketsInARow = UpdatingAnswers = 0;
  LastPacket = 0;
  MachineState = 106;
}

void TCustomLZQJ::ms_WaitForGTuPacket() {
  const std::string tag = "ms_WaitForGTuPacket";
  const std::string failTag = "ms_WaitForGTUPacket";
  ModuleConnectEventOnce(tag);
  if (!GotGTUPacket && !IsNoCarrier && !GotNoData && !GotDataActualization &&
      !platform::TimeUp(Now(), Timer, GTuPacketTimeout) && !breaking)
    return;
  const std::string tooMany = "Status: Zbyt wiele prób odbioru pakietu";
  if (!GotGTUPacket && !IsNoCarrier && !GotNoData && !GotDataActualization) {
    if (breaking) return;
    if (++Counter > FConnectTries) {
      DebugLog(tooMany + " [" + tag + "]");
      ModuleFail(leTooManyTries, true, "", failTag);
      return;
    }
    SBuffer.clear();
    GotGTUPacket = false;
    Timer = Now();
    if (LastPacket == 0) {
      SendLinkText(LastCommand);
    } else {
      SendLinkText(std::string("ISER") + kCRLF);
      DebugLog(LastPacket == 1 ? "Status: ISER [" + tag + "]" : "Status: Powtarzany ISER [" + tag + "]");
    }
    return;
  }
  if (IsNoCarrier) {
    DebugLog("Status: Połączenie zerwane NO CARRIER [" + tag + "]");
    ModuleFail(leIsNoCarrier, false, "", failTag);
    return;
  }
  if (GotNoData) {
    DebugLog("Status: Brak danych w przystawce [" + tag + "]");
    ModuleFail(leNoDataAtGTU, true, "", failTag);
    return;
  }
  if (GotDataActualization) {
    // Asked again, the module sends its readout over from the first packet:
    // what came before is dropped (kept, it would be in the readout twice)
    // and those packets are no longer old. Its updating answers count over
    // the whole readout, whatever packets come between them.
    UQRbuff.clear();
    LastPacketBody.clear();
    SeenPacketHashes.clear();
    OldPacketsInARow = 0;
    if (++UpdatingAnswers > kMaxUpdatingAnswers || !AskAgainWhileUpdating(*this, tag)) {
      DebugLog("Status: TRWA AKTUALIZACJA DANYCH W PRZYSTAWCE [" + tag + "]");
      ModuleFail(leGTUActualization, true, "", failTag);
    }
    return;
  }
  DebugLog("Status: Incoming Packet [" + tag + "]");
  DebugLog("Status: Jest pakiet [" + tag + "]");
  DebugLog(GotEndData ? "Status: Jest ENDDATA [" + tag + "]" : "Status: NIE MA ENDDATA [" + tag + "]");
  Timer = Now();
  std::string P = SBuffer;
  const std::string clock = platform::FormatDateTime("hh:nn:ss:zzz", platform_.Now());
  if (!CheckPacketCRC(P)) {
    // A spoiled packet is asked for again; it counts with the time-outs.
    if (++Counter > FConnectTries) {
      DebugLog(tooMany + " [" + tag + "]");
      ModuleFail(leTooManyTries, true, "", failTag);
      return;
    }
    GotGTUPacket = false;
    SBuffer.clear();
    LastPacket = 1;
    SendLinkText(std::string("ISER") + kCRLF);
    DebugLog("Status: ISER:" + clock + " [" + tag + "]");
    return;
  }
  // A packet this readout has brought before (the same one again, or old ones
  // in turn, or the readout started over) is no progress: more of them in a
  // row than the tries allow end the reading, as a module would that never
  // answers.
  OldPacketsInARow = NoteNewPacket(SeenPacketHashes, P) ? 0 : OldPacketsInARow + 1;
  if (!GotEndData && OldPacketsInARow > FConnectTries) {
    DebugLog(tooMany + " [" + tag + "]");
    ModuleFail(leTooManyTries, true, "", failTag);
    return;
  }
  if (P == LastPacketBody) {
    P.clear();
    DebugLog("Status: Repeat pakietu [" + tag + "]");
  } else {
    LastPacketBody = P;
  }
  UQRbuff += P;
  FireMeterReading(static_cast<std::int32_t>(UQRbuff.size()), DataLimit);
  GotGTUPacket = false;
  SBuffer.clear();
  LastPacket = 2;
  if (!GotEndData) {
    Counter = 1;
    SendLinkText(std::string("ISOK") + kCRLF);
    DebugLog("Status: ISOK:" + clock + " [" + tag + "]");
    return;
  }
  DebugLog("Status: CorrectPacket [" + tag + "]");
  const auto stx = UQRbuff.find(STX);
  const std::string T = stx == std::string::npos ? UQRbuff : UQRbuff.substr(stx);
  DebugLog("Status: AllData:" + T + " [" + tag + "]");
  FDataList.push_back(UQRbuff);
  const bool good = CheckCRC(T);
  MachineState = 254;
  BreakOnlyMeter = true;
  if (OnMeterReaded) OnMeterReaded(*this, DataListText(), good);
}

// ---- states 107, 108, 113: online values and the LZQM cycles ------------------------------

void TCustomLZQJ::ms_GetGTuOnline() {
  SendModuleCommand("ONL" + ModuleIndexText() + kCRLF);
  GotGTuONLINE = false;
  DebugLog("Status: Wysylam: ONL" + ModuleIndexText() + " [ms_GetGTuOnline]");
  MachineState = 108;
}

void TCustomLZQJ::ms_GetLastCyclesGTuLZQM() {
  SendModuleCommand("ONC" + ModuleIndexText() + kCRLF);
  GotGTuONLINE = false;
  DebugLog("Status: Wysylam: " + LastCommand + " [ms_GetLastCyclesGTuLZQM]");
  RecievedCounter = 0;
  MachineState = 108;
}

void TCustomLZQJ::ms_WaitForGTuOnline() {
  const std::string tag = "ms_WaitForGTuOnline";
  ModuleConnectEventOnce(tag);
  FireMeterReading(RecievedCounter, DataLimit);
  if (!GotGTuONLINE && !platform::TimeUp(Now(), Timer, 15000) && !breaking) return;
  auto resend = [&] {
    SBuffer.clear();
    GotGTuONLINE = false;
    Timer = Now();
    SendLinkText(LastCommand);
    DebugLog("Status: Wysylam: " + LastCommand + " [" + tag + "]");
  };
  if (!GotGTuONLINE) {
    if (breaking) return;
    if (++Counter <= FConnectTries) {
      resend();
    } else {
      ModuleFail(leNoConnect, true, "Status: NIE ZWRACA Online", tag);
      StepResult = leNoOnlineFromMeter;
    }
    return;
  }
  DebugLog("Status: Online przyszedł [" + tag + "]");
  std::string S = SBuffer;
  if (platform::Holds(S, "???")) {
    ModuleFail(leNoOnlineFromMeter, true, "Status: Pusty online w przystawce", tag);
    return;
  }
  const auto endm = S.find("endm.");
  S = S.substr(0, endm >= 2 ? endm - 2 : 0);
  FromIdentification(S);
  DebugLog("Status: ONLINE: " + S + " [" + tag + "]");
  if (CheckCRC(S)) {
    FDataList.push_back(S);
    MachineState = 254;
    BreakOnlyMeter = true;
    if (OnMeterReaded) OnMeterReaded(*this, DataListText(), true);
    return;
  }
  if (++Counter <= FConnectTries) {
    DebugLog("Status: CRC BAD [" + tag + "]");
    resend();
  } else {
    ModuleFail(leDataCRCFailed, true, "Status: Ponawialny błąd CRC Online", tag);
  }
}

// ---- states 111 and 112: the profile day by day -------------------------------------------

void TCustomLZQJ::ms_GetGTuDays() {
  Counter = 1;
  SBuffer.clear();
  GotGTuONLINE = GotNoData = GotDataActualization = StartCyclesReading = false;
  Timer = Now();
  DelayWithMessages(1500);
  const std::string day = platform::ZeroPad(SI, 2);
  LastCommand = "DAD" + day + ModuleIndexText() + kCRLF;
  DataArrived = false;
  DayLastByte = Now();
  SendLinkText(LastCommand);
  DebugLog("Status: Wysylam: DAD" + day + ModuleIndexText() + " [ms_GetGTuLastCycles]");
  MachineState = 112;
}

void TCustomLZQJ::ms_GTuWaitForDays() {
  const std::string tag = "ms_GTuWaitForDays";
  ModuleConnectEventOnce(tag);
  if (DataArrived) {
    DataArrived = false;
    DayLastByte = Now();
  }
  const bool answered = GotGTuONLINE || GotNoData || GotDataActualization || StartCyclesReading || IsNoCarrier;
  // A day whose data stopped arriving for 10 s counts as a time-out too: one
  // begun and not ended, or one ended without the start of a day in it.
  const bool stalled = StartCyclesReading != GotGTuONLINE && !GotNoData && !IsNoCarrier &&
                       platform::TimeUp(Now(), DayLastByte, 10001);
  if (!answered && !breaking && !platform::TimeUp(Now(), Timer, 10001)) return;
  auto resend = [&] {
    SBuffer.clear();
    GotGTuONLINE = false;
    StartCyclesReading = false;
    Timer = Now();
    DayLastByte = Now();
    SendLinkText(LastCommand);
    DebugLog("Status: Wysylam: " + LastCommand + " [" + tag + "]");
  };
  if (!answered || stalled) {
    DebugLog("Status: Timeout [" + tag + "]");
    if (++Counter <= FConnectTries)
      resend();
    else
      ModuleFail(leTooManyTries, true, "Status: NIE ZWRACA DOBY", tag);
    return;
  }
  if (IsNoCarrier) {
    ModuleFail(leIsNoCarrier, false, "", tag);
    breaking = true;
    DebugLog("Status: Brak nośnej [" + tag + "]");
    return;
  }
  if (GotDataActualization) {
    if (!AskAgainWhileUpdating(*this, tag)) {
      ModuleFail(leGTUActualization, true, "Status: TRWA AKTUALIZACJA DANYCH W PRZYSTAWCE", tag);
    }
    return;
  }
  if (GotNoData) {
    if (SI > UB) {
      --SI;
      StartCyclesReading = false;
      MachineState = 111;
    } else {
      StartCyclesReading = GotGTuONLINE = true;
    }
    Timer = Now();
    DebugLog("Status: BRAK DANYCH DLA DOBY [" + tag + "]");
  }
  if (!StartCyclesReading || !GotGTuONLINE) return;  // the day's data is still arriving
  std::string D;
  if (!GotNoData) {
    const auto etx = SBuffer.find(ETX);
    D = etx == std::string::npos ? SBuffer : SBuffer.substr(0, std::min(SBuffer.size(), etx + 2));
  }
  const auto stx = D.find(STX);
  const bool good = D.empty() || CheckCRC(stx == std::string::npos ? D : D.substr(stx));
  if (!good) {
    if (++Counter <= FConnectTries) {
      DebugLog("Status: CRC BAD [" + tag + "]");
      resend();
    } else {
      ModuleFail(leDataCRCFailed, true, "Status: Ponawialny błąd CRC", tag);
    }
    return;
  }
  if (stx != std::string::npos) D.erase(stx, 1);
  const auto etx = D.find(ETX);
  if (etx != std::string::npos) D.erase(etx, 2);
  FireMeterReading(DB - SI + 1, MaxCycles);
  if (SI >= UB) {
    if (UQRbuff.empty()) {
      UQRbuff = D;
    } else {
      // The day's periods: from the "(" of its first ".4.0.1(", or for an
      // OBIS meter from its first "P.01(", which keeps the day's head.
      const auto from = IsMeterOBIS ? D.find("P.01(") : D.find(".4.0.1(");
      if (from != std::string::npos) UQRbuff += D.substr(IsMeterOBIS ? from : from + 6);
    }
    --SI;
    MachineState = 111;
  }
  if (SI >= UB) return;
  // The last day is in.
  FromIdentification(UQRbuff);
  if (!platform::Holds(UQRbuff, "!")) UQRbuff += "!";
  FDataList.assign(1, UQRbuff);
  MachineState = 254;
  BreakOnlyMeter = true;
  if (UQRbuff != "!") {
    if (OnMeterReaded) OnMeterReaded(*this, DataListText(), true);
    DebugLog("Status: Koniec dobowego [" + tag + "]");
  } else {
    ReportError(leNoProfileData, tag);
    DebugLog("Status: Brak danych profilowych [" + tag + "]");
  }
}
