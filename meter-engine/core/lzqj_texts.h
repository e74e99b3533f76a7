#pragma once
// Tables behind GetMainStatustStr, GetMainResultStr and GetModeName.
#include <cstdint>
#include <span>
#include <string>

namespace lzqj {

struct ResultCodeText {
  std::int32_t code;
  const char* name;  // log name ("" when the code has none)
  const char* text;  // Polish text ("" when the code has none)
};

struct StateText {
  std::int32_t state;
  const char* text;
};

std::span<const ResultCodeText> ResultCodes();
std::span<const StateText> StateTexts();
const ResultCodeText* FindResultCode(std::int32_t code);
// The code's log name as error lines carry it; empty when it has none.
std::string ResultName(std::int32_t code);
const char* const* ModeNames();  // kLZQJModeCount entries in TLZQJMode order

}  // namespace lzqj
