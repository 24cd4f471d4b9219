// The simulated world served over RFC 2217 on a loopback connection, in the
// client's own thread: the server takes its turn whenever the client waits
// or sleeps, at the moment of the virtual clock that the wait has reached,
// and whatever it sends lies in the client's socket before the client looks
// again. It stands in for the platform's clock and socket wait (chosen at
// link time), so a whole call runs in moments, and runs the same way every
// time: a faulted call follows an undisturbed one exactly up to its fault.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Where the client stood when the server took a turn.
enum served_phase {
    phase_opening = -1,  // before the client set up the line
    phase_dialing = 0,
    // 1 to 5: the network step under way
    phase_closing = 6,  // the steps were done
};

enum served_loop {
    loop_none,
    loop_acknowledges_all,    // answers every WILL, WONT, DO and DONT in kind, changed or not
    loop_asks_after_refusal,  // offers ECHO and asks for TERMINAL-TYPE again after every refusal
    loop_contradicts_sga,     // answers WILL SGA with DONT and DO, DO SGA with WONT and WILL
};

struct served_faults {
    long lost_after_byte = 0;  // the server's end goes once it has sent this many bytes (0: never)
    int lost_with_reset = 0;   // ... with a reset rather than an orderly close
    long stall_at_turn = 0;    // from this turn on (1 is the first) the server reads and sends nothing
    int32_t stall_ms = -1;     // for this long (-1: for good); the client's socket is full meanwhile
    int split_at = 0;  // every Telnet command comes cut this many bytes in, each piece read before the next (0: whole)
    served_loop loop = loop_none;
    int chatter_before_carrier = 0;  // bytes of modem chatter just ahead of the first carrier report
};

struct served_record {
    long sent = 0;                             // bytes the server sent to the client
    std::vector<int> phase_of_byte;            // the phase of the turn that sent each byte
    std::vector<long> turn_of_byte;            // and that turn (1 is the first)
    std::vector<int> turn_phase;               // each turn's phase, the client's bytes of that turn read
    std::vector<long> turn_client_bytes;       // the client's bytes the server had read by the end of each turn
    std::vector<int32_t> turn_ms;              // when each turn was taken
    long client_negotiations = 0;              // WILL, WONT, DO and DONT the client sent
    int32_t lost_ms = -1;                      // when the server's end went
    int32_t carrier_reported_ms = -1;          // the first report of carrier up went out
    int32_t first_data_after_carrier_ms = -1;  // the client's first data byte after that came in
    std::string log;                           // the simulator's log of the line
};

// Listens on loopback once for all calls; the port.
int served_world_listen();
// A fresh world, server and virtual clock at 0 for the next call, with these faults.
void served_world_reset(const served_faults& faults);
// Ends the server's side of the call (the client's side is the client's);
// what the call left on record.
const served_record& served_world_finish();
