// The text side of the receive handler: every test looks at the whole
// accumulated SBuffer and turns the answers of modems, the DRW adapter, the
// GTu module and the IEC 62056-21 dialogue into the answer flags of the
// states that expect them. Steps run in a fixed order; a later one sees what
// an earlier one cut out of the buffer.
#include <algorithm>
#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {

constexpr char SOH = '\x01', STX = '\x02', ETX = '\x03', EOT = '\x04', ACK = '\x06', NAK = '\x15';
const std::string CRLF = "\r\n";

bool Holds(const std::string& d, const std::string& x) { return d.find(x) != std::string::npos; }
bool Holds(const std::string& d, char x) { return d.find(x) != std::string::npos; }
// 1-based position of the first occurrence, 0 when absent.
std::size_t PosOf(const std::string& d, char x) {
  const auto p = d.find(x);
  return p == std::string::npos ? 0 : p + 1;
}
bool In(std::int32_t v, std::initializer_list<std::int32_t> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
// Only the first occurrence is removed.
bool RemoveFirst(std::string& d, const std::string& x) {
  const auto p = d.find(x);
  if (p == std::string::npos) return false;
  d.erase(p, x.size());
  return true;
}
// From `open` (the index just after a bracket) up to the next ")" (exclusive).
std::string UpToBracket(const std::string& d, std::size_t open) {
  const auto close = d.find(')', open);
  return d.substr(open, close == std::string::npos ? std::string::npos : close - open);
}
std::string LeftTrim(const std::string& s) {
  const auto p = s.find_first_not_of(" \t");
  return p == std::string::npos ? std::string() : s.substr(p);
}
// ETX present, after any STX, with its block check behind it.
bool EtxComplete(const std::string& d) {
  const std::size_t etx = PosOf(d, ETX);
  return etx != 0 && PosOf(d, STX) < etx && d.size() > etx;
}
// Inserts c before the 1-based position pos (when the text reaches it).
void InsertBefore(std::string& s, std::size_t pos, char c) {
  if (pos >= 1 && pos - 1 <= s.size()) s.insert(pos - 1, 1, c);
}

}  // namespace

