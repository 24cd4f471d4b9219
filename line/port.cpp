// The port calls, each through the table the implementation's port_open
// chose. Also built for MS-DOS: a pointer that starts as zero, no
// constructor.
#include "line/port.h"

namespace {

const port_ops* in_use = nullptr;
const char* failure_note = "";

}  // namespace

void port_use(const port_ops* ops) {
    in_use = ops;
    failure_note = "";
}

void port_note_failure(const char* note) { failure_note = note; }
const char* port_failure_note() { return failure_note; }

void port_set_speed(int speed_index) { in_use->set_speed(speed_index); }
void port_dtr(int on) { in_use->dtr(on); }
int port_carrier() { return in_use->carrier(); }
int port_lost() { return in_use->lost(); }
int port_rx_ready() { return in_use->rx_ready(); }
int port_read() { return in_use->read(); }
void port_write(uint8_t byte) { in_use->write(byte); }
void port_purge() { in_use->purge(); }
void port_break(int on) { in_use->send_break(on); }
void port_close() { in_use->close(); }
void port_idle(int32_t deadline_ms) { in_use->idle(deadline_ms); }
