// The local modem's own commands: dialing the access number, hanging up and
// the reset after it.
#pragma once

int dial_access(const char* access_number);
void hang_up();
void reset_modem();

// How the last dial_access ended, for the closing line of a failed call.
enum dial_ending { dial_carrier, dial_no_carrier, dial_line_lost, dial_cut_short };
struct dial_record {
    int attempts;  // begun
    dial_ending ending;
};
extern dial_record last_dial;
