#pragma once
// Online values of the PM700, PM800, PM200 and A2000 meters (holding
// registers) and the M8D readings (input registers), for the engine's
// decoder table.
#include <cstdint>

#include "modbus-engine/modbus_device.h"

// Where a block lives on a meter type: 1-based first register and count;
// count 0 when the type has no such block.
struct TMeterRegisters {
  std::uint16_t first = 0;
  std::uint8_t count = 0;
};
TMeterRegisters MeterRegistersOf(TDeviceTypes type, TOnlineStates block);

// Decoder of a holding-register answer of an online reading; nullptr for a
// block that no holding-register meter has.
TBlockDecoder OtherMetersDecoder(TOnlineStates block);
// Decoder of an M8D answer (instantaneous values or energy counters).
TBlockDecoder M8DDecoder();
