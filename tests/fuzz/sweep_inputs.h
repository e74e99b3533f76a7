#pragma once
// The systematic sweep of whole dialogues: every link of the dialogue fuzz
// target, every reading mode, every meter type, each thing a host asks for
// and many ways the peer behaves, each written as an input of the target.
//
// The sweep has two parts. The sign-on part gives every link, mode, meter
// type and request the four peers that play the whole carrier set-up and
// sign-on (or nothing). The step part gives each of them the peers that play
// the set-up and sign-on only up to one of its steps and from there answer
// every request as at that step, at each of the fuzz target's delays: a
// modem that says OK to everything, a module that greets or hangs up again
// after every answer, a meter that sends its identification again and again;
// and on M-Bus a meter whose telegram announces more records for good.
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
  // The sign-on part: one combination each.
  Silent,             // never a byte
  SignedOn,           // the carrier set up and the meter signed on, then silent
  SignedOnRepeating,  // the same, then the whole sign-on in one answer to every request
  SignedOnNak,        // the same, then NAK to every request
  // The step part.
  Step,               // the set-up and sign-on up to a step, then that step's answer to every request
                      // after the delay (a step without an answer: silent from there on)
  MoreRecords,        // M-Bus only: signed on, then every REQ_UD2 answered after the delay with a
                      // telegram announcing more records
};
// The peers of the sign-on part.
constexpr std::size_t kPeerCount = 4;
constexpr std::size_t kMeterTypeCount = 5;

struct Combination {
  std::size_t link = 0;
  TLZQJMode mode = lcmRRW;
  TLZQJLT meter = mtQVN;
  Request request = Request::Command;
  Peer peer = Peer::Silent;
  std::size_t step = 0;       // Peer::Step: the step the peer stops at, from 0
  std::uint32_t delayMs = 0;  // Peer::Step and MoreRecords: the delay of each answer repeated
};

// All combinations: first the sign-on part, numbered link by link, then
// mode, meter type, request, peer; then the step part in the same order of
// link, mode, meter type and request, each with its peers step by step and
// delay by delay. A peer falls silent at a step only where the step before
// it answered and a later one would (else it is the silent peer or the
// signed-on one of the first part, or the same dialogue as the step before).
std::size_t CombinationCount();
// The combinations of the sign-on part, the first of all.
std::size_t SignOnPartCount();
Combination CombinationAt(std::size_t index);

// "Hayes modem | lcmRR | mtEMH | a command | signed on, then NAK"
// "Hayes modem | lcmRR | mtEMH | a command | up to step 4 of 7 (the modem's CONNECT), then that
//  again to every request after 200 ms"
std::string Name(const Combination& c);
// The same as a file name: "hayes_modem-lcmRR-mtEMH-command-nak",
// "hayes_modem-lcmRR-mtEMH-command-step4_connect-200ms".
std::string FileName(const Combination& c);
// The peer's behaviour without its step and delay, for counting by kind.
std::string PeerKind(const Combination& c);
// What the peer of Peer::Step does at its step, as in file names ("connect",
// "ath", "status0_r"); empty for the other peers.
std::string StepId(const Combination& c);
// The input of the dialogue fuzz target that plays the combination.
std::string Input(const Combination& c);

}  // namespace dialogue_sweep
