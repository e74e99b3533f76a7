#pragma once
// The systematic sweep of whole dialogues: every link of the dialogue fuzz
// target, every reading mode, every meter type, each thing a host asks for
// and many ways the peer behaves, each written as an input of the target.
//
// The sweep has five parts. The sign-on part gives every link, mode, meter
// type and request the four peers that play the whole carrier set-up and
// sign-on (or nothing). The step part gives each of them the peers that play
// the set-up and sign-on only up to one of its steps and from there answer
// every request as at that step, at each of the fuzz target's delays: a
// modem that says OK to everything, a module that greets or hangs up again
// after every answer, a meter that sends its identification again and again;
// and on M-Bus a meter whose telegram announces more records for good. The
// identification part gives every link but M-Bus, mode and meter type the
// meters whose identification line joins each maker prefix to each model
// code the work-mode selection tells apart (those that do not belong together
// too), each meter repeating its line to every request or sending it to each
// sign-on and nothing else. The turns part gives every link, mode, meter type
// and request of the step part the peers that play the set-up and sign-on up
// to a step that answers and then that step and the one or two before it in
// turn, at each delay: a modem that goes back from its CONNECT to its OK and
// forth again, a meter that sends its password request and its ACK by turns.
// The reading part plays the profile, table and online readings past the
// sign-on (sweep_readings.h: the maker's daily and OBIS profiles, LZQM, LZQJ,
// Landis and ABB days, the old UQR and ZRW register tables, the OBIS user
// tables, the online readings of the IEC families) on the direct links, the
// buses (also behind a carrier) and the carriers, with a meter that answers right (its clock, period and
// configuration, the index of the first record, blocks, days, closing
// registers) up to a step of the reading and from there sends that step
// again to every request, or it and the one or two before it in turn, with
// its clock standing still before a period boundary, at it, just after it or
// away from it; the maker's daily profiles also with a clock that has jumped
// two or three boundaries on at the check before the first block or the
// second (the link stood still meanwhile), so that the meter has started
// that many records, and with a meter whose memory makes the search for the
// span's first record end at its oldest record, so that a new record
// started by the time of the clock check leaves nothing older to read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  // The identification part: the carrier set up (and on a bus the meter's
  // address answered where the engine addresses it), then
  IdentRepeating,     // the identification line to every request (on a bus in turn with the
                      // address answer, so that each sign-on started again gets past the address)
  IdentEachSignOn,    // the identification line to each sign-on request, nothing to the rest
  // The turns part.
  StepTurns,          // the set-up and sign-on up to a step that answers, then that step and the one
                      // or two before it in turn, each in answer to a request after the delay
  // The reading part.
  Reading,            // the set-up, the sign-on and a profile, table or online reading answered right
                      // up to a step of the reading, then that step (or it and the one or two before it
                      // in turn) to every request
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
  std::size_t prefix = 0;     // the identification part: the line's maker prefix
  std::size_t model = 0;      // and its model code
  std::size_t turns = 1;      // Peer::StepTurns and Reading: how many of the last steps take turns
  std::size_t reading = 0;    // Peer::Reading: the reading (sweep_readings.h)
  std::size_t clock = 0;      // and the meter's clock in it
  bool oldestEnd = false;     // and the search for the first record ends at the memory's oldest end
};

// All combinations: first the sign-on part, numbered link by link, then
// mode, meter type, request, peer; then the step part in the same order of
// link, mode, meter type and request, each with its peers step by step and
// delay by delay. A peer falls silent at a step only where the step before
// it answered and a later one would (else it is the silent peer or the
// signed-on one of the first part, or the same dialogue as the step before).
// Then the identification part, link by link (M-Bus left out), then mode,
// meter type, maker prefix, model code and peer, each with the one request
// that signs the meter on: on a direct link the host's command, elsewhere
// the reading on the carrier. Then the turns part in the order of the step
// part, by 2 and then 3 steps in turn, each step by step and delay by delay
// (not where those steps all send the same: that is the step part's peer).
// Then the reading part, link by link (optical head, RS-485 bus, Hayes
// modem, GPRS modem, radio link, TCP gateway, current loop, DRW adapter, the
// module's tunnel over TCP, an RS-485 bus behind a modem, a GPRS gateway and
// the radio link), then reading and clock, each with its steps and 1 to 3
// steps in turn; after them the same for the readings that search the
// meter's memory, with the search ending at its oldest end; then those
// readings with the clocks that jump, without and then with the oldest end.
// A part (or a part's combinations) added later comes after the others, so
// that every combination keeps its number and input.
std::size_t CombinationCount();
// The sizes of the parts, in their order.
std::size_t SignOnPartCount();
std::size_t StepPartCount();
std::size_t IdentPartCount();
std::size_t TurnsPartCount();
std::size_t ReadingPartCount();
Combination CombinationAt(std::size_t index);

// "Hayes modem | lcmRR | mtEMH | a command | signed on, then NAK"
// "Hayes modem | lcmRR | mtEMH | a command | up to step 4 of 7 (the modem's CONNECT), then that
//  again to every request after 200 ms"
// "optical head | lcmFR | mtQVN | a command | identification /ABB5KJT-12345678-VP03.12, then that
//  again to every request"
// "optical head | lcm24 | mtQVN | the mode's reading | the maker's daily profile of a UQR
//  (/QVN5UQR-12345678-VP02.05) past the sign-on, its clock 3 s before a boundary, up to step 5 of 24
//  (the clock check), then that again to every request"
std::string Name(const Combination& c);
// The same as a file name: "hayes_modem-lcmRR-mtEMH-command-nak",
// "hayes_modem-lcmRR-mtEMH-command-step4_connect-200ms",
// "optical_head-lcmFR-mtQVN-command-ident_abb_kjt-repeat",
// "optical_head-lcm24-mtQVN-command-daily_uqr-before-step5_clock_check-turns1".
std::string FileName(const Combination& c);
// The peer's behaviour without its step and delay, for counting by kind.
std::string PeerKind(const Combination& c);
// What the peer of Peer::Step does at its step, as in file names ("connect",
// "ath", "status0_r"); empty for the other peers.
std::string StepId(const Combination& c);
// The identification line of the identification part's peers by its prefix
// and code, as in file names ("abb_kjt", "emh_vdew_lzqj"); empty for the other peers.
std::string IdentId(const Combination& c);
// The reading of the reading part's peers as in file names ("daily_uqr"), and
// the meter's clock in it ("before"); empty for the other peers. Whether the
// search for the first record ends at the memory's oldest end is the
// combination's `oldestEnd`.
std::string ReadingId(const Combination& c);
std::string ClockId(const Combination& c);
// The input of the dialogue fuzz target that plays the combination.
std::string Input(const Combination& c);
// For a combination of the reading part whose reading searches the meter's
// memory (the maker's daily profile): the block requests ("R1QI(03256;F)")
// that a right reading sends, in order, for the blocks the peer answers up to
// and with its stop step; a right engine sends these before any other block
// request. Empty for the other combinations.
std::vector<std::string> BlockRequests(const Combination& c);

}  // namespace dialogue_sweep
