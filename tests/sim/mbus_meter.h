#pragma once
// A simulated M-Bus meter of the zUQ/zOVU families, speaking EN 13757-2/-3 as
// a meter does: 8E1 at its own baud rate, E5 to SND_NKE and application reset,
// RSP_UD telegrams to REQ_UD2 with FCB handling, selection by secondary
// address, and SND_UD commands (primary address, secondary address, baud rate,
// date and time) applied once the E5 has been sent. Built only on a platform
// and a port, so it runs on the simulation backend and on a real port alike.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"
#include "tests/sim/mbus_records.h"

namespace corvant::sim {

struct MBusMeterConfig {
  std::uint8_t primaryAddress = 1;
  std::uint32_t secondaryAddress = 12345678;  // decimal, sent as BCD
  std::uint16_t manufacturer = 0x46CE;        // QVN
  int family = 0;                             // 0 zUQ ("03.xx"), 1 zOVU ("02.xx")
  int versionMinor = 6;                       // 6 -> "03.06" / "02.06"
  std::uint8_t medium = 0x02;                 // electricity
  std::uint32_t baud = 2400;
  std::string meterNumber = "12345678";
  std::uint32_t replyDelayMs = 5;  // from the end of a request to the first reply byte
  int billingPeriods = 12;
};

class MBusMeter {
 public:
  MBusMeter(platform::Platform& platform, platform::Port& port, MBusMeterConfig config = {});
  ~MBusMeter();
  MBusMeter(const MBusMeter&) = delete;
  MBusMeter& operator=(const MBusMeter&) = delete;

  // --- switches -------------------------------------------------------------
  void SetSilent(bool on) { silent_ = on; }
  // Corrupts the next `count` replies (wrong checksum, or a wrong byte instead
  // of E5); -1 corrupts every reply until set to 0.
  void SetCorruptReplies(int count) { corrupt_ = count; }
  void SetReplyDelay(std::uint32_t ms) { config_.replyDelayMs = ms; }
  // Replaces the readout with these records (each DIF..data); empty vector:
  // telegrams with the data header only. ResetRecords goes back to the meter's
  // own readout.
  void SetRecords(std::vector<std::string> records);
  void ResetRecords();
  // A faulty meter that ignores the FCB and starts its readout over at every
  // REQ_UD2: a readout of several telegrams then announces more for ever.
  void SetStartOverEveryRequest(bool on) { startOver_ = on; }
  // Most record bytes per telegram (the marker 1F comes on top). At most 239.
  void SetRecordBytesPerTelegram(std::size_t n);
  // Values of the instantaneous data set (application reset 50) and of the
  // multi-tariff billing set (reset 40, with the energy registers); each set
  // goes out in several telegrams. Any other reset selects the whole readout.
  void SetOnlineValues(const OnlineValues& v) { onlineValues_ = v; }
  const OnlineValues& GetOnlineValues() const { return onlineValues_; }

  // --- state ------------------------------------------------------------------
  std::uint8_t PrimaryAddress() const { return config_.primaryAddress; }
  std::uint32_t SecondaryAddress() const { return config_.secondaryAddress; }
  std::uint32_t Baud() const { return config_.baud; }
  bool Selected() const { return selected_; }
  platform::TDateTime Clock();
  void SetClock(platform::TDateTime t);
  const MBusMeterConfig& Config() const { return config_; }
  // Telegrams of the readout as they would be sent now.
  std::size_t TelegramCount();
  // Application-reset subcode last received (-1: none or without subcode).
  int LastResetSubcode() const { return lastResetSubcode_; }
  // Valid requests addressed to this meter, and replies sent.
  int RequestsTaken() const { return requestsTaken_; }
  int RepliesSent() const { return repliesSent_; }
  // Called with every reply as it is put on the port.
  std::function<void(const std::string&)> OnReply;

  // The readout this meter sends by itself.
  std::vector<std::string> OwnRecords();
  // A whole RSP_UD frame around record bytes (for tests and tools).
  std::string BuildRspUd(const std::string& records, std::uint8_t accessNumber) const;

 private:
  void OnData(std::size_t count);
  void ParseBuffer();
  void HandleShort(std::uint8_t c, std::uint8_t a);
  void HandleLong(std::uint8_t c, std::uint8_t a, std::uint8_t ci, const std::string& data);
  bool Addressed(std::uint8_t a) const;
  void HandleSelect(const std::string& data);
  bool ApplyDataRecords(const std::string& data, bool apply);
  void SendTelegram(std::uint8_t c);
  std::vector<std::string> BuildTelegramSet();
  void Reply(std::string bytes, std::function<void()> after = {});
  void Transmit();
  void StartBaudSwitch(std::uint32_t baud, std::size_t replyBytes);
  void ResetLink();

  platform::Platform& platform_;
  platform::Port& port_;
  MBusMeterConfig config_;
  std::unique_ptr<platform::Timer> replyTimer_;
  std::unique_ptr<platform::Timer> baudTimer_;

  std::string rx_;
  platform::Tick lastRx_ = 0;

  bool silent_ = false;
  bool startOver_ = false;
  int corrupt_ = 0;
  bool selected_ = false;
  std::optional<std::vector<std::string>> customRecords_;
  std::size_t recordBytesPerTelegram_ = 239;

  // Link state of the readout.
  std::vector<std::string> telegrams_;  // record bytes of each telegram of this readout
  int telegramIndex_ = -1;              // last telegram sent, -1 none since reset
  std::optional<bool> lastFcb_;
  std::string lastTelegram_;
  std::uint8_t accessNumber_ = 0;
  int lastResetSubcode_ = -1;
  OnlineValues onlineValues_;

  platform::TDateTime clockBase_ = 0;
  platform::Tick clockTick_ = 0;

  std::string pendingReply_;
  std::function<void()> pendingAfter_;
  std::uint32_t pendingBaud_ = 0;

  int requestsTaken_ = 0;
  int repliesSent_ = 0;
};

}  // namespace corvant::sim
