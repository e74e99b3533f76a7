#pragma once
// What the data waits do with a complete IEC answer once its check is known:
// keep it, end the reading or go back to idle, and tell the owner.
#include <string>

#include "meter-engine/custom_lzqj.h"

namespace iec {

// lcmRRW, lcmRR and lcmS: the modes in which an answer returns the link to idle.
bool RegisterMode(TLZQJMode m);

// The modes in which a data answer ends the reading: the readouts, profiles
// and tables, the module's profile and full readout (and its last cycles when
// read through the module), and the simple IEC request.
bool AnswerEndsReading(const TCustomLZQJ& c);

// The opening of every data wait: the connection completed once the meter's
// number is known, arriving bytes restarting the time limit with a progress
// event, and on a carrier link the reading asked again ("Autoponowienie")
// when no answer begins. True when the step ends there (no answer begun on a
// carrier link).
bool DataWaitOpening(TCustomLZQJ& c, const std::string& tag);

// Waiting for the data of a reading: an LZM's data that ended without ETX is
// collected by state 65; otherwise the wait goes on at one step a second.
void WaitForReadingData(TCustomLZQJ& c);

// No answer in the watchdog time: the pause backs off, the silence and what
// came are logged, and the last command is set to go again.
void NoteSilence(TCustomLZQJ& c, const std::string& tag);

// No answer to a command that state 3 sent: logged as above, and state 3
// sends it again, framed as before, counting the sends of this command.
void AskAgain(TCustomLZQJ& c, const std::string& tag);

// After silence in a reading: the third time ends it with leNoConnect; before
// that the dialogue starts again (through the modem, or by a new sign-on).
void RestartAfterSilence(TCustomLZQJ& c, const std::string& tag);

// A good answer: `stored` goes to the data list (and feeds ZMDBuff and the
// log), `collected` to the online readout. With `endsReading` the reading ends
// (state 254, OnMeterReaded); in the register modes the link goes idle (state 1).
// OnCommandCompleted is fired in every mode.
void AcceptDataAnswer(TCustomLZQJ& c, const std::string& stored, const std::string& collected,
                      const std::string& tag, bool endsReading);

// An answer that failed its check: logged as a CRC error; with `endsReading`
// it is kept and the reading ends with leDataCRCFailed, in the register modes
// the last command is sent again.
void RejectDataAnswer(TCustomLZQJ& c, const std::string& S, const std::string& tag, bool endsReading);

}  // namespace iec
