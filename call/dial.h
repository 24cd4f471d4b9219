// The local modem's own commands: dialing the access number, hanging up and
// the reset after it.
#pragma once
#include "line/port.h"

int dial_access(port* line, const char* access_number);
void hang_up(port* line);
void reset_modem(port* line);

// How the last dial_access ended, for the closing line of a failed call.
// dial_call_stays: a call that this run did not place was on the line and
// did not hang up.
enum dial_ending { dial_carrier, dial_no_carrier, dial_line_lost, dial_cut_short, dial_call_stays };
struct dial_record {
    int attempts;  // begun; 0 when the dial never went out
    dial_ending ending;
};
extern dial_record last_dial;
// How the standing call was found, for the closing line of dial_call_stays.
const char* standing_call_text();
