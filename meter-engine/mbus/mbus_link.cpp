// The M-Bus master: link reset (SND_NKE), selection by secondary address,
// application reset choosing the data set, REQ_UD2 telegram by telegram with
// the FCB alternating, the framed readout into DataList, the idle state, the
// acknowledgement of configuration commands and the broadcast clock.
#include <stdexcept>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {

// Response time-out of the M-Bus states by baud rate.
struct BaudTimeout {
  std::uint32_t baud;
  std::uint32_t ms;
};
constexpr BaudTimeout kResponseTimeouts[] = {{300, 1200}, {600, 600},  {1200, 300},
                                             {2400, 190}, {4800, 130}, {9600, 100}};
constexpr std::uint32_t kTcpResponseTimeout = 500;

// Application-reset subcode and telegrams expected, by reading mode.
struct ResetChoice {
  TLZQJMode mode;
  std::uint8_t subcode;
  std::int32_t telegrams;
};
constexpr ResetChoice kResetChoices[] = {{lcmRU2, 0x09, 12}, {lcmRU1, 0x00, 34}, {lcmRR, 0x41, 1}};

std::string Byte(unsigned v) { return std::string(1, static_cast<char>(v & 0xFFu)); }

std::string ShortFrame(std::uint8_t c, std::uint8_t a) {
  const std::string body = Byte(c) + Byte(a);
  return "\x10" + body + Byte(TCustomLZQJ::MBusChecksum(body)) + "\x16";
}

