// hopline-sim: a simulated world served to one client at a time, over
// RFC 2217 (the client is the terminal side of a serial port) or over plain
// TCP (the connection is the call a modem emulator made). The program's
// files, and what each gives the others.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/log/sim_log.h"

// hopline_sim_main.cpp: the start, the stop signals and the waits.
extern volatile sig_atomic_t stop_requested;    // SIGINT or SIGTERM came
extern volatile sig_atomic_t reload_requested;  // SIGHUP came (reload.cpp)
// Microseconds since the start, in 64 bits.
int64_t us_since_start();
// Waits for the descriptors or the time in microseconds (-1: no end), the
// signals let in.
int wait_for(pollfd* entries, int count, int64_t timeout_us);

// options.cpp: the command line and the files it names.
struct options_block {
    std::string address = "127.0.0.1";
    int port = 0;
    int tcp = 0;
    int lines = 1;
    int max_calls = 32;
    std::string log_path;
    int vanish_at_step = 0;
    int vanish_dialing = 0;
    std::vector<std::string> phonebook_paths;  // each FILE or FORMAT:FILE, in order
    std::string list_city = "TELNET";          // a list's systems' city unless the entry names one
    int print_directory = 0;                   // --directory: print the book and exit
    int directory_json = 0;                    // --json: print it as JSON
    int check_directory = 0;                   // --check-directory: try each system and exit
    std::string subscribers_path;
    int credentials_given = 0;         // --user or --password
    int print_ini = 0;                 // --print-ini: print a hopline.ini and exit
    int32_t silent_limit_ms = 60000;   // a caller silent this long before a call stands is let go
    int32_t signon_limit_ms = 120000;  // a caller not signed on this long after connecting is let go
};
extern options_block options;
// The options into `options` and the world's setup (after sim_reset);
// usage on -h, a refusal on a bad command line.
void parse_options(int argc, char** argv);
// The phone book and the subscribers, read before anything is served, and
// the world hooked to them.
void read_files();

// print_ini.cpp: --print-ini, the hopline.ini that calls this simulator as
// the options set it up, on standard output.
void print_settings_file();

// reload.cpp: SIGHUP. The phone book and the subscribers read again (a
// file refused leaves the one before, and the first process says so in
// the log), the log opened again; in a world (`in_world`), quietly and
// with no name looked up.
void reload_files(int in_world);
// What the phone book's load warns of, to the log (and standard error
// when the log is a file).
void log_book_warnings(int64_t now);
// The files of the book, as the log names them: "A, B".
std::string phonebook_files_shown();

// directory_commands.cpp: --directory and --check-directory, each printing and
// giving the exit status.
int print_directory();
int check_directory();

// listeners.cpp: the ports, and the names of ports and callers.
struct listener_block {
    int fd = -1;
    int port = 0;
};
// A listening socket on --address. Only this machine may reach the
// simulator, unless its callers sign on with passwords of their own: the
// default ones are known to everybody. The port it got is given back.
listener_block open_listener(int port, int backlog);
// The next caller on the listener, its address in `peer`, or -1. Out of
// descriptors, the log says so once and the listener rests a while. A
// source the sign-on guard refuses is turned away here: -1 too.
int accept_caller(int listener, sockaddr_storage& peer, int64_t now);
// How long the listener still rests: 0 when it may be waited on again.
int64_t listener_rest_us(int64_t now);
// ADDRESS:PORT, the address in brackets when it is IPv6.
std::string shown_address(int port);
// HOST:PORT that a caller on this machine dials: loopback when the listener
// takes every address.
std::string dialable_address(int port);
// What callers may dial: ADDRESS:PORT, or with an address that is every
// address (0.0.0.0, ::), one for each address of the machine's interfaces,
// loopback first; when they cannot be listed, loopback alone and a `note`
// for the log saying so ("" otherwise).
std::vector<std::string> reachable_addresses(int port, std::string& note);
// Who called, for the log: HOST:PORT.
std::string peer_name(const sockaddr_storage& peer);
// A caller turned away: `word` is sent and our side shut, then what it
// sends is read away until it hangs up or a second has passed, so that the
// close never resets the connection before it has read the word.
void turn_away(int fd, const char* word, int64_t now);
// The turned-away callers' entries put at the end of `entries`, and the
// wait cut to the first one's end (-1: no end yet).
void turned_away_entries(std::vector<pollfd>& entries, int64_t now, int64_t& timeout);
// After the wait, before anyone else is turned away: `theirs` are the
// entries turned_away_entries put; what came is read away, those gone or
// done are closed.
void drain_turned_away(const pollfd* theirs, int64_t now);
// In a world's new process: the first process's turned-away callers closed
// here, as they are not its own.
void forget_turned_away();

// world_relay.cpp: one world and its client, in a process of its own,
// until the stop or, for a call, its end.
// A world that vanishes takes the whole server with it: its exit status.
const int vanished_status = 3;
// A line's world: its clients come one at a time on the listener.
int serve_line(int listener);
// A plain-TCP call's world: the connection is the call, standing from the start.
int serve_call(int fd, const sockaddr_storage& peer);

// supervisor.cpp: the first process. Listens, prints the ports, and keeps a
// process for each line's world, or for each call's up to --max-calls,
// until the stop; `who` names the callers for the log.
int serve_lines(const std::string& who);
int serve_calls(const std::string& who);
