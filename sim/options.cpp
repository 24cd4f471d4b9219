// hopline-sim's command line: its usage text, the options it takes and the
// files they name.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/gateway/gateway.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/signon_guard.h"
#include "sim/gateway/subscribers.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"
#include "support/die.h"

// Turns the command line into settings held in globals that other code reads: options,
// sim_world_setup, gateway_limit and signon_rule. One table of rows drives it: each row names an
// option, the kind of value it takes, the limits and the field it fills. parse_options makes
// getopt_long's table from those rows, and take checks each value and writes it through the row's
// pointer. Rules that join several options are checked once all have been taken, so their order
// does not matter there. read_files comes after parse_options, since it loads the phone books and
// subscribers from the paths stored there. Bad input ends in die with status 2 or, when
// getopt_long itself refuses it, in the usage text.
options_block options;

namespace {

// Printed on stdout for help and on stderr for a command line getopt_long refuses. The ranges in
// it are plain text, not taken from the rows: a limit changed in option_rows, such as max_worlds
// behind "1-1024", has to be changed here too.
const char usage[] =
    "usage: hopline-sim [options]\n"
    "Serves the simulated modem, packet network and BBS on loopback ports.\n"
    "\n"
    "  --address ADDR         address to listen on (127.0.0.1); other than\n"
    "                         loopback only with --subscribers\n"
    "  --port N               first port to listen on, 0-65535 (0: any free ones)\n"
    "  --lines N              modem lines, each its own port and world (1; 1-1024)\n"
    "  --tcp                  plain TCP: each connection is a call that stands,\n"
    "                         beginning at the network's prompt (modem emulators)\n"
    "  --max-calls N          plain TCP calls at once; beyond, BUSY (32; 1-1024)\n"
    "  --log FILE             log the line here instead of on standard error\n"
    "  --print-ini            print a hopline.ini that calls this simulator as the\n"
    "                         other options set it up (it needs --port N), and exit\n"
    "  -h, --help             show this text and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Reaching real systems:\n"
    "  --phonebook FILE       the outdial dials the book's systems over TCP\n"
    "                         (lines: CITY NUMBER HOST:PORT [telnet|raw]), or\n"
    "                         a BBS list: the Telnet BBS Guide's CSV, a dialing\n"
    "                         directory (INI) or Synchronet's JSON; FORMAT:FILE\n"
    "                         names the format (book, csv, ini, json); several merge\n"
    "  --list-city CODE       the city of a list's systems (TELNET)\n"
    "  --directory            print the merged book by name and exit (--json: as JSON)\n"
    "  --check-directory      try a TCP connect to each system, print up or down, exit\n"
    "  --subscribers FILE     userid password lines, in place of --user/--password\n"
    "  --connect-limit S      a dial that has not connected is NO CARRIER (30)\n"
    "  --call-limit S         the longest call to a system (3600)\n"
    "  --idle-limit S         the longest call with no data either way (600)\n"
    "  --silent-limit S       a caller who sends nothing this long before a call\n"
    "                         stands is let go (60)\n"
    "  --signon-limit S       a caller not signed on this long after connecting\n"
    "                         (or after its call ended) is let go (120)\n"
    "  (each of these limits: 1 to 604800 seconds)\n"
    "\n"
    "Failed sign-ons, counted by the caller's address:\n"
    "  --fail-delay-ms N      the answer to the first waits this long, doubled for\n"
    "                         each further one (1000; 0-600000)\n"
    "  --fail-max-delay-ms N  the longest such wait (60000; 0-600000)\n"
    "  --fail-limit N         more failures than this within the window and the\n"
    "                         address is refused at accept (10; 1-100)\n"
    "  --fail-window S        the window (600; 1-604800)\n"
    "  --fail-ban S           how long the address is refused (600; 1-604800)\n"
    "\n"
    "What a caller's hopline.ini must match:\n"
    "  --access NUMBER        the network's access number (5551234)\n"
    "  --user ID              user id (guest)\n"
    "  --password TEXT        password (secret)\n"
    "\n"
    "Times, in milliseconds, each 0 to 600000 (ten minutes):\n"
    "  --carrier-delay-ms N   from the dial to CONNECT and carrier (2000)\n"
    "  --answer-delay-ms N    the network's and modems' think time (200)\n"
    "  --no-answer-ms N       a dial that does not connect gives up (45000)\n"
    "  --hangup-delay-ms N    from DTR falling to carrier gone (50)\n"
    "  --split-gap-ms N       between the pieces of a split answer (300)\n"
    "  --no-pacing            bytes do not take their time on the line\n"
    "\n"
    "Faults:\n"
    "  --silent-step N        network step N (1-5) never answers\n"
    "  --babble N             from step N's text on (1-5), the far end sends garbage\n"
    "                         without end and never answers\n"
    "  --answer-after STEP:N  step STEP answers only from its Nth try on (N: 0-1000)\n"
    "  --no-carrier           the access number never answers\n"
    "  --carrier-lost-at N    carrier falls after the network sent N bytes\n"
    "                         (0-1000000000)\n"
    "  --carrier-lost-after-ms N  carrier falls N ms after it rose, nothing said\n"
    "                         (0-86400000, a day)\n"
    "  --refuse-connect       the network refuses every connect command\n"
    "  --split N              answers come N bytes at a time (0-1000)\n"
    "  --noise N              N garbage bytes before every answer (0-64)\n"
    "  --eight-bit            bit 7 set on every byte the world sends\n"
    "  --wrap                 the expected texts inside longer text\n"
    "  --carrier-stays        dropping DTR does not end the call\n"
    "  --vanish-at-step N     the server goes away when step N's text comes (1-5)\n"
    "  --vanish-dialing       the server goes away while the modem dials\n";

// What an option takes, and where it goes.
enum takes {
    // An option given twice keeps its last value. takes_texts gathers them all instead, and
    // takes_tries keeps one value for each step.
    takes_text,     // into a std::string
    takes_texts,    // added to a list of std::string, once for each time it is given
    takes_chars,    // into a char field of `capacity`; `flag`, when given, set to 1 too
    takes_on,       // no argument: the field set to 1
    takes_off,      // no argument: the field set to 0
    takes_number,   // a number from low to high
    takes_step,     // a network step, 1 to 5
    takes_seconds,  // a limit in seconds from 1 to 604800, kept in milliseconds
    takes_tries,    // STEP:TRIES, tries from low to high, into the field's entry for the step
    // This kind and the next print and exit with status 0 as soon as they are met, so later
    // options are not looked at and the checks after the loop do not run.
    takes_help,
    takes_version,
};

// Which members count depends on what: text, texts or chars for the text kinds, field for the
// switches and numbers. For takes_tries, field points at the first entry of an array indexed by
// step. Pointers a kind does not use stay null, so a row must pair its kind with the right one:
// take follows it without checking.
struct option_row {
    const char* name;  // without its "--"
    takes what;
    int* field;
    int low, high;
    std::string* text;
    char* chars;
    size_t capacity;
    int* flag;
    // Last and null by default, so that the initializers that stop at flag still build a whole
    // row.
    std::vector<std::string>* texts = nullptr;
};

option_row text_row(const char* name, std::string& text) {
    return {name, takes_text, nullptr, 0, 0, &text, nullptr, 0, nullptr};
}
option_row texts_row(const char* name, std::vector<std::string>& texts) {
    return {name, takes_texts, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, &texts};
}
// The size is deduced from the array itself, so the length check in take follows the field when
// its declaration changes.
template <size_t capacity>
option_row chars_row(const char* name, char (&field)[capacity], int* flag = nullptr) {
    return {name, takes_chars, nullptr, 0, 0, nullptr, field, capacity, flag};
}
// For the kinds that write a single int. low and high matter to takes_number alone: steps and
// seconds have their ranges fixed in the code that reads them, and switches have none.
option_row row(const char* name, takes what, int& field, int low = 0, int high = 0) {
    return {name, what, &field, low, high, nullptr, nullptr, 0, nullptr};
}
option_row bare_row(const char* name, takes what) { return {name, what, nullptr, 0, 0, nullptr, nullptr, 0, nullptr}; }

const int max_worlds = 1024;
// The world's times and counts stay far from where a sum with the clock
// or a product would overflow.
const int longest_time_ms = 600000;

// Every option, in the order of the usage text. Lines and calls are each
// a process: at most max_worlds.
const std::vector<option_row>& option_rows() {
    // The rows keep addresses of fields, not copies, so they are built once, on the first call,
    // and each later write lands in the global itself. A row's place in this list is also its
    // getopt value less 256, which parse_options uses to find it again.
    sim_setup& s = sim_world_setup;
    static const std::vector<option_row> rows = {
        text_row("address", options.address),
        row("port", takes_number, options.port, 0, INT_MAX),
        row("tcp", takes_on, options.tcp),
        row("lines", takes_number, options.lines, 1, max_worlds),
        row("max-calls", takes_number, options.max_calls, 1, max_worlds),
        text_row("log", options.log_path),
        row("print-ini", takes_on, options.print_ini),
        chars_row("access", s.access_number),
        chars_row("user", s.user_id, &options.credentials_given),
        chars_row("password", s.password, &options.credentials_given),
        row("carrier-delay-ms", takes_number, s.carrier_delay_ms, 0, longest_time_ms),
        row("answer-delay-ms", takes_number, s.answer_delay_ms, 0, longest_time_ms),
        row("no-answer-ms", takes_number, s.no_answer_ms, 0, longest_time_ms),
        row("hangup-delay-ms", takes_number, s.hangup_delay_ms, 0, longest_time_ms),
        row("split-gap-ms", takes_number, s.split_gap_ms, 0, longest_time_ms),
        row("no-pacing", takes_off, s.byte_pacing),
        row("silent-step", takes_step, s.silent_step),
        row("babble", takes_step, s.babble_step),
        {"answer-after", takes_tries, s.answer_after_tries, 0, 1000, nullptr, nullptr, 0, nullptr},
        row("no-carrier", takes_on, s.never_carrier),
        row("carrier-lost-at", takes_number, s.carrier_lost_at_byte, 0, 1000000000),
        row("carrier-lost-after-ms", takes_number, s.carrier_lost_after_ms, 0, 86400000),
        row("refuse-connect", takes_on, s.wrong_city_answer),
        row("split", takes_number, s.split_reads, 0, 1000),
        row("noise", takes_number, s.line_noise, 0, 64),
        row("eight-bit", takes_on, s.eight_bit_noise),
        row("wrap", takes_on, s.wrap_answers),
        row("carrier-stays", takes_on, s.carrier_stays_on_hangup),
        row("vanish-at-step", takes_step, options.vanish_at_step),
        row("vanish-dialing", takes_on, options.vanish_dialing),
        texts_row("phonebook", options.phonebook_paths),
        text_row("list-city", options.list_city),
        row("directory", takes_on, options.print_directory),
        row("json", takes_on, options.directory_json),
        row("check-directory", takes_on, options.check_directory),
        text_row("subscribers", options.subscribers_path),
        row("connect-limit", takes_seconds, gateway_limit.connect_ms),
        row("call-limit", takes_seconds, gateway_limit.call_ms),
        row("idle-limit", takes_seconds, gateway_limit.idle_ms),
        row("silent-limit", takes_seconds, options.silent_limit_ms),
        row("signon-limit", takes_seconds, options.signon_limit_ms),
        row("fail-delay-ms", takes_number, signon_rule.first_delay_ms, 0, longest_time_ms),
        row("fail-max-delay-ms", takes_number, signon_rule.longest_delay_ms, 0, longest_time_ms),
        row("fail-limit", takes_number, signon_rule.failures, 1, signon_most_failures),
        row("fail-window", takes_seconds, signon_rule.window_ms),
        row("fail-ban", takes_seconds, signon_rule.refused_ms),
        bare_row("help", takes_help),
        bare_row("version", takes_version),
    };
    return rows;
}

// Reads the whole text as a decimal number from 0 to INT_MAX, or dies naming the option. Empty
// text, "10x" and "-1" are refused; a leading space or plus sign passes, as strtol takes them.
int number(const char* text, const char* option) {
    char* end;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number look bad.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || errno != 0 || value < 0 || value > INT_MAX)
        die(2, "%s needs a number of 0 or more", option);
    return (int)value;
}

