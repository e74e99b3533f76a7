// libFuzzer target: whole dialogues of the meter engine in virtual time.
//
// The input chooses a link (optical head, RS-485 bus, current loop, Hayes
// modem, DRW adapter behind a modem, TCP gateway, GPRS modem, the GTu module
// over TCP or a modem with its readings and its tunnels, the modem emulation
// towards the module, radio link, M-Bus, an RS-485 bus behind a modem, a GPRS
// gateway, a TCP gateway or the radio link), a reading mode, a few settings
// and up to two things the host asks for once the link stands (a command, an
// online reading, a profile, a module reading, a disconnect). The rest of the
// input scripts the peer on the other end of the line or socket: each answer
// with its delay, sent after the engine's next request or on its own after
// the answer before it, built from raw bytes or from the answers the
// dialogues know (modem replies, adapter prompts, identification lines,
// framed data with its block check, module packets, M-Bus and radio frames).
//
// tests/fuzz/seeds/dialogue_fuzz holds hand-made dialogues to start from: a
// dialogue over most link kinds that goes a good way in, and the silent LZM
// after a read, the LZM profile without ETX through the module, the module's
// day without the maker's identification, the read given up through the
// module's tunnel, the modem reading whose data never begins while the
// meter signs on again and again, and the simple IEC reading on a carrier
// whose data never begins, on a bus behind a GPRS gateway, the radio link or
// a modem (an ABB meter there) and on a modem whose meter sends its
// identification unasked, the OBIS table reading of an LZQJ that signed
// on again and again, the modem emulation towards a module that says ATH
// again after each OK, later than the engine waits for its AT, an M-Bus
// meter whose every telegram announces more records, and the tunnel behind a
// modem whose module answers STATUS 0 to everything, so that the tunnel never
// opens, a Landis line naming an LZM in the service mode over GPRS and an ABB
// line naming a KJT read in full on an optical head, each from a meter that
// repeats its identification, the maker's daily profile of a meter whose
// clock stands a few seconds before a period's start, and the GTu module that
// sends one packet of its readout, or two in turn, for good (each of which
// once left the engine waiting for ever), and the maker's daily profile whose
// search for the span's first record ends at the oldest record of the memory
// just before the meter starts a new record (which once made the engine ask
// for the record before the oldest). The dialogue sweep (dialogue_sweep.cpp)
// writes more such inputs.
//
// A wait of the engine must end. Once the peer has been quiet for
// kQuietLimitMs of virtual time, the engine must be at rest: idle with
// nothing queued and no reading under way, in the M-Bus idle state, or done
// with its timers stopped.
// A dialogue still going then (a state that holds, or states that go round
// without the engine ending) aborts the run. So does one that keeps the
// engine busy with one thing for kRequestLimitMs whatever the peer does: the
// script may end in a peer that answers every request alike for good (a
// meter that signs on again and again but never sends its data), or with its
// last few answers in turn (a meter that goes back a step and forward again:
// its identification to each sign-on and nothing to what follows), and the
// engine must give up on it.
//
// Nor may the engine compute a record index outside the meter's memory. The
// profile readings' arithmetic throws for one, and the step guard logs it
// and ends the connection with an error, so that such a dialogue ends; but
// no answer of a meter, however wrong, may lead there (a malformed answer
// throws an exception of its own, which the step guard may well report), so
// the step guard's line for it fails the dialogue too.
//
// dialogue_fuzz::Play (dialogue.h) plays one input and reports a faulty
// dialogue; the fuzzer's entry aborts on it.
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meter-engine/core/lzqj_state_table.h"
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/radio/elester_frame.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/fuzz/dialogue.h"
#include "tests/sim/iec_meter.h"
#include "tests/sim/peer_kit.h"

