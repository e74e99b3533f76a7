#pragma once
// Answer texts and expected online records written as text, for the decoding
// tests and their fixture files.
//
// Text: every line gets CR LF unless it ends with <end>; <STX>, <ETX> stand for
// the control characters and <BCC> for the block check of the answer (XOR of
// the bytes after its STX up to and including its ETX).
//
// Expectation: one field a line (or separated by "|"), "-" for not read:
//   Meter_Num 12345678        DT 2026-03-16 10:15:30
//   P total L1 L2 L3          Q, S likewise; U, I, Thd: L1 L2 L3
//   PPN period value          PMN, QPN, QMN likewise
//   CzuM 15                   StatePP T0 T1 T2 T3 T4 (StatePM, StateQP, StateQM)
// Every field not named must be not read.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meter-engine/online/online_record.h"
#include "platform/datetime.h"
#include "tests/sim/iec_meter.h"

namespace online_test {

inline std::string ExpandText(const std::string& lines) {
  std::string out;
  std::size_t answerStart = std::string::npos;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    bool crlf = true;
    if (line.size() >= 5 && line.compare(line.size() - 5, 5, "<end>") == 0) {
      line.erase(line.size() - 5);
      crlf = false;
    }
    for (std::size_t i = 0; i < line.size();) {
      if (line.compare(i, 5, "<STX>") == 0) {
        out += '\x02';
        answerStart = out.size();
        i += 5;
      } else if (line.compare(i, 5, "<ETX>") == 0) {
        out += '\x03';
        i += 5;
      } else if (line.compare(i, 5, "<BCC>") == 0) {
        unsigned char bcc = 0;
        for (std::size_t k = answerStart == std::string::npos ? 0 : answerStart; k < out.size(); ++k)
          bcc ^= static_cast<unsigned char>(out[k]);
        out += static_cast<char>(bcc);
        i += 5;
      } else {
        out += line[i++];
      }
    }
    if (crlf) out += "\r\n";
  }
  return out;
}

// The answer as the data wait of the engine collects it for an online reading:
// STX, the data, ETX and the block check (the XOR of the data and the ETX).
inline char BlockCheck(const std::string& data) { return static_cast<char>(corvant::sim::IecBcc(data + '\x03')); }

inline std::string CollectedAnswer(const std::string& data) { return "\x02" + data + "\x03" + BlockCheck(data); }

// The first of the data texts make(0), make(1), ... whose answer ends with the
// block check `bcc`; empty (and a failure) when none of the first 100000 does.
template <class Make>
std::string DataWithBlockCheck(char bcc, Make make) {
  for (int n = 0; n < 100000; ++n)
    if (std::string data = make(n); BlockCheck(data) == bcc) return data;
  ADD_FAILURE() << "no answer with the block check " << static_cast<int>(static_cast<unsigned char>(bcc));
  return {};
}

inline double Value(const std::string& word) {
  if (word == "-") return kOnlineNotRead;
  return std::stod(word);
}

inline std::int32_t IntValue(const std::string& word) { return word == "-" ? -1 : std::stoi(word); }

