#pragma once
// The meter-communication component: one instance drives one link to one meter
// or one M-Bus line. Public operations only set fields, MachineState and the
// timers; all line work runs in the steps of MainLoop, one per main-timer tick.
// The class spans several files, one per concern (lzqj_*.cpp).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/datetime.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/memo.h"
#include "platform/port.h"
#include "platform/ticks.h"
#include "meter-engine/core/secret_text.h"
#include "meter-engine/iec/iec_secret_mask.h"
#include "meter-engine/mbus/mbus_record_decoder.h"

class TCustomLZQJ;
namespace corvant {
class TFrameObject_ELESTER;  // radio-link frame codec (elester_frame.h)
}
struct TOnlineRec;           // record of one online reading

// Reading modes, in stored order (ordinal from 0).
enum TLZQJMode : int {
  lcmRRW, lcmRR, lcmS, lcmFR, lcmCFR, lcmRU1, lcmRU2, lcmCRU1, lcmCRU2, lcm05FR, lcm05CFR,
  lcm24, lcmTabU1, lcmTabU2, lcmTabS, lcmCTabU1, lcmCTabU2, lcmCTabS, lcmLog, lcmGTuONL,
  lcmGTuProfile, lcmGTu24, lcmGTuFR, lcmGTuLZQM, lcmTabU1OBIS, lcmTabU2OBIS, lcmTabSOBIS,
  lcmSimpleIEC, lcmSynchAll
};
constexpr int kLZQJModeCount = 29;

enum TLZQJLT : int { mtQVN, mtEMH, mtLGZ, mtQVNOBIS, mtABB };
enum TMBusAddr : int { atBasic, atExtended };
enum TGSMFrameFormat : int { ff7E1, ff8N1 };
enum TDialType : int { dtTonowe, dtImpulsowe };

// Result codes (negative: errors passed to OnError).
enum TLZQJResult : std::int32_t {
  lrSkipped = 1, lrDefault = 2, lrPortOpened = 5, lrSending = 6, lrDone = 10,
  lePortNoOpen = -1, leModemInitError = -2, leNoConnect = -3, leIsBusy = -4,
  leIsNoDialTone = -5, leIsNoCarrier = -6, leModemConnectingError = -7, leTooManyTries = -9,
  leCommandRejected = -10, leDataCRCFailed = -11, leNoResponse = -12, leDRWNotRespond = -13,
  leDRWBadPassword = -14, leNoP0 = -15, leGTUNotRespond = -17, leGTUBadPassword = -18,
  leDisconnect = -20, leNoIrda = -30, leNoPasswordReq = -40, lePasswordRejected = -41,
  leSPasswordRejected = -42, leNoNumber = -43, leNoProfileData = -44, leNoMeterOnList = -45,
  leNoMeterListFromGTu = -46, leNoOnlineFromMeter = -47, leNoDataAtGTU = -48,
  leGTUActualization = -49, leGTUTooManyUsers = -51, leGTUNoResponseForRCommand = -52,
  leGTUCurrentReadBusy = -53, leGTUStatus3Timeout = -54, leGTUNoResponseForBCommand = -55,
  leGTUCurrentReadNotInitialized = -56, leNoATH = -57, leNoATA = -58,
  leRegisterFrameError = -59, leNoSelectedPort = -100, lePortIsBusy = -101,
  lePortWatchDogError = -102, lePortOpenError = -103, leIdleWatchDog = -104, leIdleNAK = -105,
  leDebrisOnLine = -106, leMachineWatchDogError = -107
};

// One row of the profile record.
struct TProfileRec {
  platform::TDateTime DT = 0;
  long double PP = 0, PM = 0, QP = 0, QM = 0;
  std::int32_t Czu = 0;
};
using TProcessedCycles = std::array<std::vector<TProfileRec>, 2>;
using TStringList = std::vector<std::string>;

// Event types: plain callbacks; Sender is the component.
using TNotifyEvent = std::function<void(TCustomLZQJ& Sender)>;
using TOnLZQJError =
    std::function<void(TCustomLZQJ& Sender, const std::string& Command, std::int32_t ErrorCode)>;
using TOnCommandCompleted = std::function<void(TCustomLZQJ& Sender, const std::string& Command)>;
using TOnDebugEvent = std::function<void(TCustomLZQJ& Sender, const std::string& DebugString)>;
using TOnMeterReaded = std::function<void(TCustomLZQJ& Sender, const std::string& Dane, bool CRC)>;
using TOnOnlineReaded = std::function<void(TCustomLZQJ& Sender, TOnlineRec& Dane)>;
using TMeterReading =
    std::function<void(TCustomLZQJ& Sender, std::int32_t Counter, std::int32_t Limit)>;
using TOnProfileProcessed = std::function<void(TCustomLZQJ& Sender, TProcessedCycles& Dane)>;

// The raw terminal view a host may lend the component (borrowed, never freed).
class TTerminalView {
 public:
  virtual ~TTerminalView() = default;
  virtual bool Visible() const = 0;
  virtual bool Active() const = 0;
  virtual void Activate(platform::Port* port) = 0;
  virtual void Deactivate() = 0;
  virtual void Write(const std::string& text, std::uint32_t rgbColor) = 0;
};
// The component's emulator bound to a lent terminal: it holds the text colour.
struct TTerminalEmulator {
  TTerminalView* Terminal = nullptr;
  std::uint32_t TextColor = 0xC0C0C0;
};

class TCustomLZQJ {
 public:
  explicit TCustomLZQJ(platform::Platform& platform, platform::Memo* memo = nullptr,
                       TTerminalView* terminal = nullptr);
  virtual ~TCustomLZQJ();
  TCustomLZQJ(const TCustomLZQJ&) = delete;
  TCustomLZQJ& operator=(const TCustomLZQJ&) = delete;

