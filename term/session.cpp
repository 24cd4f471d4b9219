#include "term/session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "line/port.h"
#include "platform/clock.h"
#include "support/settings.h"
#include "support/signals.h"
#include "term/charset.h"
#include "term/drawing.h"
#include "term/keyboard.h"
#include "term/keys.h"
#include "term/passthrough.h"
#include "term/screen.h"
#include "term/zmodem.h"

namespace {

const int32_t quiet_before_typing_ms = 1000;
// A carrier report may come a moment after the connection (RFC 2217).
const int32_t carrier_grace_ms = 1000;
const int32_t hang_up_limit_ms = 30000;
const int32_t break_ms = 300;
const int32_t held_header_ms = 500;
const int32_t pass_ms = 10;
// Looks at what the line still holds once the carrier has fallen.
const int last_looks = 256;
// After the carrier's fall the local modem says NO CARRIER of its own (on a
// network port it still comes through): shown while the line brings bytes,
// until it has been quiet this long, within the limit.
const int32_t last_words_quiet_ms = 300;
const int32_t last_words_limit_ms = 1000;

enum session_end { end_none, end_quit, end_hung_up, end_hang_up_failed, end_carrier_lost, end_line_lost };

struct session_block {
    const term_options* options;
    int carrier;        // as last seen
    int carrier_known;  // the first report has come, or the grace is over
    int32_t started;
    int32_t last_byte;  // when the line last brought something
    int typed;          // --type is done
    std::string until_seen;
    int escaped;  // the prefix came; the next key is a command
    FILE* capture;
    std::string capture_path;
    zmodem_start_watch zmodem;
    session_end end;
    std::string typed_ahead;  // keys that came with a command, for its prompt
    key_reader keys;          // a key cut between two reads
    passthrough_filter passing;
};

session_block s;

std::string control_name(uint8_t c) {
    char name[8];
    std::snprintf(name, sizeof name, "Ctrl-%c", c + '@');
    return name;
}

void send_text(const char* text) {
    for (const char* p = text; *p != 0; p++) port_write((uint8_t)*p);
}

void send_enter() { send_text(s.options->crlf ? "\r\n" : "\r"); }

void start_capture(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        screen_note("cannot capture to " + path + ": " + std::strerror(errno));
        return;
    }
    s.capture = file;
    s.capture_path = path;
    drawing_capture(s.capture_path.c_str());
    screen_note("capture to " + path + " on");
}

void stop_capture() {
    std::fclose(s.capture);
    s.capture = nullptr;
    drawing_capture(nullptr);
    screen_note("capture to " + s.capture_path + " off");
}

// The answer so far: on the status line while the screen is drawn, else
// the change to it echoed.
void show_answer(const std::string& answer, const std::string& change) {
    if (drawing_on())
        drawing_prompt("> " + answer);
    else
        screen_write(change);
}

void end_answer() {
    if (drawing_on())
        drawing_prompt("");
    else
        screen_write("\r\n");
}

// A line typed at our own prompt; empty when the user gives up (Escape,
// Ctrl-C, or the prefix again). The line waits meanwhile.
std::string ask(const std::string& question) {
    screen_note(question);
    std::string answer;
    show_answer(answer, "> ");
    for (;;) {
        if (first_signal() != 0) return "";
        unsigned char key;
        int n = 1;
        if (!s.typed_ahead.empty()) {
            key = (unsigned char)s.typed_ahead[0];
            s.typed_ahead.erase(0, 1);
        } else {
            n = keyboard_read(&key, 1);
        }
        if (n < 0) return "";
        if (n == 0) {
            pollfd look = {0, POLLIN, 0};
            poll(&look, 1, 20);
            continue;
        }
        if (key == '\r' || key == '\n') break;
        if (key == 0x1B || key == 0x03 || key == s.options->escape) {
            end_answer();
            return "";
        }
        if ((key == 0x7F || key == 0x08) && !answer.empty()) {
            // Back over one character, UTF-8 continuation bytes included.
            while (!answer.empty() && ((unsigned char)answer.back() & 0xC0) == 0x80) answer.pop_back();
            answer.pop_back();
            show_answer(answer, "\b \b");
        } else if (key >= 0x20 && key != 0x7F) {
            answer.push_back((char)key);
            show_answer(answer, std::string(1, (char)key));
        }
    }
    end_answer();
    return answer;
}

