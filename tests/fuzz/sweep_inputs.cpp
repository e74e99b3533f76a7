#include "tests/fuzz/sweep_inputs.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "tests/fuzz/dialogue.h"
#include "tests/fuzz/sweep_readings.h"
#include "tests/sim/radio_link.h"

namespace dialogue_sweep {

namespace {

using dialogue_fuzz::Kind;

const char* const kModeIds[kLZQJModeCount] = {
    "lcmRRW",     "lcmRR",        "lcmS",         "lcmFR",        "lcmCFR",      "lcmRU1",       "lcmRU2",
    "lcmCRU1",    "lcmCRU2",      "lcm05FR",      "lcm05CFR",     "lcm24",       "lcmTabU1",     "lcmTabU2",
    "lcmTabS",    "lcmCTabU1",    "lcmCTabU2",    "lcmCTabS",     "lcmLog",      "lcmGTuONL",    "lcmGTuProfile",
    "lcmGTu24",   "lcmGTuFR",     "lcmGTuLZQM",   "lcmTabU1OBIS", "lcmTabU2OBIS", "lcmTabSOBIS", "lcmSimpleIEC",
    "lcmSynchAll"};
const char* const kMeterIds[kMeterTypeCount] = {"mtQVN", "mtEMH", "mtLGZ", "mtQVNOBIS", "mtABB"};
const char* const kRequestNames[kRequestCount] = {"a command", "an online reading", "a profile",
                                                  "a reading on the carrier"};
const char* const kRequestIds[kRequestCount] = {"command", "online", "profile", "carrier"};
const char* const kPeerNames[kPeerCount] = {"silent", "signed on, then silent", "signed on, then repeating",
                                            "signed on, then NAK"};
const char* const kPeerIds[kPeerCount] = {"silent", "signedon", "repeat", "nak"};

constexpr char SOH = '\x01', ACK = '\x06', NAK = '\x15';
const std::string CRLF = "\r\n";
const std::string kMeterNo = "001.0000001";  // the fuzz target's No485

// ---- the link kinds, from the switches the fuzz target sets ------------------------------

struct LinkKind {
  bool bus = false;          // the meter is addressed on an RS-485 bus or current loop
  bool mbus = false;
  bool direct = false;       // Connect signs the meter on; elsewhere it sets up the carrier only
  bool dialled = false;      // a Hayes modem on the serial port dials out
  bool drw = false;          // the DRW adapter behind the modem asks for its password
  bool gprsPackets = false;  // the GPRS link sends its four synchronising packets
  bool emulation = false;    // the engine plays the called modem towards the GTu module
  bool moduleBanner = false; // the GTu module greets
  bool moduleReading = false;  // the module serves the reading itself
  bool tunnel = false;       // the module's tunnel is opened towards the meter
  bool radio = false;        // the radio link registers and frames every byte
};

LinkKind KindOf(std::size_t link) {
  static const std::vector<LinkKind> kinds = [] {
    std::vector<LinkKind> v;
    platform::sim::SimPlatform sim;
    for (std::size_t i = 0; i < dialogue_fuzz::LinkCount(); ++i) {
      TLZQJ e(sim);
      dialogue_fuzz::ConfigureLink(i, e);
      LinkKind k;
      k.mbus = e.FWithMBus;
      k.bus = (e.FWith485 || e.FWithCLO) && !k.mbus;
      k.direct = !e.FWithModem && !e.FWithTransparentETH && !e.FWithGTuEthTransparent;
      k.dialled = e.FWithModem && !e.FWithGPRS;
      k.drw = k.dialled && e.FWithDRW;
      k.gprsPackets = e.FWithGPRS && !e.FWithGTu;
      k.emulation = e.FWithGPRS && e.FWithModem && e.FWithTransparentETH && e.FWithGTu;
      k.tunnel = e.FWithGTuEthTransparent || e.FWithGTuModTransparent;
      k.moduleReading = e.FWithGTu && !k.tunnel;
      k.moduleBanner = e.FWithGTu || e.FWithGTuEthTransparent;
      k.radio = e.FWithELESTER && e.FWithTransparentETH;
      v.push_back(k);
    }
    return v;
  }();
  return kinds.at(link);
}

bool ModuleMode(TLZQJMode m) {
  return m == lcmGTuONL || m == lcmGTuProfile || m == lcmGTu24 || m == lcmGTuFR || m == lcmGTuLZQM;
}
// Modes that open the meter's programming mode with its password request.
bool ProgrammingMode(TLZQJMode m) {
  return m == lcmRRW || m == lcmRR || m == lcmS || m == lcm24 || m == lcmTabU1OBIS || m == lcmTabU2OBIS ||
         m == lcmTabSOBIS;
}

// ---- the script of the peer --------------------------------------------------------------

std::uint8_t Byte(int v) {
  if (v < 0) throw std::logic_error("the dialogue fuzz target lacks an entry the sweep uses");
  return static_cast<std::uint8_t>(v);
}

// What the peer does at one step of its script, for names: "the modem's
// CONNECT" and, for file names, "connect".
struct Label {
  const char* what;
  const char* id;
};

// One step of the script: an answer to a request, one the peer sends on its
// own, or no answer to a request.
struct Step {
  std::size_t end = 0;   // the script's bytes up to and with this step
  bool answers = false;  // the peer sends something at this step
  bool oneEntry = true;  // written as one entry of the fuzz target, so a repeat sends all of it
  Label label{};
  std::size_t entries = 0;  // the script's entries up to and with this step
};

class Script {
 public:
  explicit Script(std::size_t link) : radio_(KindOf(link).radio) {}

