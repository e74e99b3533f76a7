#pragma once
// The meter families that DecodeOnline knows, one Branch each (online_shapes.h
// says how a family is added).
#include "meter-engine/online/online_shapes.h"

namespace online {

extern const Branch kZrwBranch;     // "ZRW": tables A (< 120), B (120-499), C (OBIS, 500 and above)
extern const Branch kUqhnBranch;    // "UQHN" and "ZOHN": one OBIS table
extern const Branch kUqrBranch;     // "UQR": tables 1 to 4 by version
extern const Branch kXurBranch;     // "XUR": UQR tables 2 and 3 without the second phase
extern const Branch kUdirxBranch;   // "UDIRX": tables A, B (maker's codes), C (OBIS)
extern const Branch kZuqBranch;     // "zUQ": table A below version 200, table B from 200
extern const Branch kZovuBranch;    // "zOVU": table C
extern const Branch kXdirxBranch;   // "XDIRX": UDIRX's tables without the second phase
extern const Branch kLzqmBranch;    // "LZQM" and "LZQJ(s)"
extern const Branch kLzqjBranch;    // "LZQJ": with its closing rule
extern const Branch kLzmBranch;     // "LZM": answers cut at ")" ETX
extern const Branch kUdvBranch;     // "UDV": tables A, B, C by version
extern const Branch kElsterBranch;  // "ELSTER"

}  // namespace online