  // ---- public operations ------------------------------------------------------------
  void Connect();
  void Disconnect();
  void DisconnectFromMeter();
  // Adopts a port the host has set up and opened; the host keeps owning it.
  void TestConnect(platform::Port& Port, platform::Memo* ownerMemo = nullptr,
                   TTerminalView* ownerTerminal = nullptr);
  bool SendCommand(const std::string& S);
  std::int32_t GetMachineState() const { return MachineState; }
  void SetNullDelay(bool _Wysylac, std::int32_t _Ile, std::int32_t _delay);
  std::string GetBufferForLogging();

  static std::string GetMainStatustStr(std::int32_t _State);
  static std::string GetMainResultStr(std::int32_t _State);
  static std::string ModeName(TLZQJMode mode);
  std::string GetModeName() const { return ModeName(FLZQJMode); }

  // Meter identity.
  std::string GetMeterNumber() const;
  std::string GetMBusExtAddr() const { return _mbusExtAddr; }
  std::string GetMeterSoftStr() const;
  std::string GetMeterType() const;
  std::string GetMBusData() const;
  std::uint8_t GetMeterSoftByte() const;
  std::int32_t GetQVNSoft() const;

  // ---- properties ---------------------------------------------------------------------
  std::int32_t ComNumber() const;
  void SetComNumber(std::int32_t v);
  std::int32_t ComSpeed() const;
  void SetComSpeed(std::int32_t v);
#define LZQJ_PROPERTY(Type, Name, Field) \
  Type Name() const { return Field; }    \
  void Set##Name(Type v) { Field = v; }
  LZQJ_PROPERTY(std::string, No485, F485No)
  LZQJ_PROPERTY(bool, Check2x, FCheck2x)
  LZQJ_PROPERTY(std::int32_t, ConnectTries, FPrimalConnectTries)
  LZQJ_PROPERTY(std::int32_t, MaxTries, FMaxTries)
  LZQJ_PROPERTY(TLZQJMode, LZQJMode, FLZQJMode)
  LZQJ_PROPERTY(TLZQJLT, MeterType, FMT)
  LZQJ_PROPERTY(bool, OrdersAsString, FAsString)
  LZQJ_PROPERTY(bool, WithCLO, FWithCLO)
  LZQJ_PROPERTY(bool, With485, FWith485)
  LZQJ_PROPERTY(bool, WithIrda, FWithIrda)
  LZQJ_PROPERTY(bool, WithElester, FWithELESTER)
  LZQJ_PROPERTY(bool, WithRadio, FWithRadio)
  LZQJ_PROPERTY(std::uint16_t, ElesterObjectNo, FELESTERObjectNo)
  LZQJ_PROPERTY(std::uint32_t, WatchDogInterval, FWatchDogInterval)
  LZQJ_PROPERTY(std::string, SimpleIECRegs, FSimpleIECRegs)
  LZQJ_PROPERTY(bool, DefaultSpeeds, FDefaultSpeeds)
  LZQJ_PROPERTY(platform::TDateTime, DateFrom, FDateFrom)
  LZQJ_PROPERTY(platform::TDateTime, DateTo, FDateTo)
  LZQJ_PROPERTY(std::int32_t, CyclesBack, FCyclesBack)
  LZQJ_PROPERTY(TDialType, ModemDialType, FDialType)
  LZQJ_PROPERTY(bool, ModemTransmission, FWithModem)
  LZQJ_PROPERTY(std::string, ModemInitString, FInitString)
  LZQJ_PROPERTY(std::string, ModemDialNumber, FDialNumber)
  LZQJ_PROPERTY(bool, GTusmModemTransmission, FWithGTu)
  LZQJ_PROPERTY(bool, GTu2smEthTransparent, FWithGTuEthTransparent)
  LZQJ_PROPERTY(bool, GTu2smModTransparent, FWithGTuModTransparent)
  LZQJ_PROPERTY(bool, GTusmPacketTransmission, FGTuPacket)
  LZQJ_PROPERTY(bool, DRWTransmission, FWithDRW)
  LZQJ_PROPERTY(std::uint32_t, DRWWaitDelay, FDRWDelay)
  LZQJ_PROPERTY(std::string, DRWPassword, FDRWPassword)
  LZQJ_PROPERTY(bool, PCWithGSMModem, FPCWithGSMModem)
  LZQJ_PROPERTY(TGSMFrameFormat, GSMFrameFormat, FGSMFrameFormat)
  LZQJ_PROPERTY(bool, WithTC65, FWithTC65)
  LZQJ_PROPERTY(std::int32_t, EthPort, FEthPort)
  LZQJ_PROPERTY(bool, OPTOHigher, FOPTOHigher)
  LZQJ_PROPERTY(bool, WithTransparentETH, FWithTransparentETH)
  LZQJ_PROPERTY(bool, WithGPRS, FWithGPRS)
  LZQJ_PROPERTY(bool, ProcessCycles, FProcessCycles)
  LZQJ_PROPERTY(bool, ProcessHours, FProcessHours)
  LZQJ_PROPERTY(bool, ProcessSummerWinter, FProcessSummerwinter)
  LZQJ_PROPERTY(std::string, MBusNo, FMBusNo)
  LZQJ_PROPERTY(TMBusAddr, MBusAddr, FMBusAddr)
  LZQJ_PROPERTY(bool, WithMBus, FWithMBus)
#undef LZQJ_PROPERTY
  bool Connected() const { return FConnected; }
  void SetConnected(bool) {}  // read-only: a written value is ignored
  TStringList& CommandList() { return FCommandList; }
  void SetCommandList(const TStringList& lines) { FCommandList = lines; }
  TStringList& DataList() { return FDataList; }
  void SetDataList(const TStringList& lines) { FDataList = lines; }
  std::string Password() const { return FPassword; }
  void SetPassword(const std::string& v);  // padded or cut to 10 characters
  std::string EthIP() const { return FEthIP; }
  void SetEthIP(const std::string& v);  // normalised to dotted decimal when it parses

