// The systematic sweep of whole dialogues (sweep_inputs.h) through the
// dialogue fuzz target's checks. The combinations run in child processes, so
// a crash counts as a failure of its combination like a dialogue that does
// not end or one whose engine computes a record index outside the meter's
// memory. In the maker's daily profile of the reading part a combination
// also fails when the engine asks for other blocks than a right reading
// before the meter stops answering right: the sweep scripts the meter, so it
// knows them.
//
//   dialogue_sweep [--sample] [--steps-every N] [--shard I/N] [--filter TEXT] [--index N]...
//                  [--write DIR] [--trace] [--list] [--coverage] [--quiet]
//   dialogue_sweep --play FILE...
//
// Without options it plays all of the sweep: the sign-on part (every link,
// mode, meter type and request with the four peers that play the whole
// sign-on or nothing: 44,080 dialogues), the step part (the peers that stop
// at each step of the sign-on, at each delay: 362,044), the identification
// part (each maker prefix with each model code in the meter's identification
// line, from a meter that repeats it or sends it to each sign-on: 574,200)
// the turns part (the peers that stop at a step and then send its last 2 or 3
// steps in turn, at each delay: 434,144) and the reading part (the profile,
// table and online readings past the sign-on, answered right up to a step
// and then that step, or the last 2 or 3, again, with the meter's clock
// before, at, after or away from a period boundary, the maker's daily
// profiles also with a clock that has jumped two or three boundaries on at a
// check and with the search for the first record ending at the memory's
// oldest end, on 12 links: 29,139), some 1.44 million dialogues; on a
// machine of a few cores the test run plays the sign-on part and one in
// --steps-every of the other four instead (tests/fuzz/sweep.sh).
//
// --sample          the known faults' combinations and a spread of the rest
//                   (some 3,000 dialogues, about ten seconds)
// --steps-every N   the sign-on part, the known faults and every N-th
//                   combination of each other part
// --shard I/N       every N-th of the chosen combinations from the I-th (0-based)
// --filter TEXT     only combinations whose name holds TEXT (repeatable: all must hold)
// --index N         only combination N (repeatable)
// --write DIR       each failing input as a file DIR/<name>, ready to be a seed
// --trace           every line of each chosen dialogue, played in this process
// --list            the chosen combinations and their inputs, nothing played
// --coverage        how far the engine got, per link and kind of peer
// --quiet           no line per combination that passed
// --play FILE       every line of the dialogue of an input file (a failing input
//                   written by --write, a seed), played in this process with the
//                   fuzz target's checks (a file does not tell which blocks a right
//                   reading asks for: --index N --trace checks those too)
//
// Exits 1 when a combination failed, 2 on a usage error.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/dialogue.h"
#include "tests/fuzz/sweep_inputs.h"