namespace {

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimPort;
using platform::sim::SimSocketServer;

constexpr int kComNumber = 3;
const char* const kIp = "10.0.0.5";
constexpr int kTcpPort = 4001;
// How long the engine may go on by itself once the peer is quiet. The longest
// bounded dialogues (a read's 120 s wait after a readout on a modem link times
// ten tries, a reading restarted three times) stay well inside it.
constexpr std::uint64_t kQuietLimitMs = 30 * 60 * 1000;
// How long the engine may stay busy with one thing (the connection, a command,
// an online reading, a profile, a reading on the carrier), whatever the peer
// does: a peer that answers every request alike keeps it busy no longer. The
// longest script, answered as slowly as it may be, ends well inside it.
constexpr std::uint64_t kRequestLimitMs = 2 * 60 * 60 * 1000;
constexpr std::size_t kMaxEntries = 64;
// The step guard's line for the exception of a record index outside the
// meter's memory (profiles::GetBlockIndex), before the state's name and "]".
const std::string kIndexOutsideTheMemory = "Status: Wyjątek w kroku: record index outside the memory [";

// ---- the input ---------------------------------------------------------------------------
//
// Byte 0 the link, 1 the reading mode, 2 the settings (bits 0-2 the meter
// family, 3 the default speeds, 4 the module's packets, 5-6 the connection
// tries, 7 a password set), 3 the period (bits 0-1 the cycles back, 2-6 the
// first day back, 7 the last day yesterday), 4 to 7 two host actions with a
// parameter each. Then the peer's entries, each a header byte (bit 7 on its
// own, bits 4-6 the delay, bits 0-3 the kind) and what its kind reads. An
// Again entry ends the script and reads one byte, n = 1 + byte % 4: from
// then on each request gets the next of the last n entries played, in the
// order they were played, round and round (an input that ends right after
// the Again header has n = 1: the last answer, to every request).

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  std::uint8_t Byte() { return Empty() ? 0 : *p_++; }
  std::string Bytes(std::size_t n) {
    n = std::min<std::size_t>(n, end_ - p_);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// ---- what the peer can answer ------------------------------------------------------------

constexpr char SOH = '\x01', STX = '\x02', ETX = '\x03';

char Xor(const std::string& s) { return static_cast<char>(corvant::sim::IecBcc(s)); }
using dialogue_fuzz::IecFrame;

// Whole answers the dialogues know, so that the fuzzer gets past each step.
const char* const kTokens[] = {
    "\x06", "\x15", "\xE5", "OK\r\n", "CONNECT 9600\r\n", "BUSY\r\n", "NO DIALTONE\r\n", "NO CARRIER\r\n",
    "RING\r\n", "ATH\r\n", "AT\r\n", "ATS0=0\r\n", "ATA\r\n", "DRW 2.10\r\nHaslo: ", "DRW>",
    "\x01" "0100T\x04", "\x01" "0100N\x04", "DRW brak dostepu\r\n", "GTu-2sm\r\nHaslo: ", "GTu-2sm\r\nGTu>",
    "Polecenie: ", "Zle haslo\r\nHaslo: ", "TOO MANY USERS\r\n", "END.\r\n",
    "LIST\r\n001.0000001 [1]\r\nENDLIST\r\n", "PACKET TRANSMISSION\r\n", "ENDDAT", "\r\nendm.\r\n",
    "Brak danych\r\n", "Aktualizacja danych\r\n", "???\r\n", "STATUS 0\r\n", "STATUS 1\r\n", "STATUS 3\r\n",
    "STATUS 6\r\n", "STATUS 7\r\n", "ERROR 0\r\n", "ERROR 1\r\n", "!\r\n", "\x01P0()", "/g001.0000001\r\n",
    "/g001.0000001!\r\n", "C.1.0(12345678)\r\n", "ERR01", "ERR03", "\x04",
};
const char* const kIdentLines[] = {
    "/QVN5zUQ-12345678-VP03.12\r\n", "/QVN5UQHN-12345678-VP04.05\r\n", "/QVN5UQR-12345678-VP02.05\r\n",
    "/QVN5ZRW-12345678-VP06.10\r\n",  "/QVN5zOVU-12345678-VP01.02\r\n", "/QVN5UDV-12345678-VP02.08\r\n",
    "/EMH5LZQJ-12345678-V3.10\r\n",   "/EMH5LZM-12345678\r\n",           "/EMH5\\@LZQJC-12345678\r\n",
    "/EMH5LZQM-12345678\r\n",         "/LGZ5ZMD4104407.B35\r\n",          "/ABB5A1700\r\n",
};
template <typename T, std::size_t N>
const T& Pick(const T (&table)[N], std::uint8_t i) {
  return table[i % N];
}

using dialogue_fuzz::Kind;
constexpr int kKindCount = 14;

struct Entry {
  bool onItsOwn = false;    // sent after the entry before it, not after a request
  std::uint32_t delayMs = 0;
  bool close = false;       // ends the connection instead of answering
  bool again = false;       // ends the script: the answers before, to every request from now on
  std::uint8_t againCount = 1;  // Again: how many of the last entries played take turns, 1 to kHistory
  std::string bytes;        // empty: no answer
};

// The entries a peer that repeats itself can go back to.
constexpr std::size_t kHistory = 4;

constexpr std::uint32_t kDelays[] = {0, 5, 40, 200, 1000, 4000, 15000, 65000};

std::string RadioFrame(Input& in) {
  corvant::TFrameObject_ELESTER f;
  f.SetFrameType(static_cast<std::uint8_t>(3 + in.Byte() % 4));
  f.SetReceiver(in.Byte() % 131);
  f.SetSender(in.Byte());
  f.SetData(in.Bytes(in.Byte() % 48));
  f.MakeCRC();
  f.MakeFrame();
  return f.FrameBytes();
}

std::string ModulePacket(Input& in) {
  const std::uint8_t n = in.Byte();
  std::string data = in.Bytes(n % 80);
  if (n & 0x80) data += "ENDDAT";
  char len[8];
  std::snprintf(len, sizeof len, "%04u", static_cast<unsigned>(data.size()));
  return STX + std::string(len) + SOH + data + ETX + Xor(data);
}

Entry ReadEntry(Input& in) {
  const std::uint8_t h = in.Byte();
  Entry e;
  e.onItsOwn = (h & 0x80) != 0;
  e.delayMs = kDelays[(h >> 4) & 7];
  auto body = [&] { return in.Bytes(in.Byte() % 96); };
  switch (static_cast<Kind>((h & 0x0F) % kKindCount)) {
    case Kind::Token: e.bytes = Pick(kTokens, in.Byte()); break;
    case Kind::Raw: e.bytes = body(); break;
    case Kind::Frame: e.bytes = IecFrame(body()); break;
    case Kind::BadFrame: e.bytes = IecFrame(body(), false); break;
    case Kind::Readout: {
      const std::string ident = Pick(kIdentLines, in.Byte());
      e.bytes = ident + IecFrame(body() + "!\r\n");
      break;
    }
    case Kind::NoEtx: e.bytes = STX + body() + "\r\n!\r\n"; break;
    case Kind::ModuleAnswer: {
      const std::string ident = Pick(kIdentLines, in.Byte());
      e.bytes = ident + IecFrame(body() + "!\r\n") + "\r\nendm.\r\n";
      break;
    }
    case Kind::Packet: e.bytes = ModulePacket(in); break;
    case Kind::MBusLong: e.bytes = dialogue_fuzz::MBusLongFrame(in.Bytes(in.Byte() % 64 + 3)); break;
    case Kind::Radio: e.bytes = RadioFrame(in); break;
    case Kind::Silence: break;
    case Kind::Close: e.close = true; break;
    case Kind::P0: e.bytes = SOH + std::string("P0") + IecFrame("(" + in.Bytes(in.Byte() % 12) + ")"); break;
    case Kind::Again:
      e.again = true;
      e.againCount = static_cast<std::uint8_t>(1 + in.Byte() % kHistory);
      break;
  }
  return e;
}

// Bytes as a log line: printable characters as they are, others as <code>.
std::string Shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes)
    s += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c) + ">";
  return s;
}

