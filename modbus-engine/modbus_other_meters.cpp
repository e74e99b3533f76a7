// Online values of the other meter types. A reading is a chain of holding
// register blocks per type; each decoder stores what its answer carried and
// queues the next block, the last one hands the record to OnOnlineData.
// Values whose bytes are not in the answer are left unread (NaN).
#include "modbus-engine/modbus_other_meters.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace {

// The empty register block, count zero: a type without a row entry gets it, and RequestMeterBlock
// sends nothing for it.
constexpr TMeterRegisters None{};

// The register maps: PM700, PM800, PM200, A2000.
struct MapRow {
  // Each column gives the first holding register and the register count of this block for one
  // meter type.
  TOnlineStates block;
  TMeterRegisters pm700, pm800, pm200, a2000;
};

// A block may appear only once here: MeterRegistersOf and OtherMetersDecoder both stop at the
// first matching row.
const MapRow kMap[] = {
    {osSerialNo, {7002, 2}, {3017, 2}, {7002, 2}, None},
    {osFreq, {4013, 1}, None, {4013, 1}, {15, 1}},
    {osFactorI, {4105, 1}, {3210, 1}, {4105, 1}, None},
    {osFactorU, {4106, 1}, {3212, 1}, {4106, 1}, None},
    {osFactorP, {4107, 1}, {3214, 1}, {4107, 1}, None},
    {osFactorE, {4108, 1}, None, {4108, 1}, None},
    {osPPowerPhase, {4036, 3}, {1140, 3}, None, None},
    {osPPower, {4006, 1}, {1143, 1}, {4006, 1}, {4, 8}},
    {osQPowerPhase, {4042, 3}, {1144, 3}, None, None},
    {osQPower, {4008, 1}, {1147, 1}, {4008, 1}, {5, 8}},
    {osSPower, {4007, 1}, None, {4007, 1}, {6, 8}},
    {osCurrent, {4020, 3}, {1100, 3}, {4020, 3}, {2, 1}},
    {osVoltage, {4033, 3}, {1124, 3}, {4033, 3}, {0, 6}},
    {osVoltageABC, {4030, 3}, None, {4030, 3}, {1, 6}},
    {osPEnergy, {4000, 2}, {1716, 4}, {4000, 2}, None},
    {osQEnergy, {4004, 2}, {1720, 4}, {4004, 2}, None},
    {osSEnergy, {4002, 2}, {1724, 4}, {4002, 2}, None},
    {osTHD_I, {4045, 3}, {1200, 3}, None, None},
    {osTHD_U, {4049, 3}, {1207, 3}, None, None},
    {osPQEnergy, None, None, None, {8, 8}},
    {osTHD_UI, None, None, None, {128, 12}},
    {osFactors, None, None, None, {50, 4}},
    {osMode, None, None, None, {54, 1}},
    {osPF, None, None, None, {7, 1}},
};

// The order of the blocks of an online reading per type.
const std::vector<TOnlineStates>* ChainOf(TDeviceTypes type) {
  // Each block in these chains has a non-empty entry for its type in kMap. The factor blocks come
  // before the scaled values because the decoders multiply by factors already stored in the
  // record.
  static const std::vector<TOnlineStates> pm700 = {
      osSerialNo, osFreq,      osFactorI,     osFactorU,   osFactorP,    osFactorE,   osPPowerPhase,
      osPPower,   osQPowerPhase, osQPower,    osSPower,    osCurrent,    osVoltage,   osVoltageABC,
      osPEnergy,  osQEnergy,   osSEnergy,     osTHD_I,     osTHD_U};
  static const std::vector<TOnlineStates> pm800 = {
      osSerialNo, osFactorI, osFactorU, osFactorP, osPPowerPhase, osPPower,  osQPowerPhase, osQPower,
      osCurrent,  osVoltage, osPEnergy, osQEnergy, osSEnergy,     osTHD_I,   osTHD_U};
  static const std::vector<TOnlineStates> pm200 = {
      osSerialNo, osFreq,  osFactorI, osFactorU,    osFactorP, osFactorE, osPPower, osQPower,
      osSPower,   osCurrent, osVoltage, osVoltageABC, osPEnergy, osQEnergy, osSEnergy};
  static const std::vector<TOnlineStates> a2000 = {
      osMode,   osFreq,    osFactors, osPF,         osPPower,   osQPower,
      osSPower, osCurrent, osVoltage, osVoltageABC, osPQEnergy, osTHD_UI};
  // A null result makes OnBlock end the reading without decoding or calling OnOnlineData.
  switch (type) {
    case dvtPM700: return &pm700;
    case dvtPM800: return &pm800;
    case dvtPM200: return &pm200;
    case dvtA2000: return &a2000;
    default: return nullptr;
  }
}