namespace {

using dialogue_sweep::Combination;

// A dialogue that takes this long in real time holds virtual time still (a
// loop without waits); a dialogue of the sweep takes well under a second.
constexpr unsigned kChildRealTimeLimitS = 600;

struct Options {
  bool sample = false;
  std::size_t stepsEvery = 0;  // 0: all of the step part
  std::size_t shard = 0, shards = 1;
  std::vector<std::string> filters;
  std::vector<std::size_t> indexes;
  std::optional<std::filesystem::path> writeDir;
  bool trace = false, list = false, coverage = false, quiet = false;
  std::vector<std::filesystem::path> play;
};

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// ---- which combinations ------------------------------------------------------------------

// Combinations of dialogues once found faulty (never ending, or with a record
// index outside the meter's memory); the sample always plays them.
bool KnownFault(const Combination& c) {
  using dialogue_sweep::Peer;
  using dialogue_sweep::Request;
  const std::string link = dialogue_fuzz::LinkName(c.link);
  auto oneOf = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (link == n) return true;
    return false;
  };
  // A simple IEC reading of a meter on a bus behind a carrier whose data never begins.
  if (c.mode == lcmSimpleIEC && (c.meter == mtQVN || c.meter == mtEMH) &&
      oneOf({"RS-485 bus behind a modem", "RS-485 bus behind a GPRS gateway", "RS-485 bus behind the radio link"}) &&
      c.request == Request::CarrierReading && (c.peer == Peer::Silent || c.peer == Peer::SignedOn))
    return true;
  // A reading on a carrier whose data never begins while the meter signs on again and again.
  if (oneOf({"Hayes modem", "DRW adapter behind a modem", "GPRS modem", "radio link over TCP"}) &&
      (c.mode == lcmFR || c.mode == lcmRU1) && c.request == Request::CarrierReading &&
      c.peer == Peer::SignedOnRepeating)
    return true;
  // The OBIS table modes with a meter that is not the maker's, signing on again and again.
  if ((c.mode == lcmTabU1OBIS || c.mode == lcmTabU2OBIS || c.mode == lcmTabSOBIS) && c.meter == mtEMH &&
      oneOf({"optical head", "RS-485 bus", "Hayes modem", "GTu tunnel behind a modem"}) &&
      c.request == Request::Command && c.peer == Peer::SignedOnRepeating)
    return true;
  // The modem emulation towards the module, whose ATH comes again after each
  // OK later than the engine waits for the module's AT.
  if (link == "modem emulation towards the GTu module" && c.mode == lcmGTuProfile && c.meter == mtQVN &&
      c.request == Request::Command && dialogue_sweep::StepId(c) == "ath" && c.delayMs == 15000)
    return true;
  // An M-Bus meter whose telegram announces more records for good.
  if (link == "M-Bus" && c.mode == lcmRR && c.meter == mtQVN && c.request == Request::Online &&
      c.peer == Peer::MoreRecords && (c.delayMs == 0 || c.delayMs == 200))
    return true;
  // The tunnel behind a modem whose module answers STATUS 0 to everything, so
  // the tunnel never opens and the reading starts again and again.
  if (link == "GTu tunnel behind a modem" && c.mode == lcmTabS && c.meter == mtABB &&
      c.request == Request::Command && dialogue_sweep::StepId(c) == "status0_r" &&
      (c.delayMs == 0 || c.delayMs == 65000))
    return true;
  // A Landis line naming an LZM in a mode that opens the programming mode:
  // the engine waits for the password request for ever, signing on again and again.
  if (link == "GPRS modem" && c.mode == lcmS && c.peer == Peer::IdentRepeating &&
      dialogue_sweep::IdentId(c) == "lgz_lzm")
    return true;
  // An ABB line naming a KJT in a full readout: the readout starts again and again for ever.
  if (link == "optical head" && c.mode == lcmFR && c.peer == Peer::IdentRepeating &&
      dialogue_sweep::IdentId(c) == "abb_kjt")
    return true;
  // The maker's daily profile of a UQR (on every link; asked on a standing
  // connection, on the optical head) whose clock stands 3 s before a period
  // boundary: the engine asks the clock again each second before the first
  // block, for ever.
  const std::string reading = dialogue_sweep::ReadingId(c);
  if ((reading == "daily_uqr" || (reading == "profile_uqr" && link == "optical head")) &&
      dialogue_sweep::ClockId(c) == "before" && dialogue_sweep::StepId(c) == "clock_check" && c.turns == 1)
    return true;
  // The maker's daily profile (on every link, however started) whose search
  // for the first record ends at the memory's oldest record, with the meter's
  // clock 1 s past a boundary at the check before the first block: the engine
  // asked for the record before the oldest. Stopped at that check, and at the
  // closing clock, past the whole reading, where the script reaches it.
  const std::string step = dialogue_sweep::StepId(c);
  if (c.oldestEnd && dialogue_sweep::ClockId(c) == "after" && (step == "clock_check" || step == "closing_clock") &&
      c.turns == 1)
    return true;
  // The maker's daily profile (on every link, however started, with and
  // without the search ending at the oldest end) whose meter's clock is two
  // or three boundaries on at a check: the engine moved its record index by
  // one record a check instead of by all the records started, so it asked
  // for blocks that began too late, and then for a record twice. Stopped at
  // the closing clock, past the whole reading, where the script reaches it.
  const std::string clock = dialogue_sweep::ClockId(c);
  if ((clock == "two_on" || clock == "three_on" || clock == "two_on_later") && step == "closing_clock" && c.turns == 1)
    return true;
  return false;
}

