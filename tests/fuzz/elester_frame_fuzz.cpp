// libFuzzer target: any bytes into the radio-link frame decoder, and every
// frame it accepts must build and decode back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "meter-engine/radio/elester_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvant::TFrameObject_ELESTER in;
  if (in.DataToFrame(data, size)) return 0;
  corvant::TArrayByte bytes;
  std::uint16_t count = 0;
  in.GetData(bytes, count);
  if (bytes.size() != count) std::abort();

  corvant::TFrameObject_ELESTER out;
  out.SetFrameType(in.FrameType());
  out.SetReceiver(in.Receiver());
  out.SetSender(in.Sender());
  out.SetData(bytes, count);
  out.MakeCRC();
  out.MakeFrame();
  corvant::TFrameObject_ELESTER again;
  if (again.DataToFrame(out.FrameBytes())) std::abort();
  corvant::TArrayByte back;
  again.GetData(back, count);
  if (back != bytes || !again.CrcValid()) std::abort();
  return 0;
}
