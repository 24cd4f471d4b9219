#pragma once
#include "support/settings.h"

struct call_plan {
    char connect_text[200];
    char dial_text[100];
};

// Composes both texts from the settings; a text that would not fit its
// field is refused, never cut.
void compose_call_plan(call_plan* plan);
time_record* read_time_record(time_record* record);
// Nonzero when the hour (or -f) lets the call go ahead.
int time_window_open(const time_record* now);

int run_call(const call_plan* plan);
// The whole program after the run-time start-up; returns the exit status.
int hopline_entry(int argc, char** argv);

// The status when the dialing fails: the access number never gave carrier,
// the line was lost, or a call already standing on it would not go.
enum { status_no_carrier = 6 };
