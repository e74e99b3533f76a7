#pragma once
// The wait for a link adapter's (DRW, GTu) answer to its password: silence
// ends the reading, a rejection or a new password request sends the password
// again up to three times, an acceptance makes the link ready.
#include <cstdint>
#include <string>

#include "meter-engine/custom_lzqj.h"

namespace links {

struct AdapterLogin {
  // The adapter's answer flags, set by the receive side.
  bool& gotPassword;  // it asks for the password
  bool& gotOK;        // it says it is ready
  bool& rejected;
  bool& accepted;
  const char* silentName;  // the adapter's name in the "no link" line when it says nothing
  const char* refusedName;  // ... and when it keeps refusing the password
  std::int32_t notRespondError;
  std::int32_t badPasswordError;
  const char* readyWord;  // its name in the "Says READY" line
  std::int32_t readyResult;
  // The password message: the DRWPassword setting between these two.
  const char* passwordBefore;
  const char* passwordAfter;
};

// One step of the wait; returns with nothing done while no answer is in and
// the time is not up.
void WaitForAdapterLogin(TCustomLZQJ& c, const std::string& tag, const AdapterLogin& a);

}  // namespace links
