#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modbus-engine/modbus_frames.h"
#include "modbus-engine/modbus_rtu_framing.h"
#include "modbus-engine/zuq_data.h"
#include "platform/event_loop.h"
#include "platform/memo.h"
#include "platform/port.h"

enum TModbusInterface { mbiNone, mbiRS485, mbiEthernet };
enum TModbusMode { mbmMaster, mbmSlave };
enum TDeviceTypes { dvtNone, dvtPM700, dvtPM800, dvtM8D, dvtPM200, dvtA2000, dvtzUQ };
enum TValueTypes { vtNone, vtInstPower, vtEnergy, vtOnline, vtCurrentData, vtArchiveData, vtFullProfile, vtExtProfile, vtDateProfile };
enum TModes_A2000 { msaL123, msaLTHT };

enum TMachineStates {
  msNone, msInit, msReadCoils, msWaitForReadCoils, msReadDiscreteInputs, msWaitForReadDiscreteInputs,
  msReadHoldingRegs, msWaitForReadHoldingRegs, msReadInputRegs, msWaitForReadInputRegs,
  msWriteSingleReg, msWaitForWriteSingleReg, msWriteMultiRegs, msWaitForWriteMultiRegs,
  msDisconnect, msIdle, msDone, msInitSlave, msIdleSlave, msReadHoldingRegsSlave,
  msWriteSingleCoil, msWaitForWriteSingleCoil, msWriteMultiCoils, msWaitForWriteMultiCoils,
  msSystemError, msReadFileRecord, msWaitForReadFileRecord, msWriteSingleSpecialReg,
  msWaitForWriteSingleSpecialReg
};
constexpr int kMachineStatesCount = 29;

// The block a multi-block reading fetches: the zUQ blocks first, then the
// blocks of the other meter types.
enum TOnlineStates {
  osNone,
  osSerialNo, osDeviceInfo, osOnline, osPQEnergy, osMax, osPeriods, osConfig, osTariffZones,
  osFactors, osArchives, osProfile,
  osFreq, osFactorI, osFactorU, osFactorP, osFactorE, osPPowerPhase, osPPower, osQPowerPhase,
  osQPower, osSPower, osCurrent, osVoltage, osVoltageABC, osPEnergy, osQEnergy, osSEnergy,
  osTHD_I, osTHD_U, osTHD_UI, osMode, osPF
};
constexpr int kOnlineStatesCount = 33;

// Codes passed to OnError.
enum TModbusError {
  errNoPort = 0,
  errPortOpen = 1,
  errNoData = 4,
  errNoConfirm = 5,
  errCRC = 7,
  errDeviceID = 9,
  errFunctionCode = 10,
  errSocket = 15,
  errConnectionLost = 16,
  errExUnknownFunction = 20,
  errExTooManyRegisters = 21,
  errExBadAddress = 22,
  errExReadFailed = 23,
  errExWriteFailed = 30,
};

struct TModbusErrorInfo {
  int code;
  const char* name;
  const char* logLine;  // nullptr: nothing is logged
  TMachineStates nextState;
};
// The error table: code, name, log line and the state that follows.
const std::vector<TModbusErrorInfo>& ModbusErrorTable();
const TModbusErrorInfo* FindModbusError(int code);

// State text of a machine state; empty for the states that have none.
std::string ModbusStateText(int state);

// The states that wait for an answer or an echo.
bool IsWaitState(TMachineStates s);

class TModbusDevice;

// Where the data of an answer go while a multi-block reading runs.
enum class TDecoderFamily { HoldingRegs, M8D, ZuqInputRegs, ProfileRecord };
// A block decoder gets the data bytes of the answer (register values high
// byte first, or the file-record sub-response) while the state is already
// msIdle and the request fields still describe the answered request.
using TBlockDecoder = void (*)(TModbusDevice& device, const std::uint8_t* data, std::size_t len);
// The one dispatch point of the hand-over: decoder for a family and block,
// nullptr where none is registered (the reading then ends quietly).
TBlockDecoder FindBlockDecoder(TDecoderFamily family, TOnlineStates block);

