#pragma once
// The zUQ reading chain's block decoders, for the engine's decoder table.
#include "modbus-engine/modbus_device.h"

// Decoder of an input-register answer of the zUQ block `block`; nullptr for a
// block that is not a zUQ one.
TBlockDecoder ZuqInputRegsDecoder(TOnlineStates block);
// Decoder of a profile-ring answer (function 20).
TBlockDecoder ZuqProfileRecordDecoder();
