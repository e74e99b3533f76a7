// The zUQ readings: a chain of requests inside the state machine. Every
// decoder stores its block and queues the next request itself, until the last
// one builds the readout text and fires OnDataReaded. A bad answer ends the
// reading with an error and no text: nothing of it is offered as a file.
#include "modbus-engine/zuq_readings.h"

#include <string>

#include "modbus-engine/readout_file.h"
#include "modbus-engine/zuq_profile.h"

namespace {

// What a reading or command does for a meter type.
enum class TypeSupport { None, Nothing, Zuq };

// Maps a meter type to what a reading does. None makes Begin return false. Nothing makes it return
// true without sending any request. Zuq runs the request chain.
TypeSupport SupportOf(TDeviceTypes t) {
  switch (t) {
    case dvtzUQ: return TypeSupport::Zuq;
    case dvtA2000: return TypeSupport::Nothing;
    default: return TypeSupport::None;
  }
}

// Ties a value type to the readout kind handed to BuildDataORG. `profile` marks the kinds whose
// text carries the profile records counted in FProfileCount.
struct ReadoutKindRow {
  TValueTypes valueType;
  TReadoutKind kind;
  bool profile;
};

// vtOnline has no row here: an online reading ends in OnPQEnergy and never reaches Finish.
const ReadoutKindRow kReadoutKinds[] = {
    {vtCurrentData, TReadoutKind::CurrentData, false}, {vtArchiveData, TReadoutKind::ArchiveData, false},
    {vtFullProfile, TReadoutKind::FullProfile, true},  {vtExtProfile, TReadoutKind::ExtProfile, true},
    {vtDateProfile, TReadoutKind::DateProfile, true},
};

// Linear search over the rows. A value type without a row gives nullptr, which Finish turns into
// an aborted reading.
const ReadoutKindRow* ReadoutKindOf(TValueTypes vt) {
  for (const auto& r : kReadoutKinds)
    if (r.valueType == vt) return &r;
  return nullptr;
}

}  // namespace

// Static steps of one reading. The device's fields carry all state from a request to the decoder
// of its answer, and each decoder queues the next request itself.
struct TZuqReading {
  using D = TModbusDevice;

  // --- start -----------------------------------------------------------------

  static bool Begin(D& d) {
    switch (SupportOf(d.FDeviceType)) {
      case TypeSupport::None: return false;
      case TypeSupport::Nothing: return true;
      case TypeSupport::Zuq: break;
    }
    // Nothing of an earlier meter or reading may reach this reading's text.
    d.FDeviceInfoData->Clear();
    d.FOnlineData = TOnlineData{};
    d.FData_ORG.clear();
    // The chain always starts with the serial number block. Its answer reaches OnSerialNo because
    // ZuqInputRegsDecoder picks the decoder from FOnlineState.
    Request(d, osSerialNo, ZuqBlock::SerialNo);
    return true;
  }

  // Resets the profile counters for a new reading. The length is the number of records wanted,
  // which later decoders compare with FProfileCount to see when the last batch has come back.
  static void SetProfileFields(D& d, std::uint32_t length) {
    d.FProfileLength = length;
    d.FProfileCount = 0;
    d.FProfileDataIndex = 0;
  }

  // --- requests ------------------------------------------------------------------

  static void Request(D& d, TOnlineStates state, ZuqBlock block) {
    const ZuqBlockInfo& info = ZuqBlockOf(block);
    // The state is set before the request goes out, because it is what routes the answer to its
    // decoder.
    d.FOnlineState = state;
    d.ReadInputRegs(info.firstRegister, static_cast<std::uint8_t>(info.registers));
  }

  static void RequestArchive(D& d, int n) {
    d.FOnlineState = osArchives;
    // OnArchive reads the archive number back from FArchiveIndex, so it has to be stored together
    // with the request.
    d.FArchiveIndex = static_cast<std::uint8_t>(n);
    d.ReadInputRegs(ZuqArchiveRegister(n), static_cast<std::uint8_t>(ZuqBlockOf(ZuqBlock::Archive).registers));
  }