// The spread: one combination in the sample stride of each part. The sign-on
// part's is prime to every dimension's size, so that each link, mode, meter
// type, request and peer comes up; the step and turns parts' to their eight
// delays (and two counts of turns); the identification part's to the sizes
// of its dimensions (18 links, 29 modes, 5 meter types, 5 prefixes, 22
// codes, 2 peers), so that each of them and each pair of prefix and code
// comes up; the reading part's to its 12 links, 29 readings (4 of them also
// with the search ending at the memory's oldest end), 4 clocks (those 4
// readings also 3 that jump) and 3 counts of steps in turn.
struct Part {
  std::size_t (*count)();
  std::size_t sampleStride;
};
const Part kParts[] = {
    {dialogue_sweep::SignOnPartCount, 47},
    {dialogue_sweep::StepPartCount, 1499},
    {dialogue_sweep::IdentPartCount, 997},
    {dialogue_sweep::TurnsPartCount, 1499},
    {dialogue_sweep::ReadingPartCount, 47},
};

// Whether a thinned sweep (--sample, --steps-every) plays combination `i`:
// every stride-th of its part, and every known fault.
bool Thinned(const Options& o, std::size_t i) {
  std::size_t first = 0, part = 0;
  while (part + 1 < std::size(kParts) && i >= first + kParts[part].count()) first += kParts[part++].count();
  std::size_t stride = 1;
  if (o.sample)
    stride = kParts[part].sampleStride;
  else if (part > 0 && o.stepsEvery)  // the sign-on part is played whole
    stride = o.stepsEvery;
  return (i - first) % stride == 0 || KnownFault(dialogue_sweep::CombinationAt(i));
}

std::vector<std::size_t> Chosen(const Options& o) {
  std::vector<std::size_t> out;
  const std::size_t n = dialogue_sweep::CombinationCount();
  std::set<std::size_t> only(o.indexes.begin(), o.indexes.end());
  for (std::size_t i = 0; i < n; ++i) {
    if (!only.empty() && !only.count(i)) continue;
    if (!Thinned(o, i)) continue;
    bool match = true;
    if (!o.filters.empty()) {
      const std::string name = dialogue_sweep::Name(dialogue_sweep::CombinationAt(i));
      for (const std::string& f : o.filters) match = match && name.find(f) != std::string::npos;
    }
    if (match) out.push_back(i);
  }
  std::vector<std::size_t> shard;
  for (std::size_t k = 0; k < out.size(); ++k)
    if (k % o.shards == o.shard) shard.push_back(out[k]);
  return shard;
}

// ---- the block requests of the maker's daily profile -------------------------------------
//
// The reading part scripts a meter that answers right up to the step it
// stops at, so it knows the block requests a right reading sends for the
// blocks answered up to there (dialogue_sweep::BlockRequests): the engine
// must send those, in that order, before any other block request. What it
// asks once the meter repeats itself is its own affair. The requests are
// taken from the engine's line for each request it sends.

const std::string kSentMark = "Status: Wysyłam polecenie...";

// Adds the block request a line of the dialogue tells the engine has sent,
// if any; not the index queries of the search, which ask for no records.
void NoteBlockRequest(const std::string& line, std::vector<std::string>& sent) {
  const auto at = line.find(kSentMark + "R1QI(");
  if (at == std::string::npos) return;
  const auto from = at + kSentMark.size(), close = line.find(')', from);
  const auto semicolon = line.find(';', from);
  if (close == std::string::npos || semicolon == std::string::npos || semicolon > close) return;
  if (line.find_first_not_of('0', semicolon + 1) == close) return;  // "R1QI(03258;0)": an index query
  sent.push_back(line.substr(from, close + 1 - from));
}

std::string Joined(const std::vector<std::string>& v, std::size_t most) {
  std::string s;
  for (std::size_t k = 0; k < v.size() && k < most; ++k) s += (k ? " " : "") + v[k];
  if (v.size() > most) s += " ...";
  return s.empty() ? "none" : s;
}

