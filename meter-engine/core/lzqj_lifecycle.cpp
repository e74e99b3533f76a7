// Creation and destruction, the public operations that start and stop work,
// the connection resets, the port-failure reporters, the three timers and the
// two watchdogs.
#include <filesystem>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {

// Uses the error_code overload, so a directory that cannot be read counts as no marker instead of
// throwing out of the constructor.
bool MarkerExists(const std::string& dir, const char* name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(dir) / name, ec);
}

template <typename Fn>
void Swallow(Fn&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

// Debug logging is switched on by marker files in the application folder. The memo and terminal
// passed in are taken only when none is set yet. The own port's events are bound only after
// CreateOwnedObjects has made that port.
TCustomLZQJ::TCustomLZQJ(platform::Platform& platform, platform::Memo* memo,
                         TTerminalView* terminal)
    : platform_(platform) {
  DebugOn = MarkerExists(platform_.AppDir(), "service_debug.log");
  PortDebugOn = MarkerExists(platform_.AppDir(), "port_service_debug.log");
  AddDTToPort = false;
  tc = {"R1_REG13()", "E2_SETENA(1)", "R1_sommer()", "R1_sync()", "R1_mrtime()", "R1_tim()"};
  Actual = 1;
  IdleTimeout = 60000;
  SendTimeOut = 1;
  CreateOwnedObjects();
  if (!Memo) Memo = memo;
  if (!Terminal && terminal) {
    Terminal = terminal;
    // TermEmu exists only when there is a terminal; every echo path checks both Terminal and
    // TermEmu before it writes.
    TermEmu = std::make_unique<TTerminalEmulator>();
    TermEmu->Terminal = terminal;
  }
  BindOwnPortEvents();
  NullWysylac = true;
  NullIle = 1;
  NullDelay = 500;
}

void TCustomLZQJ::CreateOwnedObjects() {
  // One guard covers all creation: a throw logs once and leaves every later object unmade. That is
  // why the timers and ownPort_ are checked for null wherever they are used.
  try {
    // A timer whose setup throws comes back null or only partly set up; its OnTimer calls the
    // given member through this.
    auto makeTimer = [this](std::uint32_t ms, void (TCustomLZQJ::*handler)()) {
      std::unique_ptr<platform::Timer> t;
      Swallow([&] {
        t = platform_.CreateTimer();
        t->SetEnabled(false);
        t->SetInterval(ms);
        t->OnTimer = [this, handler] { (this->*handler)(); };
      });
      return t;
    };
    // Starts disabled with MTEnabled false. InitClear later drops the interval to 1 ms, and any
    // tick while MTEnabled is false switches both machine timers off (OnMainTimer).
    MainTimer = makeTimer(250, &TCustomLZQJ::OnMainTimer);
    MTEnabled = false;
    // The 250 ms set here is replaced by 5000 ms each time StartWatchDog arms it.
    WatchDogTimer = makeTimer(250, &TCustomLZQJ::OnWatchDogTimer);
    MachineWatchDog = makeTimer(15000, &TCustomLZQJ::OnMachineWatchDogTimer);
    SBuffer.clear();
    CreateElesterObject();
    ownPort_ = platform_.CreatePort();
    ownPort_->SetBufferSizes(8192, 8192);
    ownPort_->SetSocketMode(platform::SocketMode::Client);
    ownPort_->SetDeviceLayer(platform::DeviceLayer::Serial);
    // Leaves the new port closed; a Close that throws on a port never opened is ignored.
    Swallow([&] { ownPort_->Close(); });
    // FComPort only points at the port while ownPort_ keeps ownership; TestConnect may repoint
    // FComPort at a port the host owns.
    FComPort = ownPort_.get();
  } catch (...) {
    DebugLog("Status: Wyjątek w metodzie [Create]");
  }
}

void TCustomLZQJ::BindOwnPortEvents() {
  // When port creation failed, nothing is bound. The handlers capture this, and the destructor
  // frees ownPort_ while the members they call still exist.
  if (!ownPort_) return;
  ownPort_->OnTriggerAvail = [this](std::size_t n) { ApdComPortTriggerAvail(n); };
  ownPort_->OnWsConnect = [this] { ApdComPortWsConnect(); };
  ownPort_->OnWsDisconnect = [this] { ApdComPortWsDisconnect(); };
  ownPort_->OnLineError = [this](platform::LineError k) { ApdComPortTriggerLineError(k); };
  ownPort_->OnPortLost = [this](const std::string& why) { ApdComPortLost(why); };
}

TCustomLZQJ::~TCustomLZQJ() {
  // The main timer goes first, before the port and buffers that its handler's work touches are
  // freed.
  Swallow([&] { MainTimer.reset(); });
  // A port lent through TestConnect stays the host's: it is only unbound, never
  // closed or freed here. Our own port is closed and freed.
  if (FComPort && FComPort != ownPort_.get()) Swallow([&] { FComPort->OnTriggerAvail = nullptr; });
  FComPort = nullptr;
  Swallow([&] {
    if (ownPort_ && ownPort_->IsOpen()) ownPort_->Close();
  });
  Swallow([&] { ownPort_.reset(); });
  Swallow([&] { FElesterObj.reset(); });
  FDataList.clear();
  FCommandList.clear();
  SBuffer.clear();
  Swallow([&] { TermEmu.reset(); });
  WatchDogTimer.reset();
  MachineWatchDog.reset();
}

// ---- properties with accessor rules ---------------------------------------------------

std::int32_t TCustomLZQJ::ComNumber() const { return FComPort ? FComPort->ComNumber() : 0; }

void TCustomLZQJ::SetComNumber(std::int32_t v) {
  // Nothing happens without a port or when the number is unchanged; a setter that throws leaves
  // the old number in place.
  if (FComPort && FComPort->ComNumber() != v) Swallow([&] { FComPort->SetComNumber(v); });
}

std::int32_t TCustomLZQJ::ComSpeed() const {
  // 300 is reported when there is no port.
  return FComPort ? static_cast<std::int32_t>(FComPort->Baud()) : 300;
}

void TCustomLZQJ::SetComSpeed(std::int32_t v) {
  if (FComPort && static_cast<std::int32_t>(FComPort->Baud()) != v)
    Swallow([&] { FComPort->SetBaud(static_cast<std::uint32_t>(v)); });
}

void TCustomLZQJ::SetPassword(const std::string& v) {
  // Always stored as exactly 10 characters: "1234" gets six blanks appended, and "ABCDEFGHIJKL" is
  // cut to "ABCDEFGHIJ".
  FPassword = v.size() < 10 ? v + std::string(10 - v.size(), ' ') : v.substr(0, 10);
}

// The address is read as four three-character fields, the first three each
// followed by one separator; each field becomes a decimal number. Anything that
// does not parse that way is kept as given (and never reaches a file name).
void TCustomLZQJ::SetEthIP(const std::string& v) {
  // The input is stored as given first, so every early return below keeps the input text.
  FEthIP = v;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const std::string field = platform::Trim(platform::Copy(v, 1 + i * 4, 3));
    bool digits = !field.empty();
    for (char c : field) digits = digits && c >= '0' && c <= '9';
    if (!digits) return;
    const auto n = platform::TryStrToInt(field);
    if (!n) return;
    out += (i ? "." : "") + platform::IntToStr(*n);
  }
  FEthIP = out;
}

