// The world's own block and the pieces its parts share: sim/world/*.cpp
// include it, and the tests and the fuzz server that look inside the
// world; everything else goes through sim/world/sim.h.
#pragma once
#include <cstdint>

#include "sim/world/sim.h"

// No time set: later than any the world reaches.
const int64_t sim_never = INT64_MAX;

enum {
    sim_queue_size = 8192,  // bytes on their way to the terminal side
    sim_line_capacity = 200,
    sim_bbs_greeting_pause_ms = 1000,  // from the outdial's last byte to the BBS's first
    sim_remote_backlog =
        sim_queue_size - 256,  // unpaced, a real system's bytes queued at most: room kept for the world's own words
    sim_toward_remote_size = 4096,  // the caller's bytes not yet taken by the gateway
};

// A real system's bytes queued for the caller, paced: at most this much of the line.
const int64_t sim_remote_backlog_us = 250000;

// The outdial's call to a real system, as far as the world knows it.
enum outdial_phase {
    outdial_none,       // the simulated BBS, or no call
    outdial_waiting,    // D<number> given, the gateway dials
    outdial_answering,  // the gateway has reported; the outdial's answer is due
    outdial_real,       // the real system is on the line
};

enum modem_state { modem_command_mode, modem_dialing, modem_connecting, modem_online };

// A line being typed: the local modem's command, or the network's, the
// outdial modem's or the BBS's line.
struct sim_typed_line {
    char text[sim_line_capacity];
    int length;
    int lost;        // bytes past the capacity since the line began
    int ended_lost;  // at CR: what the line just ended lost
};

// All times of the world in microseconds since its origin.
struct sim_world_block {
    int64_t now_us;

    // The line toward the terminal side. Counters only grow; the slot is
    // the counter modulo sim_queue_size. [head, arrived) can be read,
    // [arrived, tail) is still on its way. Each byte's time, value and
    // whether it counts toward carrier_lost_at_byte, in arrays of their
    // own: the bytes read out together are side by side.
    int64_t due_us[sim_queue_size];
    uint8_t bytes[sim_queue_size];
    uint8_t from_network[sim_queue_size];
    uint32_t head, arrived, tail;
    int64_t line_free_us;  // when the last queued byte has been sent
    int32_t bits_per_second;

    // The local modem.
    int dtr;
    int carrier;
    modem_state modem;
    int echo;
    int quiet;  // ATQ1: no result codes (OK, CONNECT, NO CARRIER)
    sim_typed_line command;
    int dial_connects;        // the number dialled is the access number
    int64_t dial_answer_at;   // CONNECT or NO CARRIER is due
    int64_t carrier_due_at;   // when a dial that connects raises the carrier
    int64_t carrier_rise_at;  // the CONNECT message is out, carrier rises
    int64_t hangup_at;        // DTR fell during a call
    char dialled[sim_line_capacity];

    // The network, its outdial modem and the remote system.
    int stage;  // a sim_stage value
    sim_typed_line line;
    int tries[6];
    int64_t held_until_us;  // a refused sign-on's answer is due: nothing the caller sends is taken till then
    int32_t network_bytes;
    uint32_t noise_seed;
    int breaks;
    int babbling;       // babble_step has come: garbage at line speed until the carrier goes
    int64_t babble_us;  // when the next byte of it goes

    // The connect command's city, user id and speed, and the outdial's call
    // to a real system.
    char city[16];
    char user_id[64];
    int32_t call_bits_per_second;
    int outdial;  // an outdial_phase value
    uint32_t outdial_serial;
    char outdial_number[sim_line_capacity];
    int outdial_result;         // a sim_dial_result value
    int64_t outdial_result_at;  // the outdial's answer to the dial is due
    uint8_t toward_remote[sim_toward_remote_size];
    int toward_remote_length;
    int private_session;  // from the real system's answer until the carrier falls
};

extern sim_world_block sim_world;

// The first whole millisecond not before the time: the world's own timing
// (when CONNECT starts, when the outdial hangs up, babble) keeps to whole
// milliseconds.
inline int64_t sim_whole_ms_up(int64_t us) { return (us + 999) / 1000 * 1000; }

// Takes a typed byte into the line: BS or DEL takes back the last byte, LF
// is ignored, bytes past the capacity are lost (and counted). Nonzero at
// CR: the line is then whole in text, NUL-terminated, and the next byte
// begins a new one.
int sim_line_edit(sim_typed_line& line, uint8_t byte);

// Queues text toward the terminal side, the first byte not before the given
// time, each byte taking its time on the line.
void sim_emit(const char* text, int length, int64_t earliest_us, int from_network);
void sim_emit_text(const char* text, int64_t earliest_us, int from_network);
// The same at another speed than the terminal side's.
void sim_emit_at(const char* text, int length, int64_t earliest_us, int from_network, int32_t bits_per_second);
// Drops what has not reached the terminal side yet.
void sim_drop_pending();

// The modem's side of the carrier.
void sim_carrier_lost(int64_t now_us);
void sim_modem_input(uint8_t byte);
void sim_modem_timers(int64_t now_us);
void sim_modem_dtr(int on);

// The network from the moment carrier stands.
void sim_network_start();
void sim_network_input(uint8_t byte);
// Sends one step's answer with the faults that the setup asks for.
void sim_network_answer(const char* text);
// A step's trigger has come in; nonzero when the step answers this time.
int sim_step_answers(int step);
// One byte of garbage that no expected text can begin with, bit 7 or not.
char sim_noise_byte();

// The remote system.
void sim_remote_greet(int64_t earliest_us);
void sim_remote_input(uint8_t byte);
void sim_outdial_timers(int64_t now_us);
// The call ends on the modem's side: the real system, if any, is let go.
void sim_outdial_ended();
// The remote system has hung up, at the world's time: the outdial modem
// tells the caller and the network clears the call.
void sim_outdial_remote_gone();