  // ---- events -------------------------------------------------------------------------
  TOnCommandCompleted OnCommandCompleted;
  TOnLZQJError OnError;
  TNotifyEvent OnConnect;
  TNotifyEvent OnModemConnect;
  TNotifyEvent OnMeterDisconnect;
  TNotifyEvent OnDisconnect;
  TNotifyEvent OnChangeState;
  TOnDebugEvent OnDebug;
  TMeterReading OnOnMeterReading;
  TOnMeterReaded OnMeterReaded;
  TOnOnlineReaded OnOnlineReaded;
  TOnProfileProcessed OnProfileProcessed;

  // ---- internal routines shared by the state files ------------------------------------
  // Logging and port output.
  void DebugLog(const std::string& message);
  void WriteCommunicationLog(const std::string& message);
  void DelayWithMessages(std::int32_t ms);
  std::string WrapForTransport(const std::string& S);
  void WriteToPort(const std::string& T);
  // A command that carries a secret: the wire gets it as it stands; the buffer
  // log, the terminal echo and the port log get its starred form. A caller
  // that logs such a command logs its Logged text.
  TSecretText WrapForTransport(const TSecretText& S);
  void WriteToPort(const TSecretText& T);
  void WriteCharToPort(std::uint8_t B);
  void ActivateTerminal();
  // Stars the password of an IEC password command ("P1(", "P2(" or "W1U(",
  // plain or framed, the secret, ")") and a framed one's block check wherever
  // one is written out; every other byte is kept.
  static std::string MaskPasswordCommands(const std::string& text);
  std::string CommunicationLogPath() const;
  std::string PortLogPath() const;
  void AppendPortLog(const std::string& entry);

  // Life cycle helpers.
  void ResetAnswerFlags();
  void InitClear();
  void StartWatchDog();
  void StopWatchDog();
  void BusyPort();
  void BadPort();
  void OtherBadPort();
  void OnMainTimer();
  void PaceIdleTicks();
  void LeaveIdleTicks();
  void OnWatchDogTimer();
  void OnMachineWatchDogTimer();
  void ApdComPortTriggerLineError(platform::LineError kind);
  void ApdComPortLost(const std::string& why);
  void ApdComPortTriggerAvail(std::size_t Count);
  void ApdComPortWsConnect();
  void ApdComPortWsDisconnect();

  // State machine.
  std::int32_t MainLoop();
  void AdjustMeterType();
  // The error-report form: fires OnError (guarded), logs "Error: <name> [tag]" and
  // makes `code` the step result. The caller chooses the next state.
  void ReportError(std::int32_t code, const std::string& tag);
  void BreakingGuard();
  bool PortIsOpen() const;
  bool IsMakerType() const;  // typek is one of the maker's thirteen codes
  bool LinkKeepsCarrier() const;  // the link-keeping rule
  void FireNotify(const TNotifyEvent& ev);  // guarded

  // Core states.
  void ms_Init();
  void ms_Connect();
  void ms_Idle();
  void ms_Disconnect();
  void ms_Done();

  // Meter identity.
  void SetMeterTypek();
  void DetectOBISMeter(const std::string& S);
  std::uint16_t DetectMeterGeneration(const std::string& S);
  void CheckVersionFlags(const std::string& S);

  // Radio-link frames, IEC framing, the probe test and the receive handler's two paths.
  void CreateElesterObject();
  std::string BuildElesterDataFrame(const std::string& S);  // a type-3 data frame or ""
  // The same frame for a log: around the starred text, its check value starred too.
  std::string LoggedElesterDataFrame(const std::string& starred);
  bool CheckOpticalProbe();                                   // the probe test (iec/)
  std::string MakeIECCommand(const std::string& S);           // IEC frame of a command (iec/)
  void ReceiveMBusChunk(const std::string& S);
  void ReceiveTextChunk(const std::string& S, bool hadBang, bool hadSTX, bool hadETX);

  platform::Platform& Platform() { return platform_; }
  platform::Tick Now() { return platform_.TickCount(); }

  // ================= fields =============================================================
  // M-Bus telegram working fields.
  std::string _mbusFrame, _mbusData, _mbusMeterNo, _mbusMeterVer, _mbusExtAddr, _mbusProducent,
      _mbustemp;
  std::uint8_t _mbusMeterType = 0;
  bool WasLastTelegram = false;
  std::string t_ansiBuf;
  std::uint8_t NextFCB = 0;

  // Owned objects and the try counter.
  std::shared_ptr<corvant::TFrameObject_ELESTER> FElesterObj;
  std::int32_t Counter = 0;

