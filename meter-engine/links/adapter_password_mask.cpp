#include "meter-engine/links/adapter_password_mask.h"

namespace links {

namespace {

void MaskDrwMessages(std::string& text) {
  static const std::string kHead = "\x01" "0100PI";
  for (auto p = text.find(kHead); p != std::string::npos; p = text.find(kHead, p + 1)) {
    const auto from = p + kHead.size();
    auto end = text.find('\x04', from);
    if (end == std::string::npos) end = text.size();
    for (auto i = from; i < end; ++i) text[i] = '*';
  }
}

// The password line: the password and CR LF at the start of the text or right
// after the ">" that marks an outgoing text in the port log.
void MaskPasswordLines(std::string& text, const std::string& password) {
  if (password.empty()) return;
  const std::string line = password + "\r\n";
  for (auto p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) {
    if (p != 0 && text[p - 1] != '>') continue;
    for (std::size_t i = 0; i < password.size(); ++i) text[p + i] = '*';
  }
}

}  // namespace

std::string MaskAdapterPassword(const std::string& text, const std::string& password) {
  std::string out = text;
  MaskDrwMessages(out);
  MaskPasswordLines(out, password);
  return out;
}

}  // namespace links
