#pragma once
// A simulated radio link reached over TCP, as the link's side of its framed
// protocol: every message is a frame F1, type, receiver (2 bytes, low first),
// sender, size, data, CRC-16/KERMIT over type..data, F2, with F0/F1/F2 inside
// sent as F0 and the byte's low nibble. The link
//  - acknowledges the three registration frames (type 0, data 01 n 00 00,
//    n = 3, 4, 5) with type 0 data 41 n, wrongly (41 n+1), or not at all;
//  - polls (type 8) on demand or periodically and checks that the answers
//    (type 8, data 01, counter low, counter high) count up by one;
//  - passes the data of type-3 frames to the meter behind it (`far`) and
//    frames the meter's answer bytes back (type `meterDataType`);
//  - sends error reports (type 5) on demand;
//  - writes its frames whole, split over two TCP writes, or several joined
//    in one write; drops received frames with a wrong check value.
//
//   server.OnAccept = [&](SimPort& s) { link = std::make_unique<RadioLink>(p, s, &meterLine.A()); };
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"
#include "tests/sim/peer_kit.h"

namespace corvant::sim {

// One frame as the link sees it.
struct RadioFrame {
  std::uint8_t type = 0;
  std::uint16_t receiver = 0;
  std::uint16_t sender = 0;
  std::string data;
};

// The wire form of a frame (check value computed here, stuffing applied).
std::string EncodeRadioFrame(const RadioFrame& f, bool spoilCrc = false);
// CRC-16/KERMIT (reflected 0x1021, initial 0, no final exclusive-or).
std::uint16_t RadioCrc(const std::string& bytes);

enum class RegistrationAck { Right, Wrong, None };
enum class Chunking { Whole, Split, Joined };

struct RadioLinkConfig {
  RegistrationAck ack = RegistrationAck::Right;
  std::string ackExtra;                 // bytes after 41 n in an acknowledgement
  std::uint32_t replyDelayMs = 20;      // from a frame to the link's answer
  std::uint32_t pollIntervalMs = 0;     // 0: polls only on demand
  std::uint8_t meterDataType = 4;       // type of the frames carrying the meter's bytes
  std::uint16_t address = 5;            // the link's object number (sender of its data frames)
  std::size_t maxFrameData = 200;       // meter bytes per frame
  std::uint32_t meterGatherMs = 30;     // a gap in the meter's bytes ends a frame
  Chunking chunking = Chunking::Whole;
  std::uint32_t chunkGapMs = 10;        // between the parts of a split or joined write
};

class RadioLink {
 public:
  RadioLink(platform::Platform& platform, platform::Port& socket, platform::Port* far, RadioLinkConfig config = {});
  ~RadioLink();
  RadioLink(const RadioLink&) = delete;
  RadioLink& operator=(const RadioLink&) = delete;

  // --- switches ---------------------------------------------------------------
  void SetAck(RegistrationAck a) { config_.ack = a; }
  void SetChunking(Chunking c) { config_.chunking = c; }
  void Poll();                                   // sends one poll now
  void SendError(const std::string& data = "\x01");  // a type-5 frame
  void Send(const RadioFrame& f, bool spoilCrc = false);
  void SendRaw(const std::string& wire) { Emit(wire); }  // any bytes, e.g. a malformed frame
  void SpoilNextCrcs(int n) { spoilCrcs_ = n; }  // the next n frames carry a wrong check value

  // --- what it saw ------------------------------------------------------------------
  const std::vector<int>& Registrations() const { return registrations_; }  // n of each frame
  bool Registered() const { return registered_ == 3; }
  int PollsSent() const { return pollsSent_; }
  int PollAnswersGood() const { return pollGood_; }
  int PollAnswersBad() const { return pollBad_; }
  const std::vector<int>& PollCounters() const { return pollCounters_; }
  const std::vector<RadioFrame>& Received() const { return received_; }
  int BadFrames() const { return badFrames_; }  // wrong check value, size or stuffing
  const std::string& ToMeter() const { return toMeter_; }

 private:
  void OnSocket();
  void OnFar();
  void Take(const std::string& raw);
  void Handle(const RadioFrame& f);
  void Emit(std::string wire);
  void Queue(std::uint32_t delayMs, std::string bytes);
  void WriteDue();
  void FlushMeter();

  platform::Platform& platform_;
  platform::Port& socket_;
  platform::Port* far_;
  RadioLinkConfig config_;
  OneShot pollTimer_, meterTimer_, writeTimer_;

  std::string rx_;
  std::string meterBytes_;
  // Writes waiting for their time, in order: tick due, bytes. A joined write
  // gathers frames in the last entry until it is due.
  std::deque<std::pair<platform::Tick, std::string>> outbox_;
  bool joinOpen_ = false;

  int spoilCrcs_ = 0;
  int registered_ = 0;  // registration frames acknowledged rightly
  std::vector<int> registrations_;
  int pollsSent_ = 0, pollGood_ = 0, pollBad_ = 0;
  std::vector<int> pollCounters_;
  std::vector<RadioFrame> received_;
  int badFrames_ = 0;
  std::string toMeter_;
};

}  // namespace corvant::sim
