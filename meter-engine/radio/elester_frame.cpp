/*
 * Builds and decodes radio-link frames. Each object keeps one frame record. Callers set the header
 * and data, call MakeCRC, then MakeFrame. MakeFrame writes the stuffed wire bytes into one static
 * buffer shared by every object, and FrameBytes copies them out, so a frame must be taken before
 * any object builds the next one. DataToFrame undoes the stuffing of a received frame into the
 * record, and CrcValid checks it against the header and data. The free Make functions run that
 * set, check and build order for the three frame kinds.
 */
#include "meter-engine/radio/elester_frame.h"

#include <algorithm>

namespace corvant {

namespace {

// Each entry is its index shifted right eight times, xoring 0x8408 whenever a 1 bit drops out. For
// 0x80, seven plain shifts leave 1, and the eighth gives 0x8408.
std::array<std::uint16_t, 256> BuildCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0x8408) : static_cast<std::uint16_t>(c >> 1);
    table[i] = c;
  }
  return table;
}

// Starts at 1025 bytes and only ever grows. Its size is a capacity, not the frame length.
TArrayByte& FrameBuffer() {
  static TArrayByte buffer(1025);
  return buffer;
}

// The start, stop and escape bytes cannot appear raw between start and stop.
bool NeedsStuffing(std::uint8_t b) { return b == kElesterEscape || b == kElesterStart || b == kElesterStop; }

// The count includes the start byte, so in a decoded frame the size field is at indexes 6 and 7
// and the data begin at index 8.
constexpr std::size_t kHeaderBytes = 8;  // start byte and seven header bytes
constexpr std::size_t kCrcBytes = 2;

}  // namespace

// Built once, on the first call, and reused by every checksum after that.
const std::array<std::uint16_t, 256>& ElesterCrcTable() {
  static const std::array<std::uint16_t, 256> table = BuildCrcTable();
  return table;
}

// Takes one byte into the running value. From 0, byte 0x80 gives table[0x80] ^ 0 = 0x8408.
std::uint16_t ElesterCrcByte(std::uint8_t b, std::uint16_t crc) {
  return static_cast<std::uint16_t>(ElesterCrcTable()[(crc ^ b) & 0xFF] ^ (crc >> 8));
}

// The crc argument lets a checksum continue over several pieces.
std::uint16_t ElesterCrc(std::string_view bytes, std::uint16_t crc) {
  for (char c : bytes) crc = ElesterCrcByte(static_cast<std::uint8_t>(c), crc);
  return crc;
}

// Bytes past FrameSize() are left over from earlier or larger frames.
const TArrayByte& ElesterFrameBuffer() { return FrameBuffer(); }

std::uint16_t& ElesterPollCounter() {
  static std::uint16_t counter = 0;
  return counter;
}

TFrameObject_ELESTER::TFrameObject_ELESTER() { InitFrame(); }

void TFrameObject_ELESTER::InitFrame() {
  rec_.Starter = kElesterStart;
  rec_.FrameType = 0;
  rec_.Receiver = 0;
  rec_.Sender = 0;
  rec_.Size = 0;
  rec_.CRC = 0;
  rec_.Stoper = kElesterStop;
}

// A null pointer gives an empty block. With 10 bytes available and size 4, Data holds 4 bytes and
// Size is 4.
void TFrameObject_ELESTER::SetData(const std::uint8_t* bytes, std::size_t available, std::uint16_t size) {
  const std::size_t n = bytes ? std::min<std::size_t>(size, available) : 0;
  rec_.Data.assign(bytes, bytes + n);
  rec_.Size = static_cast<std::uint16_t>(n);
}

// Text longer than 65535 bytes is cut so its length fits the Word size field.
void TFrameObject_ELESTER::SetData(std::string_view bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 0xFFFF);
  SetData(reinterpret_cast<const std::uint8_t*>(bytes.data()), n, static_cast<std::uint16_t>(n));
}

void TFrameObject_ELESTER::GetData(TArrayByte& data, std::uint16_t& size) const {
  size = rec_.Size;
  data.assign(rec_.Data.begin(), rec_.Data.begin() + std::min<std::size_t>(rec_.Size, rec_.Data.size()));
}

// A negative index reads byte 0.
std::uint8_t TFrameObject_ELESTER::GetDataByte(int index) const {
  const std::size_t valid = std::min<std::size_t>(rec_.Size, rec_.Data.size());
  if (valid == 0) return 0;
  if (index < 0) index = 0;
  return rec_.Data[std::min<std::size_t>(static_cast<std::size_t>(index), valid - 1)];
}