std::string LongFrame(const std::string& body) {
  const std::string len = Byte(static_cast<unsigned>(body.size()));
  return "\x68" + len + len + "\x68" + body + Byte(TCustomLZQJ::MBusChecksum(body)) + "\x16";
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool TCustomLZQJ::MBusReadingMode() const {
  return FLZQJMode == lcmRR || FLZQJMode == lcmRU1 || FLZQJMode == lcmRU2;
}

// Bytes that keep arriving while the link start waits for an acknowledgement
// are the rest of an earlier, cut-short dialogue: the meter is still sending
// and cannot hear us yet; while a telegram is awaited they are the telegram.
// The wait is held off while they come, but no longer than one longest frame
// (261 bytes) takes after the last request, so a noisy line cannot hold the
// wait for ever: at the line's speed, or `atAnySpeed` at the slowest bus speed
// (a gateway may bring the telegram from a bus slower than the port). At the
// link start they are dropped with the buffer.
void TCustomLZQJ::HoldOffWhileMeterTalks(bool atAnySpeed) {
  if (!DataArrived) return;
  DataArrived = false;
  constexpr std::uint32_t kSlowestBus = 300;
  const std::uint32_t baud =
      atAnySpeed ? kSlowestBus : FComPort && FComPort->Baud() > 0 ? FComPort->Baud() : 9600;
  const std::uint32_t longestFrameMs = static_cast<std::uint32_t>(261u * 11u * 1000u / baud) + FWatchDogInterval;
  if (platform::TicksSince(Now(), MBusSentAt) < longestFrameMs) Timer = Now();
}

std::optional<std::string> TCustomLZQJ::MBusSecondaryBytes() const {
  if (FMBusNo.size() > 8) return std::nullopt;
  const std::string padded = std::string(8 - FMBusNo.size(), '0') + FMBusNo;
  std::string out;
  for (int pair = 3; pair >= 0; --pair) {
    const std::string two = padded.substr(static_cast<std::size_t>(pair) * 2, 2);
    if (!IsHexDigit(two[0]) || !IsHexDigit(two[1])) return std::nullopt;
    out += Byte(static_cast<unsigned>(std::stoul(two, nullptr, 16)));
  }
  return out;
}

// The error sequence of the M-Bus states: status line, disconnect, the danger
// flag, the link-keeping rule, then OnError and the error line under one guard.
void TCustomLZQJ::MBusFail(const std::string& status, const std::string& dangerLine, std::int32_t code,
                           const std::string& tag) {
  DebugLog(status);
  MachineState = 254;
  ConnectionDangerState = false;
  DebugLog(dangerLine);
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  StepResult = code;
  try {
    if (OnError) OnError(*this, "", code);
    DebugLog("Error: " + std::string(code == leNoConnect ? "leNoConnect" : "leTooManyTries") + " [" + tag + "]");
  } catch (...) {
  }
}

// The time-out of the link set-up states: one more try from state 130 after
// 10 ms, or, once the connect tries are used up, the error sequence with -3.
void TCustomLZQJ::MBusRestartLink(const std::string& retryLine, const std::string& dangerLine,
                                  const std::string& tag) {
  DebugLog(retryLine);
  ++Counter;
  if (Counter <= FConnectTries) {
    MachineState = 130;
    DelayWithMessages(10);
  } else {
    MBusFail("Status: NIE ZESTAWIONO POŁĄCZENIA !!! [" + tag + "]", dangerLine, leNoConnect, tag);
  }
}

// The time-out of a state that waits for an acknowledgement: LastCommand goes
// again after a pause, or, once the tries are used up, the error sequence with -9.
void TCustomLZQJ::MBusResendForAck(const std::string& retryLine, std::int32_t pauseMs, const std::string& failStatus,
                                   const std::string& tag) {
  DebugLog(retryLine);
  ++Counter;
  if (Counter <= FMaxTries) {
    DelayWithMessages(pauseMs);
    if (GotACK) return;  // acknowledged during the pause: not sent twice
    Timer = Now();
    ClearMBusBuffer();
    SendMBusFrame(LastCommand);
  } else {
    MBusFail(failStatus, "Status: ConnectionDangerState=False [" + tag + "]", leTooManyTries, tag);
  }
}

// ---- 130 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_InitMBusConnection() {
  const std::string tag = "ms_InitMBusConnection";
  DebugLog("Status: Inicjalizacja MBus: SND_NKE [" + tag + "]");
  if (FWithTransparentETH) {
    FWatchDogInterval = kTcpResponseTimeout;
  } else if (FComPort) {
    for (const BaudTimeout& b : kResponseTimeouts)
      if (b.baud == FComPort->Baud()) FWatchDogInterval = b.ms;
  }
  if (Counter <= 1) {
    MBusContext = {};  // nothing carried over from an earlier connection
    _mbustemp.clear();
    HeldMBusCommand.clear();
  }
  // An address that does not convert ends the connection here, before any
  // frame leaves, instead of failing on every tick.
  const bool addressOk = FMBusAddr == atExtended ? MBusSecondaryBytes().has_value()
                                                 : platform::TryStrToInt64(FMBusNo).has_value();
  if (!addressOk) {
    MBusFail("Status: MBus: Niepoprawny adres licznika '" + FMBusNo + "' [" + tag + "]",
             "Status: ConnectionDangerState=False [" + tag + "]", leNoConnect, tag);
    return;
  }
  const std::string frame = ShortFrame(0x40, MBusTargetAddress());
  GotACK = false;
  DataArrived = false;
  Timer = Now();
  LastCommand = frame;
  ClearMBusBuffer();
  SendMBusFrame(frame);
  if (FMBusAddr == atExtended) {
    GotACK = true;  // nobody answers a link reset to FD
    DelayWithMessages(10);
  }
  MachineState = 131;
}

// ---- 131 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForInitMBusAccept1() {
  const std::string tag = "ms_WaitForInitMBusAccept1";
  if (GotACK) {
    DebugLog("Status: Inicjalizacja MBus: Jest ACK na SND_NKE [" + tag + "]");
    ClearMBusBuffer();
    Timer = Now();
    if (FMBusAddr == atBasic) {
      GotACK = true;
    } else {
      DebugLog("Status: Inicjalizacja MBus: Adresacja rozszerzona [" + tag + "]");
      const auto id = MBusSecondaryBytes();
      if (!id) throw std::invalid_argument("MBusNo is not a secondary address: '" + FMBusNo + "'");
      FMBusNo = std::string(8 - FMBusNo.size(), '0') + FMBusNo;
      const std::string frame = LongFrame(std::string("\x53\xFD\x52") + *id + "\xCE\x46\xFF\x02");
      GotACK = false;
      LastCommand = frame;
      SendMBusFrame(frame);
    }
    MachineState = 132;
    return;
  }
  HoldOffWhileMeterTalks();
  if (breaking || !platform::TimeUp(Now(), Timer, FWatchDogInterval)) return;
  MBusRestartLink("Status: Inicjalizacja MBus: Ponowienie SND_NKE [" + tag + "]",
                  "Status: ConnectionDangerState=False [" + tag + "]", tag);
}