  static void RequestProfileRegs(D& d, int address) {
    ZuqRegsBatch batch;
    std::string error;
    // A batch that the paging arithmetic rejects ends the reading before anything is sent.
    if (!ZuqProfileRegsBatch(address, d.FCyclesBack, batch, error)) return Abort(d, error);
    d.FOnlineState = osProfile;
    d.FProfileAddr = batch.next;
    // FProfileCount grows when a batch is requested, not when it is answered. Once it reaches
    // FProfileLength, the answer in hand is the last one.
    d.FProfileCount += static_cast<std::uint32_t>(batch.count);
    d.ReadInputRegs(batch.address, static_cast<std::uint8_t>(kZuqProfileRecordRegs * batch.count));
  }

  static void RequestProfileFile(D& d, int index) {
    ZuqFileBatch batch;
    std::string error;
    // Passing ProfileIndex lets the batch stop at the newest record when that record lies ahead in
    // the ring.
    if (!ZuqProfileFileBatch(index, d.FDeviceInfoData->ProfileIndex, batch, error)) return Abort(d, error);
    d.FOnlineState = osProfile;
    d.FProfileAddr = batch.next;
    d.FProfileCount += static_cast<std::uint32_t>(batch.count);
    // A file batch holds at most 15 records of 8 registers, so 120 registers fit the byte-sized
    // count.
    d.ReadFileRecord(batch.file, batch.record, static_cast<std::uint8_t>(kZuqProfileRecordRegs * batch.count));
  }

  // --- progress, end and failure ----------------------------------------------------

  static void Count(D& d) {
    // Counts one finished block and reports it against FFullLength, the total set by the Read_
    // operation.
    ++d.FFullCount;
    if (d.OnDataReading) d.OnDataReading(d, d.FFullCount, d.FFullLength);
  }

  static void ProfileProgress(D& d) {
    // Profile records count toward the same total as the blocks, so progress runs from the blocks
    // already read up to FFullLength.
    if (d.OnDataReading) d.OnDataReading(d, d.FFullCount + d.FProfileCount, d.FFullLength);
  }

  // The reading ends with an error: no text, no OnDataReaded.
  static void Abort(D& d, const std::string& reason) {
    d.AddLog("Error: " + reason);
    // Abort is the only path that reports failure. Every caller returns right after it, so no
    // further request is queued.
    d.Fail(errNoData, msIdle);
  }

  static void Finish(D& d) {
    const ReadoutKindRow* row = ReadoutKindOf(d.FValueType);
    if (!row) return Abort(d, "Nieznany rodzaj odczytu");
    // Profile kinds pass the number of records requested, all of them answered by now; the other
    // kinds pass 0.
    d.FData_ORG = BuildDataORG(*d.FDeviceInfoData, d.FOnlineData, row->kind, d.FComSpeed,
                               row->profile ? d.FProfileCount : 0);
    // EndReading runs before the progress report and before OnDataReaded fires.
    d.EndReading();
    if (row->profile) ProfileProgress(d);
    if (d.OnDataReaded) d.OnDataReaded(d);
  }

  // Runs a block decoder of the model; false (and the reading ended) on a bad answer.
  template <class F>
  static bool Store(D& d, F&& decode) {
    std::string error;
    // On failure the decoder has written its reason into `error`. The false return tells the
    // caller to stop without queueing anything.
    if (decode(error)) return true;
    Abort(d, error);
    return false;
  }

  // --- profile starts ---------------------------------------------------------------

  static void StartRingProfile(D& d) {
    int start = 0;
    std::string error;
    // The ring start is computed for FProfileLength records ending with the newest one, for
    // example 3360 for a full profile.
    if (!ZuqRingProfileStart(*d.FDeviceInfoData, static_cast<int>(d.FProfileLength), start, error))
      return Abort(d, error);
    RequestProfileFile(d, start);
  }

