// The IEC password request (state 32): the meter's "P0" is answered with the
// password command its family takes, or the connection completes; no request
// restarts the connection up to three times.
#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/iec/iec_work_mode_tables.h"
#include "platform/text.h"

std::string TCustomLZQJ::ConvertPassword(const std::string& S) {
  const bool settings = FPasswordOffset && FPasswordModulus && *FPasswordModulus > 0;
  std::optional<std::int32_t> seed;
  if (!S.empty() && S.size() <= 8 && S.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(S, nullptr, 16)));
  if (!settings || !seed) {
    FLZQJMode = lcmRR;
    DebugLog("Błąd konwersji hasła - Zmiana trybu na odczyt rejestrowy.");
    return FStaticPassword;
  }
  const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(*seed) +
                                             static_cast<std::uint32_t>(*FPasswordOffset));
  const std::int32_t rest = sum % *FPasswordModulus;
  return rest < 0 ? platform::IntToHex(static_cast<std::uint32_t>(rest), 8) : platform::IntToHex(rest, 4);
}

bool TCustomLZQJ::AskForPassword() {
  if (!FPassword.empty()) return true;
  if (!FDialogs) return false;
  const auto typed = FDialogs->PromptSecret("Hasło dostępu do licznika", "Hasło", 10);
  if (!typed) return false;
  SetPassword(*typed);
  return true;
}

// A meter answers a message no earlier than 200 ms after it, and by then it
// speaks and hears the speed its option select asked for. A message of ours
// that follows the option select with no password request of the meter in
// between (a Landis meter on an optical head) waits for that moment, or the
// meter, still taking the option select or changing its speed, loses it.
void TCustomLZQJ::WaitForTheNewSpeed() {
  constexpr platform::Tick kMeterReactionMs = 200;
  if (!OptionSelectGone) return;
  const platform::Tick ready = *OptionSelectGone + kMeterReactionMs;
  OptionSelectGone.reset();
  const auto left = static_cast<std::int32_t>(ready - Now());
  if (left > 0) DelayWithMessages(left);
}

