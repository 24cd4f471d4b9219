// hopline-sim's command line: its usage text, the options it takes and the
// files they name.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/gateway/gateway.h"
#include "sim/gateway/phonebook.h"
#include "sim/gateway/subscribers.h"
#include "sim/hopline_sim.h"
#include "sim/world/sim.h"

options_block options;

namespace {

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
    "                         (lines: CITY NUMBER HOST:PORT [telnet|raw])\n"
    "  --subscribers FILE     userid password lines, in place of --user/--password\n"
    "  --connect-limit S      a dial that has not connected is NO CARRIER (30)\n"
    "  --call-limit S         the longest call to a system (3600)\n"
    "  --idle-limit S         the longest call with no data either way (600)\n"
    "  --silent-limit S       a caller who sends nothing this long before a call\n"
    "                         stands is let go (60)\n"
    "  (each of these limits: 1 to 604800 seconds)\n"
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

const int max_worlds = 1024;

int number(const char* text, const char* option) {
    char* end;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || errno != 0 || value < 0 || value > INT_MAX)
        refuse("%s needs a number of 0 or more", option);
    return (int)value;
}

// A number from low to high: the world's times and counts stay far from
// where a sum with the clock or a product would overflow.
int ranged(const char* text, const char* option, int low, int high) {
    int value = number(text, option);
    if (value < low || value > high) {
        std::string needs = "%s needs a number from " + std::to_string(low) + " to " + std::to_string(high);
        refuse(needs.c_str(), option);
    }
    return value;
}

const int longest_time_ms = 600000;

int time_ms(const char* text, const char* option) { return ranged(text, option, 0, longest_time_ms); }

// A limit in seconds, kept in milliseconds.
int32_t seconds(const char* text, const char* option) {
    int value = number(text, option);
    if (value < 1 || value > 86400 * 7) refuse("%s needs seconds from 1 to 604800", option);
    return value * 1000;
}

// Lines and calls: each is a process.
int count_of(const char* text, const char* option) {
    int n = number(text, option);
    if (n < 1 || n > max_worlds) refuse("%s needs a number from 1 to 1024", option);
    return n;
}

int step_number(const char* text, const char* option) {
    int step = number(text, option);
    if (step < 1 || step > 5) refuse("%s needs a step from 1 to 5", option);
    return step;
}

void copy_text(char* field, size_t capacity, const char* text, const char* option) {
    if (std::strlen(text) >= capacity) refuse("%s: too long", option);
    std::strcpy(field, text);
}

}  // namespace