  static void StartDateProfile(D& d) {
    // A CyclesBack from 1 to kZuqProfileRegsMaxRecords reads recent records by registers. A
    // CyclesBack of 0 or a larger count falls through to a date span read from the ring.
    if (d.FCyclesBack >= 1 && d.FCyclesBack <= kZuqProfileRegsMaxRecords) {
      d.FProfileLength = d.FCyclesBack;
      // Register 5001, the newest record, lands in slot CyclesBack - 1. For example, 96 cycles
      // fill slots 95 down to 0, with the oldest record in slot 0.
      d.FProfileDataIndex = static_cast<std::uint16_t>(d.FCyclesBack - 1);
      d.FProfileRestarts = 0;
      return RequestProfileRegs(d, kZuqProfileRegsFirst);
    }
    int start = 0, length = 0;
    std::string error;
    // FDateFrom and FDateTo are passed by reference, so the plan's cut to the meter clock changes
    // the device's own span.
    if (!ZuqDateProfilePlan(*d.FDeviceInfoData, d.FDateFrom, d.FDateTo, start, length, error))
      return Abort(d, error);
    d.FProfileLength = static_cast<std::uint32_t>(length);
    RequestProfileFile(d, start);
  }

  // --- decoders -------------------------------------------------------------------------

  // The meter number also becomes the component's SerialNo, which names the
  // readout file.
  static void OnSerialNo(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodeSerialNo(data, len, *d.FDeviceInfoData, e); })) return;
    d.FSerialNo = d.FDeviceInfoData->MeterNumber;
    Count(d);
    Request(d, osFactors, ZuqBlock::Factors);
  }

  static void OnFactors(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodeFactors(data, len, *d.FDeviceInfoData, e); })) return;
    Count(d);
    Request(d, osPeriods, ZuqBlock::Periods);
  }

  static void OnPeriods(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodePeriods(data, len, *d.FDeviceInfoData, e); })) return;
    Count(d);
    // An online reading skips the DeviceInfo block and goes straight to the instantaneous values.
    if (d.FValueType == vtOnline)
      Request(d, osOnline, ZuqBlock::Online);
    else
      Request(d, osDeviceInfo, ZuqBlock::DeviceInfo);
  }

  static void OnDeviceInfo(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodeDeviceInfo(data, len, *d.FDeviceInfoData, e); })) return;
    // Tick at which the meter clock (CurrentDate) was read. OnProfileFile adds the time elapsed
    // since then to estimate the meter clock later.
    d.FDeviceInfoTick = d.FPlatform.TickCount();
    Count(d);
    // A date profile needs only these four counted blocks before its records; they are the 4 added
    // to its FFullLength.
    if (d.FValueType == vtDateProfile)
      StartDateProfile(d);
    else
      Request(d, osOnline, ZuqBlock::Online);
  }

  static void OnOnline(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodeOnline(data, len, *d.FDeviceInfoData, d.FOnlineData, e); }))
      return;
    Count(d);
    Request(d, osPQEnergy, ZuqBlock::PQEnergy);
  }

  static void OnPQEnergy(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodePQEnergy(data, len, *d.FDeviceInfoData, d.FOnlineData, e); }))
      return;
    // An online reading ends here with OnOnlineData and the values: no readout text, no
    // OnDataReaded, and PQEnergy is not counted.
    if (d.FValueType == vtOnline) {
      d.EndReading();
      if (d.OnOnlineData) d.OnOnlineData(d, d.FOnlineData);
      return;
    }
    Count(d);
    Request(d, osMax, ZuqBlock::Max);
  }

  static void OnMax(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodeMax(data, len, *d.FDeviceInfoData, e); })) return;
    Count(d);
    Request(d, osConfig, ZuqBlock::Config);
  }

  static void OnConfig(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodeConfig(data, len, *d.FDeviceInfoData, e); })) return;
    Count(d);
    Request(d, osTariffZones, ZuqBlock::TariffZones);
  }

  static void OnTariffZones(D& d, const std::uint8_t* data, std::size_t len) {
    if (!Store(d, [&](std::string& e) { return DecodeTariffZones(data, len, *d.FDeviceInfoData, e); })) return;
    Count(d);
    // Current data ends after nine counted blocks (serial number through tariff zones), which
    // matches its FFullLength of 9.
    if (d.FValueType == vtCurrentData) return Finish(d);
    RequestArchive(d, 1);
  }

  static void OnArchive(D& d, const std::uint8_t* data, std::size_t len) {
    // Read before decoding, since the decoder takes it as the archive number.
    const int n = d.FArchiveIndex;
    if (!Store(d, [&](std::string& e) { return DecodeArchive(data, len, n, *d.FDeviceInfoData, e); })) return;
    Count(d);
    // Archives are requested one by one from 1 to kZuqArchiveCount. After them, archive readings
    // finish, while full and extended profiles go on to the ring.
    if (n < kZuqArchiveCount) return RequestArchive(d, n + 1);
    if (d.FValueType == vtArchiveData) return Finish(d);
    StartRingProfile(d);
  }

  // Recent profile by input registers: register 5001 is the newest record, so
  // the slots fill from CyclesBack - 1 down to 0. When the meter closes a
  // period between two batches, the records move one place back under the
  // reading: it begins again from 5001, a few times at most.
  static constexpr int kMaxProfileRestarts = 3;

  static void OnProfileRegs(D& d, const std::uint8_t* data, std::size_t len) {
    // `first` is kept so that the new batch can be compared with the slots above it, which were
    // filled earlier.
    const int first = d.FProfileDataIndex;
    int slot = first;
    if (!Store(d, [&](std::string& e) { return DecodeProfileRegs(data, len, *d.FDeviceInfoData, slot, e); }))
      return;
    // The decoder moves `slot` down once per record; after slot 0 it can fall below 0, and it is
    // then kept at 0.
    d.FProfileDataIndex = static_cast<std::uint16_t>(slot < 0 ? 0 : slot);
    // `newest` is FProfileLength - 1, the slot that holds register 5001.
    if (ZuqRecentProfileMovedOn(*d.FDeviceInfoData, first, static_cast<int>(d.FProfileLength) - 1)) {
      // The counter is increased before the comparison, so three restarts are allowed and the
      // fourth shift ends the reading. It is never reset between batches, so the limit covers the
      // whole reading.
      if (++d.FProfileRestarts > kMaxProfileRestarts)
        return Abort(d, "Licznik dopisuje rekordy profilu szybciej, niż trwa ich odczyt");
      d.AddLog("Licznik dopisał rekord profilu w trakcie odczytu: odczyt od nowa");
      // A restart throws away the count and refills from the newest slot downward, beginning again
      // at register 5001.
      d.FProfileCount = 0;
      d.FProfileDataIndex = static_cast<std::uint16_t>(d.FProfileLength - 1);
      return RequestProfileRegs(d, kZuqProfileRegsFirst);
    }
    // FProfileCount counts requested records, so reaching the length means the last batch has just
    // been stored.
    if (d.FProfileCount >= d.FProfileLength) return Finish(d);
    ProfileProgress(d);
    RequestProfileRegs(d, d.FProfileAddr);
  }

  // Profile ring by file records, stored oldest first. Records the meter
  // wrote into the slots ahead of the reading after it began are not part of
  // it (see ZuqLeaveOutRecordsWrittenMeanwhile).
  static void OnProfileFile(D& d, const std::uint8_t* data, std::size_t len) {
    // An answer that arrives while the state is not osProfile is dropped without being decoded.
    if (d.FOnlineState != osProfile) return;
    int slot = d.FProfileDataIndex;
    if (!Store(d, [&](std::string& e) { return DecodeProfileFile(data, len, *d.FDeviceInfoData, slot, e); }))
      return;
    // File records fill the slots upward, oldest first, so `slot` ends as the number of slots
    // filled.
    d.FProfileDataIndex = static_cast<std::uint16_t>(slot);
    if (d.FProfileCount < d.FProfileLength) {
      ProfileProgress(d);
      // FProfileAddr was set by ZuqProfileFileBatch. It is 0 after the ring's end, so the reading
      // wraps to the start of the ring.
      return RequestProfileFile(d, d.FProfileAddr);
    }
    // Estimates the meter clock now as CurrentDate plus the ticks since DeviceInfo, converted to
    // days. For example, 90000 ms add 90000 / 86400000 ≈ 0.00104 day, which is 1.5 minutes.
    const TDateTime clockNow = d.FDeviceInfoData->CurrentDate +
                               platform::TicksSince(d.FPlatform.TickCount(), d.FDeviceInfoTick) / platform::kMsecPerDay;
    // Only a nonzero count of cleared head slots is logged.
    if (const int n = ZuqLeaveOutRecordsWrittenMeanwhile(*d.FDeviceInfoData, d.FProfileDataIndex, clockNow))
      d.AddLog("Pominięto rekordy profilu zapisane w trakcie odczytu: " + std::to_string(n));
    Finish(d);
  }
};

