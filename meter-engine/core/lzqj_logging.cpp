// Logging (memo, OnDebug, the daily communication log) and port output (wrapping
// for tunnels, block or byte-wise writes, terminal echo, the raw port log).
#include <filesystem>
#include <fstream>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/iec/iec_secret_mask.h"
#include "platform/text.h"

namespace {

const char* const kLogFolder = "LOGS";

// The file names carry day, month and year, so each log file holds one day.
std::string Today(platform::Platform& p) { return platform::FormatDateTime("dd_mm_yyyy", p.Now()); }

// Only digits and dots of an address may reach a file name.
std::string SafeAddress(const std::string& ip) {
  std::string out = ip;
  for (char& c : out)
    if (!((c >= '0' && c <= '9') || c == '.')) c = '_';
  return out;
}

// Makes the folder (a failure is ignored), appends in binary and returns false when opening or
// writing fails; the callers here discard the result.
bool AppendToFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::app);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.flush();
  return static_cast<bool>(f);
}

}  // namespace

std::string TCustomLZQJ::MaskPasswordCommands(const std::string& text) {
  return iec::MaskPasswordCommands(text);  // plain or framed, any length, with the block check
}

void TCustomLZQJ::DebugLog(const std::string& message) {
  // The text is masked once, so the memo, OnDebug and the file all get the same starred text. The
  // three sinks share one guard, so an exception from the memo or OnDebug skips the file line.
  const std::string line = MaskPasswordCommands(message);
  try {
    if (Memo && !platform_.Terminating() && Memo->Visible()) platform::AppendLogLine(*Memo, line);
    if (OnDebug) OnDebug(*this, line);
    WriteCommunicationLog(line);
  } catch (...) {
  }
}

std::string TCustomLZQJ::CommunicationLogPath() const {
  std::string name = "communication" + Today(platform_);
  if (FComPort && FComPort->GetDeviceLayer() == platform::DeviceLayer::Socket)
    name += " PORTIP_" + SafeAddress(FEthIP) + "_" + platform::IntToStr(FEthPort) + ".log";
  else
    name += " PORTCOM_" + platform::ZeroPad(ComNumber(), 2) + ".log";
  return (std::filesystem::path(platform_.AppDir()) / kLogFolder / name).string();
}

std::string TCustomLZQJ::PortLogPath() const {
  // Uses the same naming as CommunicationLogPath, with "port" in front.
  std::string name = "port" + Today(platform_);
  if (FComPort && FComPort->GetDeviceLayer() == platform::DeviceLayer::Socket)
    name += " PORTIP_" + SafeAddress(FEthIP) + "_" + platform::IntToStr(FEthPort) + ".log";
  else
    name += " PORTCOM_" + platform::ZeroPad(ComNumber(), 2) + ".log";
  return (std::filesystem::path(platform_.AppDir()) / kLogFolder / name).string();
}

void TCustomLZQJ::WriteCommunicationLog(const std::string& message) {
  if (!DebugOn) return;
  try {
    const std::string time = platform::FormatDateTime("hh:nn:ss:zzz", platform_.Now());
    std::string where;
    if (FComPort && FComPort->GetDeviceLayer() == platform::DeviceLayer::Socket)
      where = ":IP:" + SafeAddress(FEthIP) + ":" + platform::IntToStr(FEthPort) + ":";
    else
      where = ":COM_" + platform::ZeroPad(ComNumber(), 2) + ":";
    AppendToFile(CommunicationLogPath(), time + where + GetMeterNumber() + ":" + message + "\r\n");
  } catch (...) {
  }
}

void TCustomLZQJ::AppendPortLog(const std::string& entry) {
  if (!PortDebugOn) return;
  try {
    // The entry is masked here and written as given; the caller supplies any line end.
    AppendToFile(PortLogPath(), MaskPasswordCommands(entry));
  } catch (...) {
  }
}

void TCustomLZQJ::DelayWithMessages(std::int32_t ms) {
  // Negative waits become 0.
  platform_.DelayWithMessages(ms > 0 ? static_cast<std::uint32_t>(ms) : 0u);
}

namespace {

std::string WrapTunnel(const std::string& S, const char* lineTag, const char* rawTag) {
  // With "/X" and "/Y": "R1_sync()\r\n" gives "/XR1_sync()\r\n", "abc\r" gives "/Xabc\r\n", and
  // "abc" gives "/Yabc\r\n". A lone "\r" is too short for the second test and goes out raw as
  // "/Y\r\r\n".
  const std::size_t n = S.size();
  if (n >= 2 && S.compare(n - 2, 2, "\r\n") == 0)
    return lineTag + S.substr(0, n - 2) + "\r\n";
  if (n >= 2 && S[n - 1] == '\r') return lineTag + S.substr(0, n - 1) + "\r\n";
  return rawTag + S + "\r\n";
}

}  // namespace