namespace {

// Modes in this group get steps 18 and 19 in full and skip step 20.
bool GroupA(TLZQJMode m) {
  return m == lcmRRW || m == lcmRR || m == lcmS || m == lcm24 || m == lcmTabU1OBIS || m == lcmTabU2OBIS ||
         m == lcmTabSOBIS;
}

// Answers that arrive through the GTu module carry the identification line.
void HeaderTakeOver(TCustomLZQJ& c) {
  const std::string D = c.SBuffer;
  std::string T = LeftTrim(D);
  const auto slash = T.find('/');
  T = slash == std::string::npos ? std::string() : T.substr(slash);
  c.VDEWNR.clear();
  if (Holds(D, "C.1.0(")) {
    const std::string t = LeftTrim(D);
    const auto p = t.find("C.1.0");
    c.VDEWNR = p == std::string::npos ? t : t.substr(p);
  }
  for (const char* prefix : {"/EMH", "/QVN"}) {
    const auto p = T.find(prefix);
    if (p == std::string::npos || !Holds(T, CRLF)) continue;
    const auto end = T.find(CRLF, p);
    if (end == std::string::npos) continue;
    c.Header = T.substr(p, end + 2 - p);
    c.GotHeader = true;
  }
  if (c.GotHeader) c.SetMeterTypek();
}

// Step 10: the GTu module's answers.
void GTuAnswers(TCustomLZQJ& c) {
  // The state is read once. Many flags are reassigned on each chunk and can fall back to false.
  // The password results, the GotStatus and GotError flags, and GotATH to GotATA are only ever set
  // here.
  const std::int32_t st = c.MachineState;
  auto D = [&] { return c.SBuffer; };
  auto U = [&] { return platform::UpperCase(c.SBuffer); };
  auto takeOver = [&] {
    if (!c.GotHeader) HeaderTakeOver(c);
  };
  auto online = [&] { return Holds(D(), STX) && Holds(D(), ETX) && Holds(D(), "endm."); };
  if (In(st, {0, 11})) {
    c.TooManyUsers = Holds(U(), "USERS");
    c.GotEND = Holds(U(), "END.");
  }
  if (In(st, {11, 12})) {
    c.GotGTuPassword = Holds(U(), "GTU") && Holds(U(), "HASLO");
    c.GotGTuOK = Holds(U(), "GTU") && Holds(U(), ">");
  }
  if (st == 12) {
    if (Holds(U(), "POLECENIE")) c.GTuPassAccepted = true;
    if (Holds(U(), "HASLO")) c.GTuPassRejected = true;
  }
  if (st == 101) c.GotMeterList = Holds(U(), "LIST") && Holds(U(), "ENDLIST");
  if (st == 108) {
    c.GotGTuONLINE = online();
    takeOver();
  }
  if (In(st, {2, 106, 108, 112})) c.GotDataActualization = Holds(D(), "Aktualizacja danych");
  if (st == 112) {
    c.GotGTuONLINE = online();
    if (Holds(D(), STX) && Holds(D(), "QVN")) c.StartCyclesReading = true;
    c.IsNoCarrier = Holds(U(), "NO CARRIER");
    c.GotNoData = Holds(D(), "Brak danych");
    takeOver();
  }
  if (st == 104) c.GotPacketConfirm = Holds(D(), "PACKET TRA");
  if (st == 106) {
    if (Holds(D(), STX) && Holds(D(), SOH) && Holds(D(), ETX)) {
      // The buffer is cut to start at its STX, and the four characters after it give the frame
      // length. For "\x020012...", the length is 12, so the packet counts once the buffer holds 20
      // bytes; a length that does not parse gives 0 and no packet.
      c.SBuffer = c.SBuffer.substr(c.SBuffer.find(STX));
      const auto n = platform::TryStrToInt(c.SBuffer.substr(1, 4));
      const int len = n.value_or(0);
      if (n)
        c.DebugLog("Status: OnTheFly - FrameLength:" + platform::IntToStr(len) + " [ApdComPortTriggerAvail]");
      c.GotGTUPacket = len >= 1 && c.SBuffer.size() >= static_cast<std::size_t>(len) + 8;
    } else {
      c.GotGTUPacket = false;
    }
    c.GotEndData = Holds(D(), "ENDDAT");
    c.GotNoData = Holds(D(), "Brak danych");
    c.IsNoCarrier = Holds(U(), "NO CARRIER");
    takeOver();
  }
  const TLZQJMode m = c.LZQJMode();
  if (st == 2 && (m == lcmGTuProfile || m == lcmGTu24 || m == lcmGTuFR)) {
    // In these GTu reading modes, state 2 ends when the online frame (STX, ETX and "endm.") is
    // complete.
    c.GotEndData = online();
    takeOver();
  }
  if (st >= 115 && st <= 118) {
    const std::string u = U();
    if (Holds(u, "STATUS 0")) c.GotStatus0 = true;
    if (Holds(u, "STATUS 6")) c.GotStatus6 = true;
    if (Holds(u, "STATUS 7")) c.GotStatus7 = true;
    if (Holds(u, "ERROR 1")) c.GotError1 = true;
    if (Holds(u, "ERROR 0")) c.GotError0 = true;
  }
  if (In(st, {116, 117})) {
    if (c.GTu2smEthTransparent() && Holds(U(), "STATUS 3")) c.GotStatus3 = true;
    // On the modem transparent link, any "3" in the buffer counts.
    if (c.GTu2smModTransparent() && Holds(U(), "3")) c.GotStatus3 = true;
  }
  if (st == 17 && Holds(U(), "ATH")) c.GotATH = true;
  if (st == 18 && Holds(U(), "AT")) c.GotFirstAT = true;
  if (st == 19 && !Holds(U(), "ATH") && !D().empty()) c.GotSecondAT = true;
  if (st == 20 && Holds(U(), "ATA")) c.GotATA = true;
}

// Step 14.1: the number records of Landis and ABB meters, with the distance
// from the code to the end of the buffer that makes each complete.
struct NumberCode {
  const char* code;
  // The record counts as complete when more than bound bytes follow the code's first character.
  std::size_t bound;
};
// Example: "C.1.0(" at index 0 is complete once the buffer holds at least 14 bytes.
constexpr NumberCode kZmdCodes[] = {{"D110(", 14}, {"C.1.0(", 12}, {"C.90.1(", 16}, {"0.0.0(", 15}};

void OutsideMeterNumber(TCustomLZQJ& c) {
  // Codes are tried in table order and the first complete one wins; for ABB meters only "C.1.0("
  // is looked at. "0.0.0(" counts only with exactly eight characters in the bracket, while
  // "C.1.0(" counts with any non-empty content.
  const std::string D = c.SBuffer;
  auto complete = [&](const NumberCode& nc) {
    const auto p = D.find(nc.code);
    return p != std::string::npos && D.size() - (p + 1) > nc.bound;
  };
  for (const NumberCode& nc : kZmdCodes) {
    const std::string code = nc.code;
    if (!c.ZMD && code != "C.1.0(") continue;  // ABB meters: only C.1.0
    if (!complete(nc)) continue;
    const auto p = D.find(code);
    const std::string inner = UpToBracket(D, p + code.size());
    c.VDEWNR = inner;
    const auto close = D.find(')', p + code.size());
    // The whole record, code and bracket included ("D110(12345678)"): the
    // first line of a Landis profile.
    c.ZMDNR = D.substr(p, close == std::string::npos ? std::string::npos : close + 1 - p);
    if (code == "C.1.0(")
      c.GotVDEWNumber = !inner.empty();
    else if (code == "0.0.0(")
      c.GotVDEWNumber = inner.size() == 8;
    else
      c.GotVDEWNumber = true;
    return;
  }
}

// Steps 14.2 to 14.4: the clock of Landis and ABB meters.
void OutsideMeterClock(TCustomLZQJ& c) {
  const std::string D = c.SBuffer;
  auto through = [&](const std::string& code) {
    const auto p = D.find(code);
    const auto close = D.find(')', p);
    return D.substr(p, close + 1 - p);
  };
  // State 83 takes the time and state 84 the date; Landis values get separators inserted, while
  // ABB values are kept as sent.
  if (c.MachineState == 83) {
    if (Holds(D, "0.9.1(") && D.find(')', D.find("0.9.1(")) != std::string::npos) {
      c.ZMDTIME = through("0.9.1(");
      if (!c.ABB) {
        InsertBefore(c.ZMDTIME, 9, ':');
        InsertBefore(c.ZMDTIME, 12, ':');
      }
      c.GotZMDTime = true;
    }
    if (Holds(D, "C001(") && D.find(')', D.find("C001(")) != std::string::npos) {
      // "C001(aabbccddeeff)" gives both values at once: "0.9.2(aa-bb-cc)" from the first six
      // characters and "0.9.1(dd:ee:ff)" from the next six.
      const auto p = D.find("C001(") + 5;
      const std::string t = D.substr(p, D.find(')', p) + 1 - p);
      auto split = [&](std::size_t from, char sep) {
        std::string six = platform::Copy(t, static_cast<int>(from), 6);
        if (six.size() >= 4) six.insert(4, 1, sep);
        if (six.size() >= 2) six.insert(2, 1, sep);
        return six;
      };
      c.ZMDTIME = "0.9.1(" + split(7, ':') + ")";
      c.ZMDDATE = "0.9.2(" + split(1, '-') + ")";
      c.GotZMDTime = c.GotZMDDate = true;
    }
  }
  if (c.MachineState == 84 && Holds(D, "0.9.2(") && D.find(')', D.find("0.9.2(")) != std::string::npos) {
    c.ZMDDATE = through("0.9.2(");
    if (!c.ABB) {
      InsertBefore(c.ZMDDATE, 9, '-');
      InsertBefore(c.ZMDDATE, 12, '-');
    }
    c.GotZMDDate = true;
  }
}

// Step 16: the answer to the addressed sign-on, by the meter type.
void AddressedAnswer(TCustomLZQJ& c) {
  const std::string D = c.SBuffer;
  // Header runs from the prefix to the end of the buffer, and counts only when it has at least
  // five characters and a CRLF.
  auto capture = [&](const std::string& prefix) {
    c.Header = D.substr(D.find(prefix));
    if (c.Header.size() >= 5 && Holds(c.Header, CRLF)) {
      c.GotHeader = true;
      c.GotAnswer = true;
      return true;
    }
    return false;
  };
  const TLZQJLT mt = c.MeterType();
  if (mt == mtLGZ || mt == mtABB) {
    const bool model = Holds(D, "ZMD") || Holds(D, "ZFD") || Holds(D, "ZMG") || Holds(D, "ZFG");
    if (Holds(D, "/LGZ") && model && Holds(D, CRLF)) capture("/LGZ");
    if (Holds(D, "/ABB") && Holds(D, CRLF)) capture("/ABB");
  }
  if (mt == mtQVN) {
    // With a real address, the exact "/g<address>\r\n" is required; with "000.0000000", any "/g"
    // counts.
    if (c.No485() != "000.0000000") {
      if (Holds(D, "/g" + c.No485() + CRLF)) c.GotAnswer = true;
    } else if (Holds(D, "/g")) {
      c.GotAnswer = true;
    }
    if (c.MachineState == 26 && Holds(D, "/QVN") && Holds(D, CRLF) && capture("/QVN"))
      c.SetMeterType(mtQVNOBIS);
  }
  // MeterType is read again, so a meter just switched to mtQVNOBIS in state 26 is captured here
  // too.
  if (c.MeterType() == mtQVNOBIS && Holds(D, "/QVN") && Holds(D, CRLF)) capture("/QVN");
  // EMH answers need a "!" before the CRLF.
  if (mt == mtEMH && Holds(D, "/g" + c.No485() + "!" + CRLF)) c.GotAnswer = true;
}

// Step 17: the password challenge P0.
void PasswordChallenge(TCustomLZQJ& c) {
  const std::string D = c.SBuffer;
  const bool p0 = Holds(D, std::string("P0") + STX + "(") && Holds(D, std::string(")") + ETX);
  // For LZM, the bare "\x01P0()" form means no block check and the framed form means one; when
  // both appear, the framed one decides because it is tested second. Other meters need "P0\x02("
  // and ")\x03".
  if (c.typek == "LZM") {
    if (Holds(D, std::string(1, SOH) + "P0()")) {
      c.GotP0 = true;
      c.isbcc = false;
    }
    if (Holds(D, std::string(1, SOH) + "P0" + STX + "()" + ETX)) {
      c.GotP0 = true;
      c.isbcc = true;
    }
  } else if (p0) {
    c.GotP0 = true;
    c.isbcc = true;
    // For the maker's meters, the four characters after the first "(" of the buffer are kept in
    // UQRPass.
    if (c.IsMakerType()) c.UQRPass = D.substr(D.find('(') + 1, 4);
  }
}

// Step 19: control characters of the IEC answers.
void ControlCharacters(TCustomLZQJ& c) {
  const std::string D = c.SBuffer;
  if (Holds(D, ACK)) c.GotACK = true;
  if (Holds(D, NAK)) {
    // A one-byte buffer is a plain NAK. A NAK right after ETX is the block check of a data block
    // and clears GotNAK: in "\x02(1)\x03\x15", ETX is at 5 and NAK at 6. A NAK in text without
    // brackets counts; in any other case GotNAK keeps its value.
    const std::size_t nak = PosOf(D, NAK);
    if (D.size() < 2)
      c.GotNAK = true;
    else if (nak >= 2 && D[nak - 2] == ETX)
      c.GotNAK = false;  // the block check of a data block
    else if (!Holds(D, '(') && !Holds(D, ')'))
      c.GotNAK = true;
  }
  // "ERR01" also counts as a NAK.
  if (Holds(D, "ERR01")) c.GotNAK = true;
  if (Holds(D, "ERR03")) c.GotERR03 = true;
  if (Holds(D, EOT)) c.GotEOT = true;
  if (Holds(D, STX)) c.GotSTX = true;
  if (EtxComplete(D)) c.GotETX = true;
}

// Step 21.4: long readouts are parked in SPartialBuffer while they arrive.
void PartialBuffering(TCustomLZQJ& c) {
  // Once PartialCounter passes PartialBufSize, the buffer is parked and later chunks are tested on
  // their own. When the end of the readout is seen, the parked text is put back in front of
  // SBuffer.
  if (c.PartialCounter > c.PartialBufSize && !c.WasPartialDataEnd) {
    c.SPartialBuffer += c.SBuffer;
    c.DebugLog("Status: Przeniesienie:" + platform::IntToStr(c.PartialCounter) + " [ApdComPortTriggerAvail]");
    c.SBuffer.clear();
    c.PartialCounter = 0;
  }
  if (c.WasPartialDataEnd && !c.SPartialBuffer.empty()) {
    c.SPartialBuffer += c.SBuffer;
    c.SBuffer = c.SPartialBuffer;
    c.DebugLog("Status: Doklejenie powrotne:" + platform::IntToStr(c.PartialCounter) +
               " [ApdComPortTriggerAvail]");
    c.SPartialBuffer.clear();
    c.PartialCounter = 0;
  }
}

}  // namespace