void report_zmodem(const char* what, const zmodem_result& r) {
    const char* program = std::strcmp(what, "send") == 0 ? "sz" : "rz";
    switch (r.outcome) {
        case zmodem_done: screen_note(std::string("zmodem ") + what + " done"); break;
        case zmodem_failed:
            screen_note(std::string("zmodem ") + what + " failed: " + program + " ended with status " +
                        std::to_string(r.status));
            break;
        case zmodem_missing: screen_note(std::string(program) + " not found on PATH: install lrzsz for ZMODEM"); break;
        case zmodem_cancelled: screen_note(std::string("zmodem ") + what + " cancelled"); break;
        case zmodem_line_lost: screen_note(std::string("zmodem ") + what + " ended: the carrier fell"); break;
    }
}

const char* download_dir() { return s.options->download_dir != nullptr ? s.options->download_dir : "."; }

void receive(const uint8_t* first, size_t count) {
    screen_note(std::string("zmodem receive into ") + download_dir() + "; Ctrl-X cancels");
    zmodem_result r = zmodem_run({"rz", "-q", "-E", "-b"}, download_dir(), first, count);
    drawing_redraw();  // rz may have said something of its own
    report_zmodem("receive", r);
}

void send_file() {
    std::string path = ask("send by zmodem, file:");
    if (path.empty()) return;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string reason = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0) close(fd);
        screen_note("cannot send " + path + ": " + reason);
        return;
    }
    close(fd);
    screen_note("zmodem send of " + path + "; Ctrl-X cancels");
    zmodem_result r = zmodem_run({"sz", "-q", "-b", path}, nullptr, nullptr, 0);
    drawing_redraw();
    report_zmodem("send", r);
}

void hang_up() {
    screen_note("hanging up");
    port_dtr(0);
    int32_t deadline = platform_clock_ms() + hang_up_limit_ms;
    while (port_carrier() && !port_lost() && platform_clock_ms() - deadline < 0) {
        while (port_rx_ready()) port_read();  // the modem's last words are not shown
        port_idle(deadline);
    }
    if (port_carrier() && !port_lost()) {
        screen_note("the carrier is still up after 30 s");
        s.end = end_hang_up_failed;
        return;
    }
    port_dtr(1);  // the modem takes commands again; the call is over
    screen_note("call ended");
    s.end = end_hung_up;
}

void send_break() {
    port_break(1);
    int32_t until = platform_clock_ms() + break_ms;
    while (platform_clock_ms() - until < 0) platform_sleep_until(until);
    port_break(0);
    screen_note("break sent");
}

const char command_list[] =
    "escape commands, after %s:\r\n"
    "  h  hang up and exit          q  quit, leaving the call up\r\n"
    "  s  send a file by ZMODEM     r  receive by ZMODEM\r\n"
    "  b  send a break              c  capture to a file on or off\r\n"
    "  v  look back (scrollback)    ?  this list\r\n"
    "  %s  send %s itself";

void command(uint8_t key) {
    // Letters only: Ctrl-A then Ctrl-H (a backspace on some terminals)
    // must not hang up.
    uint8_t c = key;
    if (key == s.options->escape) {
        port_write(key);
        return;
    }
    switch (c) {
        case 'h':
        case 'H': hang_up(); break;
        case 'q':
        case 'Q': s.end = end_quit; break;
        case 's':
        case 'S': send_file(); break;
        case 'r':
        case 'R': receive(nullptr, 0); break;
        case 'b':
        case 'B': send_break(); break;
        case 'c':
        case 'C':
            if (s.capture != nullptr) {
                stop_capture();
            } else {
                std::string path = ask("capture to file:");
                if (!path.empty()) start_capture(path);
            }
            break;
        case 'v':
        case 'V':
            if (drawing_on())
                drawing_view_begin();
            else
                screen_note("no scrollback without hopline-term's own screen");
            break;
        case '?': {
            std::string prefix = control_name(s.options->escape);
            char text[512];
            std::snprintf(text, sizeof text, command_list, prefix.c_str(), prefix.c_str(), prefix.c_str());
            screen_note(text);
            break;
        }
        default: {
            char code[16];
            std::snprintf(code, sizeof code, "byte 0x%02X", c);
            std::string shown = c < 0x20 ? control_name(c) : c < 0x7F ? std::string("'") + (char)c + "'" : code;
            screen_note("no escape command " + shown + "; " + control_name(s.options->escape) + " ? lists them");
            break;
        }
    }
}

// Keys for the line as a DOS terminal sends them, while the screen is
// drawn; as typed otherwise.
void send_keys(const unsigned char* keys, int count) {
    if (!drawing_on()) {
        for (int i = 0; i < count; i++) port_write(keys[i]);
        return;
    }
    std::string sent;
    keys_for_bbs(&s.keys, keys, (size_t)count, s.options->backspace_del, sent);
    for (char c : sent) port_write((uint8_t)c);
}

