// The probe test of the connect state: a tester lent the component's port and
// memo, three attempts, and freed again within the step.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/iec/optical_probe.h"

bool TCustomLZQJ::CheckOpticalProbe() {
  TIRDA IRDA(Platform(), FComPort, Memo);
  IRDA.SetComPort(FComPort);
  IRDA.SetComNumber(FComPort ? FComPort->ComNumber() : 0);
  IRDA.SetMaxTries(3);
  IRDA.CheckIRDA();
  return IRDA.Exists();
}
