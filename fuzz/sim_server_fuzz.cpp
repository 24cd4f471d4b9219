// hopline-sim's RFC 2217 server with its world behind it: any bytes as a
// client's stream, cut into pieces with time passing between them, the
// world's bytes handed on as the relay hands them. Beside the sanitizers'
// findings it checks the buffers' sizes: what the server queues for the
// client grows by a bounded amount for each byte taken or handed on, the
// subnegotiation buffer and the world's queue and lines stay within their
// bounds, and only a modem line's speeds are ever taken.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "line/telnet.h"
#include "sim/log/sim_log.h"
#include "sim/rfc2217_server.h"
#include "sim/world/world.h"

namespace {

// The longest answer to one short command: SET-MODEMSTATE-MASK answered and
// the carrier reported, each doubled IAC included.
const size_t most_per_command = 32;

void check_world(const rfc2217_session& s) {
    fuzz_check(sim_world.tail - sim_world.head <= sim_queue_size, "the queue toward the client is bounded");
    fuzz_check(sim_world.arrived - sim_world.head <= sim_world.tail - sim_world.head, "arrived within the queue");
    fuzz_check(sim_world.line.length >= 0 && sim_world.line.length < sim_line_capacity, "the network's line fits");
    fuzz_check(sim_world.command.length >= 0 && sim_world.command.length < sim_line_capacity, "the modem's line fits");
    fuzz_check(sim_world.toward_remote_length >= 0 && sim_world.toward_remote_length <= sim_toward_remote_size,
               "the bytes toward the remote fit");
    fuzz_check(s.parser.sub_length >= 0 && s.parser.sub_length <= telnet_sub_capacity, "a subnegotiation fits");
    fuzz_check(sim_world.bits_per_second >= sim_slowest_bps && sim_world.bits_per_second <= sim_fastest_bps,
               "the world's speed is a modem line's");
    fuzz_check(s.bits_per_second >= sim_slowest_bps && s.bits_per_second <= sim_fastest_bps,
               "the speed answered is a modem line's");
}

// The world up to now, event by event, its bytes to the client as the relay
// passes them on.
void catch_up(rfc2217_session& s, int32_t now) {
    for (int32_t t = sim_next_event(); t <= now; t = sim_next_event()) {
        sim_run_until(t);
        int held = rfc2217_holds_world(s, t);
        while (!held && sim_dte_readable() > 0) {
            size_t before = s.out.size();
            rfc2217_data(s, (uint8_t)sim_dte_read());
            fuzz_check(s.out.size() - before <= 2, "a byte of the world's goes out as two at most");
        }
        size_t before = s.out.size();
        rfc2217_report_carrier(s);
        fuzz_check(s.out.size() - before <= most_per_command, "a carrier report is short");
    }
    sim_run_until(now);
}

FILE* nowhere() {
    static FILE* file = std::fopen("/dev/null", "w");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim_reset();
    sim_log_to(nowhere());
    sim_world_setup.answer_delay_ms = 20;
    sim_world_setup.carrier_delay_ms = 100;
    fuzz_reader in = {data, size};
    rfc2217_session s;
    s.bits_per_second = 0;
    int32_t now = 0;
    rfc2217_start(s, now);
    while (in.size > 0) {
        int op = in.take();
        if (op < 160) {
            size_t n = 0;
            const uint8_t* piece = in.take_run(&n);
            size_t before = s.out.size();
            rfc2217_take(s, piece, n, now);
            fuzz_check(s.out.size() - before <= 3 * n + most_per_command, "the answers grow with what was asked");
        } else if (op < 240) {
            now += (op - 160) * 25;  // up to two seconds
            catch_up(s, now);
        } else {
            s.out.clear();  // the client has read it all
        }
        check_world(s);
    }
    sim_log_flush();
    return 0;
}