// ---- the peer ----------------------------------------------------------------------------

// Answers the engine from the script: an entry waiting for a request goes out
// its delay after the engine's next message (bytes followed by a short
// pause); entries on their own follow the one before. On a serial line it
// keeps the engine's speed and character format, as a meter or modem does
// once it has switched.
class ScriptedPeer {
 public:
  ScriptedPeer(SimPlatform& sim, std::deque<Entry> script) : sim_(sim), script_(std::move(script)) {}
  ~ScriptedPeer() {
    for (std::uint64_t id : pending_) sim_.Cancel(id);
    if (quietId_) sim_.Cancel(quietId_);
    if (port_) port_->OnTriggerAvail = nullptr;
  }

  // A serial line: `engineEnd` is the engine's port, whose format the peer copies.
  void Follow(const std::function<platform::Port*()>& engineEnd) { engineEnd_ = engineEnd; }

  // The connection came up (again): entries on their own start.
  void Bind(platform::Port& port) {
    if (port_) port_->OnTriggerAvail = nullptr;
    port_ = &port;
    port_->OnTriggerAvail = [this](std::size_t) { OnData(); };
    lastAt_ = sim_.NowMicros();
    ScheduleOwn();
  }

  // Answers of the script still to go; a peer that repeats itself has no end of them.
  bool Busy() const { return !pending_.empty() && repeat_.empty(); }
  std::uint64_t LastSentMicros() const { return lastSent_; }
  std::function<void(const std::string&)> note;  // the peer's traffic, for the report of a hang