// The record the expectation describes.
inline TOnlineRec ExpectedRecord(const std::string& expect) {
  TOnlineRec r;
  std::string text = expect;
  for (char& c : text)
    if (c == '|') c = '\n';
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    auto fill = [&](auto& arr) {
      EXPECT_EQ(static_cast<int>(w.size()), arr.High() - arr.Low() + 1) << line;
      for (int i = arr.Low(); i <= arr.High() && i - arr.Low() < static_cast<int>(w.size()); ++i)
        arr[i] = Value(w[static_cast<std::size_t>(i - arr.Low())]);
    };
    auto pair = [&](std::int32_t& period, double& value) {
      EXPECT_EQ(w.size(), 2u) << line;
      period = IntValue(w.at(0));
      value = Value(w.at(1));
    };
    if (name == "Meter_Num") r.Meter_Num = w.empty() ? "" : w[0];
    else if (name == "DT") {
      platform::DateTimeParts p;
      std::sscanf((w.at(0) + " " + w.at(1)).c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour,
                  &p.minute, &p.second);
      r.DT = platform::EncodeDateTime(p);
    } else if (name == "P") fill(r.P);
    else if (name == "Q") fill(r.Q);
    else if (name == "S") fill(r.S);
    else if (name == "U") fill(r.U);
    else if (name == "I") fill(r.I);
    else if (name == "Thd") fill(r.Thd);
    else if (name == "PPN") pair(r.PPNMin, r.PPNVal);
    else if (name == "PMN") pair(r.PMNMin, r.PMNVal);
    else if (name == "QPN") pair(r.QPNMin, r.QPNVal);
    else if (name == "QMN") pair(r.QMNMin, r.QMNVal);
    else if (name == "CzuM") r.CzuM = IntValue(w.at(0));
    else if (name == "CzuP") r.CzuP = IntValue(w.at(0));
    else if (name == "StatePP") fill(r.StatePP);
    else if (name == "StatePM") fill(r.StatePM);
    else if (name == "StateQP") fill(r.StateQP);
    else if (name == "StateQM") fill(r.StateQM);
    else ADD_FAILURE() << "unknown field in expectation: " << line;
  }
  return r;
}

inline bool Same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// Compares every field of the record.
inline void ExpectRecordEq(const TOnlineRec& got, const TOnlineRec& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.Meter_Num, want.Meter_Num);
  EXPECT_NEAR(got.DT, want.DT, 1e-8) << "DT " << platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", got.DT);
  auto arr = [&](const auto& g, const auto& w, const char* name) {
    for (int i = g.Low(); i <= g.High(); ++i)
      EXPECT_TRUE(Same(g[i], w[i])) << name << "[" << i << "] = " << g[i] << ", expected " << w[i];
  };
  arr(got.P, want.P, "P");
  arr(got.Q, want.Q, "Q");
  arr(got.S, want.S, "S");
  arr(got.U, want.U, "U");
  arr(got.I, want.I, "I");
  arr(got.Thd, want.Thd, "Thd");
  arr(got.StatePP, want.StatePP, "StatePP");
  arr(got.StatePM, want.StatePM, "StatePM");
  arr(got.StateQP, want.StateQP, "StateQP");
  arr(got.StateQM, want.StateQM, "StateQM");
  const std::pair<std::int32_t, std::int32_t> ints[] = {{got.PPNMin, want.PPNMin}, {got.PMNMin, want.PMNMin},
                                                        {got.QPNMin, want.QPNMin}, {got.QMNMin, want.QMNMin},
                                                        {got.CzuM, want.CzuM},     {got.CzuP, want.CzuP}};
  const char* intNames[] = {"PPNMin", "PMNMin", "QPNMin", "QMNMin", "CzuM", "CzuP"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ints[i].first, ints[i].second) << intNames[i];
  const std::pair<double, double> vals[] = {{got.PPNVal, want.PPNVal}, {got.PMNVal, want.PMNVal},
                                            {got.QPNVal, want.QPNVal}, {got.QMNVal, want.QMNVal}};
  const char* valNames[] = {"PPNVal", "PMNVal", "QPNVal", "QMNVal"};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(Same(vals[i].first, vals[i].second)) << valNames[i] << " = " << vals[i].first;
}

// A fixture file: "typek:", "header:", then "text:" lines up to "expect:", then the expectation.
struct OnlineFixture {
  std::string typek, header, text, expect;
};

inline OnlineFixture LoadOnlineFixture(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  OnlineFixture fx;
  std::string line, section, textLines;
  while (std::getline(f, line)) {
    if (section.empty() && (line.empty() || line[0] == '#')) continue;
    if (line.rfind("typek: ", 0) == 0) fx.typek = line.substr(7);
    else if (line.rfind("header: ", 0) == 0) fx.header = line.substr(8);
    else if (line == "text:" || line == "expect:") section = line;
    else if (section == "text:") textLines += line + "\n";
    else if (section == "expect:") fx.expect += line + "\n";
  }
  fx.text = ExpandText(textLines);
  return fx;
}

}  // namespace online_test
