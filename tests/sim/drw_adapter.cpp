/*
 * Simulates the DRW adapter: carrier changes on the upstream port start or end a call, a timer
 * sends the greeting, and until the password frame is accepted incoming bytes are buffered and
 * scanned for it. Once transparent, bytes pass between the upstream port and the meter in both
 * directions. Every reply is queued in pending_ and written by the reply timer.
 */
#include "tests/sim/drw_adapter.h"

namespace corvant::sim {

namespace {
constexpr char kSoh = '\x01', kEot = '\x04';
const std::string kPasswordStart = std::string(1, kSoh) + "0100PI";
}  // namespace

DrwAdapter::DrwAdapter(platform::Platform& platform, platform::Port& up, platform::Port* meter, DrwAdapterConfig config)
    : up_(up), meter_(meter), config_(std::move(config)), greetTimer_(platform), replyTimer_(platform) {
  up_.OnTriggerAvail = [this](std::size_t) { OnUp(); };
  up_.OnModemLines = [this] { OnLines(); };
  if (meter_) meter_->OnTriggerAvail = [this](std::size_t) { OnMeter(); };
}

DrwAdapter::~DrwAdapter() {
  // Clears the callbacks, which capture this, so the ports cannot call into a destroyed adapter.
  up_.OnTriggerAvail = nullptr;
  up_.OnModemLines = nullptr;
  if (meter_) meter_->OnTriggerAvail = nullptr;
}

void DrwAdapter::OnLines() {
  if (up_.DCD() && !carrier_) CarrierUp();
  else if (!up_.DCD() && carrier_) CarrierDown();
}

void DrwAdapter::CarrierUp() {
  carrier_ = true;
  transparent_ = false;
  rx_.clear();
  greetTimer_.Start(config_.greetingDelayMs, [this] {
    ++greetings_;
    const std::string banner = "\r\nDRW " + config_.version + "\r\n";
    const bool password = !config_.password.empty();
    if (password && config_.greetBoth) Reply(banner + "HASLO: \r\nDRW>");
    else if (password) Reply(banner + "HASLO: ");
    else Reply(banner + "DRW>");
    transparent_ = !password;
  });
}

void DrwAdapter::CarrierDown() {
  carrier_ = false;
  transparent_ = false;
  greetTimer_.Stop();
  rx_.clear();
}

void DrwAdapter::OnUp() {
  const std::string bytes = up_.GetAll();
  if (transparent_) {
    if (meter_) Put(*meter_, bytes);
    return;
  }
  rx_ += bytes;
  // Keeps only the newest 1024 bytes, so a frame start pushed out earlier is lost.
  if (rx_.size() > 1024) rx_.erase(0, rx_.size() - 1024);
  const std::size_t start = rx_.find(kPasswordStart);
  if (start == std::string::npos) return;
  const std::size_t end = rx_.find(kEot, start);
  if (end == std::string::npos) return;
  // For rx_ holding SOH "0100PI1234" EOT: start is 0, the prefix is 7 bytes and end is 11, so
  // given is the 4 bytes "1234".
  const std::string given = rx_.substr(start + kPasswordStart.size(), end - start - kPasswordStart.size());
  rx_.erase(0, end + 1);
  passwords_.push_back(given);
  // A password is recorded even when silent or when none is configured, but then gets no answer.
  if (silent_ || config_.password.empty()) return;
  if (given == config_.password) {
    transparent_ = true;
    Reply(std::string(1, kSoh) + "0100T" + kEot);
  } else {
    Reply(config_.deniedText ? std::string("\r\nDRW: BRAK DOSTEPU\r\n") : std::string(1, kSoh) + "0100N" + kEot);
  }
}

void DrwAdapter::OnMeter() {
  const std::string bytes = meter_->GetAll();
  // Meter bytes arriving before the password is accepted are dropped.
  if (transparent_ && up_.IsOpen()) Put(up_, bytes);
}

void DrwAdapter::Reply(const std::string& text) {
  if (silent_) return;
  pending_ += text;
  replyTimer_.Start(config_.replyDelayMs, [this] {
    Put(up_, pending_);
    pending_.clear();
  });
}

}  // namespace corvant::sim