 private:
  void OnData() {
    if (!port_) return;
    SyncFormat();
    if (note) note("peer got " + Shown(port_->GetAll()));
    if (quietId_) sim_.Cancel(quietId_);
    quietId_ = sim_.After(QuietGapMicros(), [this] {
      quietId_ = 0;
      TakeRequest();
    });
  }
  // A message ends after a pause of a few character times.
  std::uint64_t QuietGapMicros() const {
    const platform::Port* e = engineEnd_ ? engineEnd_() : nullptr;
    const std::uint64_t ch = e ? platform::CharTimeMicros(e->Baud(), e->DataBits(), e->GetParity(), e->StopBits()) : 0;
    return std::max<std::uint64_t>(5000, 3 * ch);
  }
  void TakeRequest() {
    if (!script_.empty() && !script_.front().onItsOwn && script_.front().again) RepeatFromNowOn();
    if (repeat_.empty() && (script_.empty() || script_.front().onItsOwn)) return;
    lastAt_ = sim_.NowMicros();
    if (!repeat_.empty()) {
      Schedule(repeat_[nextRepeat_]);
      nextRepeat_ = (nextRepeat_ + 1) % repeat_.size();
      return;
    }
    Schedule(std::move(script_.front()));
    script_.pop_front();
    ScheduleOwn();
  }
  void ScheduleOwn() {
    while (!script_.empty() && script_.front().onItsOwn) {
      if (script_.front().again) {
        RepeatFromNowOn();
        return;
      }
      Schedule(std::move(script_.front()));
      script_.pop_front();
    }
  }
  // The peer answers every request from now on with its last n entries in
  // turn, the oldest first, each with the delay of the entry that says so:
  // the rest of the script is not played. Fewer entries played than n take
  // turns as they are; none at all is no answer.
  void RepeatFromNowOn() {
    const Entry& again = script_.front();
    const std::size_t n = std::min<std::size_t>(again.againCount, played_.size());
    repeat_.assign(played_.end() - static_cast<std::ptrdiff_t>(n), played_.end());
    if (repeat_.empty()) repeat_.emplace_back();
    for (Entry& e : repeat_) {
      e.onItsOwn = false;
      e.delayMs = again.delayMs;
    }
    nextRepeat_ = 0;
    script_.clear();
  }
  void Schedule(Entry e) {
    if (repeat_.empty()) {
      played_.push_back(e);
      if (played_.size() > kHistory) played_.pop_front();
    }
    lastAt_ += std::uint64_t(e.delayMs) * 1000;
    auto id = std::make_shared<std::uint64_t>(0);
    *id = sim_.At(lastAt_, [this, e = std::move(e), id] {
      std::erase(pending_, *id);
      Send(e);
    });
    pending_.push_back(*id);
  }
  void Send(const Entry& e) {
    if (!port_) return;
    if (e.close) {
      lastSent_ = sim_.NowMicros();
      if (note) note("peer hangs up");
      if (!engineEnd_) port_->Close();  // a socket: the peer hangs up
      return;
    }
    if (e.bytes.empty()) return;
    SyncFormat();
    lastSent_ = sim_.NowMicros();
    if (note) note("peer sends " + Shown(e.bytes));
    corvant::sim::Put(*port_, e.bytes);
  }
  void SyncFormat() {
    const platform::Port* e = engineEnd_ ? engineEnd_() : nullptr;
    if (!e || !port_) return;
    if (port_->Baud() != e->Baud()) port_->SetBaud(e->Baud());
    if (port_->DataBits() != e->DataBits()) port_->SetDataBits(e->DataBits());
    if (port_->GetParity() != e->GetParity()) port_->SetParity(e->GetParity());
  }