// Both ends are allowed: with 1 and 1024, the values 1 and 1024 pass while 0 and 1025 die.
int ranged(const char* text, const char* option, int low, int high) {
    int value = number(text, option);
    if (value < low || value > high) die(2, "%s needs a number from %d to %d", option, low, high);
    return value;
}

int step_number(const char* text, const char* option) {
    int step = number(text, option);
    if (step < 1 || step > 5) die(2, "%s needs a step from 1 to 5", option);
    return step;
}

// Stores one option's value in the place its row points to. text is null for the kinds without an
// argument, so their cases must not read it; name, with its dashes, is for messages. The steps
// after a failed check count on die not returning.
void take(const option_row& r, const char* text, const char* name) {
    switch (r.what) {
        case takes_text: *r.text = text; break;
        case takes_texts: r.texts->push_back(text); break;
        case takes_chars:
            // The closing zero needs a place too, so a field of 16 chars takes 15 at most. The
            // check must stay ahead of strcpy, which has no bound of its own.
            if (std::strlen(text) >= r.capacity) die(2, "%s: too long", name);
            std::strcpy(r.chars, text);
            // Notes that the option was given at all, even with the default's own text;
            // parse_options uses this to refuse it beside --subscribers.
            if (r.flag != nullptr) *r.flag = 1;
            break;
        case takes_on: *r.field = 1; break;
        case takes_off: *r.field = 0; break;
        case takes_number: *r.field = ranged(text, name, r.low, r.high); break;
        case takes_step: *r.field = step_number(text, name); break;
        case takes_seconds: {
            int value = number(text, name);
            // The upper limit also keeps the product below within an int: 604800 seconds become
            // 604800000 ms, under INT_MAX at 2147483647.
            if (value < 1 || value > 86400 * 7) die(2, "%s needs seconds from 1 to 604800", name);
            *r.field = value * 1000;
            break;
        }
        case takes_tries: {
            const char* colon = std::strchr(text, ':');
            if (colon == nullptr) die(2, "%s needs STEP:TRIES", name);
            std::string step(text, (size_t)(colon - text));
            // "2:3" puts 3 into entry 2: the step is the index as it stands, so the array needs an
            // entry 5. Both halves are checked before the write; "2:" dies on its empty second
            // half, and "2:3:4" because the split is at the first colon and "3:4" is no number.
            r.field[step_number(step.c_str(), name)] = ranged(colon + 1, name, r.low, r.high);
            break;
        }
        case takes_help: std::fputs(usage, stdout); std::exit(0);
        case takes_version: std::puts("hopline-sim " HOPLINE_VERSION); std::exit(0);
    }
}