// Covers only the seven header bytes, low byte first, and the data before stuffing. The start,
// stop and check bytes are left out.
std::uint16_t TFrameObject_ELESTER::ComputeCRC() const {
  std::uint16_t crc = 0;
  const std::uint8_t header[7] = {rec_.FrameType,
                                  static_cast<std::uint8_t>(rec_.Receiver & 0xFF),
                                  static_cast<std::uint8_t>(rec_.Receiver >> 8),
                                  static_cast<std::uint8_t>(rec_.Sender & 0xFF),
                                  static_cast<std::uint8_t>(rec_.Sender >> 8),
                                  static_cast<std::uint8_t>(rec_.Size & 0xFF),
                                  static_cast<std::uint8_t>(rec_.Size >> 8)};
  for (std::uint8_t b : header) crc = ElesterCrcByte(b, crc);
  for (int i = 0; i < rec_.Size; ++i) crc = ElesterCrcByte(GetDataByte(i), crc);
  return crc;
}

void TFrameObject_ELESTER::MakeCRC() { rec_.CRC = ComputeCRC(); }

// Recomputes over the decoded record, so it is meaningful only after DataToFrame has returned
// false.
bool TFrameObject_ELESTER::CrcValid() const { return ComputeCRC() == rec_.CRC; }

void TFrameObject_ELESTER::AddStuffedByte(std::uint8_t b, std::size_t& count) {
  TArrayByte& buf = FrameBuffer();
  // Keeps room for two bytes, the most one stuffed byte can take, doubling the buffer when that
  // room runs out.
  if (buf.size() < count + 2) buf.resize(std::max(buf.size() * 2, count + 2));
  if (NeedsStuffing(b)) {
    buf[count++] = kElesterEscape;
    // F1 becomes F0 01 and F0 becomes F0 00. DataToFrame restores them by adding the two bytes: F0
    // + 01 = F1.
    buf[count++] = static_cast<std::uint8_t>(b & 0x0F);
  } else {
    buf[count++] = b;
  }
}

// The check bytes are written as rec_.CRC holds them, so MakeCRC has to run first.
void TFrameObject_ELESTER::MakeFrame() {
  TArrayByte& buf = FrameBuffer();
  // Every byte between start and stop may double.
  const std::size_t worst = 2 + 2 * (7 + static_cast<std::size_t>(rec_.Size) + kCrcBytes);
  // For a 4-byte data block, the worst case is 2 + 2 × 13 = 28 bytes.
  if (buf.size() < worst) buf.resize(worst);
  // The start and stop bytes go in unstuffed. Everything between them is stuffed.
  buf[0] = rec_.Starter;
  std::size_t count = 1;
  AddStuffedByte(rec_.FrameType, count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.Receiver & 0xFF), count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.Receiver >> 8), count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.Sender & 0xFF), count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.Sender >> 8), count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.Size & 0xFF), count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.Size >> 8), count);
  for (int i = 0; i < rec_.Size; ++i) AddStuffedByte(GetDataByte(i), count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.CRC & 0xFF), count);
  AddStuffedByte(static_cast<std::uint8_t>(rec_.CRC >> 8), count);
  buf[count++] = rec_.Stoper;
  // A frame longer than a Word can describe cannot be built: the data block
  // of at most 65535 bytes stuffs to at most 131 090 bytes, so clamp the
  // reported length rather than wrap it.
  FFrameSize = static_cast<std::uint16_t>(std::min<std::size_t>(count, 0xFFFF));
  frameLength_ = count;
}