  // An answer of the meter: on the radio link inside the link's data frame.
  Script& Meter(Label l, const std::string& bytes, std::uint32_t delayMs = 40) {
    return Raw(l, radio_ ? RadioData(bytes) : bytes, delayMs);
  }
  // Bytes as they are; entries of at most 95 bytes, the rest following at once.
  Script& Raw(Label l, const std::string& bytes, std::uint32_t delayMs = 40, bool onItsOwn = false) {
    constexpr std::size_t kMaxRaw = 95;
    std::size_t entries = 0;
    for (std::size_t at = 0; at == 0 || at < bytes.size(); at += kMaxRaw) {
      const std::string part = bytes.substr(at, kMaxRaw);
      Header(Kind::Raw, at == 0 ? delayMs : 0, onItsOwn || at > 0);
      out_ += static_cast<char>(part.size());
      out_ += part;
      ++entries;
    }
    entries_ += entries;
    steps_.push_back({out_.size(), true, entries == 1, l, entries_});
    return *this;
  }
  Script& Own(Label l, const std::string& bytes, std::uint32_t delayMs) { return Raw(l, bytes, delayMs, true); }
  Script& Silence(Label l, int requests = 1) {
    for (int i = 0; i < requests; ++i) {
      Header(Kind::Silence, 0, false);
      steps_.push_back({out_.size(), false, true, l, ++entries_});
    }
    return *this;
  }
  // Every request from here on answered as the last step was, after `delayMs`;
  // with `turns` > 1 by the last `turns` steps in turn, each after `delayMs`.
  Script& Again(std::uint32_t delayMs = 40, std::size_t turns = 1) {
    Header(Kind::Again, delayMs, false);
    // A script that ends right after the header repeats its last step alone.
    if (turns > 1) out_ += static_cast<char>(turns - 1);
    return *this;
  }
  // The script played up to and with step `k` only.
  Script& KeepUpTo(std::size_t k) {
    out_.resize(steps_.at(k).end);
    entries_ = steps_.at(k).entries;
    steps_.resize(k + 1);
    return *this;
  }
  const std::string& Bytes() const { return out_; }
  const std::vector<Step>& Steps() const { return steps_; }

  static std::string RadioFrame(std::uint8_t type, const std::string& data) {
    corvant::sim::RadioFrame f;
    f.type = type;
    f.receiver = 0;
    f.sender = 5;
    f.data = data;
    return corvant::sim::EncodeRadioFrame(f);
  }

 private:
  static std::string RadioData(const std::string& bytes) { return RadioFrame(4, bytes); }
  void Header(Kind kind, std::uint32_t delayMs, bool onItsOwn) {
    out_ += static_cast<char>((onItsOwn ? 0x80 : 0) | Byte(dialogue_fuzz::DelayIndex(delayMs)) << 4 |
                              static_cast<std::uint8_t>(kind));
  }