// The first row of the given kind. The loop has no end test, so the kind must be in the table, as
// takes_help is.
int row_of(const std::vector<option_row>& rows, takes what) {
    size_t i = 0;
    while (rows[i].what != what) i++;
    return (int)i;
}

}  // namespace

// Fills the settings from argv or ends the program. It opens none of the files named; that is left
// to read_files.
void parse_options(int argc, char** argv) {
    const std::vector<option_row>& rows = option_rows();
    std::vector<option> table;
    for (const option_row& r : rows) {
        int bare = r.what == takes_on || r.what == takes_off || r.what == takes_help || r.what == takes_version;
        // Each value is 256 plus the row's index, clear of the character codes getopt_long also
        // returns, such as 'h' and '?'. The size is read before the entry is added, so the first
        // row gets 256 and the second, port, 257.
        table.push_back({r.name, bare ? no_argument : required_argument, nullptr, 256 + (int)table.size()});
    }
    // getopt_long finds the table's end by this entry of zeros.
    table.push_back({nullptr, 0, nullptr, 0});
    // Comes ahead of the loop, so that values from the command line are written after whatever it
    // sets.
    sim_reset();
    for (;;) {
        int which = 0;
        int c = getopt_long(argc, argv, "h", table.data(), &which);
        if (c == -1) break;
        // The short form becomes the long option's value, so both go through the same case in
        // take.
        if (c == 'h') c = 256 + row_of(rows, takes_help);
        if (c < 256) {
            std::fputs(usage, stderr);
            std::exit(2);
        }
        // Built from the row, not from argv: getopt_long accepts a shortened name when it is
        // unambiguous, and messages then still show the full one.
        std::string name = std::string("--") + rows[(size_t)(c - 256)].name;
        take(rows[(size_t)(c - 256)], optarg, name.c_str());
    }
    sim_setup& s = sim_world_setup;
    if (optind < argc) die(2, "unexpected argument %s", argv[optind]);
    // Set after the loop, when it is settled whether --tcp was given anywhere on the line.
    s.modem_is_the_callers = options.tcp;
    // Lines take consecutive ports from the first: 65530 with 6 lines ends at 65535 and passes,
    // with 7 it would need 65536. Port 0 asks for free ports, so there is no run to check. Testing
    // the port alone first keeps the sum small, since the row lets through anything up to INT_MAX.
    if (options.port > 65535 || (options.port != 0 && options.port + options.lines - 1 > 65535))
        die(2, "%s: no such port", "--port");
    if (options.tcp && options.lines != 1) die(2, "%s: plain TCP serves calls, not lines", "--lines");
    if (!options.subscribers_path.empty() && options.credentials_given)
        die(2, "%s replaces --user and --password", "--subscribers");
    std::string city_error;
    // "*" is refused here whatever the phone book's check says of it, and gets its own message, as
    // city_error may hold nothing about it.
    if (!phonebook_city_is_valid(options.list_city, city_error) || options.list_city == "*")
        die(2, "--list-city: %s", options.list_city == "*" ? "* is for the book's own lines" : city_error.c_str());
    if ((options.print_directory || options.check_directory) && options.phonebook_paths.empty())
        die(2, "%s needs --phonebook", options.print_directory ? "--directory" : "--check-directory");
    if (options.directory_json && !options.print_directory) die(2, "%s goes with --directory", "--json");
    if (options.print_directory && options.check_directory)
        die(2, "%s: one of --directory and --check-directory", "--check-directory");
}

// The phone book and the subscribers, read before anything is served.
void read_files() {
    // Shared by both loads, and passed to die as an argument to "%s", so that a percent sign in
    // the message is not taken as a format.
    std::string error;
    if (!options.phonebook_paths.empty() && !phonebook_load_files(options.phonebook_paths, options.list_city, 1, error))
        die(2, "%s", error.c_str());
    log_book_warnings(us_since_start());
    if (!options.subscribers_path.empty() && !subscribers_load(options.subscribers_path.c_str(), error))
        die(2, "%s", error.c_str());
    // Runs whether or not any file was named, and only once those named have loaded.
    gateway_hook_world();
}
