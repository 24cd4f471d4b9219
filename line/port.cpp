// The port calls, each through the table of the port's driver. Also built
// for MS-DOS.
#include "line/port.h"

void port_set_speed(port* p, int speed_index) { p->ops->set_speed(p, speed_index); }
void port_dtr(port* p, int on) { p->ops->dtr(p, on); }
int port_carrier(port* p) { return p->ops->carrier(p); }
int port_lost(port* p) { return p->ops->lost(p); }
int port_rx_ready(port* p) { return p->ops->rx_ready(p); }
int port_take(port* p, uint8_t* bytes, int capacity) { return p->ops->take(p, bytes, capacity); }

int port_read(port* p) {
    uint8_t byte;
    // The byte widens to 0 to 255, so a received 0xFF is 255 and stays apart from -1. The variable
    // is read only when the driver reports that it filled it.
    return p->ops->take(p, &byte, 1) == 1 ? byte : -1;
}

void port_send(port* p, const uint8_t* bytes, int count) { p->ops->send(p, bytes, count); }
void port_write(port* p, uint8_t byte) { p->ops->send(p, &byte, 1); }
void port_purge(port* p) { p->ops->purge(p); }
void port_break(port* p, int on) { p->ops->send_break(p, on); }
void port_close(port* p) { p->ops->close(p); }
// With no descriptors to watch, the driver's result has none to report and is dropped.
void port_idle(port* p, int32_t deadline_ms) { p->ops->wait(p, deadline_ms, nullptr, 0); }

int port_wait(port* p, int32_t deadline_ms, port_also* also, int count) {
    return p->ops->wait(p, deadline_ms, also, count);
}