// ---- 132 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForInitMBusAccept2() {
  const std::string tag = "ms_WaitForInitMBusAccept2";
  if (GotACK) {
    DebugLog("Status: Inicjalizacja MBus: Jest ACK na adres [" + tag + "]");
    ClearMBusBuffer();
    Counter = 1;
    DelayWithMessages(10);
    Timer = Now();
    if (!MBusReadingMode()) FLZQJMode = lcmRU1;
    const ResetChoice* choice = &kResetChoices[0];
    for (const ResetChoice& r : kResetChoices)
      if (r.mode == FLZQJMode) choice = &r;
    const std::string frame =
        LongFrame(std::string("\x53") + Byte(MBusTargetAddress()) + "\x50" + Byte(choice->subcode));
    LastCommand = frame;
    GotACK = false;
    DataLimit = choice->telegrams;
    IleCykli = 0;
    if (FLZQJMode == lcmRR) Header.clear();
    SendMBusFrame(frame);
    NextFCB = 1;
    MachineState = 133;
    return;
  }
  HoldOffWhileMeterTalks();
  if (breaking || !platform::TimeUp(Now(), Timer, FWatchDogInterval)) return;
  // This state logs two blanks before the bracket of its danger line.
  MBusRestartLink("Status: Inicjalizacja MBus: Ponawianie adresu [" + tag + "]",
                  "Status: ConnectionDangerState=False  [" + tag + "]", tag);
}

// ---- 133 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForAcceptMBusWorkMode() {
  const std::string tag = "ms_WaitForAcceptMBusWorkMode";
  if (GotACK) {
    if (MBusReadingMode()) {
      WasLastTelegram = false;
      UQRbuff.clear();
      _mbusMeterNo.clear();
      _mbusMeterVer.clear();
      GotHeader = false;
      MBusTelegramsTaken = 0;
      MachineState = 134;
    } else {
      IdleStart = Now();
      MachineState = 136;
    }
    return;
  }
  HoldOffWhileMeterTalks();
  if (breaking || !platform::TimeUp(Now(), Timer, FWatchDogInterval)) return;
  MBusResendForAck("Status: MBus: Ponawianie wyboru tabeli [" + tag + "]", 10,
                   "Status: Brak odpowiedzi na wybór danych [" + tag + "]", tag);
}

// ---- 134 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_ReadNextMBusTelegram() {
  if (MBusReadingMode()) {
    DebugLog("Status: MBus: Odczyt telegramu [ms_ReadNextMBusTelegram]");
    const std::uint8_t c = NextFCB == 1 ? 0x7B : 0x5B;
    NextFCB = NextFCB == 1 ? 0 : 1;
    const std::string frame = ShortFrame(c, MBusTargetAddress());
    LastCommand = frame;
    GotGoodTelegram = false;
    GotBadTelegram = false;
    Counter = 1;
    Timer = Now();
    ClearMBusBuffer();
    SendMBusFrame(frame);
  }
  MachineState = 135;
}

