/*
 * Simulates several Modbus RTU power meters. The PM types and the M8D keep their values in a flat
 * register array; the A2000 keeps byte blocks keyed by start register. Load scales the physical
 * MeterValues by the meter's exponents into that store and then sets the listed missing registers
 * in the flat array to 0x8000; requests return zeros until Load has run. OnBytes cuts the input
 * into 8-byte requests, checks the CRC and the unit, and records each request before handing it to
 * Answer. Answer serves only the meter's one read function and frames the reply with the shared
 * CRC.
 */
#include "tests/sim/other_meters.h"

#include <cmath>
#include <cstring>

#include "tests/sim/modbus_rtu_peer.h"

namespace sim {

namespace {

std::uint16_t Raw16(double value, int exponent) {
  // Divides by 10^exponent, rounds, then keeps the two's-complement bits: 230.4 V with exponent -1
  // gives 2304, and -456 W with exponent 0 gives 0xFE38.
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value / std::pow(10.0, exponent))));
}

std::uint32_t Raw32(double value, int exponent) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(value / std::pow(10.0, exponent))));
}

void PutWord(std::string& s, std::uint16_t w) {
  s.push_back(static_cast<char>(w >> 8));
  s.push_back(static_cast<char>(w & 0xFF));
}

void PutLong(std::string& s, std::uint32_t v) {
  // High word first, each word big-endian.
  PutWord(s, static_cast<std::uint16_t>(v >> 16));
  PutWord(s, static_cast<std::uint16_t>(v & 0xFFFF));
}

}  // namespace

OtherMeter::OtherMeter(platform::Port& port, Kind kind, std::uint8_t unit) : port_(port), kind_(kind), unit_(unit) {
  port_.OnTriggerAvail = [this](std::size_t) { OnBytes(); };
}

OtherMeter::~OtherMeter() { port_.OnTriggerAvail = nullptr; }

void OtherMeter::Load(const MeterValues& v) {
  switch (kind_) {
    case Kind::PM700:
    case Kind::PM200: LoadPm(v); break;
    case Kind::PM800: LoadPm800(v); break;
    case Kind::A2000: LoadA2000(v); break;
    case Kind::M8D: LoadM8D(v); break;
  }
  // Runs after the kind's loader so 0x8000 overrides any loaded value; the numbers are 1-based.
  for (int r : v.missing) regs_[static_cast<std::size_t>(r - 1)] = 0x8000;
}

// Register numbers below are the meters' own, 1-based.
void OtherMeter::LoadPm(const MeterValues& v) {
  auto reg = [this](int n) -> std::uint16_t& { return regs_[static_cast<std::size_t>(n - 1)]; };
  // The serial's four bytes go two per register, the first byte high.
  reg(7002) = static_cast<std::uint16_t>(v.serialBytes[0] << 8 | v.serialBytes[1]);
  reg(7003) = static_cast<std::uint16_t>(v.serialBytes[2] << 8 | v.serialBytes[3]);
  // Frequency in hundredths of a hertz: 50.0 gives 5000.
  reg(4013) = static_cast<std::uint16_t>(std::lround(v.frequency * 100));
  reg(4105) = static_cast<std::uint16_t>(v.factorI);
  reg(4106) = static_cast<std::uint16_t>(v.factorU);
  reg(4107) = static_cast<std::uint16_t>(v.factorP);
  reg(4108) = static_cast<std::uint16_t>(v.factorE);
  for (int i = 1; i <= 3; ++i) {
    // For phase 1, P lands at 4036, Q at 4042, current at 4020, voltage at 4033 and line voltage
    // at 4030; THD always uses exponent -1, that is tenths.
    reg(4035 + i) = Raw16(v.powerP[i], v.factorP);
    reg(4041 + i) = Raw16(v.powerQ[i], v.factorP);
    reg(4019 + i) = Raw16(v.current[i], v.factorI);
    reg(4032 + i) = Raw16(v.voltage[i], v.factorU);
    reg(4029 + i) = Raw16(v.voltageABC[i], v.factorU);
    reg(4044 + i) = Raw16(v.thdI[i], -1);
    reg(4048 + i) = Raw16(v.thdU[i], -1);
  }
  reg(4006) = Raw16(v.powerP[0], v.factorP);
  reg(4008) = Raw16(v.powerQ[0], v.factorP);
  reg(4007) = Raw16(v.powerS[0], v.factorP);
  const std::pair<int, double> energies[] = {{4000, v.energyP}, {4004, v.energyQ}, {4002, v.energyS}};
  for (const auto& [n, e] : energies) {
    // The high word goes in register n and the low word in n + 1.
    const std::uint32_t raw = Raw32(e, v.factorE);
    reg(n) = static_cast<std::uint16_t>(raw >> 16);
    reg(n + 1) = static_cast<std::uint16_t>(raw & 0xFFFF);
  }
}