// ---- public operations -----------------------------------------------------------------

void TCustomLZQJ::Connect() {
  InMainLoop = false;
  TransparentActive = false;
  GotP0 = false;
  LastCommand.clear();
  NoProfile = false;
  WasFound = false;
  Counter = 1;
  MachineState = 0;
  // The received-byte count is kept while ZMDState is 2.
  if (ZMDState != 2) RecievedCounter = 0;
  // MTEnabled must be set before the main timer runs, or its first tick would switch both timers
  // off again.
  MTEnabled = true;
  if (MainTimer) MainTimer->SetEnabled(true);
  if (MachineWatchDog) MachineWatchDog->SetEnabled(true);
}

// Only flags and the state change here; no timer is stopped and the port is not touched. Unlike
// DisconnectFromMeter, it clears BreakOnlyMeter and TransparentActive.
void TCustomLZQJ::Disconnect() {
  DebugLog("Status: Dostałem Disconnect [Disconnect]");
  TransparentActive = false;
  BreakOnlyMeter = false;
  breaking = true;
  MachineState = 254;
  Actual = 1;
  LeaveIdleTicks();
  DebugLog("Status: Poustawiałem stany do Disconnect [Disconnect]");
}

// Same as Disconnect, except that BreakOnlyMeter is set and TransparentActive is left as it is.
void TCustomLZQJ::DisconnectFromMeter() {
  DebugLog("Status: Dostałem DisconnectFromMeter [DisconnectFromMeter]");
  BreakOnlyMeter = true;
  breaking = true;
  MachineState = 254;
  Actual = 1;
  LeaveIdleTicks();
  DebugLog("Status: Poustawiałem stany do DisconnectFromMeter [DisconnectFromMeter]");
}

