// The IEC sign-on: on a bus the line is checked for debris and the meter is
// woken and addressed (23, 25, 26); then the request message goes out (28) and
// the identification line is awaited (29), with breaks, the higher optical
// speed and the second series at 9600 baud as fall-backs.
#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {

// The literal is split after "\x01" because "\x01B" would be read as a single hex escape. The
// explicit length keeps the exact byte count.
const std::string kBreak = std::string("\x01" "B0\x03q", 5);             // SOH B0 ETX, check 71
const std::string kEMHBreak = std::string("\x01" "B0\x02_()\x03-", 9);  // with "_()" data
const std::string CRLF = "\r\n";


}  // namespace

// SignOnRounds is cleared so that the next sign-on counts its re-addressing rounds from zero. An
// exception thrown by the OnError handler is swallowed, so the step still leaves the machine in
// state 254.
void TCustomLZQJ::FailSignOn(const std::string& tag) {
  DebugLog("Status: NIE ZESTAWIONO POŁĄCZENIA !!! [" + tag + "]");
  StepResult = leNoConnect;
  MachineState = 254;
  SignOnRounds = 0;
  ConnectionDangerState = false;
  DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  try {
    if (OnError) OnError(*this, "", leNoConnect);
    DebugLog("Error: leNoConnect [" + tag + "]");
  } catch (...) {
  }
}

// ---- state 23 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_CheckForDebris() {
  const std::string tag = "ms_CheckForDebris";
  SignOnRounds = 0;
  // On GTu and ELESTER links any debris seen is ignored, so the line always counts as clean.
  if (FWithGTu || FWithELESTER) IsDebris = false;
  // The line is judged only once 1500 ms have passed since Timer was stamped.
  if (!platform::TimeUp(Now(), Timer, 1500)) return;
  if (!IsDebris) {
    Timer = Now();
    MachineState = 25;
    DebugLog("Status: Linia czysta [" + tag + "]");
    return;
  }
  StepResult = leDebrisOnLine;
  // This is set from the link type alone and overwrites any earlier value of BreakOnlyMeter.
  BreakOnlyMeter = FWithTransparentETH || FWithGPRS || FWithRadio || FWithModem || FWithDRW ||
                   FWithGTuEthTransparent || FWithGTuModTransparent;
  IsDebris = false;
  SBuffer.clear();
  try {
    if (OnError) OnError(*this, "", leDebrisOnLine);
  } catch (...) {
  }
  DebugLog("Error: leDebrisOnLine [" + tag + "]");
  MachineState = 254;
  DebugLog("Status: Śmieci na linii [" + tag + "]");
}