void OtherMeter::LoadPm800(const MeterValues& v) {
  auto reg = [this](int n) -> std::uint16_t& { return regs_[static_cast<std::size_t>(n - 1)]; };
  const auto serial = static_cast<std::uint32_t>(v.serialNumber);
  // Low word first here: 131073 (0x00020001) puts 1 in 3017 and 2 in 3018.
  reg(3017) = static_cast<std::uint16_t>(serial & 0xFFFF);
  reg(3018) = static_cast<std::uint16_t>(serial >> 16);
  reg(3210) = static_cast<std::uint16_t>(v.factorI);
  reg(3212) = static_cast<std::uint16_t>(v.factorU);
  reg(3214) = static_cast<std::uint16_t>(v.factorP);  // energies use it too
  for (int i = 1; i <= 3; ++i) {
    reg(1139 + i) = Raw16(v.powerP[i], v.factorP);
    reg(1143 + i) = Raw16(v.powerQ[i], v.factorP);
    reg(1099 + i) = Raw16(v.current[i], v.factorI);
    reg(1123 + i) = Raw16(v.voltage[i], v.factorU);
    reg(1199 + i) = Raw16(v.thdI[i], -1);
    reg(1206 + i) = Raw16(v.thdU[i], -1);
  }
  reg(1143) = Raw16(v.powerP[0], v.factorP);
  reg(1147) = Raw16(v.powerQ[0], v.factorP);
  // Energy in watt-hours as four registers of four decimal digits, lowest first.
  const std::pair<int, double> energies[] = {{1716, v.energyP}, {1720, v.energyQ}, {1724, v.energyS}};
  for (const auto& [n, e] : energies) {
    // With factorP 0, e = 1234.5678 gives 1234568, which is stored as 4568, 123, 0, 0.
    auto wh = static_cast<long long>(std::llround(e * 1000 / std::pow(10.0, v.factorP)));
    for (int w = 0; w < 4; ++w, wh /= 10000) reg(n + w) = static_cast<std::uint16_t>(wh % 10000);
  }
}

void OtherMeter::LoadA2000(const MeterValues& v) {
  std::string mode(2, '\0');
  // The mode code is the low byte of block 54's single word.
  mode[1] = static_cast<char>(v.a2000Mode);
  blocks_[54] = mode;
  std::string freq;
  PutWord(freq, static_cast<std::uint16_t>(std::lround(v.frequency * 100)));
  blocks_[15] = freq;
  // Block 50 carries the energy, power, current and voltage exponents as one signed byte each,
  // then four zero bytes.
  blocks_[50] = {static_cast<char>(v.factorE), static_cast<char>(v.factorP), static_cast<char>(v.factorI),
                 static_cast<char>(v.factorU), 0, 0, 0, 0};
  std::string pf(4, '\0');
  // Four zero bytes, then the power factors for total, phase 3, 2 and 1, one byte each.
  for (int i : {0, 3, 2, 1}) pf.push_back(static_cast<char>(v.powerFactors[static_cast<std::size_t>(i)]));
  blocks_[7] = pf;
  // Powers: words 4 (total), 5, 6, 7 (phases 3, 2, 1) of eight.
  const auto power = [&](const std::array<double, 4>& p, int exponent) {
    std::string b(8, '\0');
    for (int i : {0, 3, 2, 1}) PutWord(b, Raw16(p[static_cast<std::size_t>(i)], exponent));
    return b;
  };
  // Active and reactive power use an exponent 3 below apparent power: with factorP 0, a P of 1.5
  // is sent as 1500.
  blocks_[4] = power(v.powerP, v.factorP - 3);
  blocks_[5] = power(v.powerQ, v.factorP - 3);
  blocks_[6] = power(v.powerS, v.factorP);
  // Phase values 3, 2, 1 in words 3 to 5.
  const auto phases = [](const std::array<double, 4>& p, int exponent) {
    std::string b(6, '\0');
    for (int i : {3, 2, 1}) PutWord(b, Raw16(p[static_cast<std::size_t>(i)], exponent));
    return b;
  };
  blocks_[2] = phases(v.current, v.factorI);
  blocks_[0] = phases(v.voltage, v.factorU);
  blocks_[1] = phases(v.voltageABC, v.factorU);
  std::string energy;
  const int e = v.factorE - 3;
  if (v.a2000Mode == 4 || v.a2000Mode == 12) {
    // LT/HT modes: eight longs Q+, Q-, zero, zero, P+, P-, zero, zero, each scaled by factorE - 3.
    for (double x : {v.energyQP, v.energyQM, 0.0, 0.0, v.energyPP, v.energyPM, 0.0, 0.0}) PutLong(energy, Raw32(x, e));
  } else {
    // Other modes: Q first, then P, each as total, phase 3, 2 and 1.
    for (const auto* a : {&v.a2000EnergyQ, &v.a2000EnergyP})
      for (int i : {0, 3, 2, 1}) PutLong(energy, Raw32((*a)[static_cast<std::size_t>(i)], e));
  }
  blocks_[8] = energy;
  std::string thd;
  for (const auto* a : {&v.thdU, &v.thdI})
    for (int i : {3, 2, 1}) {
      // Each THD value takes two words, a zero word and then the scaled value; voltage THD for
      // phases 3, 2, 1 comes first, then current THD.
      PutWord(thd, 0);
      PutWord(thd, Raw16((*a)[static_cast<std::size_t>(i)], a == &v.thdU ? v.factorU : v.factorI));
    }
  blocks_[128] = thd;
}

