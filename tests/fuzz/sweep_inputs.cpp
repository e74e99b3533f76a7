#include "tests/fuzz/sweep_inputs.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "tests/fuzz/dialogue.h"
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

class Script {
 public:
  explicit Script(std::size_t link) : radio_(KindOf(link).radio) {}

  // An answer of the meter: on the radio link inside the link's data frame.
  Script& Meter(const std::string& bytes, std::uint32_t delayMs = 40) {
    return Raw(radio_ ? RadioData(bytes) : bytes, delayMs);
  }
  // Bytes as they are; entries of at most 95 bytes, the rest following at once.
  Script& Raw(const std::string& bytes, std::uint32_t delayMs = 40, bool onItsOwn = false) {
    constexpr std::size_t kMaxRaw = 95;
    for (std::size_t at = 0; at == 0 || at < bytes.size(); at += kMaxRaw) {
      const std::string part = bytes.substr(at, kMaxRaw);
      Header(Kind::Raw, at == 0 ? delayMs : 0, onItsOwn || at > 0);
      out_ += static_cast<char>(part.size());
      out_ += part;
    }
    return *this;
  }
  Script& Own(const std::string& bytes, std::uint32_t delayMs) { return Raw(bytes, delayMs, true); }
  Script& Silence(int requests = 1) {
    for (int i = 0; i < requests; ++i) Header(Kind::Silence, 0, false);
    return *this;
  }
  Script& Again() {
    Header(Kind::Again, 40, false);
    return *this;
  }
  const std::string& Bytes() const { return out_; }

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
};

using dialogue_fuzz::IecFrame;

// ---- the carrier set up ------------------------------------------------------------------

void Modem(Script& s) {
  s.Raw("OK" + CRLF).Raw("OK" + CRLF).Raw("OK" + CRLF);  // AT&F, ATH, the init string
  s.Raw("CONNECT 9600" + CRLF, 200);                     // the dial command
}

void ModuleSignOn(Script& s) { s.Own("GTu-2sm" + CRLF + "GTu>", 200); }

void CarrierSetUp(Script& s, std::size_t link) {
  const LinkKind k = KindOf(link);
  if (k.dialled) Modem(s);
  if (k.drw) {
    s.Own("DRW 2.10" + CRLF + "Haslo: ", 200);
    s.Raw(std::string("\x01" "0100T\x04"));  // the password accepted
  }
  if (k.gprsPackets) s.Silence(4);  // the four synchronising packets
  if (k.emulation) {
    // The module calls: the engine answers each of its commands as a modem.
    s.Own("ATH" + CRLF, 200).Own("AT" + CRLF, 40).Own("ATS0=0" + CRLF, 40).Own("ATA" + CRLF, 40);
    ModuleSignOn(s);
    s.Silence(4);
  } else if (k.moduleBanner) {
    ModuleSignOn(s);
  }
  if (k.radio)  // the three registration frames acknowledged
    for (char n : {'\x03', '\x04', '\x05'}) s.Raw(Script::RadioFrame(0, std::string("\x41") + n));
}