// Empty when the engine's block requests `sent` begin with a right reading's
// `right`; else the report of where they part.
std::string OtherBlocks(const std::vector<std::string>& right, const std::vector<std::string>& sent) {
  std::size_t k = 0;
  while (k < right.size() && k < sent.size() && right[k] == sent[k]) ++k;
  if (k == right.size()) return "";
  std::string report = "*** The engine asked for other blocks than a right reading before the meter's stop step: ";
  if (k < sent.size())
    report += "its block request " + std::to_string(k + 1) + " was " + sent[k] + ", a right reading asks " + right[k];
  else
    report += "it sent " + std::to_string(sent.size()) + " block requests, a right reading " +
              std::to_string(right.size()) + " (the next " + right[k] + ")";
  report += "\n    a right reading's up to the stop step: " + Joined(right, right.size()) +
            "\n    the engine's:                         " + Joined(sent, right.size() + 2) + "\n";
  return report;
}

// ---- the combinations in children --------------------------------------------------------
//
// A child plays the combinations one after the other from where it is told
// and reports each on a pipe: a start mark, the report (and whatever it
// writes on stderr, such as a sanitizer's report), an end mark with the
// outcome. A child that dies leaves a start mark without its end: that
// combination crashed, and a new child goes on with the next one. A fork for
// each combination would cost more than the dialogues themselves.

struct Result {
  enum { Passed, Faulty, Crashed } kind = Passed;
  std::string report;
  std::size_t actionsTaken = 0;
  std::string states;  // "0 22 28 29 ..."
};

std::string StateList(const std::bitset<256>& states) {
  std::string s;
  for (std::size_t i = 0; i < states.size(); ++i)
    if (states[i]) s += (s.empty() ? "" : " ") + std::to_string(i);
  return s;
}

bool WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

const char* const kStartMark = "\n@sweep start\n";
const char* const kEndMark = "\n@sweep end ";  // then: the fault (0: none), host actions, states, a line end

// A combination to play: the fuzz target's input and, in the maker's daily
// profile, the block requests a right reading sends before the peer stops.
struct ToPlay {
  std::string input;
  std::vector<std::string> rightBlocks;
};

// One dialogue with the fuzz target's checks and, where the combination
// knows them, the check of its block requests: the outcome, and its fault as
// a number, kOtherBlocks for a dialogue that passed the target's checks but
// whose engine asked for other blocks (with the report of it).
constexpr int kOtherBlocks = 100;
struct Played {
  dialogue_fuzz::Outcome outcome;
  int fault = 0;
};
Played PlayChecked(const ToPlay& c, const std::function<void(const std::string&)>& trace = {}) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(c.input.data());
  std::vector<std::string> sent;
  Played p;
  p.outcome = c.rightBlocks.empty() ? dialogue_fuzz::Play(data, c.input.size(), trace)
                                    : dialogue_fuzz::Play(data, c.input.size(), [&](const std::string& line) {
                                        NoteBlockRequest(line, sent);
                                        if (trace) trace(line);
                                      });
  p.fault = static_cast<int>(p.outcome.fault);
  if (c.rightBlocks.empty()) return p;
  if (const std::string other = OtherBlocks(c.rightBlocks, sent); !other.empty()) {
    p.outcome.report += other;
    if (p.fault == 0) p.fault = kOtherBlocks;
  }
  return p;
}

[[noreturn]] void PlayInChild(const std::vector<ToPlay>& toPlay, std::size_t from, int fd) {
  // Whatever the child says on stderr goes with the report of its combination.
  dup2(fd, STDERR_FILENO);
  for (std::size_t k = from; k < toPlay.size(); ++k) {
    WriteAll(fd, kStartMark);
    alarm(kChildRealTimeLimitS);
    const Played p = PlayChecked(toPlay[k]);
    alarm(0);
    const dialogue_fuzz::Outcome& o = p.outcome;
    WriteAll(fd, o.report + kEndMark + std::to_string(p.fault) + " " + std::to_string(o.actionsTaken) + " " +
                     StateList(o.states) + "\n");
  }
  _exit(0);
}