class TModbusDevice {
 public:
  using TNotifyEvent = std::function<void(TModbusDevice& Sender)>;
  using TOnModbusError = std::function<void(TModbusDevice& Sender, int ErrorCode)>;
  using TOnModbusDataCoilResponse =
      std::function<void(TModbusDevice& Sender, std::uint8_t DeviceID, std::uint16_t Addr, std::uint16_t Count,
                         const std::vector<bool>& Data)>;
  using TOnModbusDataResponse =
      std::function<void(TModbusDevice& Sender, std::uint8_t DeviceID, std::uint16_t Addr, std::uint16_t Count,
                         const std::vector<std::uint8_t>& Data)>;
  using TOnModbusFileRecordDataResponse =
      std::function<void(TModbusDevice& Sender, std::uint8_t DeviceID, std::uint16_t FileNo, std::uint16_t Addr,
                         std::uint16_t Count, const std::vector<std::uint8_t>& Data)>;
  using TOnDataValues = std::function<void(TModbusDevice& Sender, TValueTypes AValueType, const std::vector<float>& AData)>;
  using TOnOnlineData = std::function<void(TModbusDevice& Sender, const TOnlineData& AData)>;
  using TOnDataReading = std::function<void(TModbusDevice& Sender, std::uint32_t Counter, std::uint32_t Limit)>;

  explicit TModbusDevice(platform::Platform& platform, platform::Memo* memo = nullptr);
  ~TModbusDevice();
  TModbusDevice(const TModbusDevice&) = delete;
  TModbusDevice& operator=(const TModbusDevice&) = delete;

  // --- life ---------------------------------------------------------------
  void Connect();
  void Disconnect();  // only a request: the state machine closes the link later
  void Listen();      // slave mode: serves functions 1, 3, 5, 6, 15, 16 and 102
  int GetState() const { return State; }
  std::string GetStateStr(int VState) const { return ModbusStateText(VState); }

  // --- requests (nothing unless Connected) ---------------------------------
  void ReadCoils(std::uint16_t Address, std::uint8_t Count);
  void ReadDiscreteInputs(std::uint16_t Address, std::uint8_t Count);
  void ReadHoldingRegs(std::uint16_t Address, std::uint8_t Count);
  void ReadInputRegs(std::uint16_t Address, std::uint8_t Count);
  void ReadFileRecord(std::uint16_t FileNumber, std::uint16_t Address, std::uint8_t Count);
  void WriteSingleReg(std::uint16_t Address, std::uint16_t Value);
  void WriteSingleSpecialReg(std::uint16_t Address, std::uint16_t Value);
  void WriteSingleCoil(std::uint16_t Address, bool Value, bool Wait);
  void WriteMultiRegs(std::uint16_t Address, std::uint16_t Count, const std::vector<std::uint16_t>& Values);
  void WriteMultiCoils(std::uint16_t Address, std::uint16_t Count, const std::vector<bool>& Values, bool Wait);

  // --- zUQ readings (zuq_readings.cpp): true when started or nothing to do
  // for the type, false for a type without the reading ---------------------
  bool Read_CurrentData();
  bool Read_ArchiveData();
  bool Read_FullProfile();
  bool Read_ExtProfile();
  bool Read_DateProfile();  // CyclesBack records back, or DateFrom..DateTo when 0

  // --- zUQ command writes (zuq_commands.cpp): true when queued ---------------
  bool Write_DateTime(platform::TDateTime ADateTime);
  bool Write_DeviceID(std::uint16_t AID);
  bool Write_FrameBaud(platform::Parity AParity, int ABaud);
  bool Synch_DateTime();

