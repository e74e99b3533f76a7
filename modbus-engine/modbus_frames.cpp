/*
 * Builds the byte frames the master sends and decides when a received answer is whole. Each
 * request is assembled as a PDU (function code onwards) and wrapped either as RTU (unit, PDU, CRC)
 * or as TCP (MBAP header, unit, PDU), and the caller's transaction counter is advanced in place
 * for every TCP frame. Received bytes gather in a buffer the caller owns, which TestAnswerComplete
 * inspects; for TCP it also cuts that buffer down to the matching answer. Coil values are packed
 * and unpacked eight to a byte.
 */
#include "modbus-engine/modbus_frames.h"

#include <array>

namespace modbus {
namespace {

// Each entry is the byte index run through eight shift-and-xor rounds of the reflected polynomial,
// so CalcCRC16 handles a whole byte with one lookup; constexpr builds the table at compile time.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

void PutWord(std::string& s, std::uint16_t w) {
  s.push_back(static_cast<char>(w >> 8));
  s.push_back(static_cast<char>(w & 0xFF));
}

// The cast matters because char may be signed: without it a byte 0xFF would become -1 and spoil
// the shifts in WordAt.
std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

constexpr std::size_t kMbapSize = 6;
constexpr std::size_t kMaxMbapLength = 254;  // unit and the longest PDU

}  // namespace

std::uint16_t CalcCRC16(const std::uint8_t* data, std::size_t len) {
  std::uint16_t crc = 0xFFFF;
  // The low byte of the running CRC, xored with the data byte, picks the table entry that is
  // folded into the CRC shifted right by eight.
  for (std::size_t i = 0; i < len; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

std::uint16_t CalcCRC16(const std::string& bytes, std::size_t len) {
  // A length past the end is clamped, so only the bytes actually held are hashed.
  if (len > bytes.size()) len = bytes.size();
  return CalcCRC16(reinterpret_cast<const std::uint8_t*>(bytes.data()), len);
}

std::uint16_t NextTransactionID(std::uint16_t& last) {
  last = (last == 0xFFFF) ? 0 : static_cast<std::uint16_t>(last + 1);
  return last;
}

std::string WrapPdu(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction, const std::string& pdu) {
  std::string frame;
  if (protocol == mbpRTU) {
    frame.reserve(pdu.size() + 3);
    frame.push_back(static_cast<char>(unit));
    frame += pdu;
    const std::uint16_t crc = CalcCRC16(frame);
    // The CRC goes out low byte first, unlike the big-endian words inside the PDU.
    frame.push_back(static_cast<char>(crc & 0xFF));
    frame.push_back(static_cast<char>(crc >> 8));
  } else if (protocol == mbpTCP) {
    frame.reserve(pdu.size() + 7);
    PutWord(frame, NextTransactionID(transaction));
    PutWord(frame, 0);
    // The MBAP length counts the unit byte and the PDU: a 5-byte PDU gives 6.
    PutWord(frame, static_cast<std::uint16_t>(pdu.size() + 1));
    frame.push_back(static_cast<char>(unit));
    frame += pdu;
  }
  return frame;
}

// The most frequent request, built in a fixed buffer and handed over in one
// string (the frame fits a string's own storage: no allocation).
std::string BuildRequestFrame(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                              std::uint8_t function, std::uint16_t number, std::uint16_t value) {
  // Twelve bytes cover both layouts: TCP uses 6 header bytes plus 6, RTU uses 6 plus 2 CRC bytes.
  char frame[12];
  std::size_t n = 0;
  const auto put = [&](unsigned byte) { frame[n++] = static_cast<char>(byte & 0xFF); };
  if (protocol == mbpTCP) {
    const std::uint16_t id = NextTransactionID(transaction);
    // The length field is always 6 here: unit, function and two 16-bit words.
    put(id >> 8), put(id), put(0), put(0), put(0), put(6);
  } else if (protocol != mbpRTU) {
    return {};
  }
  // Number 1 goes out as address 0; number 0 wraps to 0xFFFF.
  const std::uint16_t address = PduAddress(number);
  put(unit), put(function), put(address >> 8), put(address), put(value >> 8), put(value);
  if (protocol == mbpRTU) {
    const std::uint16_t crc = CalcCRC16(reinterpret_cast<const std::uint8_t*>(frame), n);
    put(crc), put(crc >> 8);
  }
  return std::string(frame, n);
}

std::string BuildWriteMultiRegs(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                                std::uint16_t number, const std::vector<std::uint16_t>& values) {
  const auto count = static_cast<std::uint16_t>(values.size());
  std::string pdu(1, static_cast<char>(fcWriteMultiRegs));
  PutWord(pdu, PduAddress(number));
  PutWord(pdu, count);
  // WriteMultiRegs passes at most 127 values, so 2 x 127 = 254 still fits the byte.
  pdu.push_back(static_cast<char>((2 * count) & 0xFF));
  for (std::uint16_t v : values) PutWord(pdu, v);
  return WrapPdu(protocol, unit, transaction, pdu);
}

std::string BuildWriteMultiCoils(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                                 std::uint16_t number, std::uint8_t coilQuantity,
                                 const std::vector<std::uint8_t>& packed) {
  std::string pdu(1, static_cast<char>(fcWriteMultiCoils));
  PutWord(pdu, PduAddress(number));
  PutWord(pdu, coilQuantity);
  pdu.push_back(static_cast<char>(packed.size() & 0xFF));
  for (std::uint8_t b : packed) pdu.push_back(static_cast<char>(b));
  return WrapPdu(protocol, unit, transaction, pdu);
}

std::string BuildReadFileRecord(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                                std::uint16_t fileNumber, std::uint16_t recordLength, std::uint16_t record) {
  std::string pdu(1, static_cast<char>(fcReadFileRecord));
  // 7 is the byte count of the single sub-request (type, file, record and length: 1 + 2 + 2 + 2),
  // and 6 is its reference type.
  pdu.push_back(0x07);
  pdu.push_back(0x06);
  PutWord(pdu, fileNumber);
  PutWord(pdu, record);
  PutWord(pdu, recordLength);
  return WrapPdu(protocol, unit, transaction, pdu);
}

std::vector<std::uint8_t> PackBits(const std::vector<bool>& bits) {
  // Example: 10 bits need 2 bytes, and bit 9 lands in byte 1 as its bit 1.
  std::vector<std::uint8_t> bytes(PackedSize(bits.size()), 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1u << (i % 8)));
  return bytes;
}

std::vector<bool> UnpackBits(const std::uint8_t* bytes, std::size_t byteCount, std::size_t bitCount) {
  std::vector<bool> bits;
  bits.reserve(bitCount);
  // The loop stops at bitCount or at the end of the bytes, whichever comes first, so a short
  // answer yields fewer bits than asked for.
  for (std::size_t i = 0; i < bitCount && i / 8 < byteCount; ++i) bits.push_back((bytes[i / 8] >> (i % 8)) & 1);
  return bits;
}

namespace {

std::uint16_t WordAt(const std::string& s, std::size_t i) { return static_cast<std::uint16_t>(At(s, i) << 8 | At(s, i + 1)); }

// What the length field of an answer to the request counts: unit, function
// and an exception code, an echo's address and value, or a read's byte count
// and data.
bool LengthFits(AnswerKind kind, const std::string& frame) {
  if (frame.size() < 3) return false;
  // An exception is unit, function with bit 7 set and its code: 3 bytes. A read with byte count 4
  // must be 7 bytes long.
  if (At(frame, 1) & 0x80) return frame.size() == 3;
  if (kind == AnswerKind::Echo) return frame.size() == 6;
  return frame.size() == 3u + At(frame, 2);
}

bool TakeTcpAnswer(AnswerKind kind, std::string& buffer, bool& isException, std::uint16_t transaction) {
  while (buffer.size() >= kMbapSize) {
    const std::size_t length = WordAt(buffer, 4);
    // A non-zero protocol identifier or an impossible length leaves no frame boundary to trust, so
    // the whole stream is dropped.
    if (WordAt(buffer, 2) != 0 || length < 2 || length > kMaxMbapLength) {
      buffer.clear();
      return false;
    }
    // A partial frame stays in the buffer until more bytes arrive.
    if (buffer.size() < kMbapSize + length) return false;
    const bool ours = WordAt(buffer, 0) == transaction;
    std::string frame = buffer.substr(kMbapSize, length);
    buffer.erase(0, kMbapSize + length);
    if (!ours || !LengthFits(kind, frame)) continue;
    isException = (At(frame, 1) & 0x80) != 0;
    // From here on the answer starts with the unit byte at index 0, as an RTU answer does.
    buffer = std::move(frame);  // nothing after the answer belongs to the request
    return true;
  }
  return false;
}

}  // namespace

bool TestAnswerComplete(TModbusProtocol protocol, AnswerKind kind, std::string& buffer, bool& isException,
                        std::uint16_t transaction) {
  if (protocol == mbpTCP) return TakeTcpAnswer(kind, buffer, isException, transaction);
  if (buffer.size() < 3) return false;
  isException = (At(buffer, 1) & 0x80) != 0;
  // RTU has no length field: an echo is complete at 8 bytes and an exception at 5 (unit, function,
  // code, CRC); a read needs 3 header bytes, n data bytes and 2 CRC bytes, while a read exception
  // counts as complete once 3 bytes are there.
  if (kind == AnswerKind::Echo) return buffer.size() >= 8 || (buffer.size() >= 5 && isException);
  return buffer.size() >= At(buffer, 2) + 5u || isException;
}

}  // namespace modbus
