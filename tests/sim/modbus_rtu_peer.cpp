/*
 * Frames incoming bytes into Modbus requests and answers each one addressed to the configured unit
 * from four in-memory tables. For TCP a request is framed by its MBAP length field; for RTU it is
 * framed by the function code's fixed or counted length. OnBytes drains the port into a buffer and
 * loops while a whole request is there. Serve builds the answer PDU, and Reply wraps it in the
 * matching header or CRC and applies the fault switches. Every framed request is counted and
 * logged whatever its unit, but RTU requests with a bad CRC are dropped without being counted or
 * logged.
 */
#include "tests/sim/modbus_rtu_peer.h"

#include "tests/sim/modbus_crc.h"

namespace sim {
namespace {

std::uint8_t B(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
// Big-endian 16-bit word at i, the byte order of Modbus data and of MBAP fields.
std::uint16_t W(const std::string& s, std::size_t i) { return static_cast<std::uint16_t>(B(s, i) << 8 | B(s, i + 1)); }
void PutW(std::string& s, std::uint16_t w) {
  s.push_back(static_cast<char>(w >> 8));
  s.push_back(static_cast<char>(w & 0xFF));
}

// Exception codes of the application protocol.
constexpr std::uint8_t kIllegalFunction = 1, kIllegalAddress = 2, kIllegalValue = 3;

// Length of a whole RTU request (unit .. CRC) once enough is known, 0 when
// more bytes are needed, SIZE_MAX for a function this slave cannot frame.
std::size_t RtuRequestLength(const std::string& in) {
  if (in.size() < 2) return 0;
  switch (B(in, 1)) {
    case 1: case 2: case 3: case 4: case 5: case 6: return 8;
    // Byte 6 is the data byte count, so the request is 7 bytes of unit, function, address,
    // quantity and count, then the data, then 2 CRC bytes; a count of 4 gives 13.
    case 15: case 16: return in.size() < 7 ? 0 : 9u + B(in, 6);
    default: return SIZE_MAX;
  }
}

}  // namespace

std::uint16_t ModbusPeer::Crc16(const std::string& bytes) { return ModbusCrc16(bytes); }

ModbusPeer::ModbusPeer(platform::Port& port, Framing framing, std::uint8_t unitAddress)
    : unit(unitAddress), port_(port), framing_(framing) {
  // Each arrival event parses everything buffered so far; the destructor clears this handler so
  // the port keeps no callback into a destroyed peer.
  port_.OnTriggerAvail = [this](std::size_t) { OnBytes(); };
}

ModbusPeer::~ModbusPeer() { port_.OnTriggerAvail = nullptr; }

void ModbusPeer::OnBytes() {
  for (int c; (c = port_.GetChar()) >= 0;) in_.push_back(static_cast<char>(c));
  for (;;) {
    if (framing_ == Framing::TCP) {
      if (in_.size() < 7) return;
      // The MBAP length in bytes 4-5 covers the unit byte and the PDU, so the whole ADU is 6
      // header bytes plus that; a length of 6 gives 12.
      const std::size_t len = 6u + W(in_, 4);
      if (in_.size() < len) return;
      const std::string adu = in_.substr(0, len);
      in_.erase(0, len);
      ++requests_;
      log_.push_back(adu.substr(7));
      if (B(adu, 6) == unit) Reply(adu.substr(0, 7), Serve(adu.substr(7)));
      continue;
    }
    const std::size_t len = RtuRequestLength(in_);
    // A length of 0, or a buffer shorter than the length, waits for the next event with the bytes
    // kept in in_.
    if (len == 0 || (len != SIZE_MAX && in_.size() < len)) return;
    if (len == SIZE_MAX) {  // cannot be framed: drop what is there
      // One unknown function code discards the whole buffer, including any requests queued behind
      // it.
      in_.clear();
      return;
    }
    const std::string adu = in_.substr(0, len);
    in_.erase(0, len);
    // The received CRC is read low byte first; a mismatch drops only this frame, and the loop goes
    // on with the rest of the buffer.
    if (Crc16(adu.substr(0, len - 2)) != (B(adu, len - 2) | B(adu, len - 1) << 8)) continue;
    ++requests_;
    log_.push_back(adu.substr(1, len - 3));
    if (B(adu, 0) == unit) Reply(adu.substr(0, 1), Serve(adu.substr(1, len - 3)));
  }
}

void ModbusPeer::Reply(const std::string& header, std::string pdu) {
  if (silent) return;
  // Replaces the function code but keeps the exception bit Serve set, so an exception answer still
  // reads as one.
  if (answerFunction) pdu[0] = static_cast<char>(*answerFunction | (B(pdu, 0) & 0x80));
  const char address = static_cast<char>(answerAsUnit.value_or(unit));
  std::string adu;
  if (framing_ == Framing::TCP) {
    adu = header.substr(0, 4);
    // Transaction and protocol ids are echoed from the request header; the length counts the unit
    // byte plus the PDU.
    PutW(adu, static_cast<std::uint16_t>(pdu.size() + 1));
    adu.push_back(address);
    adu += pdu;
  } else {
    adu = std::string(1, address) + pdu;
    const std::uint16_t crc = Crc16(adu);
    adu.push_back(static_cast<char>(crc & 0xFF));
    // Only the high CRC byte is inverted, so the frame keeps its length but fails the check.
    adu.push_back(static_cast<char>((crc >> 8) ^ (corruptCrc ? 0xFF : 0)));
  }
  port_.PutBlock(adu);
}

std::string ModbusPeer::Exception(std::uint8_t function, std::uint8_t code) const {
  std::string pdu;
  pdu.push_back(static_cast<char>(function | 0x80));
  pdu.push_back(static_cast<char>(code));
  return pdu;
}

std::string ModbusPeer::Serve(const std::string& pdu) {
  const std::uint8_t fn = B(pdu, 0);
  if (forcedException) return Exception(fn, *forcedException);
  // forcedException is checked first, so it answers even PDUs too short to hold an address and a
  // second word; without it those get a value error.
  if (pdu.size() < 5) return Exception(fn, kIllegalValue);
  const std::uint16_t addr = W(pdu, 1), qty = W(pdu, 3);
  std::string out(1, static_cast<char>(fn));
  switch (fn) {
    case 1:
    case 2: {
      if (qty < 1 || qty > 2000) return Exception(fn, kIllegalValue);
      // addr + qty is computed in int, so 65535 + 2 = 65537 is refused rather than wrapping.
      if (addr + qty > 65536) return Exception(fn, kIllegalAddress);
      const auto& table = fn == 1 ? coils : discrete;
      // Bits are packed least significant first: request bit i goes to byte i/8, bit i%8; 10 coils
      // need 2 bytes.
      std::string bits((qty + 7) / 8, '\0');
      for (int i = 0; i < qty; ++i)
        if (table[addr + i]) bits[i / 8] = static_cast<char>(B(bits, i / 8) | (1 << (i % 8)));
      out.push_back(static_cast<char>(bits.size()));
      return out + bits;
    }
    case 3:
    case 4: {
      if (qty < 1 || qty > 125) return Exception(fn, kIllegalValue);
      // extraRegisters lengthens both the byte count and the data beyond the requested quantity,
      // so the answer is self-consistent but longer than asked.
      if (addr + qty + extraRegisters > 65536) return Exception(fn, kIllegalAddress);
      const auto& table = fn == 3 ? holding : input;
      out.push_back(static_cast<char>(2 * (qty + extraRegisters)));
      for (int i = 0; i < qty + extraRegisters; ++i) PutW(out, table[addr + i]);
      return out;
    }
    case 5:
      if (qty != 0xFF00 && qty != 0x0000) return Exception(fn, kIllegalValue);
      coils[addr] = qty == 0xFF00;
      // Write answers echo the function, address and value or quantity from the request.
      return pdu.substr(0, 5);
    case 6:
      holding[addr] = qty;
      return pdu.substr(0, 5);
    case 15: {
      const std::size_t bytes = pdu.size() > 5 ? B(pdu, 5) : 0;
      // The byte count must match the quantity exactly (1968 coils need 246 bytes), and the PDU
      // must hold all of them.
      if (qty < 1 || qty > 1968 || bytes != static_cast<std::size_t>((qty + 7) / 8) || pdu.size() < 6 + bytes)
        return Exception(fn, kIllegalValue);
      if (addr + qty > 65536) return Exception(fn, kIllegalAddress);
      for (int i = 0; i < qty; ++i) coils[addr + i] = (B(pdu, 6 + i / 8) >> (i % 8)) & 1;
      return pdu.substr(0, 5);
    }
    case 16: {
      const std::size_t bytes = pdu.size() > 5 ? B(pdu, 5) : 0;
      if (qty < 1 || qty > 123 || bytes != 2u * qty || pdu.size() < 6 + bytes) return Exception(fn, kIllegalValue);
      if (addr + qty > 65536) return Exception(fn, kIllegalAddress);
      for (int i = 0; i < qty; ++i) holding[addr + i] = W(pdu, 6 + 2 * i);
      return pdu.substr(0, 5);
    }
    default:
      return Exception(fn, kIllegalFunction);
  }
}

}  // namespace sim