// Reads the shared buffer, so it returns whichever frame was built last, cut to this object's
// recorded length.
std::string TFrameObject_ELESTER::FrameBytes() const {
  const TArrayByte& buf = FrameBuffer();
  const std::size_t n = std::min(frameLength_, buf.size());
  return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

std::string TFrameObject_ELESTER::FrameBytesCheckStarred() const {
  std::string bytes = FrameBytes();
  const auto width = [](std::uint8_t b) -> std::size_t { return NeedsStuffing(b) ? 2 : 1; };
  // Each check byte takes two wire bytes when stuffed. For CRC 0x12F1, F1 takes 2 and 12 takes 1,
  // so 3 bytes before the stop byte become "**".
  const std::size_t check = width(static_cast<std::uint8_t>(rec_.CRC & 0xFF)) +
                            width(static_cast<std::uint8_t>(rec_.CRC >> 8));
  if (bytes.size() < kHeaderBytes + check + 1) return bytes;
  bytes.replace(bytes.size() - 1 - check, check, "**");
  return bytes;
}

bool TFrameObject_ELESTER::DataToFrame(std::string_view bytes) {
  return DataToFrame(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool TFrameObject_ELESTER::DataToFrame(const std::uint8_t* b, std::size_t size) {
  // Resets the header first, so a rejected input leaves empty header fields.
  InitFrame();
  // Anything not starting with F1 and ending with F2 is refused.
  if (b == nullptr || size < 2 || b[0] != kElesterStart || b[size - 1] != kElesterStop) return true;

  TArrayByte u;
  u.reserve(size);
  // The start byte is kept and the stop byte dropped, so the index layout matches kHeaderBytes.
  u.push_back(kElesterStart);
  for (std::size_t i = 1; i + 1 < size; ++i) {
    if (b[i] == kElesterEscape) {
      if (i + 2 >= size) return true;  // an escape with nothing after it inside the frame
      u.push_back(static_cast<std::uint8_t>(b[i] + b[i + 1]));
      ++i;
    } else {
      u.push_back(b[i]);
    }
  }
  // At least a start byte, seven header bytes and two check bytes are needed.
  if (u.size() < kHeaderBytes + kCrcBytes) return true;
  const std::size_t declared = u[6] + 256u * u[7];
  // The size field may not ask for more bytes than the frame holds; bytes past
  // the data and its check value are ignored.
  if (u.size() < kHeaderBytes + declared + kCrcBytes) return true;

  rec_.FrameType = u[1];
  rec_.Receiver = static_cast<std::uint16_t>(u[2] + 256u * u[3]);
  rec_.Sender = static_cast<std::uint16_t>(u[4] + 256u * u[5]);
  rec_.Size = static_cast<std::uint16_t>(declared);
  rec_.Data.assign(u.begin() + kHeaderBytes, u.begin() + kHeaderBytes + declared);
  rec_.CRC = static_cast<std::uint16_t>(u[kHeaderBytes + declared] + 256u * u[kHeaderBytes + declared + 1]);
  return false;
}

void TFrameObject_ELESTER::SetFrameType(std::uint8_t v) {
  // Any other value is ignored, so the type stays at whatever it was (0 after InitFrame).
  if (v >= 3 && v <= 6) rec_.FrameType = v;
}

void TFrameObject_ELESTER::SetReceiver(std::uint16_t v) {
  if (v <= 130) rec_.Receiver = v;
}

void TFrameObject_ELESTER::SetSender(std::uint16_t v) {
  if (v <= 255) rec_.Sender = v;
}

void MakeRegistrationFrame(TFrameObject_ELESTER& obj, std::uint16_t n) {
  // Only the low byte of n is sent.
  obj.InitFrame();  // type 0 stays: the property refuses it
  obj.SetReceiver(0);
  obj.SetSender(0);
  const std::uint8_t data[4] = {0x01, static_cast<std::uint8_t>(n & 0xFF), 0x00, 0x00};
  obj.SetData(data, sizeof data, sizeof data);
  obj.MakeCRC();
  obj.MakeFrame();
}

void MakePollAnswerFrame(TFrameObject_ELESTER& obj) {
  // Keeps the type 8 of the poll just decoded into obj.
  obj.SetReceiver(0);
  obj.SetSender(0);
  std::uint16_t& counter = ElesterPollCounter();
  // The counter goes out low byte first and then moves on. After 255 it goes back to 0.
  const std::uint8_t data[3] = {0x01, static_cast<std::uint8_t>(counter & 0xFF), static_cast<std::uint8_t>(counter >> 8)};
  obj.SetData(data, sizeof data, sizeof data);
  obj.MakeCRC();
  obj.MakeFrame();
  counter = static_cast<std::uint16_t>(counter + 1);
  if (counter > 255) counter = 0;
}

void MakeDataFrame(TFrameObject_ELESTER& obj, std::uint8_t frameType, std::uint16_t receiver,
                   std::uint16_t sender, std::string_view text) {
  obj.InitFrame();
  // A type outside 3 to 6, or a receiver above 130, is ignored by the setters and stays 0.
  obj.SetFrameType(frameType);
  obj.SetReceiver(receiver);
  obj.SetSender(sender);
  obj.SetData(text);
  obj.MakeCRC();
  obj.MakeFrame();
}

}  // namespace corvant