  SimPlatform& sim_;
  std::deque<Entry> script_;
  std::deque<Entry> played_;     // the last kHistory entries of the script played
  std::vector<Entry> repeat_;    // set once the script said to repeat its last answers
  std::size_t nextRepeat_ = 0;   // the one of them that answers the next request
  platform::Port* port_ = nullptr;
  std::function<platform::Port*()> engineEnd_;
  std::vector<std::uint64_t> pending_;
  std::uint64_t quietId_ = 0;
  std::uint64_t lastAt_ = 0;
  std::uint64_t lastSent_ = 0;
};

// ---- links -------------------------------------------------------------------------------

struct Link {
  const char* name;
  bool tcp;
  void (*configure)(TLZQJ&);
};

const Link kLinks[] = {
    {"optical head", false, [](TLZQJ&) {}},
    {"RS-485 bus", false, [](TLZQJ& e) { e.SetWith485(true); }},
    {"current loop", false, [](TLZQJ& e) { e.SetWithCLO(true); }},
    {"Hayes modem", false, [](TLZQJ& e) { e.SetModemTransmission(true); }},
    {"DRW adapter behind a modem", false,
     [](TLZQJ& e) {
       e.SetModemTransmission(true);
       e.SetDRWTransmission(true);
     }},
    {"TCP gateway", true, [](TLZQJ& e) { e.SetWithTransparentETH(true); }},
    {"GPRS modem", true,
     [](TLZQJ& e) {
       e.SetModemTransmission(true);
       e.SetWithGPRS(true);
       e.SetWithTransparentETH(true);
     }},
    {"GTu module over TCP", true,
     [](TLZQJ& e) {
       e.SetWithTransparentETH(true);
       e.SetGTusmModemTransmission(true);
     }},
    {"GTu tunnel over TCP", true, [](TLZQJ& e) { e.SetGTu2smEthTransparent(true); }},
    {"GTu tunnel over TCP, module answers", true,
     [](TLZQJ& e) {
       e.SetGTu2smEthTransparent(true);
       e.SetGTusmModemTransmission(true);
     }},
    {"GTu module behind a modem", false,
     [](TLZQJ& e) {
       e.SetModemTransmission(true);
       e.SetGTusmModemTransmission(true);
     }},
    {"GTu tunnel behind a modem", false,
     [](TLZQJ& e) {
       e.SetModemTransmission(true);
       e.SetGTusmModemTransmission(true);
       e.SetGTu2smModTransparent(true);
     }},
    {"modem emulation towards the GTu module", true,
     [](TLZQJ& e) {
       e.SetModemTransmission(true);
       e.SetWithGPRS(true);
       e.SetWithTransparentETH(true);
       e.SetGTusmModemTransmission(true);
     }},
    {"radio link over TCP", true,
     [](TLZQJ& e) {
       e.SetWithTransparentETH(true);
       e.SetWithElester(true);
       e.SetWithRadio(true);
     }},
    {"M-Bus", false,
     [](TLZQJ& e) {
       e.SetWithMBus(true);
       e.SetWithCLO(true);
       e.SetComSpeed(2400);
     }},
    // A bus behind the carrier: the meter is addressed on it after the call or
    // the socket stands, so a reading on the carrier runs the bus sign-on.
    {"RS-485 bus behind a modem", false,
     [](TLZQJ& e) {
       e.SetModemTransmission(true);
       e.SetWith485(true);
     }},
    {"RS-485 bus behind a GPRS gateway", true,
     [](TLZQJ& e) {
       e.SetWithTransparentETH(true);
       e.SetWithGPRS(true);
       e.SetWith485(true);
     }},
    {"RS-485 bus behind a TCP gateway", true,
     [](TLZQJ& e) {
       e.SetWithTransparentETH(true);
       e.SetWith485(true);
     }},
    {"RS-485 bus behind the radio link", true,
     [](TLZQJ& e) {
       e.SetWithTransparentETH(true);
       e.SetWithElester(true);
       e.SetWithRadio(true);
       e.SetWith485(true);
     }},
};

// ---- what the host asks for --------------------------------------------------------------

const char* const kCommands[] = {
    "R5C.1.0()", "R1T()",    "R1P()",        "R2D110()",      "R1C.1.0()", "W1T(123)", "E2_SETENA(1)", "W1Y05()",
    "E2TS()",    "R3L()",    "==GR1T()",     "==SW1T(1)",     "W1Z(12:00:00)", "R1EPP0()", "W1U()", "B0",
};
const std::uint16_t kMBusSpeeds[] = {300, 600, 1200, 2400, 4800, 9600};

struct Action {
  const char* name;
  void (*run)(TLZQJ&, SimPlatform&, std::uint8_t);
};