// The module's tunnel opened towards the meter: /R, /S and /B (EXTR, EXTS, EXTB).
// Returns the module's answers in one piece.
std::string TunnelOpened(Script& s) {
  const std::string ready = "STATUS 0" + CRLF, reading = "STATUS 3" + CRLF;
  s.Raw(ready).Raw(reading).Raw(ready);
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
// telegram announced.
std::string MBusTelegram() {
  const std::string header("\x08\x01\x72\x78\x56\x34\x12\x36\x5A\x03\x02\x01\x00\x00\x00", 15);
  const std::string number = std::string("\x0D\xFF\x38\x08") + "87654321";
  const std::string energy("\x04\x03\x10\x27\x00\x00", 6);
  return dialogue_fuzz::MBusLongFrame(header + number + energy);
}
const std::string kMBusTelegram = MBusTelegram();

const std::string kP0 = SOH + std::string("P0") + IecFrame("(1A2B)");
const std::string kNumber = IecFrame("C.1.0(12345678)" + CRLF + "0.0.0(12345678)" + CRLF);

// The answers of a meter of the type to the sign-on of the mode, one per
// request. Returns what the meter says to sign on, in one piece: its answer
// to its address on a bus, its identification line and, where the family
// asks for one, its P0 block.
std::string MeterSignOn(Script& s, const Combination& c) {
  // The addressed sign-on on a bus: the maker's and EMH meters answer their
  // address after a wake-up byte, the others their identification at once.
  // A maker's OBIS meter on a bus is addressed as the maker's (the number's dot).
  const bool bus = KindOf(c.link).bus;
  const bool addressed = bus && (c.meter == mtQVN || c.meter == mtEMH || c.meter == mtQVNOBIS);
  const std::string addressAnswer = "/g" + kMeterNo + (c.meter == mtEMH ? "!" : "") + CRLF;
  if (addressed) {
    s.Silence();  // the wake-up byte
    s.Meter(addressAnswer);
  }
  std::string whole;
  if (addressed) whole = addressAnswer;
  s.Meter(IdentificationLine(c.meter), 200);
  whole += IdentificationLine(c.meter);
  if (!ProgrammingMode(c.mode)) return whole;  // the data readout follows the option select
  // A Landis meter asks for no password on an optical head or a carrier.
  if (c.meter != mtLGZ || bus) {
    s.Meter(kP0);
    whole += kP0;
  }
  // The password taken, or the programming mode opened (E2_SETENA).
  const bool passwordAnswered = c.meter == mtQVN || c.meter == mtQVNOBIS || c.meter == mtABB;
  const bool programming = c.meter == mtEMH && (c.mode == lcmRRW || c.mode == lcmS);
  if (passwordAnswered || programming) s.Meter(std::string(1, ACK));
  // The number query of OBIS, Landis and ABB meters.
  if (c.meter == mtQVNOBIS || c.meter == mtABB || c.meter == mtLGZ) s.Meter(kNumber);
  return whole;
}

// The carrier set up and the meter signed on. Returns the sign-on in one
// piece: what the peer says from the start of a reading on the carrier on.
std::string SignedOn(Script& s, const Combination& c) {
  const LinkKind k = KindOf(c.link);
  CarrierSetUp(s, c.link);
  if (k.mbus) {
    s.Raw("\xE5").Raw("\xE5");  // the link reset and the application reset acknowledged
    s.Raw(kMBusTelegram);        // the readout: one telegram, the last
    return kMBusTelegram;
  }
  if (k.moduleReading) {
    const std::string list = "LIST" + CRLF + kMeterNo + " [1]" + CRLF + "ENDLIST" + CRLF;
    if (ModuleMode(c.mode)) s.Raw(list);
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

}  // namespace

std::size_t CombinationCount() {
  return dialogue_fuzz::LinkCount() * kLZQJModeCount * kMeterTypeCount * kRequestCount * kPeerCount;
}

Combination CombinationAt(std::size_t index) {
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

std::string Name(const Combination& c) {
  return std::string(dialogue_fuzz::LinkName(c.link)) + " | " + kModeIds[c.mode] + " | " + kMeterIds[c.meter] +
         " | " + kRequestNames[static_cast<int>(c.request)] + " | " + kPeerNames[static_cast<int>(c.peer)];
}

std::string FileName(const Combination& c) {
  return Slug(dialogue_fuzz::LinkName(c.link)) + "-" + kModeIds[c.mode] + "-" + kMeterIds[c.meter] + "-" +
         kRequestIds[static_cast<int>(c.request)] + "-" + kPeerIds[static_cast<int>(c.peer)];
}

std::string Input(const Combination& c) {
  // Two connection tries, a password set, the default speeds off; the last
  // day back and its cycle.
  const std::uint8_t settings = static_cast<std::uint8_t>(c.meter) | 0x20 | 0x80;
  const std::uint8_t period = 0x01 | (1 << 2);
  std::string in{static_cast<char>(c.link), static_cast<char>(c.mode), static_cast<char>(settings),
                 static_cast<char>(period)};
  in += Actions(c);
  Script s(c.link);
  if (c.peer == Peer::Silent) return in;
  const std::string signOn = SignedOn(s, c);
  // A peer that repeats itself answers every request alike from here on: a
  // meter with its whole sign-on, of which each request of a sign-on started
  // again takes the part it asks for, or a meter that refuses everything.
  if (c.peer == Peer::SignedOnRepeating) s.Meter(signOn).Again();
  if (c.peer == Peer::SignedOnNak) s.Meter(std::string(1, NAK)).Again();
  in += s.Bytes();
  return in;
}

}  // namespace dialogue_sweep