// The "not read" mark: a NaN survives arithmetic, so derived values from a missing reading are
// also NaN.
constexpr Extended kNaN = std::numeric_limits<Extended>::quiet_NaN();

// The answer's bytes, read only where they are.
struct Answer {
  const std::uint8_t* data;
  std::size_t len;
  std::optional<std::uint8_t> Byte(std::size_t i) const {
    if (i >= len) return std::nullopt;
    return data[i];
  }
  std::optional<std::uint16_t> Word(std::size_t w) const { return WordAtByte(2 * w); }
  std::optional<std::uint16_t> WordAtByte(std::size_t i) const {
    // Needs both bytes of the word. With len 5, WordAtByte(3) reads bytes 3 and 4, but
    // WordAtByte(4) gives nothing.
    if (i + 1 >= len) return std::nullopt;
    return static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]);
  }
  std::optional<std::uint32_t> LongAtByte(std::size_t i) const {  // high word first
    // Bytes 00 01 00 02 give 0x00010002 = 65538. If either word is past the end, nothing is
    // returned.
    const auto hi = WordAtByte(i), lo = WordAtByte(i + 2);
    if (!hi || !lo) return std::nullopt;
    return static_cast<std::uint32_t>(*hi) << 16 | *lo;
  }
};

// A PM 16-bit value; 0x8000 marks a value the meter does not have.
void StorePm(Extended& field, std::optional<std::uint16_t> w, Extended scale) {
  // A missing word leaves the field as it was, normally NaN from ClearOnlineData. The 0x8000 mark
  // stores 0, not NaN.
  if (!w) return;
  field = *w == 0x8000 ? 0 : static_cast<Extended>(static_cast<std::int16_t>(*w)) * scale;
}

void StoreSigned(Extended& field, std::optional<std::uint16_t> w, Extended scale) {
  if (w) field = static_cast<Extended>(static_cast<std::int16_t>(*w)) * scale;
}

void StoreUnsigned(Extended& field, std::optional<std::uint16_t> w, Extended scale) {
  if (w) field = static_cast<Extended>(*w) * scale;
}

// Caps the meter number at 20 characters; shorter strings are kept whole.
std::string Cut20(const std::string& s) { return s.substr(0, 20); }

// Reads a.data without a length check, so callers must check a.len >= n first; 4 bytes give 8 hex
// digits.
std::string HexBytes(const Answer& a, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[a.data[i] >> 4]);
    out.push_back(digits[a.data[i] & 0x0F]);
  }
  return out;
}

// Phase arrays [1..3] from words first, first+1, first+2.
void StorePmPhases(std::array<Extended, 4>& field, const Answer& a, Extended scale) {
  // Index 0 of each phase array is the total or overall value; words 0, 1 and 2 of the answer go
  // to phases 1, 2 and 3.
  for (std::size_t i = 0; i < 3; ++i) StorePm(field[i + 1], a.Word(i), scale);
}

// A2000 phases come as phase 3, 2, 1 from word `first`.
template <class Store>
void StoreA2000Phases(std::array<Extended, 4>& field, std::size_t first, Store store) {
  // With first = 5, word 5 goes to field[3], word 6 to field[2] and word 7 to field[1]; index 0 is
  // left to the caller.
  for (std::size_t i = 0; i < 3; ++i) store(field[3 - i], first + i);
}

}  // namespace

// Linear search of kMap; a block not in the map, or a type without a column, gives None.
TMeterRegisters MeterRegistersOf(TDeviceTypes type, TOnlineStates block) {
  for (const auto& row : kMap) {
    if (row.block != block) continue;
    switch (type) {
      case dvtPM700: return row.pm700;
      case dvtPM800: return row.pm800;
      case dvtPM200: return row.pm200;
      case dvtA2000: return row.a2000;
      default: return None;
    }
  }
  return None;
}

struct TOtherMetersAccess {
  using D = TModbusDevice;