const Action kActions[] = {
    {"nothing", [](TLZQJ&, SimPlatform&, std::uint8_t) {}},
    {"a command", [](TLZQJ& e, SimPlatform&, std::uint8_t p) { e.SendCommand(Pick(kCommands, p)); }},
    {"an online reading", [](TLZQJ& e, SimPlatform&, std::uint8_t p) { e.ReadOnline(p & 0x1F, p >> 5); }},
    {"a profile of the last periods", [](TLZQJ& e, SimPlatform& sim, std::uint8_t p) {
       e.ReadProfile(1 + p % 8, sim.Now() - 1, sim.Now());
     }},
    {"a profile of days", [](TLZQJ& e, SimPlatform& sim, std::uint8_t p) {
       e.ReadProfile(0, sim.Now() - p % 40, sim.Now() - (p >> 6));
     }},
    {"a reading on the carrier", [](TLZQJ& e, SimPlatform&, std::uint8_t) { e.ReadByModem(); }},
    {"an end of the meter dialogue", [](TLZQJ& e, SimPlatform&, std::uint8_t) { e.DisconnectFromMeter(); }},
    {"a disconnect", [](TLZQJ& e, SimPlatform&, std::uint8_t) { e.Disconnect(); }},
    {"an M-Bus command", [](TLZQJ& e, SimPlatform& sim, std::uint8_t p) {
       switch (p % 4) {
         case 0: e.SetMBusBasicAddress(p % 251); break;
         case 1: e.SetMBusExtendedAddress(p * 12345); break;
         case 2: e.SetMBusSpeed(Pick(kMBusSpeeds, p)); break;
         default: e.SetMBusDTByAddr(sim.Now()); break;
       }
     }},
};

// ---- one dialogue ------------------------------------------------------------------------

// What stops a faulty dialogue, with the report of it.
struct Faulty {
  dialogue_fuzz::Fault fault;
  std::string report;
};

class Dialogue {
 public:
  Dialogue(const std::uint8_t* data, std::size_t size, std::function<void(const std::string&)> trace)
      : line_(sim_), server_(sim_), trace_(std::move(trace)) {
    Input in(data, size);
    link_ = &Pick(kLinks, in.Byte());
    mode_ = static_cast<TLZQJMode>(in.Byte() % kLZQJModeCount);
    const std::uint8_t settings = in.Byte();
    const std::uint8_t period = in.Byte();
    for (int i = 0; i < 2; ++i) {
      const Action* a = &Pick(kActions, in.Byte());
      actions_.push_back({a, in.Byte()});
    }
    std::deque<Entry> script;
    while (!in.Empty() && script.size() < kMaxEntries) script.push_back(ReadEntry(in));
    peer_ = std::make_unique<ScriptedPeer>(sim_, std::move(script));
    peer_->note = [this](const std::string& l) { Note(l); };

    engine_ = std::make_unique<TLZQJ>(sim_);
    TLZQJ& e = *engine_;
    e.SetComNumber(kComNumber);
    e.SetComSpeed(9600);
    e.SetLZQJMode(mode_);
    e.SetMeterType(static_cast<TLZQJLT>((settings & 7) % 5));
    e.SetDefaultSpeeds((settings & 0x08) != 0);
    e.SetGTusmPacketTransmission((settings & 0x10) != 0);
    e.SetConnectTries(1 + (settings >> 5) % 3);
    if (settings & 0x80) e.SetPassword("00000000");
    e.SetNo485("001.0000001");
    e.SetDRWPassword("haslo");
    e.SetModemDialNumber("123456");
    e.SetEthIP(kIp);
    e.SetEthPort(kTcpPort);
    e.SetMBusNo("1");
    e.SetMBusAddr(atBasic);
    e.SetCyclesBack(period % 4);
    e.SetDateFrom(sim_.Now() - (period >> 2) % 40);
    e.SetDateTo(sim_.Now() - (period >> 7));
    link_->configure(e);
    e.OnError = [this](TCustomLZQJ&, const std::string&, std::int32_t code) {
      Note("OnError " + std::to_string(code));
    };
    e.OnDisconnect = [this](TCustomLZQJ&) { Note("OnDisconnect"); };
    e.OnMeterDisconnect = [this](TCustomLZQJ&) { Note("OnMeterDisconnect"); };
    e.OnDebug = [this](TCustomLZQJ&, const std::string& l) { Note(l); };

    if (link_->tcp) {
      sim_.PlaceServer(kIp, std::to_string(kTcpPort), &server_);
      server_.OnAccept = [this](SimPort& s) { peer_->Bind(s); };
    } else {
      sim_.PlaceLine(kComNumber, &line_);
      peer_->Follow([this] { return engine_ ? engine_->FComPort : nullptr; });
      peer_->Bind(line_.B());
    }
  }