  // --- slave images --------------------------------------------------------
  void Set_MapData(const std::vector<std::uint16_t>& Values);
  void Set_CoilData(const std::vector<bool>& Values);
  void Get_MapData(std::vector<std::uint16_t>& Values) const;
  void Get_CoilData(std::vector<bool>& Values) const;

  // --- online values of the other meter types ---------------------------------
  bool Read_Online();
  bool Read_InstPower();
  bool Read_Energy(std::uint8_t ACounterNo);
  bool Read_All_Energy();
  TModes_A2000 Mode_A2000() const { return FMode_A2000; }

  // --- properties ------------------------------------------------------------
  int ComNumber() const;
  void SetComNumber(int n);
  int ComSpeed() const { return FComSpeed; }
  void SetComSpeed(int v) { FComSpeed = v; }
  std::uint16_t DataBits() const { return FDataBits; }
  void SetDataBits(std::uint16_t v) { FDataBits = v; }
  platform::Parity Parity() const { return FParity; }
  void SetParity(platform::Parity p) { FParity = p; }
  std::uint16_t MaxRepeat() const { return FMaxRepeat; }
  void SetMaxRepeat(std::uint16_t v) { FMaxRepeat = v; }
  TModbusProtocol Protocol() const { return FProtocol; }
  void SetProtocol(TModbusProtocol p) { FProtocol = p; }
  TModbusInterface InterfaceType() const { return FInterfaceType; }
  void SetInterfaceType(TModbusInterface i) { FInterfaceType = i; }
  std::uint8_t DeviceID() const { return FDeviceID; }
  void SetDeviceID(std::uint8_t id) { FDeviceID = id; }
  const std::string& EthIP() const { return FEthIP; }
  void SetEthIP(const std::string& ip);
  std::uint16_t EthPort() const { return FEthPort; }
  void SetEthPort(std::uint16_t p) { FEthPort = p; }
  TDeviceTypes DeviceType() const { return FDeviceType; }
  void SetDeviceType(TDeviceTypes t) { FDeviceType = t; }
  std::uint32_t Timeout() const { return FFixedTimeout; }
  void SetTimeout(std::uint32_t ms) { FFixedTimeout = ms; }
  const std::string& SerialNo() const { return FSerialNo; }
  void SetSerialNo(const std::string& s) { FSerialNo = s; }
  const std::vector<std::string>& Data_ORG() const { return FData_ORG; }
  bool Connected() const { return FConnected; }
  void SetConnected(bool c) { FConnected = c; }
  TModbusMode Mode() const { return FMode; }
  platform::TDateTime DateFrom() const { return FDateFrom; }
  void SetDateFrom(platform::TDateTime t) { FDateFrom = t; }
  platform::TDateTime DateTo() const { return FDateTo; }
  void SetDateTo(platform::TDateTime t) { FDateTo = t; }
  std::uint16_t CyclesBack() const { return FCyclesBack; }
  void SetCyclesBack(std::uint16_t c) { FCyclesBack = c; }
  // Slave over TCP: a client that sends nothing for this many milliseconds
  // is disconnected; 0 keeps every client for as long as it stays.
  std::uint32_t ClientTimeout() const { return FClientTimeout; }
  void SetClientTimeout(std::uint32_t ms) { FClientTimeout = ms; }
  // Slave over TCP: the clients connected now.
  std::size_t ClientCount() const { return FSlaveClients.size(); }

  // The log memo, borrowed from the owner.
  platform::Memo* Memo = nullptr;

  // --- events ----------------------------------------------------------------
  TNotifyEvent OnConnect, OnListen, OnDisconnect, OnChangeState;
  TOnModbusError OnError;
  TOnModbusDataCoilResponse OnReadCoils;
  TOnModbusDataResponse OnReadDiscreteInputs, OnReadHoldingRegs, OnReadInputRegs;
  TOnModbusFileRecordDataResponse OnReadFileRecord;
  TOnDataValues OnDataValues;
  TNotifyEvent OnWriteSingleReg, OnWriteMultiRegs, OnWriteSingleCoil, OnWriteMultiCoils, OnWriteSingleSpecialReg;
  TOnOnlineData OnOnlineData;
  TNotifyEvent OnDataReaded;
  TOnDataReading OnDataReading;