void take_keys(const unsigned char* keys, int count) {
    if (count > 0) drawing_key_typed();
    for (int i = 0; i < count && s.end == end_none; i++) {
        unsigned char key = keys[i];
        if (s.escaped) {
            s.escaped = 0;
            s.typed_ahead.assign((const char*)keys + i + 1, (size_t)(count - i - 1));
            command(key);
            // What the command's prompt did not take goes on to the line.
            std::string rest = s.typed_ahead;
            s.typed_ahead.clear();
            if (drawing_viewing()) rest.erase(0, drawing_view_keys((const uint8_t*)rest.data(), rest.size()));
            if (!rest.empty() && s.end == end_none) take_keys((const unsigned char*)rest.data(), (int)rest.size());
            return;
        } else if (key == s.options->escape) {
            s.escaped = 1;
        } else if (key == '\r' || (key == '\n' && !keyboard_is_terminal())) {
            send_enter();
        } else {
            // Up to the next prefix or Enter, in one piece: a key's sequence
            // holds neither.
            int end = i;
            while (end < count && keys[end] != s.options->escape && keys[end] != '\r' &&
                   !(keys[end] == '\n' && !keyboard_is_terminal()))
                end++;
            send_keys(keys + i, end - i);
            i = end - 1;
        }
    }
}

// --until: once the text has come, after the typing when there is any.
void look_for_until(const unsigned char* bytes, size_t count) {
    if (s.options->until == nullptr || (s.options->type != nullptr && !s.typed)) return;
    size_t length = std::strlen(s.options->until);
    for (size_t i = 0; i < count; i++) {
        s.until_seen.push_back((char)bytes[i]);
        if (s.until_seen.size() > length) s.until_seen.erase(0, s.until_seen.size() - length);
        if (s.until_seen == s.options->until) {
            s.end = end_quit;
            return;
        }
    }
}

// The line's bytes for the user: into our own screen, filtered for the
// terminal's with --passthrough, or converted as they came when standard
// output is not a terminal.
void show(const std::string& bytes) {
    if (drawing_on()) {
        drawing_take_line((const uint8_t*)bytes.data(), bytes.size(), platform_clock_ms());
        std::string reply = drawing_take_reply();
        for (char c : reply) port_write((uint8_t)c);
        return;
    }
    std::string shown;
    if (s.options->passthrough) {
        std::string passed;
        passthrough_bytes(&s.passing, (const uint8_t*)bytes.data(), bytes.size(), passed);
        charset_show((const unsigned char*)passed.data(), passed.size(), shown);
        drop_c1_of_utf8(shown);
    } else {
        charset_show((const unsigned char*)bytes.data(), bytes.size(), shown);
    }
    screen_write(shown);
}

// What the line brings now: to the capture, to the screen converted, and
// a ZMODEM start handed to rz.
int take_line() {
    unsigned char bytes[4096];
    size_t count = 0;
    while (count < sizeof bytes && port_rx_ready()) bytes[count++] = (unsigned char)port_read();
    if (count == 0) {
        if (s.zmodem.matched > 0 && platform_clock_ms() - s.last_byte > held_header_ms) {
            std::string pass;
            zmodem_watch_release(&s.zmodem, pass);
            show(pass);
        }
        return 0;
    }
    s.last_byte = platform_clock_ms();
    if (s.capture != nullptr) {
        std::fwrite(bytes, 1, count, s.capture);
        std::fflush(s.capture);
    }
    std::string pass;
    size_t at = 0;
    int start = 0;
    while (at < count && !start) start = zmodem_watch_byte(&s.zmodem, bytes[at++], pass);
    show(pass);
    look_for_until(bytes, at);
    if (start) {
        std::string first(zmodem_start_header, zmodem_start_length);
        first.append((const char*)bytes + at, count - at);
        receive((const uint8_t*)first.data(), first.size());
    } else {
        look_for_until(bytes + at, count - at);
    }
    return 1;
}

void watch_carrier() {
    int carrier = port_carrier() && !port_lost();
    int32_t now = platform_clock_ms();
    if (!s.carrier_known) {
        if (carrier || now - s.started >= carrier_grace_ms) {
            s.carrier_known = 1;
            s.carrier = carrier;
            if (!carrier) screen_note("no carrier: no call stands on the line");
        }
        return;
    }
    // On a tty with CLOCAL off the driver hangs the line up as the carrier
    // falls: that is the carrier lost, not the device.
    if (s.carrier && !carrier) {
        s.end = end_carrier_lost;
    } else if (port_lost()) {
        s.end = end_line_lost;
    } else if (!s.carrier && carrier) {
        screen_note("carrier up");
    }
    s.carrier = carrier;
}

