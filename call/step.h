// One exchange with the far end: send a text, wait for an answer, try again.
#pragma once
#include <cstdint>

#include "line/port.h"

int run_step(port* line, const char* send, const char* expect, uint16_t timeout, int16_t tries);
void send_text(port* line, const char* text);
int wait_for_text(port* line, const char* expect, uint16_t timeout);
void send_break(port* line);

// How the last step ended, for the closing line of a failed call.
enum step_ending {
    step_answered,
    step_untried,       // no tries at all
    step_silent,        // the last try had no answer in time
    step_carrier_lost,  // during a try's wait
    step_no_carrier,    // found gone before a try
    step_cut_short,     // by a signal
};
// The far end's last line of text in the step's waits, for the closing
// line: at most this long, printable characters only.
enum { step_answer_size = 64 };
struct step_record {
    const char* expect;
    int16_t tries;       // as given
    int16_t tries_made;  // texts sent
    step_ending ending;
    char answer[step_answer_size];  // "" when none came
};
extern step_record last_step;
