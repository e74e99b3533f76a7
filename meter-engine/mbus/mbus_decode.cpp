// Telegram decoding: the data header becomes the meter identity, the records
// become readout lines through the record table, and the meter-number record
// builds the identification line and completes the connection.
#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {

// Baud digit of the identification line; "4" for any rate not listed.
struct BaudDigit {
  std::uint32_t baud;
  char digit;
};
constexpr BaudDigit kBaudDigits[] = {{300, '0'},  {600, '1'},  {1200, '2'},
                                     {2400, '3'}, {4800, '4'}, {9600, '5'}};

char DigitFor(std::uint32_t baud) {
  for (const BaudDigit& b : kBaudDigits)
    if (b.baud == baud) return b.digit;
  return '4';
}

unsigned At(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Family word and type code of the maker's two meter families.
struct Family {
  const char* word;
  const char* typek;
  const char* versionPrefix;
};
constexpr Family kFamilies[] = {{"zUQ-", "zUQ", "03."}, {"zOVU-", "zOVU", "02."}};

}  // namespace

std::string TCustomLZQJ::MakeSTXFrame(const std::string& Text) { return mbus::MakeSTXFrame(Text); }

void TCustomLZQJ::TakeMBusMeterNumber(const std::string& number) {
  _mbusMeterNo = number;
  const std::uint32_t baud = FComPort ? FComPort->Baud() : 0;
  Header = std::string("/QVN") + DigitFor(baud);
  if (_mbusMeterType < std::size(kFamilies)) {
    const Family& f = kFamilies[_mbusMeterType];
    Header += f.word + _mbusMeterNo + "-VP" + _mbusMeterVer + "*\r\n";
    typek = f.typek;
  } else {
    // Not one of the maker's families: the line keeps its shape without a
    // family word, so its readers still find the number and the version.
    Header += "-" + _mbusMeterNo + "-VP" + _mbusMeterVer + "*\r\n";
  }
  if (IsOnlineReaded) return;
  // The record decoder's own guard: a failing OnConnect handler leaves the
  // connection flags as they were and the walk goes on.
  try {
    GotHeader = true;
    if (OnConnect) OnConnect(*this);
    FConnected = true;
    DebugLog("Status: FConnected=True [GetData]");
    ConnectionDangerState = false;
    DebugLog("Status: ConnectionDangerState=False [GetData]");
    DebugLog("Status: ConnectedMBUS [GetData]");
  } catch (...) {
  }
}

bool TCustomLZQJ::DecodeMBusTelegram(const std::string& Data) {
  if (!GotHeader && Data.size() >= mbus::kFirstRecord) {
    _mbusMeterType = static_cast<std::uint8_t>(At(Data, 9) >> 6);
    const std::string minor = platform::ZeroPad((At(Data, 9) & 0x3Fu) + 1, 2);
    if (_mbusMeterType < std::size(kFamilies)) _mbusMeterVer = kFamilies[_mbusMeterType].versionPrefix + minor;
    _mbusExtAddr.clear();
    for (std::size_t i = 6; i >= 3; --i) _mbusExtAddr += platform::IntToHex(At(Data, i), 2);
    _mbusProducent = (At(Data, 8) == 0x46 && At(Data, 7) == 0xCE) ? "QVN" : "???";
  }
  MBusContext.meterType = _mbusMeterType;
  const mbus::WalkResult walk = mbus::WalkRecords(Data, MBusContext, [this](const mbus::RecordResult& r) {
    UQRbuff += r.text;
    if (r.status == mbus::RecordStatus::MeterNumber) TakeMBusMeterNumber(r.meterNumber);
  });
  _mbustemp = MBusContext.mbustemp;
  bool last = walk.lastTelegram;
  // A record the table does not know stops the walk at once: the telegram is
  // bad and answered by the retry of state 135. A record cut by the end of the
  // telegram ends the walk past the last byte, as the last telegram.
  if (walk.bad && walk.nextPos < Data.size()) {
    GotGoodTelegram = false;
    GotBadTelegram = true;
    last = false;
  }
  ++IleCykli;
  if (OnOnMeterReading) {
    try {
      OnOnMeterReading(*this, IleCykli, DataLimit);
    } catch (...) {
    }
  }
  return last;
}
