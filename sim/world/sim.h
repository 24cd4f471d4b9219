// The simulated world on the far side of the serial line: a local Hayes
// modem, the packet network with its outdial modem, and a remote BBS.
//
// The world is driven by time values given to it, so the same code runs on
// the tests' virtual clock and in real time (hopline-sim). Everything the
// terminal side does is handed in with the time it happened; the world acts
// on its own only inside sim_run_until. Times must not go backwards: an
// earlier time than the world has reached counts as the time it has reached.
//
// What the world does, in order:
// - The local modem, in command mode, echoes what it gets (ATE0 stops that,
//   ATZ brings it back) and answers every AT line with "\r\nOK\r\n". ATQ1
//   silences every result code (OK, CONNECT, NO CARRIER) until ATQ0 or ATZ,
//   so the carrier then changes with no text on the line. A line
//   with a D (ATDT5551234) dials: when the digits are those of the access
//   number, carrier after carrier_delay_ms, with "\r\nCONNECT 2400\r\n"
//   (by the terminal side's speed, "CONNECT" alone at 300) timed to end as
//   the carrier rises; otherwise "\r\nNO CARRIER\r\n" after no_answer_ms. A byte while
//   dialing, or DTR falling, ends the dial with NO CARRIER. While DTR is
//   low the modem takes no commands; DTR falling during a call drops it
//   after hangup_delay_ms. A break does nothing.
// - Step 1: "@" and CR gets "\r\nHOPNET\r\n313 12A\r\n\r\nTERMINAL=", the
//   next CR the prompt "\r\n@".
// - Step 2: "C D/<city>/<3|12|24>,<user id>,<password>" and CR gets
//   "\r\nD/<city>/<speed> CONNECTED\r\n" when city, speed, user id and
//   password are right, else an error text without CONN and the prompt.
//   A command longer than the network takes (its line overflows), a user
//   id or password of more than 63 characters, or an empty password, is
//   refused ("ACCESS DENIED").
//   Cities: GAATL CALAN CASFA DCWAS ILCHI MABOS NYNYC PAPHI TXDAL WIMIL.
// - Then the outdial modem: "ATZ I" (any AT line) gets "\r\nOK\r\n"; a line
//   with Ctrl-E "\r\nHELLO: I'M READY\r\n*"; "D<number>" gets
//   "\r\nDIALING...\r\nRINGING...\r\nANSWER TONE\r\nON LINE\r\n" (ANSWER TONE
//   holds WER TO), and answer_delay_ms later the remote BBS greets with
//   "\r\nWelcome to the Simulated BBS\r\nYour name? ".
// - The BBS echoes what it gets and answers each line; the line BYE gets
//   "\r\nGoodbye.\r\n" and the BBS hangs up: the outdial modem says
//   "\r\nNO CARRIER\r\n" and, once that is on the line, the network clears
//   the call (the carrier falls and the local modem says NO CARRIER).
//
// With the hooks set (sim_world_hooks below, from hopline-sim's phone book)
// the network takes the book's cities, and the outdial modem reaches real
// systems through the gateway instead of the simulated BBS: "D<number>" is
// a dial the gateway carries out, its outcome the outdial's answer (the
// text above holding WER TO, "\r\nBUSY\r\n" or "\r\nNO CARRIER\r\n");
// bytes typed while it dials are lost. Once the real system is on the
// line, its bytes reach the terminal side at the call's speed (the connect
// command's, or the terminal side's when that is lower); when it hangs up
// the outdial says NO CARRIER and the carrier falls, as with the simulated
// BBS's BYE.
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
    int split_reads;                // answers come this many bytes at a time, split_gap_ms apart (0: whole)
    int eight_bit_noise;            // bit 7 set on every byte the world sends
    int line_noise;                 // this many garbage bytes before every answer (never the expected texts)
    int wrap_answers;               // the expected text inside longer text
    int32_t carrier_lost_at_byte;   // carrier falls after the network sent this many bytes (0: never)
    int32_t carrier_lost_after_ms;  // carrier falls this long after it rose, with nothing said (0: never)
    int carrier_stays_on_hangup;    // dropping DTR does not end the call
    int wrong_city_answer;          // the network refuses every connect command
    int babble_step;                // from this step's text on, the far end talks without end and never answers

    // Times of the world, all in milliseconds.
    int32_t no_answer_ms;     // a dial that does not connect ends in NO CARRIER after this
    int32_t hangup_delay_ms;  // from DTR falling to carrier gone
    int32_t split_gap_ms;     // between the pieces of a split answer
    int byte_pacing;          // nonzero: each byte takes 10 bit times at the terminal side's speed

    // The terminal side's own modem places the call (a plain-TCP connection
    // stands for it) and tells of the call's end itself: the world's local
    // modem says nothing when the carrier falls.
    int modem_is_the_callers;
};

