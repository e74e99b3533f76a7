// ReadOnline: starts an online reading. On M-Bus the application reset that
// selects the data set goes out at once and state 133 reads the telegrams; on
// the IEC path the read commands of the meter's type and version are queued
// for the idle state.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_commands.h"
#include "platform/text.h"

namespace {

std::string Byte(unsigned v) { return std::string(1, static_cast<char>(v & 0xFFu)); }

// Application-reset subcodes (EN 13757-3): multi-tariff billing, which brings
// the energy registers too, and instantaneous values; with the telegrams expected.
constexpr std::uint8_t kMultiTariffBilling = 0x40;
constexpr std::uint8_t kInstantaneousValues = 0x50;
constexpr std::int32_t kMultiTariffTelegrams = 4;
constexpr std::int32_t kInstantaneousTelegrams = 2;

}  // namespace

void TCustomLZQJ::ReadOnline(std::uint32_t co_online, std::uint32_t co_stany) {
  DebugLog("Status: Wejście w ReadOnline " + platform::IntToStr(co_online) + " " + platform::IntToStr(co_stany) +
           " [ReadOnline]");
  // The address is converted first: a bad MBusNo raises with no reading started.
  const std::uint8_t address = FWithMBus ? MBusTargetAddress() : 0;
  SendTimeOut = 1;
  IsOnlineReaded = true;
  OnlineBuffer.clear();
  FCommandList.clear();
  if (!FWithMBus) {
    for (std::string& c : online::BuildOnlineCommands(typek, GetQVNSoft(), GetMeterSoftByte(), co_online, co_stany))
      FCommandList.push_back(std::move(c));
    FLZQJMode = lcmRR;
    return;
  }
  const std::uint8_t subcode = co_stany != 0 ? kMultiTariffBilling : kInstantaneousValues;
  DataLimit = co_stany != 0 ? kMultiTariffTelegrams : kInstantaneousTelegrams;
  _mbusFrame = "\x68\x04\x04\x68";
  _mbusData = "\x53" + Byte(address) + "\x50" + Byte(subcode);
  LastCommand = _mbusFrame + _mbusData + Byte(MBusChecksum(_mbusData)) + "\x16";
  GotACK = false;
  IleCykli = 0;
  // A fresh request: its tries and its time limit start now, and the first
  // REQ_UD2 after the reset carries FCB set, as after the link start.
  Counter = 1;
  Timer = Now();
  NextFCB = 1;
  MBusContext = {};
  ClearMBusBuffer();
  SendMBusFrame(LastCommand);
  WasLastTelegram = false;
  UQRbuff.clear();
  _mbusMeterNo.clear();
  _mbusMeterVer.clear();
  GotHeader = false;
  MachineState = 133;
}
