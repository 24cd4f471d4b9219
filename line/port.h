// The serial port as an object. One implementation of port_open is linked
// in: the host's (a tty or RFC 2217, line/port_host.h), the PC's (FOSSIL
// or direct 8250) or the simulated line of the tests. It hands back a port
// whose driver's state sits behind its table of operations; every call here
// goes through that table.
#pragma once
#include <cstddef>
#include <cstdint>

struct port_ops;

// Each driver's state begins with this.
struct port {
    const port_ops* ops;
};

struct port_options {
    const char* device;  // host: a path or rfc2217://HOST:PORT; null or "": by index
    int16_t index;       // COM1 is 0
    int speed_index;     // set once open; -1 leaves the line's speed as it is
    int take_over;       // a terminal on a call that stands: a tty hangs up as the carrier falls
    int lock;            // a tty takes the UUCP lock file
};

// The port, or null with the reason in `reason` as " (device: reason)", or
// "" when there is nothing to add; and, when `note` is given, what the user
// may do about it, a sentence of its own, or "" when there is nothing to
// say.
port* port_open(const port_options& options, char* reason, size_t capacity, const char** note = nullptr);

void port_set_speed(port* p, int speed_index);
void port_dtr(port* p, int on);
int port_carrier(port* p);
int port_rx_ready(port* p);
// What the line holds now, up to `capacity` bytes, without waiting; the
// count taken.
int port_take(port* p, uint8_t* bytes, int capacity);
// One byte the line holds, -1 when it holds none.
int port_read(port* p);
// A block in one call; a tty is back once it has left the wire (one byte
// of pacing's time for one byte sent).
void port_send(port* p, const uint8_t* bytes, int count);
void port_write(port* p, uint8_t byte);
void port_purge(port* p);
void port_break(port* p, int on);
void port_close(port* p);

// Nonzero once the line can never come back: the device went away or the
// network connection was lost. Dialing stops then instead of waiting out
// its attempts.
int port_lost(port* p);

// Descriptors a wait on the line also ends for: ready is set by the wait.
struct port_also {
    int fd;
    uint8_t for_writing;
    uint8_t ready;
};

// Between the passes of a wait loop: returns by the deadline (a clock_ms
// value), when input arrives, or when the carrier may have changed (at most
// 10 ms where the carrier cannot be waited for), and at once when a signal
// comes.
void port_idle(port* p, int32_t deadline_ms);
// The same, also ended by one of `also` becoming ready (the host only; the
// PC has no descriptors). 1 when one of them is.
int port_wait(port* p, int32_t deadline_ms, port_also* also, int count);

// Bits per second of each speed index, 0 = 300 ... 5 = 38400.
extern const int32_t speed_bps[6];

// For the drivers: the operations of one way of driving the port, each as
// the port_* call of the same name. A const table of plain function
// pointers, so it costs the MS-DOS build no constructor.
struct port_ops {
    void (*set_speed)(port* p, int speed_index);
    void (*dtr)(port* p, int on);
    int (*carrier)(port* p);
    int (*rx_ready)(port* p);
    int (*take)(port* p, uint8_t* bytes, int capacity);
    void (*send)(port* p, const uint8_t* bytes, int count);
    void (*purge)(port* p);
    void (*send_break)(port* p, int on);
    void (*close)(port* p);
    int (*lost)(port* p);
    int (*wait)(port* p, int32_t deadline_ms, port_also* also, int count);
};
