#pragma once
// The systematic sweep of whole dialogues: every link of the dialogue fuzz
// target, every reading mode, every meter type, each thing a host asks for
// and a few ways the peer behaves, each written as an input of the target.
#include <cstddef>
#include <cstdint>
#include <string>

#include "meter-engine/custom_lzqj.h"

namespace dialogue_sweep {

// What the host asks for once the link stands. On a carrier link the host
// first starts a reading on the carrier (which signs the meter on), then asks.
enum class Request : std::uint8_t { Command, Online, Profile, CarrierReading };
constexpr std::size_t kRequestCount = 4;

// How the peer behaves.
enum class Peer : std::uint8_t {
  Silent,             // never a byte
  SignedOn,           // the carrier set up and the meter signed on, then silent
  SignedOnRepeating,  // the same, then the whole sign-on in one answer to every request
  SignedOnNak,        // the same, then NAK to every request
};
constexpr std::size_t kPeerCount = 4;
constexpr std::size_t kMeterTypeCount = 5;

struct Combination {
  std::size_t link = 0;
  TLZQJMode mode = lcmRRW;
  TLZQJLT meter = mtQVN;
  Request request = Request::Command;
  Peer peer = Peer::Silent;
};

// All combinations, numbered link by link, then mode, meter type, request, peer.
std::size_t CombinationCount();
Combination CombinationAt(std::size_t index);

// "Hayes modem | lcmRR | mtEMH | a command | signed on, then NAK"
std::string Name(const Combination& c);
// The same as a file name: "hayes_modem-lcmRR-mtEMH-command-nak".
std::string FileName(const Combination& c);
// The input of the dialogue fuzz target that plays the combination.
std::string Input(const Combination& c);

}  // namespace dialogue_sweep
