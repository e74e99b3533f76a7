#pragma once
// One whole dialogue of the meter engine in virtual time, played from an
// input of the dialogue fuzz target (dialogue_fuzz.cpp describes its layout),
// with the target's checks: a faulty dialogue (one that does not end, or one
// in which the engine computes a record index outside the meter's memory) is
// reported, not aborted, so that a tool playing many inputs can name each one
// that fails.
// The tables the input's bytes choose from are given by name, for tools that
// write inputs.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TLZQJ;

namespace dialogue_fuzz {

// What the target's checks found wrong with a dialogue.
enum class Fault : std::uint8_t {
  None,
  NotEnded,               // the engine did not end its dialogue
  IndexOutsideTheMemory,  // the engine computed a record index outside the meter's memory
};

struct Outcome {
  Fault fault = Fault::None;
  std::string report;             // the fault, with the last lines of the dialogue
  std::size_t actionsTaken = 0;   // host actions the engine became ready for
  std::bitset<256> states;        // the states the engine passed through
};

// Plays one input. `trace`, when set, gets every line of the dialogue as it happens.
Outcome Play(const std::uint8_t* data, std::size_t size,
             const std::function<void(const std::string&)>& trace = {});

// STX, the body, ETX and the block check (a wrong one unless `goodCheck`).
std::string IecFrame(const std::string& body, bool goodCheck = true);
// An M-Bus long frame around its user data (C, A, CI, data), with its checksum.
std::string MBusLongFrame(const std::string& user);

// What a peer entry's header byte chooses in its bits 0-3.
enum class Kind : std::uint8_t {
  Token,         // one of the known answers
  Raw,           // bytes as they come
  Frame,         // STX, bytes, ETX and the block check
  BadFrame,      // the same with a wrong block check
  Readout,       // an identification line and a framed readout
  NoEtx,         // STX, bytes and the end of data, no ETX (an LZM's answer)
  ModuleAnswer,  // a readout as the GTu module serves it, with "endm."
  Packet,        // the GTu module's data packet with its length and check
  MBusLong,      // an M-Bus long frame with its checksum
  Radio,         // a radio-link frame with its CRC
  Silence,       // no answer to this request
  Close,         // the peer ends the TCP connection
  P0,            // the password request with a seed
  Again,         // ends the script; reads n = 1 + byte % 4: from here on each request gets the next
                 // of the last n entries played, in their order, round and round (n = 1: the answer
                 // before, to every request; a peer that repeats itself or goes back and forth)
};

// The input's tables: the byte that chooses an entry by its name, or -1.
std::size_t LinkCount();
const char* LinkName(std::size_t i);
// Sets the link's switches on an engine, as the dialogue does.
void ConfigureLink(std::size_t i, TLZQJ& engine);
int ActionIndex(std::string_view name);
int CommandIndex(std::string_view command);
// The peer's delay steps in milliseconds (bits 4-6 of an entry's header byte).
int DelayIndex(std::uint32_t ms);
std::size_t DelayCount();
std::uint32_t DelayMs(std::size_t i);

}  // namespace dialogue_fuzz