  static void DecodePm(D& d, TOnlineStates block, const Answer& a) {
    TOnlineData& o = d.FOnlineData;
    // PM700 and PM200 share every decoding path; only the serial number, FactorE and the energy
    // layout differ for PM800.
    const bool pm800 = d.FDeviceType == dvtPM800;
    switch (block) {
      case osSerialNo:
        if (pm800) {
          const auto w0 = a.Word(0), w1 = a.Word(1);
          // PM800 sends the low word first. It is read as a signed 32-bit number, so a top bit set
          // gives a negative decimal string.
          if (w0 && w1) o.MeterNumber = Cut20(platform::IntToStr(static_cast<std::int32_t>(std::uint32_t{*w1} << 16 | *w0)));
        } else if (a.len >= 4) {
          // Other PM types show the first four answer bytes as eight hex digits; a shorter answer
          // leaves MeterNumber unchanged.
          o.MeterNumber = Cut20(HexBytes(a, 4));
        }
        break;
      case osFreq: StoreUnsigned(o.Frequency, a.Word(0), 0.01L); break;
      case osFactorI: if (auto w = a.Word(0)) o.FactorI = static_cast<std::int16_t>(*w); break;
      case osFactorU: if (auto w = a.Word(0)) o.FactorU = static_cast<std::int16_t>(*w); break;
      case osFactorP:
        if (auto w = a.Word(0)) {
          o.FactorP = static_cast<std::int16_t>(*w);
          // PM800 has no FactorE register, so the power factor also scales its energies.
          if (pm800) o.FactorE = o.FactorP;
        }
        break;
      case osFactorE: if (auto w = a.Word(0)) o.FactorE = static_cast<std::int16_t>(*w); break;
      // Per-phase and total P, Q and S all use FactorP, which the chain reads before any power
      // block.
      case osPPowerPhase: StorePmPhases(o.Power_P, a, Pow10(o.FactorP)); break;
      case osQPowerPhase: StorePmPhases(o.Power_Q, a, Pow10(o.FactorP)); break;
      case osPPower: StorePm(o.Power_P[0], a.Word(0), Pow10(o.FactorP)); break;
      case osQPower: StorePm(o.Power_Q[0], a.Word(0), Pow10(o.FactorP)); break;
      case osSPower: StorePm(o.Power_S[0], a.Word(0), Pow10(o.FactorP)); break;
      case osCurrent: StorePmPhases(o.Current, a, Pow10(o.FactorI)); break;
      case osVoltage: StorePmPhases(o.Voltage, a, Pow10(o.FactorU)); break;
      case osVoltageABC: StorePmPhases(o.Voltage_ABC, a, Pow10(o.FactorU)); break;
      case osPEnergy: StorePmEnergy(o.Energy_PP, a, pm800, o.FactorE); break;
      case osQEnergy: StorePmEnergy(o.Energy_QP, a, pm800, o.FactorE); break;
      case osSEnergy: StorePmEnergy(o.Energy_SP, a, pm800, o.FactorE); break;
      case osTHD_I: StorePmPhases(o.THD_I, a, 0.1L); break;
      case osTHD_U: StorePmPhases(o.THD_U, a, 0.1L); break;
      default: break;
    }
  }

  // PM700, PM200: one 32-bit value, high word first. PM800: four registers
  // of four decimal digits each, lowest first, in watt-hours.
  static void StorePmEnergy(Extended& field, const Answer& a, bool pm800, int factorE) {
    // Example: bytes 00 00 30 39 give 12345, times Pow10(factorE). The value is read as signed.
    if (!pm800) {
      if (auto v = a.LongAtByte(0)) field = static_cast<Extended>(static_cast<std::int32_t>(*v)) * Pow10(factorE);
      return;
    }
    // If any of the four words is missing, the field keeps its old value rather than a partial
    // sum.
    Extended sum = 0;
    static const Extended kDigits[] = {1.0L, 1e4L, 1e8L, 1e12L};
    for (std::size_t w = 0; w < 4; ++w) {
      const auto v = a.Word(w);
      if (!v) return;
      sum += static_cast<Extended>(static_cast<std::int16_t>(*v)) * kDigits[w];
    }
    // Words 1234, 5678, 2, 0 give 1234 + 56780000 + 200000000 = 256781234 Wh. Dividing by 1000
    // gives kWh before the factor is applied.
    field = sum * Pow10(factorE) / 1000;
  }