  bool radio_;
  std::string out_;
  std::vector<Step> steps_;
  std::size_t entries_ = 0;
};

using dialogue_fuzz::IecFrame;

// ---- the carrier set up ------------------------------------------------------------------

void Modem(Script& s) {
  s.Raw({"the modem's OK to AT&F", "ok_atf"}, "OK" + CRLF)
      .Raw({"the modem's OK to ATH", "ok_ath"}, "OK" + CRLF)
      .Raw({"the modem's OK to its init string", "ok_init"}, "OK" + CRLF);
  s.Raw({"the modem's CONNECT", "connect"}, "CONNECT 9600" + CRLF, 200);  // to the dial command
}

void ModuleSignOn(Script& s) { s.Own({"the module's greeting", "greeting"}, "GTu-2sm" + CRLF + "GTu>", 200); }

void CarrierSetUp(Script& s, std::size_t link) {
  const LinkKind k = KindOf(link);
  if (k.dialled) Modem(s);
  if (k.drw) {
    s.Own({"the adapter's password prompt", "drw_prompt"}, "DRW 2.10" + CRLF + "Haslo: ", 200);
    s.Raw({"the adapter taking the password", "drw_accepted"}, std::string("\x01" "0100T\x04"));
  }
  if (k.gprsPackets) s.Silence({"no answer to a synchronising packet", "no_sync"}, 4);
  if (k.emulation) {
    // The module calls: the engine answers each of its commands as a modem,
    // which the module does not wait for, nor answer.
    s.Own({"the module's ATH", "ath"}, "ATH" + CRLF, 200)
        .Own({"the module's AT", "at"}, "AT" + CRLF, 40)
        .Own({"the module's ATS0=0", "ats0"}, "ATS0=0" + CRLF, 40)
        .Own({"the module's ATA", "ata"}, "ATA" + CRLF, 40);
    ModuleSignOn(s);
    s.Silence({"no answer to the engine's modem replies", "no_answer"}, 4);
  } else if (k.moduleBanner) {
    ModuleSignOn(s);
  }
  if (k.radio) {  // the three registration frames acknowledged
    s.Raw({"the link's acknowledgement of registration frame 3", "reg3"}, Script::RadioFrame(0, "\x41\x03"));
    s.Raw({"the link's acknowledgement of registration frame 4", "reg4"}, Script::RadioFrame(0, "\x41\x04"));
    s.Raw({"the link's acknowledgement of registration frame 5", "reg5"}, Script::RadioFrame(0, "\x41\x05"));
  }
}

// The module's tunnel opened towards the meter: /R, /S and /B (EXTR, EXTS, EXTB).
// Returns the module's answers in one piece.
std::string TunnelOpened(Script& s) {
  const std::string ready = "STATUS 0" + CRLF, reading = "STATUS 3" + CRLF;
  s.Raw({"the module's STATUS 0 to /R", "status0_r"}, ready)
      .Raw({"the module's STATUS 3 to /S", "status3_s"}, reading)
      .Raw({"the module's STATUS 0 to /B", "status0_b"}, ready);
  return ready + reading;
}

// ---- the meter signed on -----------------------------------------------------------------

std::string IdentificationLine(TLZQJLT meter) {
  switch (meter) {
    case mtQVN: return "/QVN5zUQ-12345678-VP03.12" + CRLF;
    case mtEMH: return "/EMH5LZQJ-12345678-V3.10" + CRLF;
    case mtLGZ: return "/LGZ5ZMD4104407.B35" + CRLF;
    case mtQVNOBIS: return "/QVN5UQHN-12345678-VP04.05" + CRLF;
    case mtABB: return "/ABB5A1700" + CRLF;
  }
  return {};
}

// An M-Bus RSP_UD from address 1: the fixed header, the meter's number as
// its text record (written backwards) and an energy record; no further
// telegram announced, or, with `more`, the DIF 1F after the records: more
// records follow in the next telegram.
std::string MBusTelegram(bool more) {
  const std::string header("\x08\x01\x72\x78\x56\x34\x12\x36\x5A\x03\x02\x01\x00\x00\x00", 15);
  const std::string number = std::string("\x0D\xFF\x38\x08") + "87654321";
  const std::string energy("\x04\x03\x10\x27\x00\x00", 6);
  return dialogue_fuzz::MBusLongFrame(header + number + energy + (more ? "\x1F" : ""));
}
const std::string kMBusTelegram = MBusTelegram(false);
const std::string kMBusTelegramMore = MBusTelegram(true);

const std::string kP0 = SOH + std::string("P0") + IecFrame("(1A2B)");
const std::string kNumber = IecFrame("C.1.0(12345678)" + CRLF + "0.0.0(12345678)" + CRLF);

// The addressed sign-on on a bus: the maker's and EMH meters answer their
// address after a wake-up byte, the others their identification at once.
// A maker's OBIS meter on a bus is addressed as the maker's (the number's dot).
bool Addressed(const Combination& c) {
  return KindOf(c.link).bus && (c.meter == mtQVN || c.meter == mtEMH || c.meter == mtQVNOBIS);
}
std::string AddressAnswer(TLZQJLT meter) { return "/g" + kMeterNo + (meter == mtEMH ? "!" : "") + CRLF; }

// The answers of a meter of the type to the sign-on, one per request: its
// identification line `ident`, then where the sign-on opens the programming
// mode (`passwordAsked`) its password request and ACK as its family sends
// them, and its number where it is asked for it. With `silentSelect` a Landis
// meter on an optical head or a carrier leaves the option select unanswered
// (the engine does not wait for its password request there). Returns what
// the meter says to sign on, in one piece: its answer to its address on a
// bus, its identification line and, where the family asks for one, its P0
// block.
std::string MeterSignOn(Script& s, const Combination& c, const std::string& ident, bool passwordAsked,
                        bool numberAsked, bool silentSelect = false) {
  const bool bus = KindOf(c.link).bus;
  const bool addressed = Addressed(c);
  const std::string addressAnswer = AddressAnswer(c.meter);
  if (addressed) {
    s.Silence({"no answer to the wake-up byte", "no_wakeup"});
    s.Meter({"the meter's answer to its address", "address"}, addressAnswer);
  }
  std::string whole;
  if (addressed) whole = addressAnswer;
  s.Meter({"the meter's identification", "ident"}, ident, 200);
  whole += ident;
  if (!passwordAsked) return whole;  // the data readout follows the option select
  // A Landis meter asks for no password on an optical head or a carrier.
  if (c.meter != mtLGZ || bus) {
    s.Meter({"the meter's password request", "p0"}, kP0);
    whole += kP0;
  } else if (silentSelect) {
    s.Silence({"no answer to the option select", "no_select"});
  }
  // The password taken, or the programming mode opened (E2_SETENA).
  const bool passwordAnswered = c.meter == mtQVN || c.meter == mtQVNOBIS || c.meter == mtABB;
  const bool programming = c.meter == mtEMH && (c.mode == lcmRRW || c.mode == lcmS);
  if (passwordAnswered || programming) s.Meter({"the meter's ACK", "ack"}, std::string(1, ACK));
  // The number query of OBIS, Landis and ABB meters.
  if (numberAsked) s.Meter({"the meter's number", "number"}, kNumber);
  return whole;
}
std::string MeterSignOn(Script& s, const Combination& c) {
  return MeterSignOn(s, c, IdentificationLine(c.meter), ProgrammingMode(c.mode),
                     c.meter == mtQVNOBIS || c.meter == mtABB || c.meter == mtLGZ);
}

std::string ModuleList() { return "LIST" + CRLF + kMeterNo + " [1]" + CRLF + "ENDLIST" + CRLF; }

// The carrier set up and the meter signed on. Returns the sign-on in one
// piece: what the peer says from the start of a reading on the carrier on.
std::string SignedOn(Script& s, const Combination& c) {
  const LinkKind k = KindOf(c.link);
  CarrierSetUp(s, c.link);
  if (k.mbus) {
    s.Raw({"the meter's E5 to the link reset", "e5_reset"}, "\xE5")
        .Raw({"the meter's E5 to the application reset", "e5_app"}, "\xE5");
    // The readout: one telegram, the last; or one that announces more.
    const std::string& telegram = c.peer == Peer::MoreRecords ? kMBusTelegramMore : kMBusTelegram;
    s.Raw({"the meter's telegram", "telegram"}, telegram);
    return telegram;
  }
  if (k.moduleReading) {
    const std::string list = ModuleList();
    if (ModuleMode(c.mode)) s.Raw({"the module's list of meters", "list"}, list);
    return list;
  }
  if (!k.tunnel) return MeterSignOn(s, c);
  // A reading started again opens the tunnel again.
  const std::string tunnel = TunnelOpened(s);
  return tunnel + MeterSignOn(s, c);
}

std::string Actions(const Combination& c) {
  auto action = [](const char* name, std::uint8_t param) {
    return std::string{static_cast<char>(Byte(dialogue_fuzz::ActionIndex(name))), static_cast<char>(param)};
  };
  std::string request;
  switch (c.request) {
    case Request::Command: request = action("a command", Byte(dialogue_fuzz::CommandIndex("R5C.1.0()"))); break;
    case Request::Online: request = action("an online reading", 1); break;
    case Request::Profile: request = action("a profile of days", 1); break;
    case Request::CarrierReading: request = action("a reading on the carrier", 0); break;
  }
  const std::string carrierReading = action("a reading on the carrier", 0);
  const std::string nothing = action("nothing", 0);
  if (KindOf(c.link).direct) return request + nothing;
  return carrierReading + (c.request == Request::CarrierReading ? nothing : request);
}

std::string Slug(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// ---- the step part -----------------------------------------------------------------------

// One peer of the step part for a link, mode and meter type.
struct Stop {
  Peer peer = Peer::Step;
  std::size_t step = 0;
  std::uint32_t delayMs = 0;
  std::size_t turns = 1;
};

// The peers of a part for each link, mode and meter type, and where each
// link, mode, meter type and request begins in the part.
class StopIndex {
 public:
  void Add(std::vector<Stop> stops) {
    stops_.push_back(std::move(stops));
    for (std::size_t r = 0; r < kRequestCount; ++r) first_.push_back(first_.back() + stops_.back().size());
  }
  std::size_t Count() const { return first_.back(); }
  Combination At(std::size_t j) const {
    const std::size_t base = static_cast<std::size_t>(std::upper_bound(first_.begin(), first_.end(), j) - first_.begin()) - 1;
    Combination c;
    c.request = static_cast<Request>(base % kRequestCount);
    const std::size_t lmm = base / kRequestCount;
    c.meter = static_cast<TLZQJLT>(lmm % kMeterTypeCount);
    c.mode = static_cast<TLZQJMode>(lmm / kMeterTypeCount % kLZQJModeCount);
    c.link = lmm / kMeterTypeCount / kLZQJModeCount;
    const Stop& stop = stops_[lmm].at(j - first_[base]);
    c.peer = stop.peer;
    c.step = stop.step;
    c.delayMs = stop.delayMs;
    c.turns = stop.turns;
    return c;
  }

 private:
  std::vector<std::vector<Stop>> stops_;  // by link, mode and meter type
  std::vector<std::size_t> first_{0};     // by link, mode, meter type and request; then the part's size
};

// The index of the step part and of the turns part, built once: the steps of
// every link, mode and meter type and the peers that stop at them.
class StepPart {
 public:
  static const StepPart& Get() {
    static const StepPart part;
    return part;
  }
  const StopIndex& Stops() const { return stops_; }
  const StopIndex& Turns() const { return turns_; }
  const std::vector<Step>& Steps(const Combination& c) const { return steps_[Lmm(c)]; }

 private:
  StepPart() {
    for (std::size_t link = 0; link < dialogue_fuzz::LinkCount(); ++link)
      for (std::size_t mode = 0; mode < kLZQJModeCount; ++mode)
        for (std::size_t meter = 0; meter < kMeterTypeCount; ++meter) {
          Combination c;
          c.link = link;
          c.mode = static_cast<TLZQJMode>(mode);
          c.meter = static_cast<TLZQJLT>(meter);
          Script s(link);
          SignedOn(s, c);
          steps_.push_back(s.Steps());
          stops_.Add(StopsOf(c, s.Steps()));
          turns_.Add(TurnsOf(s));
        }
  }
  static std::size_t Lmm(const Combination& c) {
    return (c.link * kLZQJModeCount + static_cast<std::size_t>(c.mode)) * kMeterTypeCount +
           static_cast<std::size_t>(c.meter);
  }
  // Each step that answers at every delay; a step without an answer once
  // (the delay changes nothing) where the step before it answered and a later
  // one would: falling silent at the first step is the silent peer, after
  // the last answer the signed-on one, and a silence after a silence the
  // same dialogue as the one before. On M-Bus the meter that announces more
  // records at every delay.
  static std::vector<Stop> StopsOf(const Combination& c, const std::vector<Step>& steps) {
    std::vector<Stop> out;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (steps[k].answers) {
        if (!steps[k].oneEntry) throw std::logic_error("a step the peer repeats must be one entry of the script");
        for (std::size_t d = 0; d < dialogue_fuzz::DelayCount(); ++d)
          out.push_back({Peer::Step, k, dialogue_fuzz::DelayMs(d)});
      } else if (k > 0 && steps[k - 1].answers &&
                 std::any_of(steps.begin() + static_cast<std::ptrdiff_t>(k) + 1, steps.end(),
                             [](const Step& st) { return st.answers; })) {
        out.push_back({Peer::Step, k, 0});
      }
    }
    if (KindOf(c.link).mbus)
      for (std::size_t d = 0; d < dialogue_fuzz::DelayCount(); ++d)
        out.push_back({Peer::MoreRecords, 0, dialogue_fuzz::DelayMs(d)});
    return out;
  }
  // Each step that answers, with the steps before it, 2 or 3 in all, in turn
  // at each delay: a peer that goes back a step or two and forward again.
  // Not where those steps all send the same (the step part's peer that
  // repeats that step), nor where there are fewer steps before it.
  static std::vector<Stop> TurnsOf(const Script& s) {
    const std::vector<Step>& steps = s.Steps();
    // What a step sends: its entry without the header byte (empty for a silence).
    auto sent = [&](std::size_t k) {
      const std::size_t begin = k == 0 ? 0 : steps[k - 1].end;
      return s.Bytes().substr(begin + 1, steps[k].end - begin - 1);
    };
    std::vector<Stop> out;
    for (std::size_t turns : {2, 3})
      for (std::size_t k = turns - 1; k < steps.size(); ++k) {
        if (!steps[k].answers) continue;
        bool alike = true;
        for (std::size_t i = k + 1 - turns; i <= k; ++i) {
          if (!steps[i].oneEntry) throw std::logic_error("a step the peer repeats must be one entry of the script");
          alike = alike && sent(i) == sent(k);
        }
        if (alike) continue;
        for (std::size_t d = 0; d < dialogue_fuzz::DelayCount(); ++d)
          out.push_back({Peer::StepTurns, k, dialogue_fuzz::DelayMs(d), turns});
      }
    return out;
  }

  std::vector<std::vector<Step>> steps_;  // by link, mode and meter type
  StopIndex stops_;                       // the step part
  StopIndex turns_;                       // the turns part
};

std::string StepText(const Combination& c) {
  const std::vector<Step>& steps = StepPart::Get().Steps(c);
  const Step& st = steps.at(c.step);
  const std::string upTo =
      "up to step " + std::to_string(c.step + 1) + " of " + std::to_string(steps.size()) + " (" + st.label.what + ")";
  if (c.peer == Peer::StepTurns)
    return upTo + ", then the last " + std::to_string(c.turns) + " steps in turn to every request after " +
           std::to_string(c.delayMs) + " ms";
  return upTo + (st.answers ? ", then that again to every request after " + std::to_string(c.delayMs) + " ms"
                            : ", then silent");
}

std::string StepFileName(const Combination& c) {
  const Step& st = StepPart::Get().Steps(c).at(c.step);
  const std::string turns = c.peer == Peer::StepTurns ? "-turns" + std::to_string(c.turns) : "";
  return "step" + std::to_string(c.step + 1) + "_" + st.label.id + turns +
         (st.answers ? "-" + std::to_string(c.delayMs) + "ms" : "");
}

// ---- the identification part -------------------------------------------------------------

// The maker prefixes of an identification line, each with the baud character
// 5 (9600 Bd) behind it; EMH's VDEW form has "\@" right after it.
struct Prefix {
  const char* text;
  const char* id;
};
const Prefix kPrefixes[] = {
    {"/EMH5", "emh"}, {"/QVN5", "qvn"}, {"/LGZ5", "lgz"}, {"/ABB5", "abb"}, {"/EMH5\\@", "emh_vdew"},
};

// The model codes the work-mode selection tells apart, and one of no rule
// ("ABC": it holds none of the others, nor WOT or XK9, nor a maker prefix).
// Every line has the form of the maker's own ("/QVN5zUQ-12345678-VP03.12"):
// the number between the dashes and the software version after VP, which the
// engine reads alike from the maker's and EMH's lines, so that only the
// prefix and the code tell two lines apart. Version 3.12 is a current one
// that is still below the OBIS versions (4.00) of the UQR, ZRW, XUR and DIRX
// rules; the LZQJ that says "31.18" says it as its version.
struct Model {
  const char* code;
  const char* version;
  const char* id;
};
const Model kModels[] = {
    {"LZQJ", "03.12", "lzqj"}, {"LZQJ", "31.18", "lzqj_31_18"}, {"LZQM", "03.12", "lzqm"},
    {"LZM", "03.12", "lzm"},   {"ZMD", "03.12", "zmd"},          {"ZFD", "03.12", "zfd"},
    {"ZMG", "03.12", "zmg"},   {"ZFG", "03.12", "zfg"},          {"zUQ", "03.12", "zuq"},
    {"UQR", "03.12", "uqr"},   {"ZRW", "03.12", "zrw"},          {"KJT", "03.12", "kjt"},
    {"UDV", "03.12", "udv"},   {"UQHN", "03.12", "uqhn"},        {"XDIRX", "03.12", "xdirx"},
    {"UDIRX", "03.12", "udirx"}, {"XUR", "03.12", "xur"},        {"zOVU", "03.12", "zovu"},
    {"ZOHN", "03.12", "zohn"}, {"UQ7", "03.12", "uq7"},          {"ZR7", "03.12", "zr7"},
    {"ABC", "03.12", "abc"},
};
constexpr std::size_t kPrefixCount = std::size(kPrefixes);
constexpr std::size_t kModelCount = std::size(kModels);
constexpr std::size_t kIdentPeerCount = 2;

std::string IdentLine(const Combination& c) {
  const Model& m = kModels[c.model];
  return std::string(kPrefixes[c.prefix].text) + m.code + "-12345678-VP" + m.version + CRLF;
}

// The links of the identification part: all but M-Bus, whose meter has no such line.
const std::vector<std::size_t>& IdentLinks() {
  static const std::vector<std::size_t> links = [] {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < dialogue_fuzz::LinkCount(); ++i)
      if (!KindOf(i).mbus) v.push_back(i);
    return v;
  }();
  return links;
}

// The peer of the identification part: the carrier set up as for the
// signed-on meter (and where the module serves the reading, its list of
// meters in its modes), then the meter's line to every request, or to each
// sign-on request only. On a bus where the engine addresses the meter, each
// sign-on is the wake-up byte, the address and the sign-on request proper:
// the repeating meter answers its address and sends its line in turn (a
// meter that answered only its line would never be addressed again), the
// other one plays that sign-on and is silent to what follows.
void IdentPeer(Script& s, const Combination& c) {
  const LinkKind k = KindOf(c.link);
  CarrierSetUp(s, c.link);
  if (k.tunnel) TunnelOpened(s);
  if (k.moduleReading && ModuleMode(c.mode)) s.Raw({"the module's list of meters", "list"}, ModuleList());
  const bool addressed = Addressed(c);
  std::size_t turns = 1;
  if (addressed) {
    s.Silence({"no answer to the wake-up byte", "no_wakeup"});
    s.Meter({"the meter's answer to its address", "address"}, AddressAnswer(c.meter));
    turns = c.peer == Peer::IdentRepeating ? 2 : 3;
  }
  s.Meter({"the meter's identification", "ident"}, IdentLine(c), 200);
  if (c.peer == Peer::IdentEachSignOn) {
    s.Silence({"no answer to the option select", "no_select"});
    ++turns;
  }
  s.Again(200, turns);
}

std::string IdentText(const Combination& c) {
  std::string line = IdentLine(c);
  line.resize(line.size() - CRLF.size());
  if (c.peer == Peer::IdentEachSignOn) return "identification " + line + " to each sign-on, nothing else";
  if (Addressed(c)) return "address answer and identification " + line + " in turn to every request";
  return "identification " + line + ", then that again to every request";
}

bool IdentPart(const Combination& c) { return c.peer == Peer::IdentRepeating || c.peer == Peer::IdentEachSignOn; }

std::string IdentFileName(const Combination& c) {
  return "ident_" + IdentId(c) + "-" + (c.peer == Peer::IdentEachSignOn ? "each_signon" : "repeat");
}

Combination IdentAt(std::size_t j) {
  Combination c;
  c.peer = j % kIdentPeerCount == 0 ? Peer::IdentRepeating : Peer::IdentEachSignOn;
  j /= kIdentPeerCount;
  c.model = j % kModelCount;
  j /= kModelCount;
  c.prefix = j % kPrefixCount;
  j /= kPrefixCount;
  c.meter = static_cast<TLZQJLT>(j % kMeterTypeCount);
  j /= kMeterTypeCount;
  c.mode = static_cast<TLZQJMode>(j % kLZQJModeCount);
  c.link = IdentLinks().at(j / kLZQJModeCount);
  // The one request that signs the meter on.
  c.request = KindOf(c.link).direct ? Request::Command : Request::CarrierReading;
  return c;
}

// ---- the reading part --------------------------------------------------------------------

namespace rd = dialogue_sweep::readings;

// The entries of a script the fuzz target plays.
constexpr std::size_t kMostEntries = 64;

// The links of the reading part: the direct ones, the buses (also behind a
// carrier) and the carriers, the module's tunnel among them.
const char* const kReadingLinkNames[] = {"optical head",
                                         "RS-485 bus",
                                         "Hayes modem",
                                         "GPRS modem",
                                         "radio link over TCP",
                                         "TCP gateway",
                                         "current loop",
                                         "DRW adapter behind a modem",
                                         "GTu tunnel over TCP",
                                         "RS-485 bus behind a modem",
                                         "RS-485 bus behind a GPRS gateway",
                                         "RS-485 bus behind the radio link"};

const std::vector<std::size_t>& ReadingLinks() {
  static const std::vector<std::size_t> links = [] {
    std::vector<std::size_t> v;
    for (const char* name : kReadingLinkNames)
      for (std::size_t i = 0; i < dialogue_fuzz::LinkCount(); ++i)
        if (std::string(dialogue_fuzz::LinkName(i)) == name) v.push_back(i);
    if (v.size() != std::size(kReadingLinkNames)) throw std::logic_error("a link of the reading part is missing");
    return v;
  }();
  return links;
}

// How many further requests a peer on a serial line takes a long request of
// the engine for: the line hands it on in pieces of 16 bytes, each when it is
// on the wire, and a piece of 5 bytes or more comes after a pause that ends a
// message. A meter answers once, after the whole request.
std::size_t LaterParts(std::size_t requestLength) {
  constexpr std::size_t kPiece = 16, kPauseBytes = 5;
  if (requestLength <= kPiece) return 0;
  const std::size_t rest = requestLength % kPiece;
  return (requestLength / kPiece - 1) + (rest >= kPauseBytes ? 1 : 0);
}

// The peer of the reading part: the carrier set up and the meter signed on
// with the reading's identification line, then the reading's answers, each a
// step (on a serial line after a silent step for each further piece of a
// long request). Returns the number of the first step of the reading; with
// `stops`, whether the sweep stops at each step from there (at a few of a
// long series of answers only), and with `requests` the block request a
// right reading sends for each (empty for a step that is no block).
std::size_t ReadingPeer(Script& s, const Combination& c, std::vector<bool>* stops = nullptr,
                        std::vector<std::string>* requests = nullptr) {
  const rd::Reading& r = rd::ReadingAt(c.reading);
  const LinkKind k = KindOf(c.link);
  const bool serial = k.direct || k.dialled;
  CarrierSetUp(s, c.link);
  if (k.tunnel) TunnelOpened(s);
  MeterSignOn(s, c, r.ident + CRLF, r.programming, r.number, true);
  const std::size_t first = s.Steps().size();
  for (const rd::Answer& a : rd::Answers(r, rd::ClockAt(c.clock), c.oldestEnd, k.gprsPackets || k.radio, k.radio)) {
    for (std::size_t i = 0; serial && i < LaterParts(a.requestLength); ++i) {
      s.Silence({"no answer to the rest of a long request", "request_rest"});
      if (stops) stops->push_back(false);
      if (requests) requests->emplace_back();
    }
    s.Meter({a.what, a.id}, a.bytes);
    if (stops) stops->push_back(a.stop);
    if (requests) requests->push_back(a.request);
  }
  return first;
}

// The index of the reading part: for each link, reading and clock (and
// after them each link, reading that searches the meter's memory and clock,
// with the search ending at the memory's oldest end; then each link,
// reading that searches the memory and clock that jumps, without and then
// with the oldest end) the steps the peer stops at, each with 1, 2 or 3
// steps in turn; not where a step of the turn is more than one entry of the
// script (an answer of more than 95 bytes, which a peer that repeats itself
// would send only in part), nor where the steps in turn all send the same.
class ReadingPart {
 public:
  static const ReadingPart& Get() {
    static const ReadingPart part;
    return part;
  }
  std::size_t Count() const { return first_.back(); }
  Combination At(std::size_t j) const {
    const std::size_t base =
        static_cast<std::size_t>(std::upper_bound(first_.begin(), first_.end(), j) - first_.begin()) - 1;
    Combination c = Base(base);
    const Stop& stop = stops_[base].at(j - first_[base]);
    c.step = stop.step;
    c.turns = stop.turns;
    return c;
  }
  const std::vector<Step>& Steps(const Combination& c) const { return steps_[Index(c)]; }
  std::size_t FirstStep(const Combination& c) const { return firstStep_[Index(c)]; }
  // The block requests a right reading sends for the answers up to and with
  // the peer's step.
  std::vector<std::string> BlockRequestsUpTo(const Combination& c) const {
    const std::size_t base = Index(c);
    std::vector<std::string> out;
    for (std::size_t k = firstStep_[base]; k <= c.step && k - firstStep_[base] < requests_[base].size(); ++k)
      if (const std::string& r = requests_[base][k - firstStep_[base]]; !r.empty()) out.push_back(r);
    return out;
  }