  // Answer flags.
  bool GotHeader = false, GotAnswer = false, GotP0 = false, GotDT = false, GotDT2 = false,
       GotCzu = false, GotC4 = false, GotDB = false, GotUB = false, GotVI = false,
       TransparentActive = false, GotStatus0 = false, GotStatus3 = false, GotStatus6 = false,
       GotStatus7 = false, GotError0 = false, GotError1 = false, GotOK = false,
       jestCONNECT = false, IsBusy = false, IsNoDialTone = false, IsNoCarrier = false,
       GotDRWPassword = false, GotDRWOK = false, IsDRW210 = false, GotATA = false,
       DRWPassRejected = false, DRWPassAccepted = false, GotGTuPassword = false,
       GotGTuOK = false, TooManyUsers = false, GotEND = false;
  std::int32_t GTuMeterIndex = 0;
  bool GTuPassRejected = false, GTuPassAccepted = false, GotMeterList = false,
       GotGTuONLINE = false, GotPacketConfirm = false, GotGTUPacket = false;
  std::uint32_t GTuPacketTimeout = 0;
  bool GotNoData = false, GotDataActualization = false, StartCyclesReading = false;
  std::uint8_t LastPacket = 0;
  std::string LastPacketBody;
  // Hashes of the packets this readout has brought, to tell a module that
  // sends old packets again (in turn, or its readout over) from one that goes
  // on, and how many old ones came in a row.
  std::unordered_set<std::size_t> SeenPacketHashes;
  std::int32_t OldPacketsInARow = 0;
  // The module's updating answers over one packet readout, whatever came between them.
  std::int32_t UpdatingAnswers = 0;
  bool GotGoodTelegram = false, GotBadTelegram = false, GotACK = false, GotNAK = false,
       GotERR03 = false, GotEndData = false, GotSTX = false, GotETX = false, GotEOT = false,
       GotLN = false, GotPN = false, GotZMDTime = false, GotZMDDate = false,
       FirstBlock = false, GotATH = false, GotFirstAT = false, GotSecondAT = false;
  std::int32_t RINGCounter = 0;
  bool MustGetVI = false;

  // Profile-reading working set.
  std::int32_t DB = 0, UB = 0, SI = 0;
  std::uint8_t Blocks = 0;
  std::int32_t MaxRead = 0, MaxReadG = 0;
  bool NoProfile = false, WasFound = false, NoOBISProfile = false;
  platform::TDateTime StartDate = 0, EndDate = 0, MemStart = 0, MemEnd = 0;
  std::uint8_t Czu = 0;
  std::uint16_t C4 = 0;
  platform::TDateTime ActTime = 0, LastCycle = 0, ActDate = 0, DiffTime = 0, LZQMREGDT = 0,
                      NextCycle = 0;
  std::uint8_t CycleState = 0;
  std::int32_t Max = 0, IleCykli = 0, MaxCycles = 0;
  bool IndexFound = false;

  // Time stamps and timers.
  platform::Tick Timer = 0;
  platform::Tick TempTimer = 0;
  // When the option select of a sign-on on an optical head has left the
  // line: it goes out at the sign-on speed, and the meter moves to the new
  // speed once it has arrived whole. Empty when the speed stays.
  std::optional<platform::Tick> OptionSelectGone;
  std::unique_ptr<platform::Timer> MainTimer;
  bool MTEnabled = false;
  // While the connection idles the main timer ticks every kIdleTickMs, on an
  // M-Bus link every kMBusIdleTickMs (PaceIdleTicks); BusyTickInterval is the
  // interval to go back to, at once when the host asks for something
  // (LeaveIdleTicks), and IdleTickInterval the idle one set.
  static constexpr std::uint32_t kIdleTickMs = 10;
  static constexpr std::uint32_t kMBusIdleTickMs = 100;
  bool IdleTicking = false;
  std::uint32_t IdleTickInterval = kIdleTickMs;
  std::uint32_t BusyTickInterval = 1;
  std::unique_ptr<platform::Timer> MachineWatchDog;
  std::unique_ptr<platform::Timer> WatchDogTimer;
  bool WatchDogTrying = false;
  bool PortLost = false;  // the port went away under this connection (reported)
  bool DataArrived = false;

  // Command and tries.
  std::string Command;
  bool InMainLoop = false;
  std::string LastCommand, CLOCommand;
  std::int32_t CommandCounter = 0;
  // What the idle state sends a VDEW meter each second to keep its session open.
  static constexpr const char* kVdewKeepAlive = "E2F101()";
  // Readings started again on a carrier link because no data (or no password
  // request) began to come; counted over one meter dialogue.
  std::int32_t CarrierRestarts = 0;
  static constexpr std::int32_t kMaxCarrierRestarts = 3;
  std::int32_t FConnectTries = 0;
  std::int32_t FPrimalConnectTries = 3;
  std::int32_t FMaxTries = 3;

  // Settings behind the properties.
  TLZQJMode FLZQJMode = lcmRRW;
  std::uint32_t FWatchDogInterval = 3000;
  std::uint16_t FELESTERObjectNo = 0;
  bool FWithELESTER = false, FWithRadio = false;
  std::string FSimpleIECRegs;
  bool FWithIrda = false, FWith485 = false, FWithCLO = false, FWithModem = false,
       FWithHandyModem = false, FPCWithGSMModem = false;
  TGSMFrameFormat FGSMFrameFormat = ff7E1;
  bool FWithDRW = false;
  std::uint32_t FDRWDelay = 30000;
  std::string FDRWPassword;
  bool FWithGTu = false, FWithGTuEthTransparent = false, FWithGTuModTransparent = false,
       FGTuPacket = false;
  std::string FInitString, FDialNumber;
  TDialType FDialType = dtTonowe;
  bool FWithTC65 = false;
  std::string FEthIP;
  std::int32_t FEthPort = 0;
  bool FAsString = true, FDoIdle = false;
  TLZQJLT FMT = mtQVN;
  bool FCheck2x = false;
  std::string F485No, FMBusNo;
  TMBusAddr FMBusAddr = atExtended;
  bool FWithMBus = false;

