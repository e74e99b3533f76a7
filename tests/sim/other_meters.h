#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/port.h"

namespace sim {

// What a meter measures, in physical units. Phase arrays are [1..3]; power
// arrays are [0] total and [1..3] phases. Each meter type puts these into
// its own registers, scaled by its exponents.
struct MeterValues {
  std::array<std::uint8_t, 4> serialBytes{0x12, 0x34, 0xAB, 0xCD};  // PM700, PM200
  std::int32_t serialNumber = 131073;                                // PM800
  std::uint8_t a2000Mode = 13;  // A2000 mode code: 4 and 12 are the LT/HT modes
  double frequency = 50.0;
  int factorI = -2, factorU = -1, factorP = 0, factorE = 0;
  std::array<double, 4> powerP{}, powerQ{}, powerS{};
  std::array<double, 4> current{}, voltage{}, voltageABC{}, thdI{}, thdU{};
  double energyP = 0, energyQ = 0, energyS = 0;  // PM types
  // A2000 energies: L1-L2-L3 mode [0] total, [1..3] phases; LT/HT mode
  // import and export totals.
  std::array<double, 4> a2000EnergyP{}, a2000EnergyQ{};
  double energyPP = 0, energyPM = 0, energyQP = 0, energyQM = 0;
  std::array<std::uint8_t, 4> powerFactors{};  // [0] total, [1..3]
  std::array<float, 8> m8dValues{};
  std::array<double, 8> m8dEnergy{};  // four decimals
  std::vector<int> missing;           // PM registers (1-based) that answer 0x8000
};

// A power meter on an RS-485 Modbus RTU line, answering function 3 (PM
// types, A2000) or 4 (M8D) from its register map. The PM types and the M8D
// have a flat register space (the M8D keeps its energy counters both 32
// registers apart and packed from register 34); the A2000 answers each block
// by the request's start register and always sends the whole block, however
// few registers were asked for.
class OtherMeter {
 public:
  enum class Kind { PM700, PM800, PM200, A2000, M8D };

  OtherMeter(platform::Port& port, Kind kind, std::uint8_t unit = 1);
  ~OtherMeter();
  OtherMeter(const OtherMeter&) = delete;
  OtherMeter& operator=(const OtherMeter&) = delete;

  void Load(const MeterValues& v);

  bool silentAfter = false;  // stops answering after `answersLeft` answers
  int answersLeft = 0;
  bool exactLength = false;  // A2000: answers only the registers asked for
  // (1-based register, count) of every request, in order.
  const std::vector<std::pair<int, int>>& Requests() const { return requests_; }

 private:
  void OnBytes();
  void Answer(std::uint8_t function, std::uint16_t number, std::uint16_t count);
  void LoadPm(const MeterValues& v);
  void LoadPm800(const MeterValues& v);
  void LoadA2000(const MeterValues& v);
  void LoadM8D(const MeterValues& v);

  platform::Port& port_;
  Kind kind_;
  std::uint8_t unit_;
  std::string in_;
  std::vector<std::uint16_t> regs_ = std::vector<std::uint16_t>(65536, 0);
  std::map<std::uint16_t, std::string> blocks_;  // A2000: start register -> data bytes
  std::vector<std::pair<int, int>> requests_;
};

}  // namespace sim