  // For tests and the block decoders.
  platform::Port* PortObject() const { return FComPort.get(); }
  bool IsInMainLoop() const { return InMainLoop; }
  TValueTypes ValueType() const { return FValueType; }
  TOnlineStates OnlineState() const { return FOnlineState; }
  TDeviceInfoData& DeviceInfoData() { return *FDeviceInfoData; }
  TOnlineData& OnlineData() { return FOnlineData; }

 protected:
  TMachineStates State = msNone;
  bool InMainLoop = false;

  // Used by the block decoders of the multi-block readings.
  void SetReading(TValueTypes valueType, TOnlineStates block) { FValueType = valueType; FOnlineState = block; }
  void EndReading() { FValueType = vtNone; FOnlineState = osNone; }
  void AddLog(const std::string& text);
  bool WaitMessages(std::uint32_t ms);
  void SetMachineState(TMachineStates value);
  void DoError(int code);

 private:
  friend struct TModbusDeviceAccess;  // the block decoders' door to the reading fields
  friend struct TZuqReading;         // the zUQ reading chain (zuq_readings.cpp)
  friend struct TOtherMetersAccess;  // the same for the other meter types' decoders

  // slave (modbus_slave.cpp)
  struct TSlaveClient {
    std::string buffer;           // what the client sent that is not a whole request yet
    platform::Tick lastHeard = 0;  // connect, or the last bytes from it
  };
  struct TSlaveRequest {
    platform::ClientId client;  // 0 on a serial line
    std::uint16_t transaction;  // TCP: repeated in the reply
    std::string frame;          // unit address and PDU
  };
  void ResetSlave();
  void SlaveReceive(const std::string& chunk);
  void SlaveSilence();
  void SlaveClientConnect(platform::ClientId id);
  void SlaveClientData(platform::ClientId id);
  void SlaveClientDisconnect(platform::ClientId id);
  void TakeSlaveRequests(platform::ClientId client, std::string& buffer);
  void CloseIdleClients();
  void StepIdleSlave();
  void ServeSlaveFrame(const std::string& frame);
  void SendSlaveResponse(const std::string& pdu);

  // other meter types (modbus_other_meters.cpp)
  void ClearOnlineData();
  void RequestMeterBlock(TOnlineStates block);

  // life and port events (modbus_device.cpp)
  void BindPort();
  void ComPortPortOpen();
  void DiscardPendingInput();
  void ComPortWsConnect();
  void ComPortWsDisconnect();
  void ComPortWsError(int code);
  void ComPortLost(const std::string& why);
  void LinkUp(const char* masterLogLine);
  void MainTimerTimer();
  void PostStep();
  void StepOnAnswer();
  void PaceTicks();
  void SetPacedInterval(std::uint32_t ms);
  void Fail(int code);
  void Fail(int code, TMachineStates nextState);

  // receive (modbus_receive.cpp)
  void ResetReceive();
  void ComPortTriggerAvail(std::size_t count);

  // state machine (modbus_master.cpp)
  void MainLoop();
  void Step();
  void StepInit();
  void StepSend();
  void StepWait();
  void StepDisconnect();
  void StepSystemError();
  void StepPortLost();
  void DisconnectCheck();
  enum class Verdict { Incomplete, Handled };
  Verdict ValidateRead();
  Verdict ValidateEcho();
  bool HandleException(bool write);
  void DeliverRead(TMachineStates wait, const std::vector<std::uint8_t>& data);
  void HandOver(TDecoderFamily family, const std::vector<std::uint8_t>& data);
  void TimedOut(bool readWait);
  void QueueRequest(TMachineStates sendState);
  void QueueRequest(TMachineStates sendState, std::uint16_t address, std::uint16_t dataCount);
  void AwaitSendConfirm();
  bool RequestDataCountFits(std::uint8_t byteCount, const std::vector<std::uint8_t>& data) const;
  std::string BuildFrameForState(TMachineStates sendState);

