#pragma once
// Radio-link frames: start byte F1, type, receiver, sender, size, data,
// CRC-16/KERMIT and stop byte F2, with F0/F1/F2 inside the frame stuffed as
// F0 followed by the byte's low nibble.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvant {

using TArrayByte = std::vector<std::uint8_t>;

constexpr std::uint8_t kElesterStart = 0xF1;
constexpr std::uint8_t kElesterStop = 0xF2;
constexpr std::uint8_t kElesterEscape = 0xF0;

// One frame in memory.
struct TFrameRecord_ELESTER {
  std::uint8_t Starter = kElesterStart;
  std::uint8_t FrameType = 0;
  std::uint16_t Receiver = 0;
  std::uint16_t Sender = 0;
  std::uint16_t Size = 0;
  TArrayByte Data;
  std::uint16_t CRC = 0;
  std::uint8_t Stoper = kElesterStop;
};

class TFrameObject_ELESTER {
 public:
  TFrameObject_ELESTER();

  // Header back to its empty values; the data block keeps its bytes but Size 0
  // makes them void.
  void InitFrame();

  // The data block becomes a copy of the first `size` bytes (never more than
  // the bytes given).
  void SetData(const std::uint8_t* bytes, std::size_t available, std::uint16_t size);
  void SetData(const TArrayByte& bytes, std::uint16_t size) { SetData(bytes.data(), bytes.size(), size); }
  void SetData(std::string_view bytes);
  void GetData(TArrayByte& data, std::uint16_t& size) const;

  // Check value over type, receiver, sender, size and data (before stuffing).
  void MakeCRC();
  // Writes the wire frame into the shared frame buffer; FrameSize() is its length.
  void MakeFrame();
  // Decodes one received wire frame. Returns true when the bytes are NOT a
  // frame (the record then stays as InitFrame left it), false when decoded.
  bool DataToFrame(const std::uint8_t* bytes, std::size_t size);
  bool DataToFrame(std::string_view bytes);
  // The received check value matches the decoded contents.
  bool CrcValid() const;

  std::uint8_t FrameType() const { return rec_.FrameType; }
  void SetFrameType(std::uint8_t v);  // only 3, 4, 5 and 6 are taken
  std::uint16_t Receiver() const { return rec_.Receiver; }
  void SetReceiver(std::uint16_t v);  // only up to 130
  std::uint16_t Sender() const { return rec_.Sender; }
  void SetSender(std::uint16_t v);  // only up to 255
  std::uint16_t DataSize() const { return rec_.Size; }
  std::uint16_t FrameSize() const { return FFrameSize; }
  std::uint16_t CRC() const { return rec_.CRC; }
  const TFrameRecord_ELESTER& Record() const { return rec_; }

  // The last frame built by MakeFrame, as bytes for the port.
  std::string FrameBytes() const;
  // The same with its check value written "**": the form a log shows of a
  // frame whose data carry a secret, since the check value is computed over it.
  std::string FrameBytesCheckStarred() const;

 private:
  // The data byte at index; past the end reads the last byte, an empty block 0.
  std::uint8_t GetDataByte(int index) const;
  void AddStuffedByte(std::uint8_t b, std::size_t& count);
  std::uint16_t ComputeCRC() const;

  std::uint16_t FFrameSize = 0;
  std::size_t frameLength_ = 0;  // FFrameSize without the Word limit
  TFrameRecord_ELESTER rec_;
};

// CRC-16/KERMIT: reflected polynomial 0x8408, initial value 0, no final xor.
const std::array<std::uint16_t, 256>& ElesterCrcTable();
std::uint16_t ElesterCrcByte(std::uint8_t b, std::uint16_t crc);
std::uint16_t ElesterCrc(std::string_view bytes, std::uint16_t crc = 0);

// The bytes of the last wire frame built by any frame object (one shared
// buffer; a frame is sent before the next one is built).
const TArrayByte& ElesterFrameBuffer();
// Counter carried by the poll answers, shared by all frame objects.
std::uint16_t& ElesterPollCounter();

// Registration frame n (3, 4 or 5): type 0, data 01 n 00 00.
void MakeRegistrationFrame(TFrameObject_ELESTER& obj, std::uint16_t n);
// Answer to the poll just decoded into obj: data 01, counter low, counter high.
void MakePollAnswerFrame(TFrameObject_ELESTER& obj);
// Data frame carrying the bytes of text.
void MakeDataFrame(TFrameObject_ELESTER& obj, std::uint8_t frameType, std::uint16_t receiver,
                   std::uint16_t sender, std::string_view text);

}  // namespace corvant