void TCustomLZQJ::ReceiveTextChunk(const std::string&, bool hadBang, bool hadSTX, bool hadETX) {
  // The state is read once at entry, so a change to 254 in step 7 does not change which later
  // steps run.
  const std::int32_t st = MachineState;
  auto U = [&] { return platform::UpperCase(SBuffer); };
  // 7. Lost carrier.
  if (FWithModem || FWithDRW) {
    // Recomputed on every chunk while a modem or DRW is in use.
    IsNoCarrier = Holds(U(), "NO CARRIER");
    if (IsNoCarrier) {
      breaking = true;
      CallNoCarrierError = true;
      DebugLog("Status: Got NO CARRIER [ApdComPortTriggerAvail]");
      MachineState = 254;
    }
  }
  // 8. Modem answers.
  if (In(st, {5, 6})) {
    const std::string u = U();
    // Reassigned on every chunk, so each flag holds only while its text is still in the buffer.
    GotOK = Holds(u, "OK");
    jestCONNECT = Holds(u, "CONNECT");
    IsNoDialTone = Holds(u, "NO DIALTONE");
    IsBusy = Holds(u, "BUSY");
    IsNoCarrier = Holds(u, "NO CARRIER");
  }
  // 9. DRW adapter.
  if (In(st, {8, 9})) {
    const std::string u = U();
    const bool drw = Holds(u, "DRW");
    GotDRWPassword = drw && Holds(u, "HASLO");
    GotDRWOK = drw && Holds(u, ">");
    if (drw && Holds(u, "2.10")) IsDRW210 = true;
    // The password counts as accepted on "\x01" "0100T" "\x04", and as rejected on "DOSTEPU" from
    // the DRW or on "\x01" "0100N" "\x04".
    if (Holds(u, std::string(1, SOH) + "0100T" + EOT)) DRWPassAccepted = true;
    if (drw && Holds(u, "DOSTEPU"))
      DRWPassRejected = true;
    else if (Holds(u, std::string(1, SOH) + "0100N" + EOT))
      DRWPassRejected = true;
  }
  // 10. GTu module.
  if (FWithGTu || FWithGTuEthTransparent) GTuAnswers(*this);
  // 11. Echo of the sign-on request.
  if (In(st, {22, 25, 26, 28, 29, 31})) {
    const std::string addressed = "/?" + F485No + "!" + CRLF;
    // Each echoed form is removed once, and IsEcho then turns on the echo removal of step 18.
    if (Holds(SBuffer, "/?!" + CRLF) || Holds(SBuffer, "/C!" + CRLF) || Holds(SBuffer, addressed)) {
      RemoveFirst(SBuffer, "/?!" + CRLF);
      RemoveFirst(SBuffer, addressed);
      RemoveFirst(SBuffer, "/C!" + CRLF);
      IsEcho = true;
    }
    // The "!" of the echoed request must not count as the end of a readout in step 20.
    hadBang = false;
  }
  // 12. Identification line.
  if (In(st, {22, 25, 26, 28, 29})) {
    struct Family {
      const char* prefix;
      bool zmd, abb;
    };
    // Families are tried in order, and a later match overwrites Header, which runs from its prefix
    // to the end of the buffer. ZMD and ABB are set only when the header holds more than four
    // characters and a CRLF.
    for (const Family f : {Family{"/EMH", false, false}, Family{"/QVN", false, false},
                           Family{"/LGZ", true, false}, Family{"/ABB", false, true}}) {
      if (!Holds(SBuffer, f.prefix) || !Holds(SBuffer, CRLF)) continue;
      Header = SBuffer.substr(SBuffer.find(f.prefix));
      if (Header.size() > 4 && Holds(Header, CRLF)) {
        GotHeader = true;
        ZMD = f.zmd;
        ABB = f.abb;
      }
    }
  }
  const bool numberStates = In(st, {2, 32, 49});
  // 13. VDEW meter number.
  if (VDEW && numberStates && !GotVDEWNumber && Holds(SBuffer, "C.1.0(") && Holds(SBuffer, ")")) {
    // Takes the eight characters after "C.1.0(", whatever they are.
    VDEWNR = SBuffer.substr(SBuffer.find("C.1.0(") + 6, 8);
    GotVDEWNumber = true;
  }
  // 14. Number and clock of Landis and ABB meters.
  if (ZMD || ABB) {
    // The number is looked for only in states 2, 32 and 49; the clock helper checks its own
    // states.
    if (numberStates && !GotVDEWNumber) OutsideMeterNumber(*this);
    OutsideMeterClock(*this);
  }
  // 15. Number of the maker's OBIS meters.
  if (!GotVDEWNumber && QVN_OBIS && numberStates) {
    const auto p = SBuffer.find("C.1.0(");
    // More than 18 bytes must follow the "C" of the code before the bracket content is taken.
    if (p != std::string::npos && SBuffer.size() - (p + 1) > 18) {
      VDEWNR = UpToBracket(SBuffer, p + 6);
      GotVDEWNumber = true;
      DebugLog("Status: Jest On Connect [ApdComPortTriggerAvail]");
    }
  }
  // 16. Answer to the addressed sign-on.
  if (In(st, {22, 25, 26, 28, 29})) AddressedAnswer(*this);
  // 17. Password challenge.
  if (In(st, {31, 32})) PasswordChallenge(*this);
  // 18. Command echo of current-loop and RS-485 links.
  const bool groupA = GroupA(FLZQJMode);
  if (FWithCLO || FWith485 || IsEcho) {
    // CLOCommand is removed once, except in state 2 outside group A. Group A flags are cleared so
    // that step 19 rebuilds them from the buffer that is left.
    if (!(st == 2 && !groupA) && !CLOCommand.empty()) RemoveFirst(SBuffer, CLOCommand);
    if (groupA) GotACK = GotSTX = GotETX = GotEOT = GotLN = GotPN = false;
  }
  // 19. Control characters.
  if (groupA || FLZQJMode == lcmSimpleIEC) ControlCharacters(*this);
  // 20. End of a readout.
  if (!groupA) {
    // Once a "!" has been seen, WasPartialDataEnd stays set, so every later chunk is checked for
    // "!\r\n".
    if (hadBang || WasPartialDataEnd) {
      if (Holds(SBuffer, "!" + CRLF)) GotEndData = true;
      WasPartialDataEnd = true;
    }
    if (!GotSTX && hadSTX && Holds(SBuffer, STX)) GotSTX = true;
    if (!GotETX && (hadETX || WasPartialDataEnd) && EtxComplete(SBuffer)) GotETX = true;
  }
  // 21. Adapter leftovers, brackets, debris and partial buffering.
  if ((FWithDRW || FWithGTu) && PosOf(SBuffer, STX) == 2 && PosOf(SBuffer, ETX) == 1) SBuffer.erase(0, 1);
  if (In(st, {2, 3, 39, 40, 65})) {
    if (Holds(SBuffer, '(')) GotLN = true;
    if (Holds(SBuffer, ')')) GotPN = true;
    if (FWithGTu) {
      GotNoData = Holds(SBuffer, "Brak danych");
      if (!GotHeader) HeaderTakeOver(*this);
    }
  }
  // More than 20 bytes in state 23 counts as debris.
  if (st == 23 && SBuffer.size() > 20) IsDebris = true;
  // The two ranges rely on the order of the TLZQJMode values.
  const bool partialMode = (FLZQJMode >= lcmFR && FLZQJMode <= lcm05CFR) ||
                           (FLZQJMode >= lcmTabU1 && FLZQJMode <= lcmCTabS);
  if (st == 2 && partialMode) PartialBuffering(*this);
}