// What the world asks of the program that runs it: hopline-sim's gateway
// answers from its phone book and subscribers. A null hook leaves the
// answer to the world, as described above.
struct sim_hooks {
    // Nonzero when a connect command may name this city, letter case aside
    // (null: the ten cities above).
    int (*knows_city)(const char* city);
    // Nonzero when the user id and password are a subscriber's (null: the
    // setup's user_id and password).
    int (*accepts_subscriber)(const char* user_id, const char* password);
    // Nonzero when the outdial's "D<number>" is a dial for the gateway,
    // taken up through sim_outdial_request (null: the simulated BBS answers).
    int (*dials_real_systems)();
    // A connect command refused for its user id or password: how long the
    // answer waits, in microseconds (null: no longer than any other
    // answer). Nothing the caller sends is taken meanwhile.
    int64_t (*sign_on_failed)(const char* user_id, int64_t now_us);
};
extern sim_hooks sim_world_hooks;

// Back to the default world at time 0: access number 5551234, user id
// guest, password secret, carrier after 2 s, answers after 200 ms, NO
// CARRIER after 45 s, hang-up 50 ms after DTR falls, split pieces 300 ms
// apart, byte pacing on, 2400 bps, DTR low, no faults, no hooks.
void sim_reset();
extern sim_setup sim_world_setup;

// The world's clock counts microseconds from its origin (sim_reset) in 64
// bits: no run of any length reaches its end. hopline-sim drives the world
// by the functions named _us; the tests' virtual clock and the line
// emulators keep milliseconds, by the ones without.

// The terminal side's actions, at the time they happened. Each first lets
// the world act up to that time.
void sim_dte_write_us(uint8_t byte, int64_t now_us);
void sim_dte_dtr_us(int on, int64_t now_us);
void sim_dte_break_us(int on, int64_t now_us);
// Only the speeds a modem line has are taken, sim_slowest_bps to
// sim_fastest_bps; any other leaves the speed as it was.
void sim_dte_speed_us(int32_t bits_per_second, int64_t now_us);
enum { sim_slowest_bps = 50, sim_fastest_bps = 115200 };
// How many bytes the terminal side may send now and have every one taken:
// while a real system is on the line, what the queue toward it has left
// (the rest must wait, as behind a modem's flow control); none while a
// refused sign-on's answer waits; otherwise the world takes all it gets.
int sim_dte_room();

// Lets the world act up to the given time.
void sim_run_until_us(int64_t now_us);
// When the world next acts by itself (a byte due, carrier rising), or
// INT64_MAX when it only waits for the terminal side.
int64_t sim_next_event_us();

// A call that already stands, for a line where the connection itself is
// the carrier (a TCP connection standing for the modem call): carrier at
// once and the network waiting for its "@". DTR is taken as raised.
void sim_start_online_us(int64_t now_us);

// The terminal side's line itself is gone (the plain-TCP connection that
// stood for the call has closed): the call ends at once.
void sim_line_gone_us(int64_t now_us);

// The far end puts text on the line by itself, its first byte not before
// the given time (tests and fault sweeps: noise, a late answer). It counts
// as the network's bytes.
void sim_far_end_send_us(const char* bytes, int length, int64_t at_us);