// ---- 135 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForMBusTelegram() {
  const std::string tag = "ms_WaitForMBusTelegram";
  if (GotGoodTelegram) {
    DebugLog("Status: MBus: Odebrano poprawny telegram [" + tag + "]");
    GotACK = false;
    ClearMBusBuffer();
    if (MBusReadingMode()) {
      ++MBusTelegramsTaken;
      if (!WasLastTelegram && MBusTelegramsTaken >= kMaxMBusTelegrams) {
        // Far more telegrams than any meter's whole readout, and still more
        // announced: the meter starts its sequence over or never ends it.
        // The reading fails; what came so far is not handed on as a readout.
        MBusFail("Status: MBus: Zbyt wiele telegramów (" + platform::IntToStr(MBusTelegramsTaken) + ") [" + tag + "]",
                 "Status: ConnectionDangerState=False [" + tag + "]", leTooManyTries, tag);
      } else if (!WasLastTelegram) {
        MachineState = 134;
      } else {
        UQRbuff += "!\r\n";
        UQRbuff = MakeSTXFrame(UQRbuff);
        FDataList.clear();
        FDataList.push_back(Header + UQRbuff);
        if (FLZQJMode == lcmRU1 || FLZQJMode == lcmRU2) {
          MachineState = 254;
          DebugLog(Header + UQRbuff);
          if (OnMeterReaded) OnMeterReaded(*this, FDataList.front() + "\r\n", true);
          DelayWithMessages(1000);
          if (LinkKeepsCarrier()) BreakOnlyMeter = true;
        } else if (IsOnlineReaded) {
          DebugLog(Header + UQRbuff);
          IdleStart = Now();
          MachineState = 136;
          FinishOnlineReading(Header + UQRbuff, tag);
        } else if (!Header.empty()) {
          IdleStart = Now();
          MachineState = 136;
        } else {
          // The telegrams never named the meter: not a meter this link can
          // serve. End here rather than reading the same text again and again.
          MBusFail("Status: MBus: Brak numeru licznika w telegramach [" + tag + "]",
                   "Status: ConnectionDangerState=False [" + tag + "]", leNoConnect, tag);
        }
      }
    }
  } else if (!breaking && platform::TimeUp(Now(), Timer, FWatchDogInterval)) {
    DebugLog("Status: MBus: Prośba o ponowienie telegramu [" + tag + "]");
    ++Counter;
    if (Counter <= FMaxTries) {
      DelayWithMessages(200);
      // A telegram that completed during the pause is taken on the next tick;
      // asking again would read it twice.
      if (!GotGoodTelegram) {
        Timer = Now();
        ClearMBusBuffer();
        SBuffer.clear();
        GotGoodTelegram = false;
        GotBadTelegram = false;
        SendMBusFrame(LastCommand);
      }
    } else {
      MBusFail("Status: BRAK ODPOWIEDZI NA ŻĄDANIE TELEGRAMU !!! [" + tag + "]",
               "Status: ConnectionDangerState=False [" + tag + "]", leTooManyTries, tag);
    }
  }
  // A telegram on its way holds the time limit off, for as long as the
  // longest one takes after the request on the slowest bus: a line that never
  // falls quiet (a device babbling on the bus) costs a try each time, like
  // silence.
  HoldOffWhileMeterTalks(true);
}

// ---- 136 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_MBusIdle() {
  if (platform::TicksSince(Now(), IdleStart) > IdleTimeout) {
    BreakOnlyMeter = false;
    DebugLog("Status: MBus Connection Timeout: " + platform::IntToStr(IdleTimeout) + " [ms] [ms_MBusIdle]");
    FConnected = false;
    DebugLog("Status: FConnected=False [ms_MBusIdle]");
    ModemConnected = false;
    DebugLog("Status: ModemConnected=False [ms_MBusIdle]");
    ConnectionDangerState = false;
    DebugLog("Status: ConnectionDangerModemConnected=False [ms_MBusIdle]");
    StepResult = leIdleWatchDog;
    try {
      if (OnError) OnError(*this, "", leIdleWatchDog);
    } catch (...) {
    }
    DebugLog("Error: leIdleWatchDog [ms_MBusIdle]");
    MachineState = 254;
    return;
  }
  if (!HeldMBusCommand.empty()) {
    std::string frame;
    frame.swap(HeldMBusCommand);
    DebugLog("Status: MBus: Wysyłanie wstrzymanego polecenia [ms_MBusIdle]");
    SendOrHoldMBusCommand(frame, "ms_MBusIdle");
    return;
  }
  if (platform::TicksSince(Now(), Timer) > 1000) {
    Timer = Now();
    DebugLog(".");
  }
}

// ---- 137 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForAcceptMBusCommand() {
  const std::string tag = "ms_WaitForAcceptMBusCommand";
  // Accepted in every mode: the command was sent on a standing link whatever
  // mode it was opened in.
  if (GotACK) {
    DebugLog("Status: Polecenie przyjęte: " + LastCommand + " [" + tag + "]");
    if (OnCommandCompleted) OnCommandCompleted(*this, LastCommand);
    IdleStart = Now();
    MachineState = 136;
    return;
  }
  if (breaking || !platform::TimeUp(Now(), Timer, FWatchDogInterval)) return;
  MBusResendForAck("Status: MBus: Ponawianie polecenia [" + tag + "]", 200,
                   "Status: Brak odpowiedzi na polecenie [" + tag + "]", tag);
}

// ---- 138 ---------------------------------------------------------------------------------

void TCustomLZQJ::ms_MBusSynchronizeAll() {
  DebugLog("Status: Wysyłanie rozkazu rozgłośnego [ms_MBusSynchronizeAll]");
  GetDTFrame(platform_.Now());
  DelayWithMessages(500);
  if (OnCommandCompleted) OnCommandCompleted(*this, LastCommand);
  MachineState = 254;
}