// Borrows the host's port but binds only its data-available event, so connect, disconnect,
// line-error and loss events still come only from ownPort_. The dialogue restarts at state 25
// after InitClear and ResetAnswerFlags, with three connection tries.
void TCustomLZQJ::TestConnect(platform::Port& Port, platform::Memo* ownerMemo,
                              TTerminalView* ownerTerminal) {
  // The earlier lent port is unbound unless it is our own port or the same port lent again.
  if (FComPort && FComPort != ownPort_.get() && FComPort != &Port)
    FComPort->OnTriggerAvail = nullptr;  // a previously lent port no longer feeds us
  FComPort = &Port;
  Port.OnTriggerAvail = [this](std::size_t n) { ApdComPortTriggerAvail(n); };
  BreakOnlyMeter = true;
  InitClear();
  IsOnlineReaded = false;
  IsProfileReaded = false;
  FDoIdle = true;
  IsDRW210 = false;
  CommandCounter = 0;
  InMainLoop = false;
  FConnectTries = 3;
  TransparentActive = false;
  GotP0 = false;
  LastCommand.clear();
  NoProfile = false;
  WasFound = false;
  Counter = 1;
  CommandCounter = 0;
  CarrierRestarts = 0;
  ResetAnswerFlags();
  breaking = false;
  MachineState = 25;
  if (ZMDState != 2) RecievedCounter = 0;
  MTEnabled = true;
  if (MainTimer) MainTimer->SetEnabled(true);
  if (MachineWatchDog) MachineWatchDog->SetEnabled(true);
  // The host's memo and terminal are adopted only when none is set.
  if (!Memo) Memo = ownerMemo;
  if (!Terminal) Terminal = ownerTerminal;
}

bool TCustomLZQJ::SendCommand(const std::string& S) {
  // The command is only queued; the result is always true, whatever later happens to the command.
  FCommandList.push_back(S);
  LeaveIdleTicks();  // the idle state takes it on the next millisecond tick
  return true;
}

// The values are only stored; the log line shows W as -1 for true and 0 for false.
void TCustomLZQJ::SetNullDelay(bool _Wysylac, std::int32_t _Ile, std::int32_t _delay) {
  NullWysylac = _Wysylac;
  NullIle = _Ile;
  NullDelay = _delay;
  DebugLog(std::string(" W:") + (NullWysylac ? "-1" : "0") + " I:" + platform::IntToStr(NullIle) +
           " D:" + platform::IntToStr(NullDelay));
}