// --- public reading operations -------------------------------------------------------

bool TModbusDevice::Read_CurrentData() {
  FValueType = vtCurrentData;
  FFullLength = 9;
  FFullCount = 0;
  return TZuqReading::Begin(*this);
}

bool TModbusDevice::Read_ArchiveData() {
  FValueType = vtArchiveData;
  // The current-data blocks plus one count for each archive block.
  FFullLength = 21;
  FFullCount = 0;
  return TZuqReading::Begin(*this);
}

bool TModbusDevice::Read_FullProfile() {
  FValueType = vtFullProfile;
  // The total is the counted blocks plus the profile records, so ProfileProgress reaches it when
  // the last record arrives.
  FFullLength = 21 + 3360;
  FFullCount = 0;
  TZuqReading::SetProfileFields(*this, 3360);
  return TZuqReading::Begin(*this);
}

bool TModbusDevice::Read_ExtProfile() {
  FValueType = vtExtProfile;
  FFullLength = 21 + kProfileRingSize;
  FFullCount = 0;
  TZuqReading::SetProfileFields(*this, kProfileRingSize);
  return TZuqReading::Begin(*this);
}

bool TModbusDevice::Read_DateProfile() {
  FValueType = vtDateProfile;
  // For a date span, records are estimated at one per 15 minutes, plus the four blocks read before
  // the profile. For example, 00:00 to 06:00 gives 360 / 15 + 4 = 28.
  FFullLength = FCyclesBack != 0 ? FCyclesBack + 4u
                                 : static_cast<std::uint32_t>(ZuqMinutesBetween(FDateFrom, FDateTo) / 15 + 4);
  FFullCount = 0;
  // Passes the device's own FProfileLength, so only the count and slot index are reset here;
  // StartDateProfile sets the length later.
  TZuqReading::SetProfileFields(*this, FProfileLength);
  return TZuqReading::Begin(*this);
}

// --- decoder table entries ---------------------------------------------------------------

TBlockDecoder ZuqInputRegsDecoder(TOnlineStates block) {
  // Each state maps to the decoder of the block that Request queued under it. osProfile here means
  // the register profile; file-record answers go through ZuqProfileRecordDecoder. Any other state
  // gets nullptr.
  switch (block) {
    case osSerialNo: return &TZuqReading::OnSerialNo;
    case osFactors: return &TZuqReading::OnFactors;
    case osPeriods: return &TZuqReading::OnPeriods;
    case osDeviceInfo: return &TZuqReading::OnDeviceInfo;
    case osOnline: return &TZuqReading::OnOnline;
    case osPQEnergy: return &TZuqReading::OnPQEnergy;
    case osMax: return &TZuqReading::OnMax;
    case osConfig: return &TZuqReading::OnConfig;
    case osTariffZones: return &TZuqReading::OnTariffZones;
    case osArchives: return &TZuqReading::OnArchive;
    case osProfile: return &TZuqReading::OnProfileRegs;
    default: return nullptr;
  }
}

TBlockDecoder ZuqProfileRecordDecoder() { return &TZuqReading::OnProfileFile; }