  ~Dialogue() {
    peer_.reset();
    engine_.reset();
  }

  // Throws Faulty when the engine does not end its dialogue or computes a
  // record index outside the meter's memory.
  void Play() {
    engine_->Connect();
    lastCalm_ = sim_.NowMicros();
    for (;;) {
      sim_.RunUntil([this] { return Decided(); }, 60000);
      if (indexOutsideState_ >= 0) {
        char what[256];
        std::snprintf(what, sizeof what,
                      "The engine computed a record index outside the meter's memory in state %d (%s) at %.3f s "
                      "of virtual time",
                      indexOutsideState_, lzqj::StateTag(indexOutsideState_).c_str(), indexOutsideAt_ / 1e6);
        Fail(dialogue_fuzz::Fault::IndexOutsideTheMemory, what);
      }
      if (Finished()) return;
      if (HostMayAct()) {
        const auto [action, param] = actions_[next_++];
        lastCalm_ = sim_.NowMicros();
        try {
          action->run(*engine_, sim_, param);
        } catch (const std::invalid_argument&) {
          // A value the engine refuses before it sends anything.
        }
        continue;
      }
      if (Hung()) NotEnded("not at rest with the peer quiet", std::max(lastCalm_, peer_->LastSentMicros()));
      if (Overdue()) NotEnded("still busy with what it was asked, whatever the peer does,", lastCalm_);
    }
  }

 private:
  // The engine has nothing left to do by itself.
  bool AtRest() const {
    const TLZQJ& e = *engine_;
    if (!e.MainTimer || !e.MainTimer->Enabled()) return true;
    switch (e.MachineState) {
      // Idle with nothing queued, and no profile or online reading under way
      // (one left with nothing to ask has not ended for its host).
      case 1: return e.Command.empty() && e.FCommandList.empty() && !e.IsProfileReaded && !e.IsOnlineReaded;
      case 136: return e.HeldMBusCommand.empty();
      case 255: return true;
      default: return false;
    }
  }
  // The link stands and the engine waits for the host.
  bool HostMayAct() const {
    const std::int32_t state = engine_->MachineState;
    return next_ < actions_.size() && !Stopped() && (state == 1 || state == 136) && AtRest();
  }
  bool Stopped() const { return !engine_->MainTimer || !engine_->MainTimer->Enabled(); }
  bool Finished() const {
    return Stopped() || (AtRest() && next_ >= actions_.size() && !peer_->Busy());
  }
  bool Hung() const {
    const std::uint64_t calm = std::max(lastCalm_, peer_->LastSentMicros());
    return sim_.NowMicros() - calm > kQuietLimitMs * 1000;
  }
  // The engine has been busy with one thing for too long.
  bool Overdue() const { return sim_.NowMicros() - lastCalm_ > kRequestLimitMs * 1000; }
  // Stops the run for the host: the dialogue ended, the host may act, it
  // hung, or the engine computed a record index outside the memory.
  bool Decided() {
    states_.set(static_cast<std::uint8_t>(engine_->MachineState));
    if (AtRest()) lastCalm_ = sim_.NowMicros();
    return Finished() || HostMayAct() || Hung() || Overdue() || indexOutsideState_ >= 0;
  }
  void Note(const std::string& line) {
    if (line == ".") return;  // the idle state's keep-alive mark
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%9.3f s [%3d] ", sim_.NowMicros() / 1e6,
                  engine_ ? static_cast<int>(engine_->MachineState) : -1);
    if (trace_) trace_(stamp + line);
    recent_.push_back(stamp + line);
    if (recent_.size() > 30) recent_.pop_front();
    // The step guard logs the exception in the state that threw it, under
    // that state's name: the whole line, so that no answer of the meter
    // quoted in the log passes for it.
    if (engine_ && indexOutsideState_ < 0 &&
        line == kIndexOutsideTheMemory + lzqj::StateTag(engine_->MachineState) + "]") {
      indexOutsideState_ = engine_->MachineState;
      indexOutsideAt_ = sim_.NowMicros();
    }
  }
  [[noreturn]] void NotEnded(const char* what, std::uint64_t since) {
    char head[256];
    std::snprintf(head, sizeof head, "The engine did not end its dialogue: %s for %llu s of virtual time", what,
                  static_cast<unsigned long long>((sim_.NowMicros() - since) / 1000000));
    Fail(dialogue_fuzz::Fault::NotEnded, head);
  }
  [[noreturn]] void Fail(dialogue_fuzz::Fault fault, const std::string& what) {
    char head[512];
    std::snprintf(head, sizeof head,
                  ", now in state %d\n"
                  "    link: %s; mode: %d %s; host actions: %s, %s (%zu taken)\n"
                  "    last lines:\n",
                  static_cast<int>(engine_->MachineState), link_->name, static_cast<int>(mode_),
                  TCustomLZQJ::ModeName(mode_).c_str(), actions_[0].first->name, actions_[1].first->name, next_);
    std::string report = "*** " + what + head;
    for (const std::string& l : recent_) report += "      " + l + "\n";
    throw Faulty{fault, report};
  }

 public:
  std::size_t ActionsTaken() const { return next_; }
  const std::bitset<256>& States() const { return states_; }

 private:

  SimPlatform sim_;
  SimLine line_;
  SimSocketServer server_;
  const Link* link_ = nullptr;
  TLZQJMode mode_ = lcmRR;
  std::vector<std::pair<const Action*, std::uint8_t>> actions_;
  std::size_t next_ = 0;
  std::unique_ptr<ScriptedPeer> peer_;
  std::unique_ptr<TLZQJ> engine_;
  std::uint64_t lastCalm_ = 0;  // the engine last at rest, or the host's last action
  std::deque<std::string> recent_;
  // The state whose step computed a record index outside the memory, and when; -1: none did.
  std::int32_t indexOutsideState_ = -1;
  std::uint64_t indexOutsideAt_ = 0;
  std::function<void(const std::string&)> trace_;
  std::bitset<256> states_;
};

