// The call itself (run.cpp): open the port, dial, the network's steps,
// hang up when it failed, report.
#pragma once
#include "call/plan.h"

// Returns the exit status.
int run_call(const call_plan* plan);

// The status when the access number never gave carrier.
enum { status_no_carrier = 6 };