void TCustomLZQJ::ms_WaitForP0() {
  const std::string tag = "ms_WaitForP0";
  if (MainTimer) MainTimer->SetInterval(IsLZQM ? 80 : 250);
  ++ActualP0;
  if (ActualP0 <= 50 && !GotP0) {
    Timer = Now();
    return;
  }
  const bool maker = IsMakerType();
  if (ActualP0 > 50) {
    // A late step on a GPRS or radio link starts the connection again; these
    // restarts count with the reading's others, and once they are used up the
    // missing request is handled as below, with its own count.
    if (platform::TicksSince(Now(), Timer) > 6000 && (FWithGPRS || FWithRadio) &&
        CarrierRestarts < kMaxCarrierRestarts) {
      DebugLog("Status: Autoponowienie [" + tag + "]");
      ++CarrierRestarts;
      GotAnswer = false;
      Counter = 1;
      ReadByModem();
      return;
    }
    DebugLog("Status: Brak P0 z licznika [" + tag + "]");
    StepResult = leNoP0;
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    try {
      if (CommandCounter < 3) {
        ++CommandCounter;
        if (FWithModem) {
          ReadByModem();
          DebugLog("Status: Ponowienie brak P0(1) [" + tag + "]");
        } else {
          InitClear();
          MachineState = 22;
          DebugLog("Status: Ponowienie brak P0(2) [" + tag + "]");
        }
      } else {
        CommandCounter = 0;
        ReportError(maker ? leNoPasswordReq : leNoP0, tag);
      }
    } catch (...) {
    }
    return;
  }

  GotP0 = false;
  CommandCounter = 0;
  Timer = Now();
  const TLZQJMode mode = FLZQJMode;
  // A. The maker's meters in the register and table modes.
  if (maker && (mode == lcmRR || mode == lcm24 || mode == lcmTabU1OBIS || mode == lcmTabU2OBIS ||
                mode == lcmTabSOBIS)) {
    DelayWithMessages(20);
    if (UQRPass == FStaticPassword) {
      LastCommand = "P1()";
      SendIECCommand(LastCommand);
      DelayWithMessages(200);
    } else {
      LastCommand = "P2(" + FStaticPassword + ")";
      SendIECCommand(LastCommand);
    }
  }
  // B. The maker's meters in the writing modes.
  if (maker && (mode == lcmRRW || mode == lcmS)) {
    if (UQRPass != FStaticPassword) {
      PassToU = ConvertPassword(ConvertPassword(UQRPass));
      DelayWithMessages(20);
      LastCommand = "P2(" + ConvertPassword(UQRPass) + ")";
      SendIECCommand(LastCommand);
      DelayWithMessages(200);
    } else if (!AskForPassword()) {
      // No password given: nothing goes to the meter.
      DebugLog("Status: Brak hasła [" + tag + "]");
      MachineState = 254;
      if (LinkKeepsCarrier()) BreakOnlyMeter = true;
      ReportError(leDisconnect, tag);
      return;
    } else {
      LastCommand = "P1(" + FPassword + ")";
      DelayWithMessages(20);
      SendIECCommand(LastCommand);
      DelayWithMessages(200);
    }
  }
  // C. The password states that wait for the answer.
  if (maker) {
    if (platform::Holds(LastCommand, "P2")) {
      ActualP0 = 0;
      ActualP2 = 0;
      MachineState = 42;
    }
    if (platform::Holds(LastCommand, "P1")) {
      ActualP1 = 0;
      ActualP0 = 0;
      MachineState = 43;
    }
  }
  // D. ABB meters.
  if (ABB) {
    const bool unset = FPassword.empty() || FPassword == std::string(10, ' ');
    LastCommand = "P1(" + (unset ? FABBDefaultPassword : platform::Trim(FPassword)) + ")";
    DelayWithMessages(20);
    SendIECCommand(LastCommand);
    DelayWithMessages(200);
    ActualP1 = 0;
    ActualP0 = 0;
    MachineState = 43;
  }
  // E. Other meters: connected, or asked for their number first.
  if (typek != "LZM" && !maker && !ABB) {
    if (!VDEW && !ZMD && !QVN_OBIS) {
      CompleteConnection(tag, "2");
    } else {
      try {
        ActualVDEWNumber = 0;
        WaitForTheNewSpeed();
        if (VDEW) {
          SBuffer.clear();
          LastCommand = "R5C.1.0()";
          SendIECCommand(LastCommand);
        }
        if (ZMD) {
          SBuffer.clear();
          LastCommand = "R2D110()";
          SendIECCommand(LastCommand);
        }
        MachineState = 49;
      } catch (...) {
      }
    }
  }
  // F. LZM meters whose version is known, where no test series follows (the
  // series completes the connection itself, once).
  const bool lzmTestFollows = mode == lcmRR || mode == lcmRRW || mode == lcmS;
  if (typek == "LZM" && vLZM != 0 && !lzmTestFollows) CompleteConnection(tag, "3");
  // G. Where the other meters go on.
  if (!maker && !VDEW && !ZMD && !ABB) {
    if (MainTimer) MainTimer->SetInterval(50);
    switch (mode) {
      case lcmRR:
        if (typek == "LZM") {
          StartLzmTest();
        } else {
          MachineState = 1;
          IdleStart = Now();
        }
        break;
      case lcm24:
        Timer = Now();
        MachineState = 37;
        break;
      case lcmRRW:
      case lcmS:
        if (typek == "LZM")
          StartLzmTest();
        else
          MachineState = 34;
        break;
      default:
        break;  // the OBIS tables: only the maker's meters have them
    }
  }
  // A request from which no step follows: the OBIS tables asked of a meter
  // that has none, or a line whose maker and type do not belong together (a
  // Landis line naming an LZM, which neither the Landis nor the LZM way
  // serves). Waiting on for a request that has come already would sign on
  // again for ever, and the restarts would never be counted.
  if (MachineState == 32) RefuseUnservedMeter(tag);
  Timer = Now();
}

// The reading ends with the break command, the carrier stays where it carries.
void TCustomLZQJ::RefuseUnservedMeter(const std::string& tag) {
  if (iec::GroupOf(FLZQJMode) == iec::ModeGroup::ObisTables)
    DebugLog("Status: Licznik " + typek + " nie obsługuje odczytu tabel OBIS [" + tag + "]");
  else
    DebugLog("Status: Licznik " + typek + " o niezgodnej identyfikacji nie jest obsługiwany [" + tag + "]");
  MachineState = 254;
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  ReportError(leDisconnect, tag);
}