 private:
  ReadingPart() {
    std::size_t n = 0;
    for (const Section& sec : Sections()) n += sec.Count();
    for (std::size_t i = 0; i < n; ++i) {
      const Combination c = Base(i);
      Script s(c.link);
      std::vector<bool> wanted;
      std::vector<std::string> requests;
      const std::size_t from = ReadingPeer(s, c, &wanted, &requests);
      steps_.push_back(s.Steps());
      firstStep_.push_back(from);
      requests_.push_back(std::move(requests));
      stops_.push_back(StopsOf(s, from, wanted));
      first_.push_back(first_.back() + stops_.back().size());
    }
  }
  static std::vector<Stop> StopsOf(const Script& s, std::size_t from, const std::vector<bool>& wanted) {
    const std::vector<Step>& steps = s.Steps();
    auto sent = [&](std::size_t k) {
      const std::size_t begin = k == 0 ? 0 : steps[k - 1].end;
      return s.Bytes().substr(begin + 1, steps[k].end - begin - 1);
    };
    std::vector<Stop> out;
    for (std::size_t k = from; k < steps.size(); ++k) {
      // The fuzz target plays the first 64 entries of a script, the Again among them.
      if (!wanted.at(k - from) || steps[k].entries + 1 > kMostEntries) continue;
      for (std::size_t turns = 1; turns <= 3; ++turns) {
        bool fits = steps[k].oneEntry, alike = turns > 1;
        for (std::size_t t = k + 1 - turns; t < k; ++t) {
          fits = fits && steps[t].oneEntry && steps[t].answers;
          alike = alike && sent(t) == sent(k);
        }
        if (fits && !alike) out.push_back({Peer::Reading, k, 0, turns});
      }
    }
    return out;
  }
  // A section of the part: readings and clocks, with the search ending at
  // the memory's oldest end or not; link by link, then reading, then clock.
  struct Section {
    bool oldestEnd;
    std::vector<std::size_t> readings;
    std::vector<std::size_t> clocks;
    std::size_t Count() const { return ReadingLinks().size() * readings.size() * clocks.size(); }
  };
  // Every reading with the clocks that do not jump; the readings that search
  // the memory with them at the oldest end; those readings with the clocks
  // that jump, without and with the oldest end. (In the order they came to
  // the sweep, so that every combination keeps its number.)
  static const std::vector<Section>& Sections() {
    static const std::vector<Section> sections = [] {
      std::vector<std::size_t> all, searching, steady, jumping;
      for (std::size_t i = 0; i < rd::ReadingCount(); ++i) {
        all.push_back(i);
        if (rd::SearchesIndex(rd::ReadingAt(i))) searching.push_back(i);
      }
      for (std::size_t i = 0; i < rd::ClockCount(); ++i) (rd::ClockAt(i).jumps ? jumping : steady).push_back(i);
      return std::vector<Section>{
          {false, all, steady}, {true, searching, steady}, {false, searching, jumping}, {true, searching, jumping}};
    }();
    return sections;
  }
  static Combination Base(std::size_t i) {
    Combination c;
    c.peer = Peer::Reading;
    std::size_t sec = 0;
    for (; i >= Sections()[sec].Count(); ++sec) i -= Sections()[sec].Count();
    const Section& section = Sections()[sec];
    c.oldestEnd = section.oldestEnd;
    c.clock = section.clocks.at(i % section.clocks.size());
    i /= section.clocks.size();
    c.reading = section.readings.at(i % section.readings.size());
    c.link = ReadingLinks().at(i / section.readings.size());
    const rd::Reading& r = rd::ReadingAt(c.reading);
    c.mode = r.mode;
    c.meter = r.meter;
    c.request = r.start == rd::Start::Online    ? Request::Online
                : r.start == rd::Start::Profile ? Request::Profile
                : KindOf(c.link).direct         ? Request::Command
                                                : Request::CarrierReading;
    return c;
  }
  static std::size_t Index(const Combination& c) {
    std::size_t before = 0;
    for (const Section& section : Sections()) {
      const auto at = [](const std::vector<std::size_t>& v, std::size_t x) {
        return static_cast<std::size_t>(std::find(v.begin(), v.end(), x) - v.begin());
      };
      const std::size_t clock = at(section.clocks, c.clock), reading = at(section.readings, c.reading);
      if (section.oldestEnd != c.oldestEnd || clock == section.clocks.size() || reading == section.readings.size()) {
        before += section.Count();
        continue;
      }
      const std::size_t link = at(ReadingLinks(), c.link);
      return before + (link * section.readings.size() + reading) * section.clocks.size() + clock;
    }
    throw std::logic_error("a combination outside the reading part");
  }

