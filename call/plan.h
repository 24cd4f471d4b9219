// The call plan (plan.cpp): the texts of the call, composed from the
// settings, and whether the hour lets it go ahead.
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
