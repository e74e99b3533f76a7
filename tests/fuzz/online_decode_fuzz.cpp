// libFuzzer target: any text into DecodeOnline under every meter type word
// and a chosen software version, as the answers of an online reading. Nothing
// may crash, read outside a buffer or hang, and the host hears of the reading
// exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "platform/sim/sim_platform.h"

namespace {

// Every type word the engine sets, with and without a decoding branch.
const char* const kTypeWords[] = {"UQR",  "zUQ",  "zOVU", "UDV",       "UDIRX", "XDIRX",     "XUR",
                                  "UQ7",  "ZR7",  "ZRW",  "KJT",       "UQHN",  "ZOHN",      "LZQJ",
                                  "LZQJ-VDEW", "LZQM", "LZQM-VDEW", "LZQJ(s)", "LZM", "ZMD", "ZFD",
                                  "ZMG",  "ZFG",  "ABB",  "ELSTER"};
constexpr std::size_t kTypeCount = sizeof(kTypeWords) / sizeof(kTypeWords[0]);

TLZQJ& Engine() {
  static platform::sim::SimPlatform sim;
  static TLZQJ engine(sim);
  return engine;
}

std::string TwoDigits(unsigned v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  TLZQJ& e = Engine();
  e.typek = kTypeWords[data[0] % kTypeCount];
  // A maker's identification line with version major.minor from the next two bytes.
  e.Header = "/QVN5" + e.typek + "-12345678-VP" + TwoDigits(data[1] % 10) + "." + TwoDigits(data[2] % 100) + "*\r\n";
  e.vLZM = static_cast<std::uint8_t>(data[2] % 7);
  int fired = 0;
  e.OnOnlineReaded = [&](TCustomLZQJ&, TOnlineRec& r) {
    ++fired;
    if (r.Meter_Num.size() > kOnlineMeterNumMax) std::abort();
  };
  e.IsOnlineReaded = true;
  e.DecodeOnline(std::string(reinterpret_cast<const char*>(data + 3), size - 3));
  if (fired != 1 || e.IsOnlineReaded || !e.OnlineBuffer.empty()) std::abort();
  return 0;
}