  // Buffers and results.
  std::string SBuffer;
  std::string OnlineBuffer, SPartialBuffer;
  std::int32_t PartialBufSize = 0, PartialCounter = 0;
  std::string FPassword;
  std::string Header;
  TStringList FDataList;

  // Reading period, link state and link kinds.
  platform::TDateTime FDateFrom = 0, FDateTo = 0;
  std::int32_t FCyclesBack = 0;
  platform::TDateTime FActualDate = 0;
  bool FConnected = false;
  bool FOPTOHigher = false, FWithTransparentETH = false, FWithGPRS = false,
       FProcessCycles = false, FProcessHours = false, FProcessSummerwinter = false;
  TStringList FCommandList;

  // Connection state.
  bool FDefaultSpeeds = true;
  std::int32_t RecievedCounter = 0;
  std::uint8_t ZMDState = 0, ActualP0 = 0, ActualP1 = 0, ActualP2 = 0, ActualVDEWNumber = 0,
               ActualSETENA = 0;
  std::int32_t MachineState = 0;
  std::int32_t DataLimit = 1;
  std::uint32_t IdleTimeout = 60000;
  platform::Tick IdleStart = 0;
  bool WasPartialDataEnd = false, CallNoCarrierError = false, SetOnConnectEvent = false,
       IsOnlineReaded = false, IsProfileReaded = false, MachineAlive = false, isbcc = false;
  std::uint8_t acttestcom = 0;
  std::array<std::string, 6> tc;

  // Public fields.
  std::string NonStandardID;
  platform::Port* FComPort = nullptr;  // the port in use: our own or one lent by TestConnect
  std::string typek, trybuqra;
  bool StaryUQR = false, DebugOn = false, PortDebugOn = false, AddDTToPort = false;
  std::string UQRPass, UQRbuff, ZMDBuff;
  bool breaking = false, ConnectionDangerState = false, ModemConnected = false,
       BreakOnlyMeter = false, IsEcho = false, IsLZQM = false;
  std::string PassToU;
  bool FirstOffSetena = false, IsDebris = false;
  std::int32_t SendTimeOut = 1;
  std::uint8_t vLZM = 0, VLZMIn = 0, Actual = 1;
  bool QVNLatarka = false, IsMeterOBIS = false, IsUDV208 = false, IszUQ2 = false,
       IszUQ4 = false, VDEW = false, ZMD = false, ABB = false, QVN_OBIS = false;
  std::string ZMDNR, ZMDTIME, ZMDDATE, VDEWNR;
  bool GotVDEWNumber = false, NullWysylac = true;
  std::int32_t NullIle = 1, NullDelay = 500;
  bool IsBuffLogging = false, IsDeviceLogging = false, IsPCLogging = false;
  std::int32_t HigherBaud = 19200;
  std::int32_t OldTimer = 0;
  std::string BuffLog;
  // The received bytes on their way to the port log (as they came) and to the
  // buffer log (the meter's bytes): a password command echoed by the line is
  // starred there even when it comes in pieces.
  iec::PasswordMask PortLogEchoMask, BuffLogEchoMask;
  platform::Memo* Memo = nullptr;          // borrowed
  TTerminalView* Terminal = nullptr;       // borrowed
  std::unique_ptr<TTerminalEmulator> TermEmu;
  bool FUseTerminal = true;

  // The step result of the step in progress (MainLoop's return value).
  std::int32_t StepResult = lrDefault;

  // ================= M-Bus road: long-frame check, decoding, frames, link states =======
  // Sum of the bytes modulo 256: the long-frame checksum of a received frame.
  static std::uint8_t ArraySum(const std::string& Data);
  // Sum of the bytes modulo 256: the checksum of every M-Bus frame sent.
  static std::uint8_t MBusChecksum(const std::string& S);
  // STX, the text, ETX and the block check character.
  static std::string MakeSTXFrame(const std::string& Text);
  // Decodes one telegram (C field to the last data byte); True when it was the
  // last of the readout.
  bool DecodeMBusTelegram(const std::string& Data);
  // SND_UD configuration commands; each sends at once and waits in state 137.
  // A primary address (MBusNo) that is not a number, a secondary address out
  // of 0..99999999 or an unknown speed throw std::invalid_argument, unsent.
  void SetMBusBasicAddress(std::uint8_t _newaddress);
  void SetMBusExtendedAddress(std::int32_t _newaddress);
  void SetMBusSpeed(std::uint16_t _newspeed);
  void SetMBusDTByAddr(platform::TDateTime _newdt);
  void GetDTFrame(platform::TDateTime ADateTime);  // the broadcast date and time

  void ms_InitMBusConnection();
  void ms_WaitForInitMBusAccept1();
  void ms_WaitForInitMBusAccept2();
  void ms_WaitForAcceptMBusWorkMode();
  void ms_ReadNextMBusTelegram();
  void ms_WaitForMBusTelegram();
  void ms_MBusIdle();
  void ms_WaitForAcceptMBusCommand();
  void ms_MBusSynchronizeAll();

  void CheckMBusLongFrame();
  // Empties t_ansiBuf and lets the long-frame check look at new bytes again.
  void ClearMBusBuffer();
  // The address byte of frames to the meter: MBusNo with atBasic, FD with
  // atExtended. Throws std::invalid_argument when MBusNo is not a number.
  std::uint8_t MBusTargetAddress() const;
  // The secondary address of MBusNo as 4 BCD bytes (least significant pair
  // first), MBusNo padded to 8 digits; nothing when it is not such a number.
  std::optional<std::string> MBusSecondaryBytes() const;
  void SendMBusFrame(const std::string& frame);
  void SendMBusCommand(const std::string& frame);
  void SendOrHoldMBusCommand(const std::string& frame, const std::string& tag);
  bool MBusReadoutRunning() const;  // states 130 to 135: the meter talks or is about to
  void MBusFail(const std::string& status, const std::string& dangerLine, std::int32_t code,
                const std::string& tag);
  void MBusRestartLink(const std::string& retryLine, const std::string& dangerLine, const std::string& tag);
  void MBusResendForAck(const std::string& retryLine, std::int32_t pauseMs, const std::string& failStatus,
                        const std::string& tag);
  bool MBusReadingMode() const;  // lcmRR, lcmRU1 or lcmRU2
  void TakeMBusMeterNumber(const std::string& number);

