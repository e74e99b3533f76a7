#pragma once
// The table of machine states: number, name (the tag of its log lines) and step.
#include <cstdint>
#include <span>
#include <string>

#include "meter-engine/custom_lzqj.h"

namespace lzqj {

struct StateEntry {
  std::int32_t value;
  const char* name;
  void (TCustomLZQJ::*step)();
};

std::span<const StateEntry> States();
const StateEntry* FindState(std::int32_t state);
std::string StateTag(std::int32_t state);  // the state's name, "MainLoop" for none

}  // namespace lzqj