  std::vector<std::vector<Step>> steps_;             // by section, link, reading and clock
  std::vector<std::size_t> firstStep_;               // the same: the reading's first step
  std::vector<std::vector<std::string>> requests_;   // the same: each step's block request from the first
  std::vector<std::vector<Stop>> stops_;             // the same: the peers
  std::vector<std::size_t> first_{0};                // where each of them begins; then the part's size
};

// The host: the mode's own reading starts with Connect on a direct link and
// with the reading on the carrier elsewhere; a profile or an online reading
// is asked once the meter is signed on.
std::string ReadingActions(const Combination& c) {
  auto action = [](const char* name, std::uint8_t param) {
    return std::string{static_cast<char>(Byte(dialogue_fuzz::ActionIndex(name))), static_cast<char>(param)};
  };
  const rd::Reading& r = rd::ReadingAt(c.reading);
  std::string request = action("nothing", 0);
  // Yesterday and today; date and time, the power and the first energy state.
  if (r.start == rd::Start::Profile) request = action("a profile of days", 1);
  if (r.start == rd::Start::Online) request = action("an online reading", 0x27);
  const std::string before = KindOf(c.link).direct ? "" : action("a reading on the carrier", 0);
  std::string out = before + request;
  while (out.size() < 4) out += action("nothing", 0);
  return out;
}

std::string ReadingInput(const Combination& c) {
  const rd::Reading& r = rd::ReadingAt(c.reading);
  // Two connection tries, a password set; the span of the mode's own reading
  // from its first day back to today.
  const std::uint8_t settings = static_cast<std::uint8_t>(c.meter) | 0x20 | 0x80;
  const std::uint8_t period = static_cast<std::uint8_t>(r.daysBack << 2);
  std::string in{static_cast<char>(c.link), static_cast<char>(c.mode), static_cast<char>(settings),
                 static_cast<char>(period)};
  in += ReadingActions(c);
  Script s(c.link);
  ReadingPeer(s, c);
  s.KeepUpTo(c.step);
  s.Again(40, c.turns);
  return in + s.Bytes();
}

// What the host asks for in the reading part.
std::string ReadingRequestName(const Combination& c) {
  switch (rd::ReadingAt(c.reading).start) {
    case rd::Start::Profile: return "a profile of days";
    case rd::Start::Online: return "an online reading";
    default: return KindOf(c.link).direct ? "the mode's reading" : "the mode's reading on the carrier";
  }
}

std::string ReadingText(const Combination& c) {
  const rd::Reading& r = rd::ReadingAt(c.reading);
  const std::vector<Step>& steps = ReadingPart::Get().Steps(c);
  const std::size_t from = ReadingPart::Get().FirstStep(c);
  const std::string upTo = "up to step " + std::to_string(c.step - from + 1) + " of " +
                           std::to_string(steps.size() - from) + " (" + steps.at(c.step).label.what + ")";
  const std::string search = c.oldestEnd ? "its search for the first record ending at the memory's oldest end, " : "";
  return std::string(r.what) + " (" + r.ident + ") past the sign-on, " + search + rd::ClockAt(c.clock).what + ", " +
         upTo +
         (c.turns == 1 ? ", then that again to every request"
                       : ", then the last " + std::to_string(c.turns) + " steps in turn to every request");
}

std::string ReadingFileName(const Combination& c) {
  const std::size_t from = ReadingPart::Get().FirstStep(c);
  return std::string(rd::ReadingAt(c.reading).id) + (c.oldestEnd ? "-oldest_end" : "") + "-" +
         rd::ClockAt(c.clock).id + "-step" + std::to_string(c.step - from + 1) + "_" +
         ReadingPart::Get().Steps(c).at(c.step).label.id + "-turns" + std::to_string(c.turns);
}

}  // namespace

