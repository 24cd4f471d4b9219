// The call itself (run.cpp): open the port, dial, the network's steps,
// hang up when it failed, report.
#pragma once
#include "call/plan.h"

// Returns the exit status.
int run_call(const call_plan* plan);

// The status when the dialing fails: the access number never gave carrier,
// the line was lost, or a call already standing on it would not go.
enum { status_no_carrier = 6 };
