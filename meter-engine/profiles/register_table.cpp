// The register table of old UQR and ZRW meters: the registers one by one and,
// for the full readouts, the 224 profile records of the meter's memory.
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/profile_arithmetic.h"
#include "platform/text.h"

namespace {

// Tag handed to the answer wait and added to the log line written when the table is complete.
const std::string kTag = "ms_WaitForRegistryTable";
constexpr char STX = '\x02', ETX = '\x03';


// The part of a register answer that goes into the table.
std::string TableText(const std::string& answer, const std::string& lastCommand) {
  // With no STX in the answer, the cut starts at offset 0. For an answer of STX followed by
  // "ABC!", afterStx is 1 and '!' is at 4, so upToBang gives "ABC".
  const auto stx = answer.find(STX);
  const std::size_t afterStx = stx == std::string::npos ? 0 : stx + 1;
  const auto bang = answer.find('!');
  // Gives an empty string when '!' lies at or before the start, so a marker found after the '!'
  // adds nothing to the table.
  auto upToBang = [&](std::size_t from) { return answer.substr(from, bang > from ? bang - from : 0); };
  if (bang == std::string::npos) return TCustomLZQJ::InnerText(answer);
  // The first profile record, R1QI(00000;F), is always cut after STX and never goes through the
  // marker test.
  if (platform::Holds(lastCommand, "00000;F")) return upToBang(afterStx);
  const std::string marked = std::string(1, STX) + "0.4.0.1";
  if (const auto m = answer.find(marked); m != std::string::npos) return upToBang(m + marked.size());
  // An ETX directly before the '!' means the answer is a closed block, so its inner text is used
  // as a whole.
  if (platform::Holds(answer, std::string(1, ETX) + "!")) return TCustomLZQJ::InnerText(answer);
  return upToBang(afterStx);
}

}  // namespace

// Only lcmFR, lcmCFR, lcmRU1 and lcmCRU1 fill the list: 40 register commands, then 224 profile
// records for the two full modes. Any other value of trybuqra passes an empty list.
void TCustomLZQJ::ms_PrepareRegistryTable() {
  std::vector<std::string> queue;
  const bool full = trybuqra == "lcmFR" || trybuqra == "lcmCFR";
  if (full || trybuqra == "lcmRU1" || trybuqra == "lcmCRU1") {
    queue = {"R1T()", "R1K()"};
    for (int n = 0; n <= 4; ++n) queue.push_back("R1E" + platform::IntToStr(n) + "()");
    queue.push_back("R1P()");
    for (int m = 1; m <= 12; ++m) {
      // The month is written in hex with at least one digit, so each of 1 to 12 fits in one
      // character.
      const std::string hex = platform::IntToHex(static_cast<std::uint64_t>(m), 1);
      queue.push_back("R1Z(0;" + hex + ")");
      queue.push_back("R1Z(1;" + hex + ")");
    }
    for (int n = 0; n <= 1; ++n) queue.push_back("R1S" + platform::IntToStr(n) + "()");
    for (int n = 0; n <= 3; ++n) queue.push_back("R1C" + platform::IntToStr(n) + "()");
    queue.push_back("R1W()");
    queue.push_back("R1R()");
  }
  if (full) {
    FMaxTries = 10;
    // Record offsets step by 15: 00000, 00015, up to 15 × 223 = 3345, padded as 03345. The wait
    // step treats that offset as the end of a full reading.
    for (int i = 0; i < 224; ++i) queue.push_back("R1QI(" + profiles::ZeroPad5(15 * i) + ";F)");
  }
  QueueProfileCommands(queue);
}

// Each accepted answer adds its table text to UQRbuff and reports progress. The buffer is stored
// as one data item once the last queued command has been answered.
void TCustomLZQJ::ms_WaitForRegistryTable() {
  ProfileWaitRules rules;
  rules.nakIsSilence = true;
  rules.shortCrcLines = true;
  std::string answer;
  // After the last try the reading ends (-12, state 254) in every mode.
  if (ProfileAnswerWait(kTag, rules, answer) != ProfileWait::Answer) return;
  const std::string s = TableText(answer, LastCommand);
  // Progress counts characters of table text, not of the raw answer.
  RecievedCounter += static_cast<std::int32_t>(s.size());
  FireMeterReading(RecievedCounter, DataLimit);
  UQRbuff += s;
  // Among the register commands only R1R() contains "R()", so the RU1 modes finish after the
  // register list. The full modes finish after the record at offset 03345.
  const bool complete = ((trybuqra == "lcmFR" || trybuqra == "lcmCFR") && platform::Holds(LastCommand, "03345;F")) ||
                        ((trybuqra == "lcmRU1" || trybuqra == "lcmCRU1") && platform::Holds(LastCommand, "R()"));
  if (complete) {
    FDataList.push_back(UQRbuff);
    DebugLog("Status: Odpowiedź: " + answer + " [" + kTag + "]");
    FinishReading();
  } else if (FLZQJMode < lcmFR) {
    MachineState = 1;
    IdleStart = Now();
  }
  // The timer restart and the flag reset run after every answer, whether or not it completed the
  // reading.
  Timer = Now();
  ResetAnswerFlags();
}