// Takes the complete records from the front of `got`; false when none is complete.
bool TakeRecord(std::string& got, Result& r) {
  if (got.compare(0, std::strlen(kStartMark), kStartMark) != 0) return false;
  const auto end = got.find(kEndMark);
  if (end == std::string::npos) return false;
  const auto eol = got.find('\n', end + std::strlen(kEndMark));
  if (eol == std::string::npos) return false;
  r = Result{};
  r.report = got.substr(std::strlen(kStartMark), end - std::strlen(kStartMark));
  std::istringstream outcome(got.substr(end + std::strlen(kEndMark), eol - end - std::strlen(kEndMark)));
  int fault = 0;
  outcome >> fault >> r.actionsTaken;
  std::getline(outcome >> std::ws, r.states);
  r.kind = fault == 0 ? Result::Passed : Result::Faulty;
  got.erase(0, eol + 1);
  return true;
}

void PlayAll(const std::vector<ToPlay>& inputs, const std::function<void(std::size_t, const Result&)>& onResult) {
  std::size_t next = 0;
  while (next < inputs.size()) {
    int fds[2];
    if (pipe(fds) != 0) {
      std::perror("pipe");
      std::exit(2);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(2);
    }
    if (pid == 0) {
      close(fds[0]);
      PlayInChild(inputs, next, fds[1]);
    }
    close(fds[1]);
    std::string got;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      for (Result r; TakeRecord(got, r);) onResult(next++, r);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (next >= inputs.size()) break;
    // The child died in the middle of a combination.
    Result r;
    r.kind = Result::Crashed;
    const auto start = got.find(kStartMark);
    r.report = start == std::string::npos ? got : got.substr(start + std::strlen(kStartMark));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      r.report += "*** The dialogue held virtual time still: no end after " + std::to_string(kChildRealTimeLimitS) +
                  " s of real time\n";
    else if (WIFSIGNALED(status))
      r.report += std::string("*** The dialogue crashed: ") + strsignal(WTERMSIG(status)) + "\n";
    else
      r.report += "*** The dialogue crashed: exit status " + std::to_string(WEXITSTATUS(status)) + "\n";
    onResult(next++, r);
  }
}

// ---- coverage: how far the engine got ----------------------------------------------------

struct Reach {
  std::size_t played = 0, signedOn = 0, hostActed = 0;
};

// The engine took the meter's identification (the work-mode state), the
// module's list (its readings), or acknowledged M-Bus frames.
bool SignedOnState(const std::string& states) {
  const std::string padded = " " + states + " ";
  for (const char* s : {" 31 ", " 102 ", " 103 ", " 107 ", " 109 ", " 110 ", " 111 ", " 113 ", " 132 "})
    if (padded.find(s) != std::string::npos) return true;
  return false;
}

// ---- the command line --------------------------------------------------------------------

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "dialogue_sweep: %s\n"
               "usage: dialogue_sweep [--sample] [--steps-every N] [--shard I/N] [--filter TEXT] [--index N]\n"
               "                      [--write DIR] [--trace] [--list] [--coverage] [--quiet]\n"
               "       dialogue_sweep --play FILE...\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("no value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--sample") {
      o.sample = true;
    } else if (a == "--steps-every") {
      o.stepsEvery = std::stoul(value());
      if (o.stepsEvery == 0) Usage("--steps-every takes a number from 1");
    } else if (a == "--shard") {
      const std::string v = value();
      const auto slash = v.find('/');
      if (slash == std::string::npos) Usage("--shard takes I/N");
      o.shard = std::stoul(v.substr(0, slash));
      o.shards = std::stoul(v.substr(slash + 1));
      if (o.shards == 0 || o.shard >= o.shards) Usage("--shard I/N needs I < N");
    } else if (a == "--filter") {
      o.filters.push_back(value());
    } else if (a == "--index") {
      o.indexes.push_back(std::stoul(value()));
    } else if (a == "--write") {
      o.writeDir = value();
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--coverage") {
      o.coverage = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--play") {
      o.play.push_back(value());
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  return o;
}

}  // namespace