// The same on a millisecond clock. Its events come at the first whole
// millisecond not before them; INT32_MAX when there are none.
inline void sim_dte_write(uint8_t byte, int32_t now_ms) { sim_dte_write_us(byte, now_ms * (int64_t)1000); }
inline void sim_dte_dtr(int on, int32_t now_ms) { sim_dte_dtr_us(on, now_ms * (int64_t)1000); }
inline void sim_dte_break(int on, int32_t now_ms) { sim_dte_break_us(on, now_ms * (int64_t)1000); }
inline void sim_dte_speed(int32_t bits_per_second, int32_t now_ms) {
    sim_dte_speed_us(bits_per_second, now_ms * (int64_t)1000);
}
inline void sim_run_until(int32_t now_ms) { sim_run_until_us(now_ms * (int64_t)1000); }
inline int32_t sim_next_event() {
    int64_t t = sim_next_event_us();
    return t >= INT32_MAX * (int64_t)1000 ? INT32_MAX : (int32_t)((t + 999) / 1000);
}
inline void sim_start_online(int32_t now_ms) { sim_start_online_us(now_ms * (int64_t)1000); }
inline void sim_line_gone(int32_t now_ms) { sim_line_gone_us(now_ms * (int64_t)1000); }
inline void sim_far_end_send(const char* bytes, int length, int32_t at_ms) {
    sim_far_end_send_us(bytes, length, at_ms * (int64_t)1000);
}

// What reaches the terminal side.
int sim_dte_readable();  // number of bytes waiting
int sim_dte_read();      // the next byte, -1 when none
// Up to capacity waiting bytes at once; returns how many.
int sim_dte_read_some(uint8_t* bytes, int capacity);
void sim_dte_purge();  // drops the bytes waiting
int sim_carrier();
int sim_dtr();

// The outdial's calls to real systems, for the gateway.
enum sim_dial_result { sim_dial_answered, sim_dial_busy, sim_dial_no_carrier };
struct sim_dial {
    uint32_t serial;  // each dial has its own, from 1 on
    const char* city;
    const char* number;  // the dial text after the D, as typed
    const char* user_id;
};
// Nonzero when a dial waits for the gateway, and which.
int sim_outdial_request(sim_dial* dial);
// How the waiting dial went; the outdial answers at at_us at the earliest.
void sim_outdial_result(int result, int64_t at_us);
// Nonzero while the dial with this serial waits or its call stands on the
// world's side: once it is 0 the gateway lets the real system go.
int sim_outdial_active(uint32_t serial);
// How many bytes the real system may hand over now: the queue toward the
// terminal side is bounded, and the gateway stops reading when it is full.
int sim_remote_room();
// The time one of its bytes takes on the call's line (0: unpaced).
int64_t sim_remote_byte_us();
// Bytes from the real system, arriving at now_us.
void sim_remote_send(const uint8_t* bytes, int count, int64_t now_us);
// The terminal side's bytes for the real system, taken; returns how many.
int sim_remote_take(uint8_t* bytes, int capacity);
// The real system has hung up (or the gateway ended the call).
void sim_remote_hung_up(int64_t now_us);
// Nonzero while the terminal side talks to a real system.
int sim_remote_is_real();
// Nonzero from a real system's answer until the carrier falls: what the
// line carries then is the caller's own business, the system's last words
// included.
int sim_private_session();
// Nonzero when the next byte the terminal side types goes into a connect
// command past its "C ", as the network will take it: the log keeps such
// bytes to itself, so that no user id or password of any length, typed
// or edited in any way, reaches it.
int sim_typing_connect_command();

// What the world has come to: 0 idle, 1 dialing, 2 network prompt ... up to
// the remote BBS; and whether the call to the BBS stands.
enum sim_stage {
    sim_idle = 0,           // the local modem in command mode, no call
    sim_dialing = 1,        // the local modem dials
    sim_network_attention,  // carrier; the network waits for "@"
    sim_network_terminal,   // the network asks for the terminal type
    sim_network_prompt,     // the network's "@" prompt, waiting for a connect command
    sim_outdial,            // connected to the outdial modem
    sim_remote,             // the outdial modem has reached the remote BBS
};
int sim_stage();
int sim_call_stands();  // nonzero once the remote modem has connected
// How often step n (1 to 5) was asked for: its trigger line came in.
int sim_step_tries(int step);