// ---- connection resets -----------------------------------------------------------------

void TCustomLZQJ::InitClear() {
  GotHeader = false;
  SBuffer.clear();
  Header.clear();
  FirstOffSetena = QVNLatarka = IsEcho = breaking = CallNoCarrierError = BreakOnlyMeter = false;
  // The main timer interval drops to 1 ms, and IdleTicking is cleared along with it.
  if (MainTimer) MainTimer->SetInterval(1);
  IdleTicking = false;
  SendTimeOut = 1;
  StaryUQR = false;
  vLZM = 0;
  UQRPass.clear();
  PassToU.clear();
  UQRbuff.clear();
  typek.clear();
  trybuqra.clear();
  acttestcom = 0;
  Actual = 1;
  VDEW = QVN_OBIS = GotVDEWNumber = false;
  FConnected = false;
  DebugLog("Status: FConnected=False [InitClear]");
  FDataList.clear();
}

// Answer flags and both receive buffers are always cleared. DataArrived is reset only for an old
// meter (StaryUQR) whose typek is neither ZRW nor UQR; the received count is reset in that case
// too, but only while ZMDState is not 2.
void TCustomLZQJ::ResetAnswerFlags() {
  GotACK = GotNAK = GotERR03 = GotEndData = GotEOT = GotSTX = GotETX = GotPN = GotLN = false;
  GotOK = jestCONNECT = IsBusy = IsNoDialTone = IsNoCarrier = false;
  const bool oldMeter = StaryUQR && typek != "ZRW" && typek != "UQR";
  if (oldMeter) DataArrived = false;
  SBuffer.clear();
  SPartialBuffer.clear();
  if (oldMeter && ZMDState != 2) RecievedCounter = 0;
}

// ---- port-failure reporters ------------------------------------------------------------

void TCustomLZQJ::BusyPort() {
  // All three steps share one guard, so an OnError that throws also skips the log line and the
  // change to state 255.
  Swallow([&] {
    if (OnError) OnError(*this, "", lePortIsBusy);
    DebugLog("Error: lePortIsBusy [BusyPort]");
    MachineState = 255;
  });
}

// The host's OnError is not guarded here: a throwing handler ends the step, and
// the step guard closes the connection.
void TCustomLZQJ::BadPort() {
  if (OnError) OnError(*this, "", leNoSelectedPort);
  DebugLog("Error: leNoSelectedPort [BadPort]");
  MachineState = 255;
}

void TCustomLZQJ::OtherBadPort() {
  if (OnError) OnError(*this, "", lePortOpenError);
  DebugLog("Error: lePortOpenError [OtherBadPort]");
  MachineState = 255;
}

// ---- timers and watchdogs --------------------------------------------------------------

void TCustomLZQJ::StopMachineTimers() {
  if (MainTimer) MainTimer->SetEnabled(false);
  if (MachineWatchDog) MachineWatchDog->SetEnabled(false);
}

void TCustomLZQJ::OnMainTimer() {
  // Once MTEnabled is cleared, the next tick switches the main timer and machine watchdog off
  // instead of running MainLoop.
  if (MTEnabled)
    MainLoop();
  else
    StopMachineTimers();
}

void TCustomLZQJ::StartWatchDog() {
  // WatchDogTrying is set even when the timer is missing; in that case nothing ever fires.
  WatchDogTrying = true;
  if (!WatchDogTimer) return;
  WatchDogTimer->SetInterval(5000);
  WatchDogTimer->SetEnabled(true);
}

void TCustomLZQJ::StopWatchDog() {
  WatchDogTrying = false;
  if (WatchDogTimer) WatchDogTimer->SetEnabled(false);
}

// The end both watchdogs share once the timers are stopped: the machine is
// off, the connection is reported gone. `tag` ends each of the two log lines.
void TCustomLZQJ::WatchDogDisconnect(const std::string& tag) {
  MTEnabled = FConnected = ConnectionDangerState = false;
  DebugLog("Status: FConnected=False" + tag);
  FireNotify(OnDisconnect);
  DebugLog("Status: OnDisconnect 002" + tag);
}