void take_last_words() {
    int32_t limit = platform_clock_ms() + last_words_limit_ms;
    int32_t quiet_since = platform_clock_ms();
    while (!port_lost() && platform_clock_ms() - limit < 0) {
        if (take_line()) {
            quiet_since = platform_clock_ms();
        } else if (platform_clock_ms() - quiet_since >= last_words_quiet_ms) {
            break;
        } else {
            port_idle(platform_clock_ms() + pass_ms);
        }
    }
}

void type_when_due() {
    if (s.options->type == nullptr || s.typed) return;
    int32_t now = platform_clock_ms();
    if (!s.options->type_now && now - s.last_byte < quiet_before_typing_ms) return;
    send_text(s.options->type);
    send_enter();
    s.typed = 1;
}

}  // namespace

int run_session(const term_options* options) {
    s = session_block{};
    s.options = options;
    s.started = s.last_byte = platform_clock_ms();
    if (options->capture != nullptr) {
        s.capture = std::fopen(options->capture, "ab");
        if (s.capture == nullptr) {
            std::fprintf(stderr, "hopline-term: cannot capture to %s: %s\n", options->capture, std::strerror(errno));
            return 2;
        }
        s.capture_path = options->capture;
    }
    keyboard_begin();
    // The speed is known when it was set here; otherwise it is the line's own.
    long speed = options->speed_index >= 0 ? speed_bps[options->speed_index] : 0;
    drawing_begin(options, options->device != nullptr ? options->device : settings.device, speed, platform_clock_ms());
    if (s.capture != nullptr) drawing_capture(s.capture_path.c_str());
    if (keyboard_is_terminal())
        screen_note("hopline-term: " + control_name(options->escape) + " ? lists the commands, " +
                    control_name(options->escape) + " q quits leaving the call up");
    int32_t end_at = platform_clock_ms() + options->for_ms;
    while (s.end == end_none) {
        int busy = take_line();
        if (s.end != end_none) break;
        watch_carrier();
        if (s.end != end_none) break;
        unsigned char keys[256];
        int typed = keyboard_read(keys, sizeof keys);
        if (typed > 0) {
            int viewed = drawing_viewing() ? (int)drawing_view_keys(keys, (size_t)typed) : 0;
            take_keys(keys + viewed, typed - viewed);
            busy = 1;
        }
        if (s.end != end_none) break;
        type_when_due();
        if (first_signal() != 0) {
            screen_note("ended by signal " + std::to_string(first_signal()));
            s.end = end_quit;
            break;
        }
        if (options->for_ms > 0 && platform_clock_ms() - end_at >= 0) s.end = end_quit;
        drawing_update(platform_clock_ms(), 0);
        if (!busy) {
            int32_t wake = platform_clock_ms() + pass_ms;
            if (options->for_ms > 0 && wake - end_at > 0) wake = end_at;
            int32_t due;
            if (drawing_due(&due) && due - wake < 0) wake = due;
            port_idle(wake);
        }
    }
    // The line's last bytes before the end are shown too: on a quit what
    // has come by now (the rest is the next program's), and when the carrier
    // fell all that came before it, which may be more than one look takes,
    // and then what still comes with the fall.
    session_end end = s.end;
    if (end == end_quit) take_line();
    if (end == end_carrier_lost || end == end_line_lost)
        for (int look = 0; look < last_looks && take_line(); look++) {
        }
    if (end == end_carrier_lost) take_last_words();
    drawing_end();
    int status = 0;
    switch (end) {
        case end_none:
        case end_quit:
            if (port_carrier() && !port_lost()) {
                screen_note("carrier up: the call stands");
            } else {
                screen_note(s.carrier_known && !s.carrier ? "no carrier: there was no call"
                                                          : "carrier down: the call is gone");
                status = 1;
            }
            break;
        case end_hung_up: break;
        case end_hang_up_failed: status = 1; break;
        case end_carrier_lost:
            screen_note("carrier lost");
            status = 1;
            break;
        case end_line_lost:
            screen_note("carrier lost: the line went away");
            status = 1;
            break;
    }
    if (s.capture != nullptr) std::fclose(s.capture);
    keyboard_restore();
    return status;
}