[[noreturn]] void refuse(const char* format, const char* what) {
    std::fprintf(stderr, "hopline-sim: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

void parse_options(int argc, char** argv) {
    enum {
        o_address = 256,
        o_port,
        o_tcp,
        o_lines,
        o_max_calls,
        o_log,
        o_access,
        o_user,
        o_password,
        o_carrier_delay,
        o_answer_delay,
        o_no_answer,
        o_hangup_delay,
        o_split_gap,
        o_no_pacing,
        o_silent_step,
        o_babble,
        o_answer_after,
        o_no_carrier,
        o_carrier_lost_at,
        o_carrier_lost_after,
        o_refuse_connect,
        o_split,
        o_noise,
        o_eight_bit,
        o_wrap,
        o_carrier_stays,
        o_vanish,
        o_vanish_dialing,
        o_phonebook,
        o_subscribers,
        o_connect_limit,
        o_call_limit,
        o_idle_limit,
        o_silent_limit,
        o_print_ini,
        o_help,
        o_version,
    };
    static const option table[] = {
        {"address", required_argument, nullptr, o_address},
        {"port", required_argument, nullptr, o_port},
        {"tcp", no_argument, nullptr, o_tcp},
        {"lines", required_argument, nullptr, o_lines},
        {"max-calls", required_argument, nullptr, o_max_calls},
        {"log", required_argument, nullptr, o_log},
        {"access", required_argument, nullptr, o_access},
        {"user", required_argument, nullptr, o_user},
        {"password", required_argument, nullptr, o_password},
        {"carrier-delay-ms", required_argument, nullptr, o_carrier_delay},
        {"answer-delay-ms", required_argument, nullptr, o_answer_delay},
        {"no-answer-ms", required_argument, nullptr, o_no_answer},
        {"hangup-delay-ms", required_argument, nullptr, o_hangup_delay},
        {"split-gap-ms", required_argument, nullptr, o_split_gap},
        {"no-pacing", no_argument, nullptr, o_no_pacing},
        {"silent-step", required_argument, nullptr, o_silent_step},
        {"babble", required_argument, nullptr, o_babble},
        {"answer-after", required_argument, nullptr, o_answer_after},
        {"no-carrier", no_argument, nullptr, o_no_carrier},
        {"carrier-lost-at", required_argument, nullptr, o_carrier_lost_at},
        {"carrier-lost-after-ms", required_argument, nullptr, o_carrier_lost_after},
        {"refuse-connect", no_argument, nullptr, o_refuse_connect},
        {"split", required_argument, nullptr, o_split},
        {"noise", required_argument, nullptr, o_noise},
        {"eight-bit", no_argument, nullptr, o_eight_bit},
        {"wrap", no_argument, nullptr, o_wrap},
        {"carrier-stays", no_argument, nullptr, o_carrier_stays},
        {"vanish-at-step", required_argument, nullptr, o_vanish},
        {"vanish-dialing", no_argument, nullptr, o_vanish_dialing},
        {"phonebook", required_argument, nullptr, o_phonebook},
        {"subscribers", required_argument, nullptr, o_subscribers},
        {"connect-limit", required_argument, nullptr, o_connect_limit},
        {"call-limit", required_argument, nullptr, o_call_limit},
        {"idle-limit", required_argument, nullptr, o_idle_limit},
        {"silent-limit", required_argument, nullptr, o_silent_limit},
        {"print-ini", no_argument, nullptr, o_print_ini},
        {"help", no_argument, nullptr, o_help},
        {"version", no_argument, nullptr, o_version},
        {nullptr, 0, nullptr, 0},
    };
    sim_reset();
    sim_setup& s = sim_world_setup;
    for (;;) {
        int which = 0;
        int c = getopt_long(argc, argv, "h", table, &which);
        if (c == -1) break;
        std::string long_name = std::string("--") + table[which].name;
        const char* name = long_name.c_str();
        switch (c) {
            case o_address: options.address = optarg; break;
            case o_port: options.port = number(optarg, name); break;
            case o_tcp: options.tcp = 1; break;
            case o_lines: options.lines = count_of(optarg, name); break;
            case o_max_calls: options.max_calls = count_of(optarg, name); break;
            case o_log: options.log_path = optarg; break;
            case o_access: copy_text(s.access_number, sizeof s.access_number, optarg, name); break;
            case o_user:
                options.credentials_given = 1;
                copy_text(s.user_id, sizeof s.user_id, optarg, name);
                break;
            case o_password:
                options.credentials_given = 1;
                copy_text(s.password, sizeof s.password, optarg, name);
                break;
            case o_carrier_delay: s.carrier_delay_ms = time_ms(optarg, name); break;
            case o_answer_delay: s.answer_delay_ms = time_ms(optarg, name); break;
            case o_no_answer: s.no_answer_ms = time_ms(optarg, name); break;
            case o_hangup_delay: s.hangup_delay_ms = time_ms(optarg, name); break;
            case o_split_gap: s.split_gap_ms = time_ms(optarg, name); break;
            case o_no_pacing: s.byte_pacing = 0; break;
            case o_silent_step: s.silent_step = step_number(optarg, name); break;
            case o_babble: s.babble_step = step_number(optarg, name); break;
            case o_answer_after: {
                const char* colon = std::strchr(optarg, ':');
                if (colon == nullptr) refuse("%s needs STEP:TRIES", name);
                std::string step(optarg, (size_t)(colon - optarg));
                s.answer_after_tries[step_number(step.c_str(), name)] = ranged(colon + 1, name, 0, 1000);
                break;
            }
            case o_no_carrier: s.never_carrier = 1; break;
            case o_carrier_lost_at: s.carrier_lost_at_byte = ranged(optarg, name, 0, 1000000000); break;
            case o_carrier_lost_after: s.carrier_lost_after_ms = ranged(optarg, name, 0, 86400000); break;
            case o_refuse_connect: s.wrong_city_answer = 1; break;
            case o_split: s.split_reads = ranged(optarg, name, 0, 1000); break;
            case o_noise: s.line_noise = ranged(optarg, name, 0, 64); break;
            case o_eight_bit: s.eight_bit_noise = 1; break;
            case o_wrap: s.wrap_answers = 1; break;
            case o_carrier_stays: s.carrier_stays_on_hangup = 1; break;
            case o_vanish: options.vanish_at_step = step_number(optarg, name); break;
            case o_vanish_dialing: options.vanish_dialing = 1; break;
            case o_phonebook: options.phonebook_path = optarg; break;
            case o_subscribers: options.subscribers_path = optarg; break;
            case o_connect_limit: gateway_limit.connect_ms = seconds(optarg, name); break;
            case o_call_limit: gateway_limit.call_ms = seconds(optarg, name); break;
            case o_idle_limit: gateway_limit.idle_ms = seconds(optarg, name); break;
            case o_silent_limit: options.silent_limit_ms = seconds(optarg, name); break;
            case o_print_ini: options.print_ini = 1; break;
            case 'h':
            case o_help: std::fputs(usage, stdout); std::exit(0);
            case o_version: std::puts("hopline-sim " HOPLINE_VERSION); std::exit(0);
            default: std::fputs(usage, stderr); std::exit(2);
        }
    }
    if (optind < argc) refuse("unexpected argument %s", argv[optind]);
    s.modem_is_the_callers = options.tcp;
    if (options.port > 65535 || (options.port != 0 && options.port + options.lines - 1 > 65535))
        refuse("%s: no such port", "--port");
    if (options.tcp && options.lines != 1) refuse("%s: plain TCP serves calls, not lines", "--lines");
    if (!options.subscribers_path.empty() && options.credentials_given)
        refuse("%s replaces --user and --password", "--subscribers");
}

// The phone book and the subscribers, read before anything is served.
void read_files() {
    std::string error;
    if (!options.phonebook_path.empty() && !phonebook_load(options.phonebook_path.c_str(), error))
        refuse("%s", error.c_str());
    log_book_warnings(us_since_start());
    if (!options.subscribers_path.empty() && !subscribers_load(options.subscribers_path.c_str(), error))
        refuse("%s", error.c_str());
    gateway_hook_world();
}