std::size_t SignOnPartCount() {
  return dialogue_fuzz::LinkCount() * kLZQJModeCount * kMeterTypeCount * kRequestCount * kPeerCount;
}
std::size_t StepPartCount() { return StepPart::Get().Stops().Count(); }
std::size_t IdentPartCount() {
  return IdentLinks().size() * kLZQJModeCount * kMeterTypeCount * kPrefixCount * kModelCount * kIdentPeerCount;
}

std::size_t TurnsPartCount() { return StepPart::Get().Turns().Count(); }

std::size_t ReadingPartCount() { return ReadingPart::Get().Count(); }

std::size_t CombinationCount() {
  return SignOnPartCount() + StepPartCount() + IdentPartCount() + TurnsPartCount() + ReadingPartCount();
}

Combination CombinationAt(std::size_t index) {
  const std::size_t identFrom = SignOnPartCount() + StepPartCount();
  const std::size_t turnsFrom = identFrom + IdentPartCount();
  const std::size_t readingFrom = turnsFrom + TurnsPartCount();
  if (index >= readingFrom) return ReadingPart::Get().At(index - readingFrom);
  if (index >= turnsFrom) return StepPart::Get().Turns().At(index - turnsFrom);
  if (index >= identFrom) return IdentAt(index - identFrom);
  if (index >= SignOnPartCount()) return StepPart::Get().Stops().At(index - SignOnPartCount());
  Combination c;
  c.peer = static_cast<Peer>(index % kPeerCount);
  index /= kPeerCount;
  c.request = static_cast<Request>(index % kRequestCount);
  index /= kRequestCount;
  c.meter = static_cast<TLZQJLT>(index % kMeterTypeCount);
  index /= kMeterTypeCount;
  c.mode = static_cast<TLZQJMode>(index % kLZQJModeCount);
  c.link = index / kLZQJModeCount;
  return c;
}