  static void DecodeA2000(D& d, TOnlineStates block, const Answer& a) {
    TOnlineData& o = d.FOnlineData;
    // Builders for the per-word store used by StoreA2000Phases. The inner lambdas capture `a` by
    // reference, so they may only be used inside this call.
    const auto signedWord = [&](Extended scale) {
      return [&a, scale](Extended& f, std::size_t w) { StoreSigned(f, a.Word(w), scale); };
    };
    const auto unsignedWord = [&](Extended scale) {
      return [&a, scale](Extended& f, std::size_t w) { StoreUnsigned(f, a.Word(w), scale); };
    };
    switch (block) {
      case osMode:
        // Only the low byte of the first register selects the mode: 4 or 12 give msaLTHT, and any
        // other value gives msaL123. DecodeA2000Energy later branches on this.
        if (auto b = a.Byte(1)) d.FMode_A2000 = (*b == 4 || *b == 12) ? msaLTHT : msaL123;
        o.MeterNumber = Cut20(d.FSerialNo);
        break;
      case osFreq: StoreUnsigned(o.Frequency, a.Word(0), 0.01L); break;
      case osFactors:
        // Four signed bytes from the first two registers, in the order E, P, I, U. A shorter
        // answer keeps the earlier factors.
        if (a.len >= 4) {
          o.FactorE = static_cast<std::int8_t>(a.data[0]);
          o.FactorP = static_cast<std::int8_t>(a.data[1]);
          o.FactorI = static_cast<std::int8_t>(a.data[2]);
          o.FactorU = static_cast<std::int8_t>(a.data[3]);
        }
        break;
      case osPF:
        // Raw bytes with no scale: byte 4 is the overall value, and bytes 5, 6 and 7 go to phases
        // 3, 2 and 1.
        if (auto b = a.Byte(4)) o.PowerFactors[0] = *b;
        for (std::size_t i = 0; i < 3; ++i)
          if (auto b = a.Byte(5 + i)) o.PowerFactors[3 - i] = *b;
        break;
      case osPPower:
      case osQPower:
      case osSPower: {
        // The three power blocks share one 8-register layout: the total at word 4 and phases 3, 2,
        // 1 at words 5 to 7.
        auto& field = block == osPPower ? o.Power_P : block == osQPower ? o.Power_Q : o.Power_S;
        // P and Q are divided by 1000 but S is not, so S keeps the plain FactorP scale.
        const Extended scale = Pow10(o.FactorP) / (block == osSPower ? 1 : 1000);
        StoreSigned(field[0], a.Word(4), scale);
        StoreA2000Phases(field, 5, signedWord(scale));
        break;
      }
      // Current and both voltage blocks hold phases 3, 2, 1 in words 3 to 5 and are unsigned;
      // index 0 stays NaN.
      case osCurrent: StoreA2000Phases(o.Current, 3, unsignedWord(Pow10(o.FactorI))); break;
      case osVoltage: StoreA2000Phases(o.Voltage, 3, unsignedWord(Pow10(o.FactorU))); break;
      case osVoltageABC: StoreA2000Phases(o.Voltage_ABC, 3, unsignedWord(Pow10(o.FactorU))); break;
      case osPQEnergy: DecodeA2000Energy(d, a); break;
      case osTHD_UI:
        for (std::size_t i = 0; i < 3; ++i) {
          // Each phase takes one word out of every two registers: THD_U starts at bytes 2, 6 and
          // 10, and THD_I at bytes 14, 18 and 22, in phase order 3, 2, 1.
          StoreSigned(o.THD_U[3 - i], a.WordAtByte(2 + 4 * i), Pow10(o.FactorU));
          StoreSigned(o.THD_I[3 - i], a.WordAtByte(14 + 4 * i), Pow10(o.FactorI));
        }
        break;
      default: break;
    }
  }