// ---- state 25 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_ConnectAddress() {
  const std::string tag = "ms_ConnectAddress";
  IsOnlineReaded = false;
  IsProfileReaded = false;
  // Actual receives Counter cut to 8 bits.
  Actual = static_cast<std::uint8_t>(Counter);
  DebugLog("Status: Oczekiwanie na połączenie adresowe [" + tag + "]");
  ResetAnswerFlags();
  VDEWNR.clear();
  // GPRS and radio links without GTu or a modem get six address tries. State 28 later lowers this
  // to three for the request message.
  if ((FWithGPRS || FWithRadio) && !FWithGTu && !FWithModem) FConnectTries = 6;
  const std::int32_t wakeMul = FWithGPRS ? 4 : 1;
  // Sends NullIle copies of the byte, each followed by a pause that is four times longer on GPRS.
  // For example, NullIle 3 and NullDelay 100 on GPRS give three bytes with 400 ms after each.
  auto wakeUp = [&](char byte) {
    for (std::int32_t i = 0; i < NullIle; ++i) {
      SendIECText(std::string(1, byte));
      DelayWithMessages(NullDelay * wakeMul);
    }
  };

  // In simple-IEC mode only QVN OBIS meters are sent the request here. Any other meter goes
  // straight to the data wait in state 2.
  if (FLZQJMode == lcmSimpleIEC) {
    if (FMT != mtQVNOBIS) {
      Timer = Now();
      MachineState = 2;
      return;
    }
    // Addresses holding "005 " get no wake-up bytes. Those holding "825 " get a pause that depends
    // on the link: 100 ms, or 250 ms on radio, or 500 ms on GPRS.
    if (NullWysylac && !platform::Holds(F485No, "005 ")) {
      if (platform::Holds(F485No, "825 ")) {
        if (!FWithRadio && !FWithGPRS) NullDelay = 100;
        if (FWithRadio) NullDelay = 250;
        if (FWithGPRS) NullDelay = 500;
      }
      wakeUp('\0');
    }
    LastCommand = "/R" + F485No + "!" + "(" + FSimpleIECRegs + ")";
    SendIECCommand(LastCommand);
    DebugLog(LastCommand);
    if (Counter > FConnectTries) {
      FConnected = false;
      DebugLog("Status: FConnected=False [" + tag + "]");
      if (OnError) OnError(*this, "", leNoConnect);
      DebugLog("Error: leNoConnect [" + tag + "]");
      MachineState = 254;
      breaking = true;
    }
    ++Counter;
    Timer = Now();
    MachineState = 2;
    return;
  }

  // The pause after a break scales with the link. With NullDelay 100 it is 1000 ms on GPRS or
  // radio and 300 ms otherwise.
  const std::int32_t breakMul = (FWithGPRS || FWithRadio) ? 10 : 3;
  // The first try goes out without a break. Later tries first break off any dialogue the meter may
  // still be in, but only for QVN and EMH meters.
  if (Counter != 1) {
    if ((FMT == mtQVN || FMT == mtQVNOBIS) && !platform::Holds(F485No, "005 ")) {
      SendIECText(kBreak);
      LastCommand = kBreak;
      DelayWithMessages(breakMul * NullDelay);
    } else if (FMT == mtEMH) {
      SendIECText(kEMHBreak);
      DelayWithMessages(breakMul * NullDelay);
      LastCommand = kEMHBreak;
    }
  }
  switch (FMT) {
    case mtLGZ:
    case mtABB: {
      if (FMT == mtLGZ) DelayWithMessages(NullDelay * wakeMul);
      // On an ABB meter's third try, three breaks are sent 5 s apart unless a NAK has come. Once a
      // NAK is seen there is a further 15 s wait.
      if (FMT == mtABB && Counter == 3) {
        if (!GotNAK) {
          for (const char* stars : {"*  ", "** ", "***"}) {
            SendIECText(kBreak);
            DebugLog(std::string("Status: Czekam ") + stars + " [" + tag + "]");
            DelayWithMessages(5000);
          }
        }
        if (GotNAK) {
          DebugLog("Status: Czekam **** [" + tag + "]");
          DelayWithMessages(15000);
        }
      }
      SendIECText("/?" + F485No + "!" + CRLF);
      DebugLog("Status: /?" + F485No + "!" + " [" + tag + "]");
      if (MainTimer) MainTimer->SetInterval(1);
      break;
    }
    case mtQVN:
      if (NullWysylac) wakeUp('\xFF');
      SendIECText("/A" + F485No + CRLF);
      DebugLog("/A" + F485No + CRLF);
      break;
    case mtEMH:
      if (NullWysylac) wakeUp('\xFF');
      SendIECText("/A" + F485No + "!" + CRLF);
      DebugLog("/A" + F485No + "!" + CRLF);
      break;
    case mtQVNOBIS:
      // QVN OBIS meters get wake-up bytes on odd tries only (1, 3, 5 and so on).
      if (Counter % 2 == 1 && NullWysylac && !platform::Holds(F485No, "005 ")) {
        if (platform::Holds(F485No, "825 ")) NullDelay = 100;
        wakeUp('\0');
      }
      SendIECText("/?" + F485No + "!" + CRLF);
      DebugLog("/?" + F485No + "!" + CRLF);
      break;
  }
  Timer = Now();
  MachineState = 26;
}

