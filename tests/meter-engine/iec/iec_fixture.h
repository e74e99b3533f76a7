#pragma once
// A TLZQJ against a simulated IEC 62056-21 meter on the simulation backend.
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/scripted_dialogs.h"
#include "tests/meter-engine/lzqj_fixture.h"
#include "tests/sim/hex_text.h"
#include "tests/sim/iec_meter.h"

namespace iectest {

using corvant::sim::IecFamily;
using corvant::sim::IecMeter;
using corvant::sim::IecMeterConfig;
using corvant::sim::IecPreset;

using corvant::sim::Hex;

// A framed command as the standard writes it: start, body, ETX, XOR check of
// everything after the start character.
inline std::string Framed(char start, const std::string& body) {
  const std::string f = std::string(1, start) + body + "\x03";
  return f + static_cast<char>(corvant::sim::IecBcc(f, 1));
}

// One byte as it reached the meter's end of the line.
struct Arrival {
  std::uint64_t micros;
  std::uint8_t byte;
};

class IecFixture : public LzqjFixture {
 protected:
  void MakeMeter(IecMeterConfig cfg) {
    iec.reset();  // the old meter lets go of the port before the new one takes it
    iec = std::make_unique<IecMeter>(sim, line.B(), std::move(cfg));
    iec->OnRequest = [this](const std::string& m) { requests.push_back(m); };
    // Every byte from the engine, with the time it arrived at the meter.
    platform::sim::LineFault sniff;
    sniff.filter = [this](std::uint8_t& b) {
      arrivals.push_back({sim.NowMicros(), b});
      return true;
    };
    line.SetFault(0, sniff);
  }

  // An engine on an optical head (the default link) in `mode`, with the
  // scripted dialog service and the events recorded.
  void MakeIecEngine(TLZQJMode mode) {
    MakeEngine();
    lzqj->SetLZQJMode(mode);
    lzqj->SetDialogs(&dialogs);
    lzqj->OnConnect = [this](TCustomLZQJ&) { ++connects; };
    lzqj->OnCommandCompleted = [this](TCustomLZQJ&, const std::string& c) { completed.push_back(c); };
    lzqj->OnMeterReaded = [this](TCustomLZQJ&, const std::string& d, bool crc) {
      readouts.push_back(d);
      readoutCrc.push_back(crc);
    };
    lzqj->OnChangeState = [this](TCustomLZQJ& s) {
      states.push_back(s.GetMachineState());
      results.push_back(s.StepResult);
    };
  }

  bool RunUntilState(std::int32_t state, std::uint32_t limitMs) {
    return sim.RunUntil([&] { return lzqj->MachineState == state; }, limitMs);
  }
  bool RunUntilDisconnected(std::uint32_t limitMs) {
    return sim.RunUntil([&] { return disconnects > 0; }, limitMs);
  }

  // Everything the engine's port sent so far.
  std::string Sent() const {
    return static_cast<platform::sim::SimPort*>(lzqj->FComPort)->SentLog();
  }
  // How often the engine put `m` on the line.
  int TimesSent(const std::string& m) const {
    const std::string sent = Sent();
    int n = 0;
    for (auto at = sent.find(m); at != std::string::npos; at = sent.find(m, at + 1)) ++n;
    return n;
  }
  // From now on the meter answers its sign-on requests and loses every other answer.
  void AnswerOnlyTheSignOn() {
    iec->OnRequest = [this](const std::string& r) {
      requests.push_back(r);
      if (r.rfind("/?", 0) != 0) iec->LoseNextAnswer();
    };
  }
  int CountRequests(const std::string& m) const {
    int n = 0;
    for (const auto& r : requests) n += r == m;
    return n;
  }
  // Arrival times (ms) at the meter of every request equal to m.
  std::vector<double> ArrivalTimesOf(const std::string& m) const {
    std::vector<double> out;
    for (std::size_t i = 0; i + m.size() <= arrivals.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < m.size() && same; ++k)
        same = arrivals[i + k].byte == static_cast<std::uint8_t>(m[k]);
      if (same) out.push_back(arrivals[i].micros / 1000.0);
    }
    return out;
  }
  // The meter acknowledged a message (its password, write or execute).
  bool MeterAcknowledged() const {
    for (const auto& r : iec->Replies())
      if (r == "\x06") return true;
    return false;
  }
  bool Saw(std::int32_t state) const {
    for (auto s : states)
      if (s == state) return true;
    return false;
  }
  bool SawResult(std::int32_t r) const {
    for (auto s : results)
      if (s == r) return true;
    return false;
  }

  std::unique_ptr<IecMeter> iec;
  platform::sim::ScriptedDialogs dialogs;
  std::vector<std::string> requests;
  std::vector<Arrival> arrivals;
  std::vector<std::string> completed;
  std::vector<std::string> readouts;
  std::vector<bool> readoutCrc;
  std::vector<std::int32_t> results;
  int connects = 0;
};

}  // namespace iectest