  static void DecodeA2000Energy(D& d, const Answer& a) {
    TOnlineData& o = d.FOnlineData;
    const Extended scale = Pow10(o.FactorE) / 1000;
    // Signed per-phase energies are stored in L123 mode; otherwise unsigned plus/minus totals are
    // stored. The mode comes from the osMode block at the start of the chain.
    if (d.FMode_A2000 == msaL123) {
      o.Is_L123 = true;
      // The first long of each group is the total at index 0; the next three fill phases 3, 2 and
      // 1.
      static const std::size_t kOrder[] = {0, 3, 2, 1};
      for (std::size_t i = 0; i < 4; ++i) {
        if (auto v = a.LongAtByte(4 * i)) o.Energy_Q[kOrder[i]] = static_cast<std::int32_t>(*v) * scale;
        if (auto v = a.LongAtByte(16 + 4 * i)) o.Energy_P[kOrder[i]] = static_cast<std::int32_t>(*v) * scale;
      }
      return;
    }
    // Each value is stored only if the answer reaches all four of its bytes; otherwise the field
    // stays NaN.
    const auto store = [&](Extended& f, std::size_t at) {
      if (auto v = a.LongAtByte(at)) f = static_cast<Extended>(*v) * scale;
    };
    store(o.Energy_QP, 0);
    store(o.Energy_QM, 4);
    store(o.Energy_PP, 16);
    store(o.Energy_PM, 20);
    o.Energy_PB = o.Energy_PP - o.Energy_PM;  // NaN when either was not there
    o.Energy_QB = o.Energy_QP - o.Energy_QM;
  }

  // Stores the block and queues the next one, or ends the reading.
  static void OnBlock(D& d, const std::uint8_t* data, std::size_t len) {
    // FOnlineState was set by RequestMeterBlock when this block was requested, so it names the
    // block this answer belongs to.
    const TOnlineStates block = d.FOnlineState;
    const std::vector<TOnlineStates>* chain = ChainOf(d.FDeviceType);
    // `return` of a void call ends OnBlock here, as in the loop below.
    if (!chain) return d.EndReading();
    const Answer a{data, len};
    if (d.FDeviceType == dvtA2000)
      DecodeA2000(d, block, a);
    else
      DecodePm(d, block, a);
    // The next block follows this block's position in the chain. A block that is last, or not in
    // the chain, falls through to the end of the reading.
    for (std::size_t i = 0; i + 1 < chain->size(); ++i)
      if ((*chain)[i] == block) return d.RequestMeterBlock((*chain)[i + 1]);
    // The reading ends before the handler is called, so the handler sees a finished device state.
    d.EndReading();
    if (d.OnOnlineData) d.OnOnlineData(d, d.FOnlineData);
  }

  static void OnM8D(D& d, const std::uint8_t* data, std::size_t len) {
    const TValueTypes valueType = d.FValueType;
    std::vector<float> values;
    // The value type is saved before it is reset, so the handler still gets it. A device that is
    // not M8D gets an empty vector.
    if (d.FDeviceType == dvtM8D) values = valueType == vtInstPower ? M8DFloats(data, len) : M8DEnergy(data, len);
    // The reset happens before the handler runs, so the handler can start a new request.
    d.FValueType = vtNone;
    if (d.OnDataValues) d.OnDataValues(d, valueType, values);
  }

  // IEEE singles, low word first, each word high byte first.
  static std::vector<float> M8DFloats(const std::uint8_t* data, std::size_t len) {
    // Four bytes per float; any trailing partial group is dropped.
    std::vector<float> out(len / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint8_t* g = data + 4 * i;
      // Bytes 00 00 42 C8 form 0x42C80000, which is 100.0f.
      const std::uint32_t bits = std::uint32_t{g[2]} << 24 | std::uint32_t{g[3]} << 16 | std::uint32_t{g[0]} << 8 | g[1];
      std::memcpy(&out[i], &bits, sizeof bits);
    }
    return out;
  }

  // Integer part and ten-thousandths, each a 32-bit value of two words, low word first.
  static std::vector<float> M8DEnergy(const std::uint8_t* data, std::size_t len) {
    // Eight bytes per value, so a 4-register answer gives one value and a 32-register answer gives
    // four.
    std::vector<float> out(len / 8);
    const auto word = [](const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; };
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint8_t* g = data + 8 * i;
      const std::uint32_t whole = word(g + 2) << 16 | word(g);
      const std::uint32_t fraction = word(g + 6) << 16 | word(g + 4);
      // A whole part of 100 and a fraction of 2500 give 100.25. The sum is rounded to float, which
      // loses digits for large totals.
      out[i] = static_cast<float>(static_cast<double>(whole) + static_cast<double>(fraction) / 10000.0);
    }
    return out;
  }
};

