// The IEC work-mode selection (state 31): the identification line names the
// meter and its family marks, sets the expected size of the reading, adapts
// the reading mode, and the option-select message (ACK "0" Z Y CR LF) asks for
// the data readout or the programming mode.
#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/core/lzqj_texts.h"
#include "meter-engine/iec/iec_work_mode_tables.h"
#include "platform/text.h"

namespace {

using platform::Holds;

// In these modes the option select leads to the password request in state 32. The other modes go
// to the data wait in state 2.
bool ProgrammingMode(TLZQJMode m) {
  return m == lcmRRW || m == lcmRR || m == lcmS || m == lcm24 ||
         iec::GroupOf(m) == iec::ModeGroup::ObisTables;
}

// Milliseconds the port needs to put `count` characters on the line.
platform::Tick WireMs(const platform::Port& port, std::size_t count) {
  // The result is rounded up to whole milliseconds. For example, at 33,334 µs per character, six
  // characters take 200,004 µs and give 201 ms.
  const std::uint64_t micros =
      count * platform::CharTimeMicros(port.Baud(), port.DataBits(), port.GetParity(), port.StopBits());
  return static_cast<platform::Tick>((micros + 999) / 1000);
}

}  // namespace

void TCustomLZQJ::ms_AcceptWorkMode() {
  const std::string tag = "ms_AcceptWorkMode";
  const bool bus = FWithCLO || FWith485;
  auto log = [&](const std::string& text) { DebugLog("Status: " + text + " [" + tag + "]"); };
  auto size = [&](const std::string& row) {
    if (const auto v = iec::DataLimitFor(row, FLZQJMode)) DataLimit = *v;
  };
  // An identification has arrived, so the re-addressing rounds of state 29 start over.
  SignOnRounds = 0;
  // Meters on a bus and LGZ or ABB meters are not given the one-second pause for echo.
  if (IsEcho && !bus && FMT != mtLGZ && FMT != mtABB) {
    DelayWithMessages(1000);
    log("Wykryto echo na głowicy");
  }
  const std::string& H = Header;
  DebugLog("Nagłówek: " + H + "\r\n");
  // The identification line becomes the first entry of the data list.
  FDataList.push_back(H);
  GotAnswer = false;

  // The meter, by the texts of its line; a later match wins.
  if (Holds(H, "WOT")) {
    typek = "UQR";
    QVNLatarka = true;
  }
  DetectOBISMeter(H);
  if (Holds(H, "UQR")) {
    CheckVersionFlags(H);
    typek = "UQR";
    if (StaryUQR) {
      size("UQR old");
      log("Stary UQR");
    } else if (QVN_OBIS) {
      size("UQR OBIS");
      log("UQR OBIS");
    } else {
      size("UQR");
      log("Nowy UQR");
    }
  }
  if (Holds(H, "UQHN")) {
    typek = "UQHN";
    QVNLatarka = false;
    size("UQHN");
    log("Licznik UQHN");
  }
  if (Holds(H, "ZOHN")) {
    typek = "ZOHN";
    QVNLatarka = !bus;
    size("ZOHN");
    log("Licznik ZOHN");
  }
  if (Holds(H, "XK9")) {
    typek = "zUQ";
    QVNLatarka = false;
    size("zUQ XK9");
    log("Licznik zUQ");
  }
  if (Holds(H, "zUQ")) {
    typek = "zUQ";
    QVNLatarka = false;
    const std::uint16_t g = DetectMeterGeneration(H);
    // The size key follows the detected generation. For example, generation 2 with IszUQ4 gives
    // "zUQ 2 4".
    size(g == 0 ? "zUQ 0" : g == 1 ? "zUQ 1" : IszUQ4 ? "zUQ 2 4" : "zUQ 2");
    log("Licznik zUQ");
  }
  if (Holds(H, "zOVU")) {
    typek = "zOVU";
    IszUQ2 = true;
    QVNLatarka = false;
    size("zOVU");
    log("Licznik zOVU");
  }
  // Both codes are checked, so a line holding both ends up as "XDIRX".
  for (const char* code : {"UDIRX", "XDIRX"}) {
    if (!Holds(H, code)) continue;
    typek = code;
    QVNLatarka = true;
    size(QVN_OBIS ? "DIRX OBIS" : "DIRX");
  }
  if (Holds(H, "XUR")) {
    CheckVersionFlags(H);
    typek = "XUR";
    size("XUR");
  }
  for (const char* code : {"UQ7", "ZR7"}) {
    if (!Holds(H, code)) continue;
    QVNLatarka = true;
    typek = code;
    size("UQ7");
  }
  if (Holds(H, "ZRW")) {
    CheckVersionFlags(H);
    typek = "ZRW";
    if (StaryUQR) {
      size("ZRW old");
      log("Stary ZRW");
    } else if (QVN_OBIS) {
      size(GetQVNSoft() >= 600 ? "ZRW OBIS 600" : "ZRW OBIS");
      log("ZRW OBIS");
    } else {
      size("ZRW");
      log("Nowy ZRW");
    }
  }
  if (Holds(H, "KJT")) {
    QVNLatarka = true;
    // The day part of a Landis or ABB reading, which a full readout began,
    // stays the day part: read as a full readout, it would begin another.
    if (FLZQJMode == lcm24 && ZMDState != 2) FLZQJMode = lcmFR;
    size("KJT");
    typek = "KJT";
  }
  // A VDEW line must hold both "EMH" and the text "\@".
  VDEW = Holds(H, "EMH") && Holds(H, "\\@");
  auto emh = [&](const char* code) {
    typek = code;
    size(code);
    QVNLatarka = true;
  };
  if (VDEW) {
    if (Holds(H, "LZQJ")) emh("LZQJ-VDEW");
    if (Holds(H, "LZQM")) emh("LZQM-VDEW");
  } else {
    if (Holds(H, "LZQJ") && !Holds(H, "31.18")) emh("LZQJ");
    if (Holds(H, "LZQJ") && Holds(H, "31.18")) emh("LZQJ(s)");
    if (Holds(H, "LZQM")) emh("LZQM");
    if (Holds(H, "LZM")) emh("LZM");
    // An EMH line that names none of the three types is treated as an LZM.
    if (Holds(H, "EMH") && !Holds(H, "LZM") && !Holds(H, "LZQM") && !Holds(H, "LZQJ")) emh("LZM");
  }
  if (Holds(H, "UDV")) {
    typek = "UDV";
    QVNLatarka = true;
    if (QVN_OBIS)
      size(GetQVNSoft() >= 216 ? "UDV OBIS 216" : "UDV OBIS");
    else
      size("UDV");
    if (QVN_OBIS) log("Licznik UDV OBIS");
  }

  // The 05 modes are kept only for the maker's types. Other meters read the plain full readout, or
  // its C form.
  if (!IsMakerType()) {
    if (FLZQJMode == lcm05FR) FLZQJMode = lcmFR;
    if (FLZQJMode == lcm05CFR) FLZQJMode = lcmCFR;
  }
  // This range check relies on the enum order from lcmFR to lcm05CFR. These meters get the PC's
  // time and date as entries 28 and 29.
  if ((typek == "UQ7" || typek == "ZR7") && FLZQJMode >= lcmFR && FLZQJMode <= lcm05CFR) {
    FDataList.push_back("28.(" + platform::FormatDateTime("hh:nn:ss", Platform().Now()) + ")");
    FDataList.push_back("29.(" + platform::FormatDateTime("dd-mm-yy", Platform().Now()) + ")");
  }
  auto outsideSize = [&](bool abb) {
    if (const auto v = iec::OutsideMeterDataLimit(abb, FLZQJMode, FDateFrom, FDateTo, ZMDState))
      DataLimit = *v;
  };
  // Each of the four codes is checked in turn, so a line with several ends up with the last one
  // found in the order ZMD, ZFD, ZMG, ZFG.
  if (Holds(H, "LGZ") && (Holds(H, "ZMD") || Holds(H, "ZFD") || Holds(H, "ZMG") || Holds(H, "ZFG"))) {
    ZMD = true;
    for (const char* code : {"ZMD", "ZFD", "ZMG", "ZFG"})
      if (Holds(H, code)) typek = code;
    outsideSize(false);
    QVNLatarka = true;
  }
  if (Holds(H, "ABB")) {
    ABB = true;
    typek = "ELSTER";
    outsideSize(true);
    QVNLatarka = true;
  }
  // A line that names none of the four makers ends the reading with leDisconnect before any option
  // select is sent.
  if (!Holds(H, "EMH") && !Holds(H, "QVN") && !Holds(H, "LGZ") && !Holds(H, "ABB")) {
    StepResult = leDisconnect;
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    return;
  }
  // OBIS meters read their tables, and the C-table modes as well, through the OBIS table modes.
  if (IsMeterOBIS) {
    if (FLZQJMode == lcmTabU1 || FLZQJMode == lcmCTabU1) FLZQJMode = lcmTabU1OBIS;
    if (FLZQJMode == lcmTabU2 || FLZQJMode == lcmCTabU2) FLZQJMode = lcmTabU2OBIS;
    if (FLZQJMode == lcmTabS || FLZQJMode == lcmCTabS) FLZQJMode = lcmTabSOBIS;
  }
  IsLZQM = typek == "LZQM";
  log("Typ licznika: " + typek);

  std::string Y = iec::ModeCharacter(FLZQJMode, {VDEW, ZMD, ABB, IsMeterOBIS, typek, vLZM, VLZMIn});
  // A full readout begins the two-part reading of Landis and ABB meters: the
  // disconnect that ends it signs on again for their day profile.
  if (iec::GroupOf(FLZQJMode) == iec::ModeGroup::FullReadout) {
    ZMDState = 1;
    ZMDBuff.clear();
  }
  // Old UQR and ZRW meters read FR, CFR, RU1 and CRU1 in the register mode with Y "1". trybuqra
  // keeps the mode that was asked for, and after the password it sends the dialogue to state 45.
  if (StaryUQR && (typek == "UQR" || typek == "ZRW")) {
    const TLZQJMode asked = FLZQJMode;
    const char* name = asked == lcmFR    ? "lcmFR"
                       : asked == lcmCFR ? "lcmCFR"
                       : asked == lcmRU1 ? "lcmRU1"
                       : asked == lcmCRU1 ? "lcmCRU1"
                                          : nullptr;
    if (name) {
      Y = "1";
      trybuqra = name;
      FLZQJMode = lcmRR;
    }
  }

  // The baud character: the one behind the last maker code found.
  std::string Z;
  // Z is the character four places after the maker code. When none of the codes is found, Z stays
  // empty.
  for (const char* maker : {"/EMH", "/QVN", "/LGZ", "/ABB"}) {
    const auto p = H.find(maker);
    if (p != std::string::npos) Z = H.substr(p + 4, 1);
  }
  ResetAnswerFlags();
  log(ModeName(FLZQJMode));
  if (NonStandardID.empty()) NonStandardID = "A";
  // Over an optical head with FOPTOHigher, these types are asked for HigherBaud instead of the
  // speed the meter offered.
  if (platform::OneOf(typek, {"zUQ", "UDV", "UQR", "zOVU", "UDIRX", "XDIRX", "ZRW", "KJT", "XUR", "UQHN", "ZOHN"}) &&
      FOPTOHigher && !FWithIrda)
    Z = iec::BaudCharacter(HigherBaud, NonStandardID);

  const std::string ack = "\x06";
  log(ack + "0" + Z + Y);
  LastCommand = CLOCommand = ack + "0" + Z + Y + "\r\n";
  // On a bus, other than for LGZ and ABB meters and modem, GPRS or radio links, the option select
  // goes out only after a one-second pause.
  if (bus && FMT != mtLGZ && FMT != mtABB && !FWithModem && !FWithGPRS && !FWithRadio)
    DelayWithMessages(1000);
  // Clearing the stamp first means a bus or IrDA link keeps none from an earlier connection. The
  // send time is stamped before the send so that the wire time counts from its start.
  OptionSelectGone.reset();
  const platform::Tick selectSent = Now();
  SendIECText(LastCommand);
  if (!bus && !FWithIrda && !FWithModem) {
    // The stamp marks when the last character has left. WaitForTheNewSpeed adds 200 ms to it
    // before the next message is sent.
    OptionSelectGone = selectSent + WireMs(*FComPort, LastCommand.size());
    FComPort->SetBaud(iec::BaudOfCharacter(Z, NonStandardID, HigherBaud));
    log("Zmieniam prędkość: " + platform::IntToStr(FComPort->Baud()));
  }

  if (ProgrammingMode(FLZQJMode)) {
    MachineState = 32;
    // A Landis meter on an optical head counts as having sent its P0 already. State 32 therefore
    // moves on at its first step instead of waiting.
    GotP0 = ZMD && !bus;
    ActualP0 = 0;
    // The watchdog is 2500 ms for an LZQM and 5000 ms for other meters. It is raised to 15000 ms
    // on GPRS or radio for OBIS, Landis and ABB meters.
    FWatchDogInterval = IsLZQM ? 2500 : 5000;
    if ((FWithGPRS || FWithRadio) && (IsMeterOBIS || ZMD || ABB)) FWatchDogInterval = 15000;
  } else {
    // The data-readout modes; the module's modes, lcmSimpleIEC and
    // lcmSynchAll asked for a data readout too (Y "0") and collect it alike.
    MachineState = 2;
    // The watchdog is 120000 ms on GPRS or a modem and 6000 ms otherwise.
    FWatchDogInterval = (FWithGPRS || FWithModem) ? 120000 : 6000;
    // VDEW, Landis and QVN OBIS meters complete the connection later, in state 49, once their
    // number is known.
    if (!VDEW && !ZMD && !QVN_OBIS) CompleteConnection(tag, "1");
    if (MainTimer) MainTimer->SetInterval(1);
  }
  Timer = Now();
  if (!ZMD) RecievedCounter = 0;
}