std::string PeerKind(const Combination& c) {
  switch (c.peer) {
    case Peer::Step:
      return StepPart::Get().Steps(c).at(c.step).answers ? "up to a step, then that again" : "up to a step, then silent";
    case Peer::StepTurns: return "up to a step, then the last steps in turn";
    case Peer::MoreRecords: return "telegrams announcing more records";
    case Peer::IdentRepeating: return "identification, then that again";
    case Peer::IdentEachSignOn: return "identification to each sign-on";
    case Peer::Reading:
      return std::string("a reading past the sign-on, ") + (c.turns == 1 ? "then a step again" : "then steps in turn");
    default: return kPeerNames[static_cast<int>(c.peer)];
  }
}

std::string StepId(const Combination& c) {
  if (c.peer == Peer::Reading) return ReadingPart::Get().Steps(c).at(c.step).label.id;
  return c.peer == Peer::Step || c.peer == Peer::StepTurns ? StepPart::Get().Steps(c).at(c.step).label.id : "";
}

std::string IdentId(const Combination& c) {
  return IdentPart(c) ? std::string(kPrefixes[c.prefix].id) + "_" + kModels[c.model].id : "";
}

std::vector<std::string> BlockRequests(const Combination& c) {
  if (c.peer != Peer::Reading || !rd::SearchesIndex(rd::ReadingAt(c.reading))) return {};
  return ReadingPart::Get().BlockRequestsUpTo(c);
}

