// The M-Bus SND_UD configuration frames: new primary address, new secondary
// address, new baud rate, date and time to one meter or to all (broadcast).
// Each command goes out at once; state 137 waits for the meter's E5.
#include <stdexcept>

#include "meter-engine/custom_lzqj.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace {

constexpr char kSndUd = '\x53';

std::string Byte(unsigned v) { return std::string(1, static_cast<char>(v & 0xFFu)); }

// 68 L L 68, then C A CI data, CS, 16.
std::string LongFrame(const std::string& body) {
  const std::string len = Byte(static_cast<unsigned>(body.size()));
  return "\x68" + len + len + "\x68" + body + Byte(TCustomLZQJ::MBusChecksum(body)) + "\x16";
}

// CI of the baud-rate switch, by speed.
struct SpeedCode {
  std::uint16_t baud;
  std::uint8_t ci;
};
constexpr SpeedCode kSpeedCodes[] = {{300, 0xB8},  {600, 0xB9},  {1200, 0xBA},
                                     {2400, 0xBB}, {4800, 0xBC}, {9600, 0xBD}};

// Date type G and time of day type J of a moment, as plain numbers.
std::string DateTimeData(platform::TDateTime t) {
  const platform::DateTimeParts p = platform::DecodeDateTime(t);
  const unsigned yy = static_cast<unsigned>(p.year % 100);
  const unsigned g1 = static_cast<unsigned>(p.day) + (yy & 7u) * 32u;
  const unsigned g2 = static_cast<unsigned>(p.month) + ((yy >> 3) & 15u) * 16u;
  return "\x02\x6C" + Byte(g1) + Byte(g2) + "\x03\x6D" + Byte(static_cast<unsigned>(p.second)) +
         Byte(static_cast<unsigned>(p.minute)) + Byte(static_cast<unsigned>(p.hour));
}

std::string Stamp(platform::TDateTime t) { return platform::FormatDateTime("dd-mm-yyyy hh:nn:ss", t); }

// 8 decimal digits as BCD, least significant pair first.
std::string Bcd8(std::int32_t n) {
  const std::string digits = platform::ZeroPad(n, 8);
  std::string out;
  for (int pair = 3; pair >= 0; --pair) {
    const std::string two = digits.substr(static_cast<std::size_t>(pair) * 2, 2);
    out += Byte(static_cast<unsigned>(std::stoul(two, nullptr, 16)));
  }
  return out;
}

}  // namespace

std::uint8_t TCustomLZQJ::MBusChecksum(const std::string& S) {
  unsigned sum = 0;
  for (const char c : S) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::uint8_t TCustomLZQJ::MBusTargetAddress() const {
  if (FMBusAddr == atExtended) return 0xFD;
  const auto n = platform::TryStrToInt64(FMBusNo);
  if (!n) throw std::invalid_argument("MBusNo is not a primary address: '" + FMBusNo + "'");
  return static_cast<std::uint8_t>(*n & 0xFF);
}

void TCustomLZQJ::SendMBusFrame(const std::string& frame) {
  MBusSentAt = Now();
  WriteToPort(WrapForTransport(frame));
}

// Steps shared by every configuration command: remember, arm the retries, send.
void TCustomLZQJ::SendMBusCommand(const std::string& frame) {
  LastCommand = frame;
  GotACK = false;
  Counter = 1;
  IleCykli = 0;
  Timer = Now();
  SendMBusFrame(LastCommand);
}

bool TCustomLZQJ::MBusReadoutRunning() const { return MachineState >= 130 && MachineState <= 135; }

// The common tail of the four public commands. While the link is still being
// set up or the readout still comes in, the meter is talking (or about to):
// the command waits, and the idle state sends it once the line is free.
void TCustomLZQJ::SendOrHoldMBusCommand(const std::string& frame, const std::string& tag) {
  if (MBusReadoutRunning()) {
    HeldMBusCommand = frame;
    DebugLog("Status: MBus: Polecenie czeka na koniec odczytu [" + tag + "]");
    return;
  }
  SendMBusCommand(frame);
  WasLastTelegram = false;
  UQRbuff.clear();
  MachineState = 137;
  LeaveIdleTicks();  // the acknowledgement is looked for every millisecond again
}

void TCustomLZQJ::SetMBusBasicAddress(std::uint8_t _newaddress) {
  DebugLog("Status: Wejście w SetMBusBasicAddress " + platform::IntToStr(_newaddress) +
           " [SetMBusBasicAddress]");
  FCommandList.clear();
  const std::uint8_t a = MBusTargetAddress();
  _mbusData = kSndUd + Byte(a) + "\x51\x01\x7A" + Byte(_newaddress);
  _mbusFrame = LongFrame(_mbusData);
  SendOrHoldMBusCommand(_mbusFrame, "SetMBusBasicAddress");
}

void TCustomLZQJ::SetMBusExtendedAddress(std::int32_t _newaddress) {
  if (_newaddress < 0 || _newaddress > 99999999)
    throw std::invalid_argument("secondary address out of 0..99999999: " + platform::IntToStr(_newaddress));
  const std::string bcd = Bcd8(_newaddress);
  DebugLog("Status: Wejście w SetMBusExtendedAddress " + platform::IntToStr(_newaddress) +
           " [SetMBusExtendedAddress]");
  FCommandList.clear();
  const std::uint8_t a = MBusTargetAddress();
  _mbusData = kSndUd + Byte(a) + "\x51\x0C\x79" + bcd;
  _mbusFrame = LongFrame(_mbusData);
  SendOrHoldMBusCommand(_mbusFrame, "SetMBusExtendedAddress");
}

void TCustomLZQJ::SetMBusSpeed(std::uint16_t _newspeed) {
  DebugLog("Status: Wejście w SetMBusSpeed " + platform::IntToStr(_newspeed) + " [SetMBusSpeed]");
  FCommandList.clear();
  const std::uint8_t a = MBusTargetAddress();
  const SpeedCode* code = nullptr;
  for (const SpeedCode& s : kSpeedCodes)
    if (s.baud == _newspeed) code = &s;
  // Only the six M-Bus speeds have a switch code; anything else would be a
  // frame without its CI byte.
  if (!code) throw std::invalid_argument("no M-Bus baud-rate switch for " + platform::IntToStr(_newspeed));
  _mbusData = kSndUd + Byte(a) + Byte(code->ci);
  _mbusFrame = LongFrame(_mbusData);
  SendOrHoldMBusCommand(_mbusFrame, "SetMBusSpeed");
}

void TCustomLZQJ::SetMBusDTByAddr(platform::TDateTime _newdt) {
  DebugLog("Status: Wejście w SetMBusDTByAddr " + Stamp(_newdt) + " [SetMBusDTByAddr]");
  FCommandList.clear();
  const std::uint8_t a = MBusTargetAddress();
  _mbusData = kSndUd + Byte(a) + "\x51" + DateTimeData(_newdt);
  _mbusFrame = LongFrame(_mbusData);
  SendOrHoldMBusCommand(_mbusFrame, "SetMBusDTByAddr");
}

void TCustomLZQJ::GetDTFrame(platform::TDateTime ADateTime) {
  DebugLog("Status: Ustawianie ramki: " + Stamp(ADateTime) + " [GetDTFrame]");
  _mbusData = kSndUd + std::string("\xFF\x51") + DateTimeData(ADateTime);
  _mbusFrame = LongFrame(_mbusData);
  SendMBusCommand(_mbusFrame);
  WasLastTelegram = false;
}