// ---- state 26 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForConnectAddress() {
  if (breaking) return;
  // The step waits until an answer arrives or the watchdog interval runs out.
  if (!GotAnswer && !platform::TimeUp(Now(), Timer, FWatchDogInterval)) return;
  if (!GotAnswer) {
    // With FConnectTries 6, tries 1 to 6 are sent again from state 25. The increment to 7 ends the
    // sign-on.
    ++Counter;
    if (Counter <= FConnectTries)
      MachineState = 25;
    else
      FailSignOn("ms_WaitForConnectAddress");
    return;
  }
  // For these meters on a bus, the addressed "/?...!" request already brings the identification
  // line, so the request message of state 28 is skipped.
  const bool identifiedOnBus =
      (FMT == mtLGZ || FMT == mtABB || FMT == mtQVNOBIS) && (FWith485 || FWithCLO);
  if (identifiedOnBus) {
    MachineState = 31;
    return;
  }
  // Counter restarts at 1 so that the request tries are counted on their own.
  Counter = 1;
  if (!FWithGPRS && !FWithRadio) DelayWithMessages(50);
  MachineState = 28;
}

// ---- state 28 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_ConnectPalkaZapalka() {
  const std::string tag = "ms_ConnectPalkaZapalka";
  IsOnlineReaded = false;
  IsProfileReaded = false;
  Actual = static_cast<std::uint8_t>(Counter);
  DebugLog("Status: Oczekiwanie na połączenie... [" + tag + "]");
  ResetAnswerFlags();
  if ((FWithGPRS || FWithRadio) && !FWithGTu) FConnectTries = 3;
  // The C modes ask with "/C!", the GTu, simple-IEC and synch modes send nothing here, and every
  // other mode sends "/?!".
  switch (FLZQJMode) {
    case lcmCFR: case lcmCRU1: case lcmCRU2: case lcm05CFR: case lcmCTabU1: case lcmCTabU2: case lcmCTabS:
      SendIECText("/C!" + CRLF);
      break;
    case lcmGTuONL: case lcmGTuProfile: case lcmGTu24: case lcmGTuFR: case lcmGTuLZQM:
    case lcmSimpleIEC: case lcmSynchAll:
      break;
    default:
      SendIECText("/?!" + CRLF);
      break;
  }
  Timer = Now();
  MachineState = 29;
  VDEWNR.clear();
}

// ---- state 29 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForConnectPalkaZapalka() {
  const std::string tag = "ms_WaitForConnectPalkaZapalka";
  if (breaking) return;
  if (!GotHeader && !platform::TimeUp(Now(), Timer, FWatchDogInterval)) return;
  if (GotHeader) {
    MachineState = 31;
    if (!FWithGPRS && !FWithRadio && !FWithModem) DelayWithMessages(10);
    // DataLimit starts at 1 here, and state 31 replaces it from the tables when it recognises the
    // meter. With ZMDState 2 the value already set is kept.
    if (ZMDState != 2) DataLimit = 1;
    return;
  }
  ++Counter;
  const bool bus = FWith485 || FWithCLO;
  const bool opticalHead = !bus && !FWithIrda && !FWithModem;
  if (Counter <= FConnectTries) {
    // Before the last try a break at the higher speed ends whatever dialogue
    // the meter may still be in there.
    if (Counter == FConnectTries && opticalHead && FComPort->Baud() == 300) {
      FComPort->SetBaud(FOPTOHigher ? static_cast<std::uint32_t>(HigherBaud) : 9600u);
      DebugLog("Status: B0 on Baud = " + platform::IntToStr(FComPort->Baud()) + " [" + tag + "]");
      SendIECText(kBreak);
      DelayWithMessages(500);
      FComPort->SetBaud(300);
    }
    MachineState = 28;
  } else if (!FWithIrda && FComPort->Baud() == 300 && FCheck2x) {
    FComPort->SetBaud(9600);
    FPrimalConnectTries = (FWithGPRS || FWithRadio) ? 5 : 3;
    DebugLog("Status: Próbuję OPTO na 9600 [" + tag + "]");
    Counter = 1;
    MachineState = 28;
  } else if (!bus) {
    FailSignOn(tag);
  } else if (Counter > 1) {
    // The meter answers its address but sends no identification: address it
    // again, as many times as a sign-on may be tried, then give up.
    if (++SignOnRounds >= FConnectTries) {
      // With FConnectTries 3, rounds 1 and 2 address the meter again and the third round fails.
      // State 31 clears the count once an identification arrives.
      FailSignOn(tag);
      return;
    }
    // GotAnswer is cleared so that state 26 waits for a new answer to the address.
    GotAnswer = false;
    Counter = 1;
    MachineState = 25;
  }
}
