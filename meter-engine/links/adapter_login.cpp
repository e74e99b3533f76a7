/*
 * One polling step of an adapter's password exchange, driven through the reference flags in
 * AdapterLogin that the receive side sets; on silence, repeated refusal or acceptance it sets
 * MachineState or calls LinkReady.
 */
#include "meter-engine/links/adapter_login.h"

namespace links {

void WaitForAdapterLogin(TCustomLZQJ& c, const std::string& tag, const AdapterLogin& a) {
  const bool any = a.gotPassword || a.gotOK || a.rejected || a.accepted;
  // Returns early while no flag is set, fewer than 10001 ms have passed since Timer, and no break
  // is pending.
  if (!any && !platform::TimeUp(c.Now(), c.Timer, 10001) && !c.breaking) return;
  if (!any) {
    c.DebugLog("Status: Brak połączenia z przystawką " + std::string(a.silentName) + " [" + tag + "]");
    c.ReportError(a.notRespondError, tag);
    c.MachineState = 254;
    return;
  }
  if (a.rejected || a.gotPassword) {
    // The first password send sets Counter to 1, so two resends follow before a third refusal ends
    // the reading.
    if (c.Counter >= 3) {
      c.DebugLog("Status: Brak połączenia z przystawką " + std::string(a.refusedName) + " [" + tag + "]");
      c.ReportError(a.badPasswordError, tag);
      c.MachineState = 254;
      return;
    }
    ++c.Counter;
    c.DebugLog("Status: Nie podobało się hasełko więc powtórka [" + tag + "]");
    c.Timer = c.Now();
    c.SBuffer.clear();
    // Cleared through the references before resending, so an earlier answer is not taken as the
    // reply to this send.
    a.gotOK = a.gotPassword = a.accepted = a.rejected = false;
    c.WriteToPort(c.WrapForTransport(TSecretText::Around(a.passwordBefore, c.FDRWPassword, a.passwordAfter)));
    return;
  }
  // Reached only on gotOK or accepted with no refusal or new password request.
  c.LinkReady(a.readyWord, tag, a.readyResult);
}

}  // namespace links