  // What the record walk carries from record to record: one per connection.
  mbus::MBusDecodeContext MBusContext;
  // A good long frame in t_ansiBuf has been decoded; it is not looked at again
  // until the state machine empties the buffer.
  bool MBusFrameTaken = false;
  // A configuration command asked for during the readout, sent by the idle
  // state once the last telegram is in; empty when none waits.
  std::string HeldMBusCommand;
  platform::Tick MBusSentAt = 0;  // when the last M-Bus frame went out
  // Telegrams taken in the reading that runs: a meter whose telegrams go on
  // announcing more is not read past kMaxMBusTelegrams.
  std::int32_t MBusTelegramsTaken = 0;
  static constexpr std::int32_t kMaxMBusTelegrams = 100;
  void HoldOffWhileMeterTalks(bool atAnySpeed = false);
  // ================= end of the M-Bus road ===============================================

  // ================= IEC road: commands and answers, sign-on, work mode, password request ===
  // Block checks of received answers: the XOR from the character after the first
  // SOH or STX through the first ETX, against the character behind that ETX.
  bool CheckCRC(const std::string& S);
  bool CheckCRCLZM(const std::string& S);  // blanks inside the range count as 0
  // Length and block check of an adapter data packet; a packet of the right
  // length loses its end mark and check, whatever the check gives.
  bool CheckPacketCRC(std::string& S);

  // Sign-on (23 to 29), work-mode selection (31), password request (32) and the
  // command cycle (3 sends, 4 waits for ACK/NAK, 2 collects data, 65 LZM data).
  void ms_CheckForDebris();
  void ms_ConnectAddress();
  void ms_WaitForConnectAddress();
  void ms_ConnectPalkaZapalka();
  void ms_WaitForConnectPalkaZapalka();
  void ms_AcceptWorkMode();
  void ms_WaitForP0();
  // Pauses until the meter hears the speed the option select asked for.
  void WaitForTheNewSpeed();
  // Ends a reading that no step serves once the password request has come.
  void RefuseUnservedMeter(const std::string& tag);
  void ms_SendCommand();
  void ms_WaitForAcceptCommand();
  void ms_WaitForData();
  void ms_WaitForDataLZMWBCC();
  void NoLzmAnswer(const std::string& tag);  // state 65's no-answer path

  // The "P2" password derived from the meter's seed; without the offset and
  // modulus settings (or for a seed that is no hexadecimal number) the static
  // password, with the reading mode falling back to lcmRR.
  std::string ConvertPassword(const std::string& S);
  // Asks the user for the meter password while none is set; false when the
  // prompt was cancelled (or no dialog service is there), the password unset.
  bool AskForPassword();

  // Password settings (the meters' factory values by default).
  std::string StaticPassword() const { return FStaticPassword; }
  void SetStaticPassword(const std::string& v) { FStaticPassword = v; }
  std::string ABBDefaultPassword() const { return FABBDefaultPassword; }
  void SetABBDefaultPassword(const std::string& v) { FABBDefaultPassword = v; }
  // Offset and modulus of the seed conversion; nullopt (or a modulus <= 0) = unset.
  std::optional<std::int32_t> PasswordOffset() const { return FPasswordOffset; }
  void SetPasswordOffset(std::optional<std::int32_t> v) { FPasswordOffset = v; }
  std::optional<std::int32_t> PasswordModulus() const { return FPasswordModulus; }
  void SetPasswordModulus(std::optional<std::int32_t> v) { FPasswordModulus = v; }
  // The dialog service of the password prompt (borrowed; none: cancelled).
  void SetDialogs(platform::Dialogs* d) { FDialogs = d; }

  // Helpers of the IEC states.
  void SendIECText(const std::string& text);     // wrapped for the link and written
  void SendIECCommand(const std::string& cmd);   // framed, wrapped and written
  void StepBackOff(bool dataWait);               // the inter-command pause back-off
  void FailSignOn(const std::string& tag);       // the sign-on failure report (-3)
  void CompleteConnection(const std::string& tag, const std::string& connectedTag);
  std::string MaskedCommand(const std::string& text) const;  // passwords hidden
  std::string DataListText() const;              // DataList as one text, CR LF per line
  // Seams of later parts: the modem restart and the module's own data wait.
  void ReadByModem();
  void ms_WaitForDataGTu();
  void ModuleDataSilence(const std::string& tag);  // the data wait's no-answer path with the module

  std::string FStaticPassword = "4826";
  std::string FABBDefaultPassword = "73159248";
  std::optional<std::int32_t> FPasswordOffset, FPasswordModulus;
  platform::Dialogs* FDialogs = nullptr;
  // Addressed sign-ons on a bus answered without an identification line.
  std::int32_t SignOnRounds = 0;
  // ================= end of the IEC road =================================================