// All mapped blocks of all types share OnBlock, which picks the decoder by device type; unmapped
// blocks give null.
TBlockDecoder OtherMetersDecoder(TOnlineStates block) {
  for (const auto& row : kMap)
    if (row.block == block) return &TOtherMetersAccess::OnBlock;
  return nullptr;
}

TBlockDecoder M8DDecoder() { return &TOtherMetersAccess::OnM8D; }

// --- the component's side ---------------------------------------------------------

// Every value of the record is "not read" again, the energy arrays included.
void TModbusDevice::ClearOnlineData() {
  TOnlineData& o = FOnlineData;
  // A fresh default record, so nothing from the last reading survives. The listed values are then
  // set to NaN.
  o = TOnlineData{};
  for (Extended* v : {&o.Frequency, &o.Energy_PP, &o.Energy_PM, &o.Energy_PB, &o.Energy_QP, &o.Energy_QM, &o.Energy_QB,
                      &o.Energy_SP, &o.PPNVal, &o.PMNVal, &o.QPNVal, &o.QMNVal, &o.PPVal_Prev, &o.PMVal_Prev,
                      &o.QPVal_Prev, &o.QMVal_Prev})
    *v = kNaN;
  // Index 0 (total) and phases 1 to 3 are all marked unread.
  for (auto* a : {&o.Power_P, &o.Power_Q, &o.Power_S, &o.Voltage, &o.Voltage_ABC, &o.Current, &o.THD_I, &o.THD_U})
    a->fill(kNaN);
  for (auto* a : {&o.Energy_P, &o.Energy_Q, &o.Energy_PMinus, &o.Energy_QMinus}) a->fill(kNaN);
}

void TModbusDevice::RequestMeterBlock(TOnlineStates block) {
  // This must be set before the request goes out, because OnBlock uses it to identify the answer.
  FOnlineState = block;
  const TMeterRegisters r = MeterRegistersOf(FDeviceType, block);
  // A zero count sends nothing, so no answer comes and OnBlock is not called for this block.
  if (r.count) ReadHoldingRegs(r.first, r.count);
}

bool TModbusDevice::Read_Online() {
  FValueType = vtOnline;
  // The record is cleared first so that values absent from the answers stay NaN when OnOnlineData
  // fires.
  ClearOnlineData();
  FOnlineData.DeviceID = FDeviceID;
  FOnlineData.DT = FPlatform.Now();
  switch (FDeviceType) {
    case dvtA2000:
      // A2000 starts with its mode block because the later energy decoding depends on FMode_A2000.
      RequestMeterBlock(osMode);
      return true;
    case dvtPM700:
    case dvtPM800:
    case dvtPM200:
      RequestMeterBlock(osSerialNo);
      return true;
    case dvtzUQ: {
      // The first blocks of the zUQ reading; its decoders end it with OnOnlineData.
      const ZuqBlockInfo& info = ZuqBlockOf(ZuqBlock::SerialNo);
      FOnlineState = osSerialNo;
      ReadInputRegs(info.firstRegister, static_cast<std::uint8_t>(info.registers));
      return true;
    }
    default:
      return false;
  }
}

namespace {

// An M8D reading is one input-register request; A2000 and zUQ accept the call
// and send nothing.
bool M8DRequest(TDeviceTypes type, const std::function<void()>& send) {
  // Returns true only for the types listed here; any other type returns false without sending.
  switch (type) {
    case dvtM8D: send(); return true;
    case dvtA2000:
    case dvtzUQ: return true;
    default: return false;
  }
}

}  // namespace

bool TModbusDevice::Read_InstPower() {
  FValueType = vtInstPower;
  // Sixteen registers are 32 bytes, which M8DFloats turns into eight values.
  return M8DRequest(FDeviceType, [this] { ReadInputRegs(2, 16); });
}

bool TModbusDevice::Read_Energy(std::uint8_t ACounterNo) {
  FValueType = vtEnergy;
  // Each counter takes 32 registers from register 34: counter 1 reads from 34, counter 2 from 66.
  const auto first = static_cast<std::uint16_t>(32 * (ACounterNo - 1) + 34);
  return M8DRequest(FDeviceType, [this, first] { ReadInputRegs(first, 4); });
}

bool TModbusDevice::Read_All_Energy() {
  FValueType = vtEnergy;
  // 32 registers are 64 bytes, which M8DEnergy turns into eight values.
  return M8DRequest(FDeviceType, [this] { ReadInputRegs(34, 32); });
}