// Floats from register 2, low word first; energy counters from register 34,
// 32 registers apart: whole part and ten-thousandths, low word first.
void OtherMeter::LoadM8D(const MeterValues& v) {
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint32_t bits;
    // The float's bits are copied unchanged; the low half goes to index 1 + 2i (register 2 for i =
    // 0) and the high half to the next index.
    std::memcpy(&bits, &v.m8dValues[i], sizeof bits);
    regs_[1 + 2 * i] = static_cast<std::uint16_t>(bits & 0xFFFF);
    regs_[2 + 2 * i] = static_cast<std::uint16_t>(bits >> 16);
    // 12.34567 becomes 123457, giving a whole part of 12 and a fraction of 3457.
    const auto tenThousandths = static_cast<std::uint64_t>(std::llround(v.m8dEnergy[i] * 10000));
    const auto whole = static_cast<std::uint32_t>(tenThousandths / 10000);
    const auto fraction = static_cast<std::uint32_t>(tenThousandths % 10000);
    // Counter n alone at register 32 (n - 1) + 34; all eight together from
    // register 34, four registers each.
    for (const std::size_t at : {33 + 32 * i, 33 + 4 * i}) {
      // For counter 1 both positions are index 33, so the same four words are written twice.
      regs_[at] = static_cast<std::uint16_t>(whole & 0xFFFF);
      regs_[at + 1] = static_cast<std::uint16_t>(whole >> 16);
      regs_[at + 2] = static_cast<std::uint16_t>(fraction & 0xFFFF);
      regs_[at + 3] = static_cast<std::uint16_t>(fraction >> 16);
    }
  }
}

void OtherMeter::OnBytes() {
  in_ += port_.GetAll();
  // Every request is taken as exactly 8 bytes; a bad CRC or another unit's address drops those 8
  // bytes, and the next 8 are tried.
  while (in_.size() >= 8) {
    const std::string frame = in_.substr(0, 8);
    in_.erase(0, 8);
    const std::uint16_t crc = ModbusPeer::Crc16(frame.substr(0, 6));
    if ((static_cast<std::uint8_t>(frame[6]) | static_cast<std::uint8_t>(frame[7]) << 8) != crc) continue;
    if (static_cast<std::uint8_t>(frame[0]) != unit_) continue;
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(frame[i]); };
    // The wire carries a 0-based address, and adding 1 gives the meters' 1-based register: address
    // 4099 asks for register 4100.
    const auto number = static_cast<std::uint16_t>((at(2) << 8 | at(3)) + 1);
    const auto count = static_cast<std::uint16_t>(at(4) << 8 | at(5));
    // Recorded before the silence check, so requests that get no answer still appear in
    // Requests().
    requests_.emplace_back(number, count);
    // Post-decrement: answersLeft = 2 lets two requests through, and every later one gets no
    // answer.
    if (silentAfter && answersLeft-- <= 0) continue;
    Answer(at(1), number, count);
  }
}

namespace {
std::string Exception(std::uint8_t function, char code) {
  std::string pdu(1, static_cast<char>(function | 0x80));
  pdu += code;
  return pdu;
}
}  // namespace

void OtherMeter::Answer(std::uint8_t function, std::uint16_t number, std::uint16_t count) {
  std::string pdu(1, static_cast<char>(function));
  // The M8D serves only function 4 and the other kinds only function 3; anything else gets
  // exception 1.
  const bool served = kind_ == Kind::M8D ? function == 4 : function == 3;
  std::string data;
  if (!served) {
    pdu = Exception(function, 1);
  } else if (kind_ == Kind::A2000) {
    const auto it = blocks_.find(number);
    if (it == blocks_.end()) {
      // An A2000 request must start exactly at a block's register; any other start gets exception
      // 2.
      pdu = Exception(function, 2);
    } else {
      data = it->second;
      // The whole block is sent even when fewer registers were asked for. A shorter block is
      // padded with zeros, and exactLength trims or pads to exactly 2 * count bytes.
      if (data.size() < 2u * count || exactLength) data.resize(2u * count, '\0');
    }
  } else {
    // The uint16 cast makes the index wrap back to the array's start past register 65536.
    for (std::size_t i = 0; i < count; ++i) PutWord(data, regs_[static_cast<std::uint16_t>(number - 1 + i)]);
  }
  // A one-byte pdu means no exception was built, so the byte count and the data follow the
  // function code.
  if (served && pdu.size() == 1) {
    pdu.push_back(static_cast<char>(data.size()));
    pdu += data;
  }
  std::string out(1, static_cast<char>(unit_));
  out += pdu;
  const std::uint16_t crc = ModbusPeer::Crc16(out);
  out.push_back(static_cast<char>(crc & 0xFF));
  // CRC low byte first.
  out.push_back(static_cast<char>(crc >> 8));
  port_.PutBlock(out);
}

}  // namespace sim