  // ================= carrier links: modem, TCP, radio registration, adapters, module ====
  // The links in front of the meter dialogue: a Hayes/GSM modem (states 5, 6), a
  // TCP gateway or GPRS modem (14, 15 and the socket events), the called-modem
  // emulation towards the GTu module (17 to 20), the radio-link registration
  // (57 to 63), the DRW adapter (8, 9), the GTu module's sign-on (11, 12) and
  // transparent tunnel (115 to 118), and the module's own readings (100 to 113).
  void ms_InitModem();
  void ms_ConnectByModem();
  void ms_WaitForETHConnection();
  void ms_ConnectByETH();
  void ms_WaitForATH();
  void ms_WaitForFirstAT();
  void ms_WaitForSecondAT();
  void ms_WaitForATA();
  void ms_RegElesterFrameNo1();
  void ms_WaitForRegFrameNo1();
  void ms_RegElesterFrameNo2();
  void ms_WaitForRegFrameNo2();
  void ms_RegElesterFrameNo3();
  void ms_WaitForRegFrameNo3();
  void ms_ConnectByElester();
  void ms_WaitForDRW();
  void ms_WaitForDRWLogging();
  void ms_WaitForGTu();
  void ms_WaitForGTuLogging();
  void ms_GTuTransparentStateR();
  void ms_WaitForRAccept();
  void ms_WaitForStatus3();
  void ms_WaitForBAccept();
  void ms_GetMeterList();
  void ms_WaitForMeterList();
  void ms_GetGTuNormalData();
  void ms_SetPacketMode();
  void ms_WaitForPacketMode();
  void ms_GetGTuPacketData();
  void ms_WaitForGTuPacket();
  void ms_GetGTuOnline();
  void ms_WaitForGTuOnline();
  void ms_GetGTuProfile();
  void ms_GetGTuLastCycles();
  void ms_GetGTuDays();
  void ms_GTuWaitForDays();
  void ms_GetLastCyclesGTuLZQM();
  // The day mode's range: DB, UB, SI, MaxCycles from DateFrom and DateTo.
  void PrepareDayRange();

  // Helpers of the link states.
  void SendLinkText(const std::string& text);  // wrapped for the link and written
  // The adapter or carrier accepted the link: idle, OnModemConnect, ModemConnected.
  void LinkReady(const std::string& word, const std::string& tag, std::int32_t result);
  void RestartModemEmulation(const std::string& status, const std::string& tag);
  void SendTunnelCommand(char letter);  // "/R" and/or "EXTR" (likewise S, B)
  void TunnelFailed(std::int32_t code, const std::string& tag);
  void SendRegistrationFrame(int frameNo);
  void PutRadioFrame(const std::string& wire);  // straight to the port, and to the port log
  void RegisterStep(int frameNo, const std::string& tag);
  void WaitForRegistration(int frameNo, const std::string& retryLine, const std::string& tag);
  // The radio-link receive: gathers frames across chunks, checks each, answers
  // polls and registrations; returns the data bytes the meter sent.
  std::string ReceiveRadioChunk(const std::string& chunk);
  void ModuleConnectEventOnce(const std::string& tag);
  void FireMeterReading(std::int32_t counter, std::int32_t limit);  // guarded progress event
  void SendModuleCommand(const std::string& cmd);  // the common preparation, then sent
  std::string ModuleIndexText() const;
  void ModuleFail(std::int32_t code, bool keepCarrier, const std::string& status,
                  const std::string& tag);

  // Radio frames not complete yet (bounded: a run without a stop byte is dropped).
  std::string RadioRx;
  static constexpr std::size_t kRadioRxLimit = 2048;
  // The data frame WrapForTransport just wrote, for the port log of WriteToPort.
  std::string RadioFrameSent;
  // Day mode: the day's data has begun arriving (its limit runs from the last byte).
  platform::Tick DayLastByte = 0;
  // ================= end of the carrier links ============================================

  // ===== profile reading: request, answer wait, closings and the family dialogues =====
  // Starts a reading of the last CycBack periods, or (CycBack 0) of the days
  // DFrom..DTo, on the standing connection; the next timer tick sends.
  void ReadProfile(std::int32_t CycBack, platform::TDateTime DFrom, platform::TDateTime DTo);

  // The maker's daily profile (47, 86 to 90).
  void ms_GetQVNPreInfo();
  void ms_WaitForAcceptQuestionUQR();
  void ms_FindQVNProfileIndex();
  void ms_CheckTimeQVN();
  void ms_GetQVNBlock();
  void ms_GetQVNPostInfo();
  // The maker's OBIS profile (53, 69 to 71) and OBIS user tables (55, 72).
  void ms_GetQVNOBISPreInfo();
  void ms_WaitForAcceptQuestionOBIS();
  void ms_GetQVNOBISBlock();
  void ms_GetQVNOBISPostInfo();
  void ms_GetUserTableOBIS();
  void ms_WaitForUserTableOBIS();
  // LZQM (37, 78 to 80) and LZQJ (37, 74 to 76).
  void ms_GetLZQMPreInfo();
  void ms_WaitForAcceptQuestionLZQM();
  void ms_CheckTimeLZQM();
  void ms_GetLZQMBlock();
  void ms_WaitForAcceptQuestionLZQJ();
  void ms_GetLZQJBlock();
  void ms_WaitForDobowyLZQJ();
  // Landis and ABB (83, 84, 51, 82).
  void ms_GetZMDTime();
  void ms_GetZMDDate();
  void ms_GetZMDBlock();
  void ms_WaitForDobowyZMD();
  // The register table of old UQR and ZRW meters (45, 67).
  void ms_PrepareRegistryTable();
  void ms_WaitForRegistryTable();

