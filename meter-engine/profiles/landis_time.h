#pragma once
// The first question to a Landis ZMD family or ABB meter before its day blocks.

class TCustomLZQJ;

namespace profiles {

// Asks the meter for its time (R50.9.1() on ZMD, ZFD and ABB, R2C001() on ZMG
// and ZFG) and waits for it in state 83, with the first of five tries counted.
void AskLandisTime(TCustomLZQJ& c);

}  // namespace profiles
