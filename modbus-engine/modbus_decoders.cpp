#include "modbus-engine/modbus_device.h"

#include <array>

#include "modbus-engine/modbus_other_meters.h"
#include "modbus-engine/zuq_readings.h"

namespace {

using DecoderRow = std::array<TBlockDecoder, kOnlineStatesCount>;

// One row per decoder family, one entry per block. The zUQ blocks, the
// holding-register blocks of the other meter types, the M8D values and the
// profile records are entered here as their decoders come.
struct DecoderTable {
  DecoderRow holdingRegs{};
  DecoderRow zuqInputRegs{};
  TBlockDecoder m8d = nullptr;
  TBlockDecoder profileRecord = nullptr;
};

const DecoderTable& Decoders() {
  static const DecoderTable table = [] {
    DecoderTable t{};
    for (std::size_t b = 0; b < t.zuqInputRegs.size(); ++b)
      t.zuqInputRegs[b] = ZuqInputRegsDecoder(static_cast<TOnlineStates>(b));
    t.profileRecord = ZuqProfileRecordDecoder();
    for (std::size_t b = 0; b < t.holdingRegs.size(); ++b)
      t.holdingRegs[b] = OtherMetersDecoder(static_cast<TOnlineStates>(b));
    t.m8d = M8DDecoder();
    return t;
  }();
  return table;
}

}  // namespace

TBlockDecoder FindBlockDecoder(TDecoderFamily family, TOnlineStates block) {
  const DecoderTable& t = Decoders();
  const auto index = static_cast<std::size_t>(block);
  switch (family) {
    case TDecoderFamily::HoldingRegs: return index < t.holdingRegs.size() ? t.holdingRegs[index] : nullptr;
    case TDecoderFamily::ZuqInputRegs: return index < t.zuqInputRegs.size() ? t.zuqInputRegs[index] : nullptr;
    case TDecoderFamily::M8D: return t.m8d;
    case TDecoderFamily::ProfileRecord: return t.profileRecord;
  }
  return nullptr;
}
