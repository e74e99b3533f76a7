#pragma once
// A TLZQJ on the simulation backend for decoding answer texts: the records it
// hands over and its debug lines are kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "platform/sim/sim_platform.h"

namespace online_test {

class OnlineDecodeFixture : public ::testing::Test {
 protected:
  OnlineDecodeFixture() : lzqj(std::make_unique<TLZQJ>(sim)) {
    lzqj->OnOnlineReaded = [this](TCustomLZQJ&, TOnlineRec& r) { records.push_back(r); };
    lzqj->OnDebug = [this](TCustomLZQJ&, const std::string& l) { log.push_back(l); };
  }

  // True when decoding gave up on the answer.
  bool Failed() const {
    for (const auto& l : log)
      if (l == "Status: Except w DecodeOnline [DecodeOnline]") return true;
    return false;
  }

  platform::sim::SimPlatform sim;
  std::unique_ptr<TLZQJ> lzqj;
  std::vector<TOnlineRec> records;
  std::vector<std::string> log;
};

}  // namespace online_test
