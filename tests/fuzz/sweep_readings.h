#pragma once
// What a meter that answers right says in the profile, table and online
// readings past its sign-on, request by request, for the reading part of the
// sweep (sweep_inputs.h): the readings, the meter clocks they are played with
// and each reading's answers in the order the engine asks for them; for the
// maker's daily profiles also with the search for the span's first record
// ending at the memory's oldest end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"

namespace dialogue_sweep::readings {

// How the host starts the reading once the meter is reachable.
enum class Start : std::uint8_t {
  Own,      // the mode's own reading: Connect on a direct link, the reading on the carrier elsewhere
  Profile,  // a profile of days (yesterday and today) asked on a standing connection
  Online,   // an online reading (date, time, power and the first energy state) on a standing connection
};

struct Reading {
  const char* what;   // "the maker's daily profile of a UQR"
  const char* id;     // "daily_uqr"
  TLZQJMode mode;
  TLZQJLT meter;
  const char* ident;  // the identification line, without CR LF
  bool programming;   // the sign-on opens the programming mode (password request, ACK)
  bool number;        // the meter is asked for its number after the sign-on
  Start start;
  std::uint8_t daysBack;  // the mode's own reading: the first day of the span, days back
};

// The meter's clock in the reading: where it stands at the first check of
// the clock against a period boundary (10:15:00 with the 15-minute period
// the meters answer). A clock that jumps stands well away from a boundary
// at its first answer and then two or three boundaries further on at a
// check, as when the link stood still for half an hour or more in between
// (or the search took that long): the meter has started that many records.
struct Clock {
  const char* what;  // "3 s before a boundary"
  const char* id;    // "before"
  int seconds;       // the first check's time of day in seconds
  bool jumps;        // played with the readings that search the meter's memory only
  int search;        // the clock's first answer, before the search (0: a few seconds before the
                     // first check, before the boundary when the check is near it)
  int secondCheck;   // the check before the second block (0: 2 s after the check before, as
                     // every later check)
};

std::size_t ReadingCount();
const Reading& ReadingAt(std::size_t i);
// The reading searches the meter's memory for the span's first record (the
// maker's daily profile, however the host starts it).
bool SearchesIndex(const Reading& r);
// All the clocks: first the four every reading is played with, then those
// that jump (`Clock::jumps`).
std::size_t ClockCount();
const Clock& ClockAt(std::size_t i);

// One answer of the meter, to one request of the reading.
struct Answer {
  const char* what;   // "the clock check", for names
  const char* id;     // "clock", for file names
  std::string bytes;  // the whole answer (a frame with its block check)
  bool stop = true;   // a step the sweep stops at (answers of a long series stop at a few only)
  std::size_t requestLength = 0;  // the bytes of the engine's request it answers, where they are many
  std::string request;  // a block of the maker's daily profile: the request a right reading sends for
                        // it ("R1QI(03256;F)"); empty for the other answers
};

// The answers of a meter that answers right, from its first answer past the
// sign-on to the last one of the reading: in the maker's daily profile a
// meter that starts a record at each boundary its clock passes, so that
// every record it holds lies one index lower (and the oldest is gone) for
// each, and each block holds the records a right reading asks for then. `oldestEnd` (a reading that
// SearchesIndex): the search for the span's first record ends at the oldest
// record of the memory, the span beginning before it, instead of at the
// span's start. `slowLink`: a GPRS modem or the radio link, where the engine
// asks for fewer records a block; `radio`: the radio link, where the OBIS
// profile asks for a quarter of a day at a time.
std::vector<Answer> Answers(const Reading& r, const Clock& clock, bool oldestEnd, bool slowLink, bool radio);

}  // namespace dialogue_sweep::readings
