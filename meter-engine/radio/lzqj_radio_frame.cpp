// The component's radio-link frame object: outgoing commands on the radio link
// over TCP travel inside type-3 data frames.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/radio/elester_frame.h"

void TCustomLZQJ::CreateElesterObject() {
  FElesterObj = std::make_shared<corvant::TFrameObject_ELESTER>();
}

std::string TCustomLZQJ::BuildElesterDataFrame(const std::string& S) {
  if (!FElesterObj) return std::string();
  corvant::MakeDataFrame(*FElesterObj, 3, FELESTERObjectNo, 0, S);
  return FElesterObj->FrameBytes();
}

std::string TCustomLZQJ::LoggedElesterDataFrame(const std::string& starred) {
  corvant::TFrameObject_ELESTER logged;
  corvant::MakeDataFrame(logged, 3, FELESTERObjectNo, 0, starred);
  return logged.FrameBytesCheckStarred();
}