void TCustomLZQJ::OnWatchDogTimer() {
  // Works one shot at a time: the timer is disabled on every tick. A tick that arrives after
  // StopWatchDog finds WatchDogTrying false and does nothing more.
  if (WatchDogTimer) WatchDogTimer->SetEnabled(false);
  if (!WatchDogTrying) return;
  WatchDogTrying = false;
  Swallow([&] {
    DebugLog("Status: WatchDog [OnWatchDogTimer]");
    if (OnError) OnError(*this, "", lePortWatchDogError);
    DebugLog("Error: lePortWatchDogError [OnWatchDogTimer]");
    StopMachineTimers();
    WatchDogDisconnect(" [OnWatchDogTimer]");
  });
}

void TCustomLZQJ::OnMachineWatchDogTimer() {
  // Each tick either consumes the alive flag or ends the connection. With 15000 ms, a flag set at
  // 3 s is consumed at the 15 s tick; if none is set again by the 30 s tick,
  // leMachineWatchDogError is reported and the link ends. The watchdog stays disabled afterwards.
  if (MachineAlive) {
    MachineAlive = false;
    return;
  }
  try {
    DebugLog("Status: Machine WatchDog [OnMachineWatchDogTimer]");
    if (MachineWatchDog) MachineWatchDog->SetEnabled(false);
    if (OnError) OnError(*this, "", leMachineWatchDogError);
    DebugLog("Error: leMachineWatchDogError [OnMachineWatchDogTimer]");
    if (MainTimer) MainTimer->SetEnabled(false);
    WatchDogDisconnect("  [OnMachineWatchDogTimer]");  // two blanks before this tag
  } catch (...) {
    DebugLog("Status: Except w MachineWatchdog  [OnMachineWatchDogTimer]");
  }
}

// The port's device went away under a running connection (an unplugged
// converter): the port has closed, so the link is over at once. OnError with
// the code of a port that is not open, then the end of state 255.
void TCustomLZQJ::ApdComPortLost(const std::string& why) {
  if (!MTEnabled) return;  // no connection runs: the next Connect finds the port closed
  PortLost = true;
  StopWatchDog();
  StopMachineTimers();
  MTEnabled = false;
  MachineState = 255;
  breaking = false;
  Swallow([&] {
    DebugLog("Status: Utracono port: " + why + " [ApdComPortLost]");
    if (OnError) OnError(*this, "", lePortNoOpen);
    DebugLog("Error: lePortNoOpen [ApdComPortLost]");
  });
  ModemConnected = false;
  // The disconnect report has its own guard apart from the OnError call above, so a throwing
  // OnError still lets OnDisconnect fire.
  Swallow([&] { WatchDogDisconnect(" [ApdComPortLost]"); });
}

void TCustomLZQJ::ApdComPortTriggerLineError(platform::LineError kind) {
  static const char* const kLines[] = {
      "Status: Line Error: BUFFER [ApdComPortTriggerLineError]",
      "Status: Line Error: OVERRUN [ApdComPortTriggerLineError]",
      "Status: Line Error: PARITY [ApdComPortTriggerLineError]",
      "Status: Line Error: FRAMING [ApdComPortTriggerLineError]"};
  const int k = static_cast<int>(kind);
  // Kinds 1 to 4 map in order to BUFFER, OVERRUN, PARITY and FRAMING; any other value is not
  // logged.
  if (k >= 1 && k <= 4) DebugLog(kLines[k - 1]);
}

void TCustomLZQJ::FireNotify(const TNotifyEvent& ev) {
  // A null handler is skipped, and an exception from the handler is dropped.
  if (!ev) return;
  Swallow([&] { ev(*this); });
}