  platform::Platform& FPlatform;
  std::unique_ptr<platform::Port> FComPort;
  std::unique_ptr<platform::Timer> FMainTimer;
  // Lets a posted step find out that the component is gone.
  std::shared_ptr<TModbusDevice*> FAlive = std::make_shared<TModbusDevice*>(this);
  bool FStepPosted = false;
  // A request was queued or an answer completed while a step ran: one more
  // step follows as the running one ends.
  bool FStepAgain = false;
  // Tick pacing (PaceTicks): the interval the machine runs with, the one the
  // pacing set in its stead (0: none), and when the armed timer fires next.
  static constexpr std::uint32_t kIdleTickMs = 100;
  std::uint32_t FBusyTickInterval = 1;
  std::uint32_t FPacedInterval = 0;
  platform::Tick FTickDue = 0;

  bool FSendConfirm = false;
  TDeviceTypes FDeviceType = dvtNone;
  TValueTypes FValueType = vtNone;
  std::vector<std::string> FData_ORG;
  TOnlineStates FOnlineState = osNone;
  TOnlineData FOnlineData;
  std::unique_ptr<TDeviceInfoData> FDeviceInfoData = std::make_unique<TDeviceInfoData>();
  std::uint8_t FArchiveIndex = 0;
  std::int32_t FProfileAddr = 0;
  std::uint32_t FProfileCount = 0, FProfileLength = 0, FFullLength = 0, FFullCount = 0;
  std::uint16_t FProfileDataIndex = 0;
  std::uint8_t FProfileRestarts = 0;     // passes of the recent profile begun again
  platform::Tick FDeviceInfoTick = 0;    // when the device information (clock, ring index) came
  TModbusProtocol FProtocol = mbpRTU;
  TModbusInterface FInterfaceType = mbiRS485;
  TModbusMode FMode = mbmMaster;
  std::uint8_t FDeviceID = 1;
  TModes_A2000 FMode_A2000 = msaL123;
  int FComSpeed = 9600;
  std::uint16_t FDataBits = 8;
  platform::Parity FParity = platform::Parity::None;
  std::uint32_t FFixedTimeout = 3000;
  std::string FSerialNo;
  std::string FEthIP;
  std::uint16_t FEthPort = 0;
  std::uint16_t FMaxRepeat = 3;
  std::string FBuffer;
  std::vector<std::uint16_t> FMapData;
  std::vector<bool> FCoilData;
  std::uint16_t FLastTransaction_ID = 0;
  std::uint8_t FCoilsCount = 0;
  std::uint8_t FCoilQuantity = 0;  // coils of the queued multiple-coil write, kept for repeats
  bool FConnected = false;
  bool FTryDisconnect = false;
  bool FPortLost = false;  // the port went away under the link; the next step ends it
  bool FFrameCompleted = false;
  std::uint16_t FFileNumber = 1, FMemAddress = 0, FDataCount = 0;
  std::vector<std::uint16_t> FDataValues;
  std::vector<std::uint8_t> FByteValues;
  std::uint16_t FCounterTry = 0;
  platform::Tick FTimeout = 0;
  platform::TDateTime FDateFrom = 0, FDateTo = 0;
  std::uint16_t FCyclesBack = 0;
  bool FIsException = false;

  // slave framing and clients
  modbus::RtuRequestFramer FRtuFramer;
  std::unique_ptr<platform::Timer> FFrameTimer;  // the silence that ends an RTU frame
  std::map<platform::ClientId, TSlaveClient> FSlaveClients;
  std::deque<TSlaveRequest> FSlaveRequests;
  platform::ClientId FReplyTo = 0;
  std::uint32_t FClientTimeout = 60000;
};
