#pragma once
// Block parameters of the maker's daily profile by meter type and software
// version: whether the closing "27." answer is needed, records per block request
// and the number of 3360-record blocks in the profile memory.
#include <cstdint>
#include <string>

namespace profiles {

struct ProfileParams {
  bool MustGetVI = false;
  std::int32_t MaxRead = 0;   // records per request, after the link correction
  std::int32_t MaxReadG = 0;  // records per request chosen by type
  std::uint8_t Blocks = 0;
};

// `version` is the meter's software as major × 100 + minor; `C4` its
// configuration word. Every call starts from nothing: a type outside the table,
// or a configuration word the table does not list, leaves no blocks (or no
// records per request), which ProfileParamsUsable rejects. Over GPRS or the
// radio link a request asks for 32 records where the type allows 255, else 15.
ProfileParams SetProfileReadParams(const std::string& typek, std::int32_t version,
                                   std::uint16_t C4, bool slowLink);

// A reading can run with these parameters: blocks to read and a request size
// the block requests know how to write.
bool ProfileParamsUsable(const ProfileParams& p);

}  // namespace profiles
