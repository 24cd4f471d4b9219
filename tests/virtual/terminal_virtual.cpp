// The tests say what standard error is; the program's own descriptors are
// the test's, whatever they are.
#include "platform/terminal.h"
#include "tests/virtual/virtual_clock.h"

namespace {
int kind = terminal_none;
}

int platform_terminal() { return kind; }

void virtual_terminal_set(int terminal_kind) { kind = terminal_kind; }

int platform_terminal_columns() { return 0; }
