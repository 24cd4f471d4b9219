// The simulated world on the far side of the serial line: a local Hayes
// modem, the packet network with its outdial modem, and a remote BBS.
//
// The world is driven by time values given to it, so the same code runs on
// the tests' virtual clock and in real time (hopline-sim). Everything the
// terminal side does is handed in with the time it happened; the world acts
// on its own only inside sim_run_until.
#pragma once
#include <cstdint>

struct sim_setup {
    // What a subscriber's hopline.ini and command line must match.
    char access_number[40];  // the network's local access number
    char user_id[40];
    char password[40];
    int32_t carrier_delay_ms;  // from the dial's carriage return to carrier
    int32_t answer_delay_ms;   // the network's and modems' think time

    // Faults on demand. Steps are numbered 1 to 5 as the call makes them.
    int silent_step;                // this step never answers (0: none)
    int answer_after_tries[6];      // step n answers only from this try on
    int never_carrier;              // the access number never answers
    int split_reads;                // answers come a few bytes at a time, with gaps
    int eight_bit_noise;            // bit 7 set on every byte the world sends
    int line_noise;                 // garbage bytes between the answers
    int wrap_answers;               // the expected text inside longer text
    int32_t carrier_lost_at_byte;   // carrier falls after the network sent this many bytes (0: never)
    int carrier_stays_on_hangup;    // dropping DTR does not end the call
    int wrong_city_answer;          // the network refuses every connect command
};

// Back to the default world at time 0: access number 5551234, user id
// guest, password secret, carrier after 2 s, no faults.
void sim_reset();
extern sim_setup sim_world_setup;

// The terminal side's actions, at the time they happened.
void sim_dte_write(uint8_t byte, int32_t now_ms);
void sim_dte_dtr(int on, int32_t now_ms);
void sim_dte_break(int on, int32_t now_ms);
void sim_dte_speed(int32_t bits_per_second, int32_t now_ms);

// Lets the world act up to the given time.
void sim_run_until(int32_t now_ms);
// When the world next acts by itself (a byte due, carrier rising), or
// INT32_MAX when it only waits for the terminal side.
int32_t sim_next_event();

// What reaches the terminal side.
int sim_dte_readable();  // number of bytes waiting
int sim_dte_read();      // the next byte, -1 when none
void sim_dte_purge();    // drops the bytes waiting
int sim_carrier();
int sim_dtr();

// What the world has come to: 0 idle, 1 dialing, 2 network prompt ... up to
// the remote BBS; and whether the call to the BBS stands.
int sim_call_stands();  // nonzero once the remote modem has connected
