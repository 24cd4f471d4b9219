// For the run, Ctrl-C (int 23h, raised by DOS) and Ctrl-Break (int 1Bh,
// raised by the BIOS keyboard handler) only note an interrupt, so the call
// is hung up and the port closed before the program ends; a critical error
// (int 24h) fails the DOS call instead of aborting the program. exit gives
// all three vectors back (machine_give_back).
#include <csignal>

#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "platform/signals.h"

extern "C" void machine_break_noted() { note_signal(SIGINT); }

namespace {

far_address here(void (*entry)()) { return far_address{(uint16_t)(uintptr_t)entry, machine_segment()}; }

}  // namespace

void catch_run_signals() {
    pc_set_vector(0x23, here(machine_break_entry));
    pc_set_vector(0x1B, here(machine_break_entry));
    pc_set_vector(0x24, here(machine_critical_entry));
}