template <typename T, std::size_t N, typename Key>
int IndexOf(const T (&table)[N], Key key) {
  for (std::size_t i = 0; i < N; ++i)
    if (key(table[i])) return static_cast<int>(i);
  return -1;
}

}  // namespace

namespace dialogue_fuzz {

Outcome Play(const std::uint8_t* data, std::size_t size, const std::function<void(const std::string&)>& trace) {
  Outcome o;
  Dialogue d(data, size, trace);
  try {
    d.Play();
  } catch (const Faulty& e) {
    o.fault = e.fault;
    o.report = e.report;
  }
  o.actionsTaken = d.ActionsTaken();
  o.states = d.States();
  return o;
}

std::string IecFrame(const std::string& body, bool goodCheck) {
  const std::string checked = body + ETX;
  return STX + checked + static_cast<char>(Xor(checked) ^ (goodCheck ? 0 : 0x5A));
}

std::string MBusLongFrame(const std::string& user) {
  std::uint8_t sum = 0;
  for (char c : user) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  const char len = static_cast<char>(user.size());
  return std::string("\x68") + len + len + "\x68" + user + static_cast<char>(sum) + "\x16";
}

std::size_t LinkCount() { return std::size(kLinks); }
const char* LinkName(std::size_t i) { return kLinks[i].name; }
void ConfigureLink(std::size_t i, TLZQJ& engine) { kLinks[i].configure(engine); }
int ActionIndex(std::string_view name) {
  return IndexOf(kActions, [&](const Action& a) { return name == a.name; });
}
int CommandIndex(std::string_view command) {
  return IndexOf(kCommands, [&](const char* c) { return command == c; });
}
int DelayIndex(std::uint32_t ms) {
  return IndexOf(kDelays, [&](std::uint32_t d) { return d == ms; });
}
std::size_t DelayCount() { return std::size(kDelays); }
std::uint32_t DelayMs(std::size_t i) { return kDelays[i]; }

}  // namespace dialogue_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const dialogue_fuzz::Outcome o = dialogue_fuzz::Play(data, size);
  if (o.fault != dialogue_fuzz::Fault::None) {
    std::fprintf(stderr, "\n%s", o.report.c_str());
    std::abort();
  }
  return 0;
}