// Plays one input in this process with every line of its dialogue; true when it passed.
bool Traced(const ToPlay& c) {
  std::printf("    input: %s\n", Hex(c.input).c_str());
  const Played p = PlayChecked(c, [](const std::string& line) { std::printf("    %s\n", line.c_str()); });
  const dialogue_fuzz::Outcome& out = p.outcome;
  const char* outcome = p.fault == kOtherBlocks                     ? "OTHER BLOCKS ASKED"
                        : out.fault == dialogue_fuzz::Fault::None   ? "ended"
                        : out.fault == dialogue_fuzz::Fault::NotEnded ? "NOT ENDED"
                                                                    : "RECORD INDEX OUTSIDE THE MEMORY";
  std::printf("    %s, %zu host actions taken, states %s\n%s", outcome, out.actionsTaken,
              StateList(out.states).c_str(), out.report.c_str());
  return p.fault == 0;
}

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (!o.play.empty()) {
    bool allPassed = true;
    for (const auto& path : o.play) {
      std::ifstream f(path, std::ios::binary);
      if (!f) Usage(("cannot read " + path.string()).c_str());
      const std::string input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      std::printf("%s\n", path.string().c_str());
      allPassed = Traced({input, {}}) && allPassed;
    }
    return allPassed ? 0 : 1;
  }
  const std::vector<std::size_t> chosen = Chosen(o);
  if (o.writeDir) std::filesystem::create_directories(*o.writeDir);
  std::size_t failed = 0;
  std::vector<ToPlay> inputs;
  for (std::size_t index : chosen) {
    const Combination c = dialogue_sweep::CombinationAt(index);
    const std::string name = dialogue_sweep::Name(c);
    ToPlay one{dialogue_sweep::Input(c), o.list ? std::vector<std::string>{} : dialogue_sweep::BlockRequests(c)};
    if (o.list) {
      std::printf("[%zu] %s\n    %s\n", index, name.c_str(), Hex(one.input).c_str());
    } else if (o.trace) {
      std::printf("[%zu] %s\n", index, name.c_str());
      failed += Traced(one) ? 0 : 1;
    }
    inputs.push_back(std::move(one));
  }
  std::map<std::string, Reach> reach;  // by link and peer behaviour
  if (!o.list && !o.trace) PlayAll(inputs, [&](std::size_t k, const Result& r) {
    const std::size_t index = chosen[k];
    const Combination c = dialogue_sweep::CombinationAt(index);
    const std::string name = dialogue_sweep::Name(c);
    Reach& rc = reach[std::string(dialogue_fuzz::LinkName(c.link)) + " | " + dialogue_sweep::PeerKind(c)];
    ++rc.played;
    rc.signedOn += SignedOnState(r.states) ? 1 : 0;
    rc.hostActed += r.actionsTaken > 0 ? 1 : 0;
    if (r.kind == Result::Passed) {
      if (!o.quiet) std::printf("ok   [%zu] %s\n", index, name.c_str());
      return;
    }
    ++failed;
    std::printf("FAIL [%zu] %s\n    input: %s\n    states seen: %s\n%s\n", index, name.c_str(),
                Hex(inputs[k].input).c_str(), r.states.c_str(), r.report.c_str());
    std::fflush(stdout);
    if (o.writeDir) {
      std::ofstream f(*o.writeDir / dialogue_sweep::FileName(c), std::ios::binary);
      f << inputs[k].input;
    }
  });
  if (o.coverage) {
    std::printf("\nhow far the engine got (combinations: played, meter signed on, host request taken):\n");
    for (const auto& [key, r] : reach)
      std::printf("  %-80s %6zu %6zu %6zu\n", key.c_str(), r.played, r.signedOn, r.hostActed);
  }
  if (!o.list)
    std::printf("%zu combinations played of %zu, %zu failed\n", chosen.size(),
                dialogue_sweep::CombinationCount(), failed);
  return failed ? 1 : 0;
}