std::string ReadingId(const Combination& c) { return c.peer == Peer::Reading ? rd::ReadingAt(c.reading).id : ""; }
std::string ClockId(const Combination& c) { return c.peer == Peer::Reading ? rd::ClockAt(c.clock).id : ""; }

std::string Name(const Combination& c) {
  std::string peer;
  switch (c.peer) {
    case Peer::Step:
    case Peer::StepTurns: peer = StepText(c); break;
    case Peer::MoreRecords:
      peer = "signed on with a telegram announcing more records, then that again to every request after " +
             std::to_string(c.delayMs) + " ms";
      break;
    case Peer::IdentRepeating:
    case Peer::IdentEachSignOn: peer = IdentText(c); break;
    case Peer::Reading: peer = ReadingText(c); break;
    default: peer = kPeerNames[static_cast<int>(c.peer)];
  }
  const std::string request =
      c.peer == Peer::Reading ? ReadingRequestName(c) : kRequestNames[static_cast<int>(c.request)];
  return std::string(dialogue_fuzz::LinkName(c.link)) + " | " + kModeIds[c.mode] + " | " + kMeterIds[c.meter] +
         " | " + request + " | " + peer;
}

std::string FileName(const Combination& c) {
  std::string peer;
  switch (c.peer) {
    case Peer::Step:
    case Peer::StepTurns: peer = StepFileName(c); break;
    case Peer::MoreRecords: peer = "more_records-" + std::to_string(c.delayMs) + "ms"; break;
    case Peer::IdentRepeating:
    case Peer::IdentEachSignOn: peer = IdentFileName(c); break;
    case Peer::Reading: peer = ReadingFileName(c); break;
    default: peer = kPeerIds[static_cast<int>(c.peer)];
  }
  return Slug(dialogue_fuzz::LinkName(c.link)) + "-" + kModeIds[c.mode] + "-" + kMeterIds[c.meter] + "-" +
         kRequestIds[static_cast<int>(c.request)] + "-" + peer;
}

std::string Input(const Combination& c) {
  if (c.peer == Peer::Reading) return ReadingInput(c);
  // Two connection tries, a password set, the default speeds off; the last
  // day back and its cycle.
  const std::uint8_t settings = static_cast<std::uint8_t>(c.meter) | 0x20 | 0x80;
  const std::uint8_t period = 0x01 | (1 << 2);
  std::string in{static_cast<char>(c.link), static_cast<char>(c.mode), static_cast<char>(settings),
                 static_cast<char>(period)};
  in += Actions(c);
  Script s(c.link);
  if (c.peer == Peer::Silent) return in;
  if (IdentPart(c)) {
    IdentPeer(s, c);
    return in + s.Bytes();
  }
  const std::string signOn = SignedOn(s, c);
  switch (c.peer) {
    // A peer that repeats itself answers every request alike from here on: a
    // meter with its whole sign-on, of which each request of a sign-on started
    // again takes the part it asks for, or a meter that refuses everything.
    case Peer::SignedOnRepeating: s.Meter({"the whole sign-on", "signon"}, signOn).Again(); break;
    case Peer::SignedOnNak: s.Meter({"NAK", "nak"}, std::string(1, NAK)).Again(); break;
    // A peer stuck at a step sends what it sent there in answer to every
    // request from there on: a step it took on its own too (a module that
    // says ATH again after the engine's OK).
    case Peer::Step:
      s.KeepUpTo(c.step);
      if (s.Steps().back().answers) s.Again(c.delayMs);
      break;
    // A peer that goes back and forth sends its last steps in turn, each in
    // answer to a request.
    case Peer::StepTurns:
      s.KeepUpTo(c.step);
      s.Again(c.delayMs, c.turns);
      break;
    // The meter's telegram, announcing more records, to every REQ_UD2.
    case Peer::MoreRecords: s.Again(c.delayMs); break;
    default: break;
  }
  in += s.Bytes();
  return in;
}

}  // namespace dialogue_sweep