  // What one tick of a profile wait state found.
  enum class ProfileWait { Waiting, Handled, Answer };
  struct ProfileWaitRules {
    bool nakIsSilence = false;     // a NAK counts as no answer
    bool progressOnData = false;   // arriving bytes fire the progress event
    bool obisGiveUpSpelling = false;  // the OBIS wait logs its give-up as "leNoReponse"
    bool shortCrcLines = false;       // the register table's rows of 40 asterisks
    // Runs on every tick inside the time limit before the answer test; true
    // when it has handled the tick.
    std::function<bool()> insideLimit;
  };
  // The answer-wait frame: time limit, resends, give-ups and block checks.
  // Answer: a complete answer with a good block check is in `answer` (from its STX on).
  ProfileWait ProfileAnswerWait(const std::string& tag, const ProfileWaitRules& rules,
                                std::string& answer);
  void ProfileNoAnswer(const std::string& tag, const ProfileWaitRules& rules);
  void NoProfileStep(const std::string& tag);  // -44, state 254
  // Re-indexing left no record of the span to read (the rest has gone from
  // the oldest end of the memory): the reading closes with what it read, at
  // `closingState` with IndexFound, or ends with -44 when it read nothing.
  void NothingLeftToRead(std::uint8_t closingState);
  // The meter has started `n` records since NextCycle: the period in
  // progress is the n-th after it, and NextCycle the boundary after that.
  void PassBoundaries(std::int64_t n);
  // Frames `buffer` with its end mark, puts Header in front, hands it over and
  // ends in state 254.
  void CloseProfileReading(std::string& buffer);
  void FinishReading();
  // Clears the queue, queues `commands` and lets state 1 send them.
  void QueueProfileCommands(const std::vector<std::string>& commands);
  // The inner text of an answer: between its first STX and first ETX.
  static std::string InnerText(const std::string& answer);
  bool IsNewZRW() const;  // a ZRW from software 6.00 on
  // The OBIS profile's questions before and after its ranges, and the answers
  // a whole reading takes: the limit of its progress.
  std::vector<std::string> ObisPreliminaryQuestions() const;
  std::vector<std::string> ObisClosingQuestions() const;
  std::int32_t ObisAnswersExpected() const;
  // Days from one OBIS range request to the next: six hours over the radio
  // link, else a whole day.
  double ObisStep() const;
  // The part of a day one day-wise range asks for. A UDV 2.08 and a new ZRW
  // ask the whole span at once; their reading ends on the last day's start.
  double ObisRangeDays() const;
  // The range just asked (or found empty) is the last one of the span.
  bool ObisSpanAsked() const;
  bool ProfileParamsOK = false;  // the type's block parameters allow a reading
  // Clock answers of the daily profile's check before a block that fell just
  // before the next period's start; a clock that stays there does not move.
  std::int32_t ClockAnswersInsideTheWindow = 0;
  // ===== end of profile reading ==========================================================

  // ================= IEC connection completion: passwords, programming mode, LZM, number ==
  // Acceptance of the passwords (42: P2, 43: P1), programming mode on (34, 35)
  // and off (92), the LZM generation test (39, 40) and the meter-number wait (49).
  void ms_WaitForAcceptDynamicPass();
  void ms_WaitForAcceptStaticPass();
  void ms_SendSetena();
  void ms_WaitForAcceptSetena();
  void ms_ExitSetena();
  void ms_SendTestCommand();
  void ms_WaitForAcceptTestCommand();
  void ms_WaitForMeterNumber();

  // The LZM test series from its first command, whatever a restarted
  // sign-on left of an earlier one.
  void StartLzmTest();
  // Where an accepted password leads: idle, a profile, or the number query.
  void ContinueAfterPassword(bool dynamic);
  void AskForMeterNumber(bool stampTimer);
  void GoIdle();                              // state 1, the idle time limit from now
  // The connection completed in state 49 with its tag and main-timer interval.
  void ConnectWithNumber(const std::string& connectedTag, std::uint32_t interval);
  // ================= end of the IEC connection completion =================================

  // ===== online readout (meter-engine/online/) ===========================================
  // Starts an online reading of the connected meter: co_online selects
  // instantaneous values, co_stany energy registers (bit masks). On M-Bus the
  // application reset goes out at once; on the IEC path the read commands are
  // queued. Throws std::invalid_argument, with nothing changed, when MBusNo is
  // not a primary address on an M-Bus link.
  void ReadOnline(std::uint32_t co_online, std::uint32_t co_stany);
  // Decodes the collected answer text by typek and the software version into a
  // TOnlineRec, ends the reading and fires OnOnlineReaded (not guarded).
  void DecodeOnline(const std::string& s);
  // DecodeOnline from a state of the machine: a throwing OnOnlineReaded is
  // logged and the link stays.
  void FinishOnlineReading(const std::string& s, const std::string& tag);
  // A complete, good answer of the IEC command cycle: while an online reading
  // runs it joins OnlineBuffer (its data ended with CR LF where the family's
  // decoding reads lines), and the last one ends the reading.
  void CollectOnlineAnswer(const std::string& answer, const std::string& tag);
  // ===== end of the online readout ========================================================

 private:
  void CreateOwnedObjects();
  void BindOwnPortEvents();
  void StopMachineTimers();
  void WatchDogDisconnect(const std::string& tag);
  bool OpenPort();
  void ChooseFirstLinkState();
  void FailPortNoOpen();
  void SendBreakCommand();
  void EndWholeLink();
  void EndMeterOnly();
  void HandleStepException(const std::string& what);
  std::string TunnelWrap(const std::string& S) const;
  void PortOutput(const std::string& wire, const std::string& logged);

  platform::Platform& platform_;
  std::unique_ptr<platform::Port> ownPort_;  // the port the component created and owns
};

class TLZQJ : public TCustomLZQJ {
 public:
  using TCustomLZQJ::TCustomLZQJ;
};
