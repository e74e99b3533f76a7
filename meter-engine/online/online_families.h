#pragma once
// The meter families that DecodeOnline knows, one Branch each (online_shapes.h
// says how a family is added).
#include "meter-engine/online/online_shapes.h"

namespace online {

extern const Branch kZuqBranch;   // "zUQ": table A below version 200, table B from 200
extern const Branch kZovuBranch;  // "zOVU": table C

}  // namespace online
