// The radio link behind a TCP connection: the registration with its three
// frames (states 57 to 63), and the receive side that gathers the link's
// frames across chunks, drops those with a wrong check value, answers polls
// and registrations, and hands the meter's bytes on.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/links/modem_connected.h"
#include "meter-engine/radio/elester_frame.h"
#include "platform/text.h"

namespace {

// The registration steps: the states that wait for frame k, the second data
// byte of its acknowledgement, and the state that follows.
struct RegistrationStep {
  std::int32_t send, wait;
  std::uint8_t answer;
  std::int32_t next;
};
constexpr RegistrationStep kRegistration[] = {
    {57, 58, 0x03, 59},
    {59, 60, 0x04, 61},
    {61, 62, 0x05, 63},
};

const char* const kRadioTag = " [ApdComPortTriggerAvail]";

}  // namespace

void TCustomLZQJ::PutRadioFrame(const std::string& wire) {
  FComPort->PutBlock(wire);
  AppendPortLog(">" + wire);
}

void TCustomLZQJ::SendRegistrationFrame(int frameNo) {
  corvant::TFrameObject_ELESTER frame;
  corvant::MakeRegistrationFrame(frame, static_cast<std::uint16_t>(frameNo + 2));
  PutRadioFrame(frame.FrameBytes());
}

// ---- states 57 to 63 ---------------------------------------------------------------------

void TCustomLZQJ::RegisterStep(int frameNo, const std::string& tag) {
  if (breaking) return;
  Timer = Now();
  CommandCounter = 0;
  StepResult = 16;
  DebugLog("Status: Rejestracja ramki nr " + platform::IntToStr(frameNo) + " [" + tag + "]");
  SendRegistrationFrame(frameNo);
  MachineState = kRegistration[frameNo - 1].wait;
}

void TCustomLZQJ::WaitForRegistration(int frameNo, const std::string& retryLine, const std::string& tag) {
  if (breaking || !platform::TimeUp(Now(), Timer, 1501)) return;
  if (CommandCounter < 3) {
    ++CommandCounter;
    Timer = Now();
    DebugLog(retryLine + " [" + tag + "]");
    SendRegistrationFrame(frameNo);
    return;
  }
  DebugLog("Status: Błąd rejestracji ramki [" + tag + "]");
  ReportError(leRegisterFrameError, tag);
  breaking = true;
}

void TCustomLZQJ::ms_RegElesterFrameNo1() { RegisterStep(1, "ms_RegElesterFrameNo1"); }
void TCustomLZQJ::ms_RegElesterFrameNo2() { RegisterStep(2, "ms_RegElesterFrameNo2"); }
void TCustomLZQJ::ms_RegElesterFrameNo3() { RegisterStep(3, "ms_RegElesterFrameNo3"); }

void TCustomLZQJ::ms_WaitForRegFrameNo1() {
  WaitForRegistration(1, "Status: Wait ponowienie rejestracji ramki nr 1", "ms_WaitForRegFrameNo1");
}
void TCustomLZQJ::ms_WaitForRegFrameNo2() {
  WaitForRegistration(2, "Status: Wait ponowienie rejestracji  ramki nr 2", "ms_WaitForRegFrameNo2");
}
void TCustomLZQJ::ms_WaitForRegFrameNo3() {
  WaitForRegistration(3, "Status: Wait ponowienie rejestracji ramki nr 3", "ms_WaitForRegFrameNo3");
}

void TCustomLZQJ::ms_ConnectByElester() {
  if (breaking) return;
  const std::string tag = "ms_ConnectByElester";
  Timer = Now();
  StepResult = 17;
  DebugLog("Status: Elester Connection Established [" + tag + "]");
  MachineState = 1;
  IdleStart = Now();
  DebugLog("Status: Good Elester Connection Established [" + tag + "]");
  links::AnnounceModemConnected(*this, tag);
}

// ---- the receive side --------------------------------------------------------------------

std::string TCustomLZQJ::ReceiveRadioChunk(const std::string& chunk) {
  if (!FElesterObj) CreateElesterObject();
  RadioRx += chunk;
  std::string data;
  bool advanced = false;  // one chunk moves the registration by one frame at most
  for (;;) {
    const auto start = RadioRx.find(static_cast<char>(corvant::kElesterStart));
    if (start == std::string::npos) {
      RadioRx.clear();
      break;
    }
    RadioRx.erase(0, start);
    const auto stop = RadioRx.find(static_cast<char>(corvant::kElesterStop), 1);
    if (stop == std::string::npos) {
      if (RadioRx.size() > kRadioRxLimit) {
        DebugLog("Status: Ramka ELESTER bez końca odrzucona" + std::string(kRadioTag));
        RadioRx.clear();
      }
      break;
    }
    // A start byte inside belongs to a frame whose earlier part was lost.
    const auto first = RadioRx.rfind(static_cast<char>(corvant::kElesterStart), stop);
    const std::string wire = RadioRx.substr(first, stop - first + 1);
    RadioRx.erase(0, stop + 1);
    corvant::TFrameObject_ELESTER& frame = *FElesterObj;
    if (frame.DataToFrame(wire)) continue;  // not a frame
    if (!frame.CrcValid()) {
      DebugLog("Status: Ramka ELESTER z błędną sumą kontrolną odrzucona" + std::string(kRadioTag));
      continue;
    }
    corvant::TArrayByte bytes;
    std::uint16_t size = 0;
    frame.GetData(bytes, size);
    const std::string text(bytes.begin(), bytes.end());
    const std::uint8_t type = frame.FrameType();
    if (type == 8) {
      corvant::MakePollAnswerFrame(frame);
      PutRadioFrame(frame.FrameBytes());
      continue;
    }
    if (type == 5) {
      DebugLog("Status: Ramka ELESTER błąd" + std::string(kRadioTag));
      continue;
    }
    bool registration = false;
    if (type == 0) {
      for (int k = 1; k <= 3; ++k) {
        const RegistrationStep& step = kRegistration[k - 1];
        if (MachineState != step.send && MachineState != step.wait) continue;
        registration = true;
        if (advanced) break;
        const std::string n = platform::IntToStr(k);
        // The acknowledgement is 41 n; further data bytes may follow.
        if (text.size() >= 2 && static_cast<std::uint8_t>(text[0]) == 0x41 &&
            static_cast<std::uint8_t>(text[1]) == step.answer) {
          DebugLog("Status: Frame " + n + " completed !" + kRadioTag);
          MachineState = step.next;
          advanced = true;
        } else {
          DebugLog("Status: Frame " + n + " error !" + kRadioTag);
          DebugLog("Status: Ponowienie rejestracji ramki nr " + n + kRadioTag);
          SendRegistrationFrame(k);
        }
        break;
      }
    }
    if (!registration) data += text;
  }
  return data;
}