std::string TCustomLZQJ::TunnelWrap(const std::string& S) const {
  // The Ethernet tunnel is checked first; both tunnels need TransparentActive.
  if (FWithGTuEthTransparent && TransparentActive) return WrapTunnel(S, "/X", "/Y");
  if (FWithGTuModTransparent && TransparentActive) return WrapTunnel(S, "EXTX", "EXTY");
  return S;
}

std::string TCustomLZQJ::WrapForTransport(const std::string& S) {
  return WrapForTransport(TSecretText::Plain(S)).Wire;
}

TSecretText TCustomLZQJ::WrapForTransport(const TSecretText& S) {
  // An empty return means the frame has already gone out. Otherwise the wire and logged forms are
  // wrapped alike, and BuffLog gets the starred text before wrapping.
  if (FWithELESTER && FWithTransparentETH) {
    // The radio link carries every command inside a data frame, written here;
    // the caller then has nothing more to write.
    const std::string frame = BuildElesterDataFrame(S.Wire);
    if (!frame.empty()) {
      if (FComPort) FComPort->PutBlock(frame);
      // The port output logs it in place of the empty text; a frame around a
      // secret is logged around its starred form, without its check value.
      const std::string logged = MaskPasswordCommands(S.Logged);
      // If masking changed nothing, the real frame is logged; otherwise a frame built around the
      // starred text is logged.
      RadioFrameSent = logged == S.Wire ? frame : LoggedElesterDataFrame(logged);
      return {};
    }
  }
  if (IsBuffLogging && IsPCLogging) BuffLog += MaskPasswordCommands(S.Logged);
  return {TunnelWrap(S.Wire), TunnelWrap(S.Logged)};
}

void TCustomLZQJ::WriteToPort(const std::string& T) { PortOutput(T, T); }

void TCustomLZQJ::WriteToPort(const TSecretText& T) { PortOutput(T.Wire, T.Logged); }

void TCustomLZQJ::PortOutput(const std::string& T, const std::string& logged) {
  // Throws when there is no port. Byte-wise output pauses 1 ms after each byte while letting
  // messages run.
  if (!FComPort) throw platform::PortError("no port object");
  if (FAsString) {
    if (!T.empty()) FComPort->PutBlock(T);
  } else {
    for (char c : T) {
      FComPort->PutChar(static_cast<std::uint8_t>(c));
      DelayWithMessages(1);
    }
  }
  std::string shown = MaskPasswordCommands(logged);
  if (FUseTerminal && Terminal && TermEmu && Terminal->Active()) {
    TermEmu->TextColor = 0x00FFFF;  // aqua: green and blue at full intensity
    Terminal->Write(shown, TermEmu->TextColor);
  }
  // RadioFrameSent is cleared on every call, so no frame is logged twice.
  if (T.empty() && !RadioFrameSent.empty()) shown = RadioFrameSent;  // the radio frame that went out
  RadioFrameSent.clear();
  if (FWithMBus)
    AppendPortLog(shown + "\r\n");
  else if (AddDTToPort)
    AppendPortLog(platform::FormatDateTime("hh:nn:ss", platform_.Now()) + "\r\n>" + shown);
  else
    AppendPortLog(">" + shown);
}

void TCustomLZQJ::WriteCharToPort(std::uint8_t B) {
  // Unlike PortOutput, this does no masking and makes no port-log entry.
  if (!FComPort) throw platform::PortError("no port object");
  FComPort->PutChar(B);
  if (FUseTerminal && Terminal && TermEmu && Terminal->Active()) {
    TermEmu->TextColor = 0x00FFFF;
    Terminal->Write(std::string(1, static_cast<char>(B)), TermEmu->TextColor);
  }
}

void TCustomLZQJ::ActivateTerminal() {
  // Skipped without terminal use, while the application terminates, or when the terminal is
  // hidden; an activation that throws is ignored.
  if (!FUseTerminal || !Terminal || platform_.Terminating() || !Terminal->Visible()) return;
  try {
    Terminal->Activate(FComPort);
  } catch (...) {
  }
}

std::string TCustomLZQJ::GetBufferForLogging() {
  // Hands over the buffered log and leaves BuffLog empty. With buffering off it returns empty and
  // leaves BuffLog as it is.
  if (!IsBuffLogging) return std::string();
  std::string out;
  out.swap(BuffLog);
  return out;
}
