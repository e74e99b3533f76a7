#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Byte level of the Modbus engine: CRC-16, TCP transaction numbers, request
// frames of the master, the completion test of a received answer and coil
// packing. Everything here is a pure function of its arguments.

enum TModbusProtocol { mbpNone, mbpRTU, mbpASCII, mbpTCP };

namespace modbus {

// Function codes the master sends.
enum FunctionCode : std::uint8_t {
  fcReadCoils = 1,
  fcReadDiscreteInputs = 2,
  fcReadHoldingRegs = 3,
  fcReadInputRegs = 4,
  fcWriteSingleCoil = 5,
  fcWriteSingleReg = 6,
  fcWriteMultiCoils = 15,
  fcWriteMultiRegs = 16,
  fcReadFileRecord = 20,
  fcWriteSingleSpecialReg = 102,
};

// CRC-16/MODBUS (reflected 0xA001, start 0xFFFF), from a 256-word table.
std::uint16_t CalcCRC16(const std::uint8_t* data, std::size_t len);
std::uint16_t CalcCRC16(const std::string& bytes, std::size_t len);
inline std::uint16_t CalcCRC16(const std::string& bytes) { return CalcCRC16(bytes, bytes.size()); }

// Advances the last transaction identifier (0xFFFF wraps to 0) and returns it.
std::uint16_t NextTransactionID(std::uint16_t& last);

// Register and coil numbers are 1-based; the PDU carries number - 1 (16 bits).
inline std::uint16_t PduAddress(std::uint16_t number) { return static_cast<std::uint16_t>(number - 1); }

// Wraps a PDU (function code onwards) into an RTU frame (unit, PDU, CRC low
// byte first) or a TCP frame (MBAP header, unit, PDU). Other protocols give an
// empty frame: nothing is sent. `transaction` is advanced for TCP only.
std::string WrapPdu(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                    const std::string& pdu);

// Read requests (1 to 4) and single writes (5, 6, 102): function, 1-based
// number, count or value.
std::string BuildRequestFrame(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                              std::uint8_t function, std::uint16_t number, std::uint16_t value);
// Function 16; the byte count is 2 x count taken to 8 bits.
std::string BuildWriteMultiRegs(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                                std::uint16_t number, const std::vector<std::uint16_t>& values);
// Function 15: coil quantity (one byte, high byte 0) and the packed bytes.
std::string BuildWriteMultiCoils(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                                 std::uint16_t number, std::uint8_t coilQuantity,
                                 const std::vector<std::uint8_t>& packed);
// Function 20, one record of reference type 6; the record number goes out unchanged.
std::string BuildReadFileRecord(TModbusProtocol protocol, std::uint8_t unit, std::uint16_t& transaction,
                                std::uint16_t fileNumber, std::uint16_t recordLength, std::uint16_t record);

// Eight coils a byte, least significant bit first.
std::vector<std::uint8_t> PackBits(const std::vector<bool>& bits);
std::vector<bool> UnpackBits(const std::uint8_t* bytes, std::size_t byteCount, std::size_t bitCount);
inline std::size_t PackedSize(std::size_t bits) { return bits / 8 + (bits % 8 ? 1 : 0); }

// What the receive routine waits for.
enum class AnswerKind { Read, Echo };

// Completion test of a received answer. Recomputes `isException` from the
// function byte once enough bytes are there (left unchanged otherwise).
//
// For TCP the buffer is the byte stream of MBAP frames, and only the answer
// to the request sent with `transaction` completes: a frame with another
// transaction identifier (a late answer to an earlier request) or whose
// length field does not count the answer's own bytes is dropped, and a
// header that is not Modbus (protocol identifier other than 0, a length no
// frame has) drops everything received so far. The answer is returned
// without its 6-byte MBAP header, so it starts with the unit address like an
// RTU answer.
bool TestAnswerComplete(TModbusProtocol protocol, AnswerKind kind, std::string& buffer, bool& isException,
                        std::uint16_t transaction);

}  // namespace modbus
